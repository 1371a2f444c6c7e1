// Log redirection: one file per launch in the log folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>

#include "app/NSTools.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "tests/app/app_testing.h"
#include "tests/app/nstools_child.h"

namespace {

// A fixed launch time in seconds since the epoch. The scenario and the expected file names both
// use it, so names are predictable.
constexpr double kLaunch = 1796713848;  // 2026-12-08 07:10:48 UTC

// Redirects at the fixed launch time, then writes through every stream.
ZK_NSTOOLS_SCENARIO(redirect) {
  // Runs in the child. It returns 2 if the log path is not the log folder. It then writes once
  // through NSLog and once through stdout, so the parent can see where each stream ended up.
  auto tools = NSTools::shareInstance();
  tools->SetLogFilePathAt(kLaunch);
  if (tools->LogFilePath() != zk::paths::LogFolder()) return 2;
  const char* tag = std::getenv("ZK_LAUNCH_TAG");
  NSLog("【日志】launch %@", tag ? tag : "");
  std::printf("stdout of %s\n", tag ? tag : "");
  return 0;
}

// Returns sorted file names only. The error_code turns a missing folder into an empty list instead
// of an exception.
std::vector<std::string> LogFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The German locale must change neither digits nor separators, and tzset applies TZ=UTC. The year
// part follows the week-based year, not the calendar year. So the last days of December can carry
// the following year's number while the day stays the calendar one, as the late-December cases
// show.
TEST(NSToolsLog, FileNameKeepsTheWeekYearAndIgnoresTheUserLocale) {
  zktest::HermeticRoot root;
  setenv("TZ", "UTC", 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  tzset();
  struct Case {
    double seconds;
    const char* name;
  } cases[] = {
      {kLaunch, "2026-12-08 07:10:48"},
      {1798632000, "2027-12-30 12:00:00"},  // 2026-12-30: already week 1 of 2027
      {1798761599, "2027-12-31 23:59:59"},
      {1798761600, "2027-01-01 00:00:00"},
      {1609459200, "2021-01-01 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(NSTools::LogFileName(c.seconds), c.name) << c.seconds;
}

// Both NSLog output and printf output land in one file named after the launch time plus ".log".
// The NSLog line no longer reaches the child's stderr.
TEST(NSToolsLog, StreamsGoToTheLaunchFile) {
  zktest::AppRoot root;
  setenv("TZ", "UTC", 1);
  std::filesystem::create_directories(root.path() + "/Library/Logs");

  auto result = zktest::RunScenario("redirect", {{"ZK_LAUNCH_TAG", "one"}});
  ASSERT_TRUE(result.exitedWith(0)) << result.standardError;

  const std::string folder = zk::paths::LogFolder();
  EXPECT_EQ(LogFiles(folder), std::vector<std::string>{"2026-12-08 07:10:48.log"});
  auto log = zk::ReadWholeFile(folder + "/2026-12-08 07:10:48.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("【日志】launch one"), std::string::npos);
  EXPECT_NE(log->find("stdout of one"), std::string::npos);
  EXPECT_EQ(result.standardError.find("【日志】launch one"), std::string::npos);
}

// Both children have the same launch second and so the same name. The second one truncates the
// file rather than appending to it, so only its line remains.
TEST(NSToolsLog, ASecondLaunchInTheSameSecondReplacesTheFile) {
  zktest::AppRoot root;
  setenv("TZ", "UTC", 1);
  std::filesystem::create_directories(root.path() + "/Library/Logs");

  ASSERT_TRUE(zktest::RunScenario("redirect", {{"ZK_LAUNCH_TAG", "first"}}).exitedWith(0));
  ASSERT_TRUE(zktest::RunScenario("redirect", {{"ZK_LAUNCH_TAG", "second"}}).exitedWith(0));

  const std::string folder = zk::paths::LogFolder();
  EXPECT_EQ(LogFiles(folder).size(), 1u);
  auto log = zk::ReadWholeFile(folder + "/2026-12-08 07:10:48.log");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->find("launch first"), std::string::npos);
  EXPECT_NE(log->find("launch second"), std::string::npos);
}

// When the log folder cannot be created, either because Library/Logs is missing or because a plain
// file sits at its path, the streams stay as they were. The child still exits 0, so LogFilePath
// reported the folder even though it does not exist.
TEST(NSToolsLog, AFolderThatCannotBeMadeLeavesTheStreams) {
  struct Case {
    const char* what;
    bool makeLogs;        // Library/Logs exists
    bool fileInTheWay;    // a plain file where the folder should be
  } cases[] = {
      {"missing parent", false, false},
      {"file in the way", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zktest::AppRoot root;
    setenv("TZ", "UTC", 1);
    if (c.makeLogs) std::filesystem::create_directories(root.path() + "/Library/Logs");
    if (c.fileInTheWay) root.Write("Library/Logs/Zemvok", "not a folder");

    auto result = zktest::RunScenario("redirect", {{"ZK_LAUNCH_TAG", "unredirected"}});
    ASSERT_TRUE(result.exitedWith(0)) << result.standardError;
    EXPECT_NE(result.standardError.find("【日志】launch unredirected"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("stdout of unredirected"), std::string::npos);
    EXPECT_FALSE(zk::DirectoryExists(zk::paths::LogFolder()));
  }
}

// A non-empty folder sitting where the log file goes is removed and replaced by the log file.
TEST(NSToolsLog, AnItemAlreadyAtThePathIsReplaced) {
  zktest::AppRoot root;
  setenv("TZ", "UTC", 1);
  // A folder with that name, left by something else.
  root.Write("Library/Logs/Zemvok/2026-12-08 07:10:48.log/inner", "x");
  ASSERT_TRUE(zktest::RunScenario("redirect", {{"ZK_LAUNCH_TAG", "after folder"}}).exitedWith(0));
  auto log = zk::ReadWholeFile(zk::paths::LogFolder() + "/2026-12-08 07:10:48.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("launch after folder"), std::string::npos);
}

}  // namespace
