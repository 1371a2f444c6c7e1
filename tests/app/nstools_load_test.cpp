// Start-up of the process services, in a child whose streams it redirects.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/NSTools.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/workspace/NSWorkspace.h"
#include "tests/app/app_testing.h"
#include "tests/app/nstools_child.h"

namespace {

// Runs in the child. The empty inhibitor program makes Load only record its display assertion. The
// empty watcher program keeps Load from starting a sleep watcher. Posting will-sleep and then
// did-wake writes the two sleep lines that the parent expects last in the log.
ZK_NSTOOLS_SCENARIO(load) {
  zk::iokit::SetInhibitorProgram(std::string());
  NSWorkspace::setSleepWatcherProgram(std::string());
  auto tools = NSTools::shareInstance();
  tools->Load();
  auto center = NSWorkspace::sharedWorkspace()->notificationCenter();
  center->postNotificationName_object(NSWorkspaceWillSleepNotification, nullptr);
  center->postNotificationName_object(NSWorkspaceDidWakeNotification, nullptr);
  // Writes the facts as one line per key. assertion is 1 when Load left a display assertion held.
  // memory is 1 when total equals used plus free and free is above zero.
  const std::string facts = zk::Format(
      "version=%@\nsip=%d\ncpu=%@\nchannel=%@\nassertion=%d\nmemory=%d\nlog=%@\n", tools->SysVersion(),
      tools->nSipState(), tools->CpuModel(), tools->ChannelAddress(), tools->nonSleepHandler() != 0 ? 1 : 0,
      tools->lMemoryTotal() == tools->lMemoryUsed() + tools->lMemoryFree() && tools->lMemoryFree() > 0 ? 1 : 0,
      tools->LogFilePath());
  // The exit status tells the parent the write failed (2) rather than that Load failed.
  return zk::WriteFileAtomically(std::string(getenv("ZEMVOK_ROOT")) + "/facts", facts) ? 0 : 2;
}

// Root gets a Logs folder, so the launch log can be created, and a SystemVersion plist saying
// 10.15.7. The child sees the fixture csrutil answering "enabled" and an Apple brand.
TEST(NSToolsLoad, StartUpRecordsTheFactsIntoTheLaunchLog) {
  zktest::AppRoot root;
  std::filesystem::create_directories(root.path() + "/Library/Logs");
  zk::PlistValue version = zk::PlistValue::Dictionary();
  version.set("ProductVersion", zk::PlistValue::String("10.15.7"));
  root.Write("System/Library/CoreServices/SystemVersion.plist", zk::PlistToXml(version));
  const std::string appVersion = NSBundle::mainBundle()->shortVersionString();

  auto result = zktest::RunScenario(
      "load", {{"PATH", zktest::FixturePath("bin") + ":/usr/local/bin:/usr/bin:/bin"},
               {"ZK_CSRUTIL_ANSWER", zktest::FixturePath("csrutil/enabled.txt")},
               {"ZK_CPU_BRAND", "Apple M1 Pro"}});
  ASSERT_TRUE(result.exitedWith(0)) << result.status << "\n" << result.standardError;

  // With no channel configured the address reads "unknown". The log path reported is the log
  // folder itself.
  EXPECT_EQ(zk::ReadWholeFile(root.path() + "/facts").value_or(""),
            "version=10.15.7\nsip=2\ncpu=Apple M1 Pro\nchannel=unknown\nassertion=1\nmemory=1\nlog=" +
                zk::paths::LogFolder() + "\n");

  // One launch leaves exactly one log file.
  std::vector<std::string> logs;
  for (const auto& e : std::filesystem::directory_iterator(zk::paths::LogFolder())) logs.push_back(e.path().string());
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = zk::ReadWholeFile(logs[0]).value_or("");
  const std::string lines[] = {
      "【日志】软件版本：" + appVersion,
      "【日志】系统版本：10.15.7",
      "【日志】[CPU型号] Apple M1 Pro",
      "【日志】[SIP启用] System Integrity Protection status: enabled.\n",
      "【日志】APP下载渠道URL: unknown",
      "【日志】内存总共:",
      "【日志】内存空闲:",
      "【日志】【系统休眠】",
      "【日志】【系统唤醒】",
  };
  // Each line is searched for from the end of the previous match, so the lines must appear in this
  // order. The SIP line carries the csrutil answer including its newline.
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    at = found + line.size();
  }
}

// All paths sit under the root's user folder for the console user name.
TEST(NSToolsLoad, UserPaths) {
  zktest::AppRoot root;
  const std::string home = root.path() + "/Users/" + zk::paths::ConsoleUserName();
  EXPECT_EQ(NSTools::HomePath(), home);
  EXPECT_EQ(NSTools::DesktopPath(), home + "/Desktop");
  EXPECT_EQ(NSTools::PreviewCachePath(), home + "/.Preview");

  // The record cache is made when missing, but not its parents.
  EXPECT_FALSE(NSTools::SaveRecordCachePath());
  std::filesystem::create_directories(home + "/Library/Caches");
  EXPECT_EQ(NSTools::SaveRecordCachePath(), home + "/Library/Caches/com.Zemvok.data.recovery");
  EXPECT_TRUE(zk::DirectoryExists(home + "/Library/Caches/com.Zemvok.data.recovery"));

  root.Write("Users/" + zk::paths::ConsoleUserName() + "/.Preview/a/b.jpg", "jpg");
  // The whole preview tree, nested file included, is removed. The sibling Caches folder stays.
  NSTools::DeletePreviewCachePath();
  EXPECT_FALSE(zk::FileExists(home + "/.Preview"));
  EXPECT_TRUE(zk::DirectoryExists(home + "/Library/Caches"));
}

}  // namespace
