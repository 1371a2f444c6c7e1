// The display-sleep assertion and the sleep and wake notifications.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "app/NSTools.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NSThread.h"
#include "platform/workspace/NSWorkspace.h"
#include "tests/app/app_testing.h"
#include "tests/app/nstools_child.h"

namespace {

// Assertions recorded only, or through the given inhibitor program.
class InhibitorScope {
 public:
  // An empty program records assertions without any external lock. The destructor passes nullopt,
  // which clears the override.
  explicit InhibitorScope(std::string program) { zk::iokit::SetInhibitorProgram(std::move(program)); }
  ~InhibitorScope() { zk::iokit::SetInhibitorProgram(std::nullopt); }
};

// A second PreventSleep(true) keeps the one assertion and its id. The held entry has the
// display-sleep type, the "Prevent Sleep" name and level 255. PreventSleep(false) twice releases
// it only once, so releasing the old id again is not found.
TEST(NSToolsSleep, TheDisplayAssertionIsHeldOnceAndReleasedOnce) {
  InhibitorScope recordOnly("");
  NSTools tools;
  EXPECT_EQ(tools.nonSleepHandler(), 0u);
  tools.PreventSleep(true);
  const IOPMAssertionID id = tools.nonSleepHandler();
  EXPECT_NE(id, 0u);
  tools.PreventSleep(true);
  EXPECT_EQ(tools.nonSleepHandler(), id);
  auto held = zk::iokit::HeldPowerAssertions();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].id, id);
  EXPECT_EQ(held[0].type, "NoDisplaySleepAssertion");
  EXPECT_EQ(held[0].name, "Prevent Sleep");
  EXPECT_EQ(held[0].level, 255u);
  EXPECT_FALSE(held[0].inhibitorLock);

  tools.PreventSleep(false);
  EXPECT_EQ(tools.nonSleepHandler(), 0u);
  tools.PreventSleep(false);
  EXPECT_TRUE(zk::iokit::HeldPowerAssertions().empty());
  EXPECT_EQ(IOPMAssertionRelease(id), kIOReturnNotFound);
}

TEST(NSToolsSleep, AssertionArgumentsAreChecked) {
  InhibitorScope recordOnly("");
  IOPMAssertionID id = 0;
  // An unknown type, a level other than on (7 here) and a null out-pointer are each rejected. id
  // stays 0 and nothing is held.
  EXPECT_EQ(IOPMAssertionCreateWithName("NoSuchAssertion", kIOPMAssertionLevelOn, "x", &id), kIOReturnBadArgument);
  EXPECT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypeNoDisplaySleep, 7, "x", &id), kIOReturnBadArgument);
  EXPECT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypeNoDisplaySleep, kIOPMAssertionLevelOn, "x", nullptr),
            kIOReturnBadArgument);
  EXPECT_EQ(id, 0u);
  EXPECT_TRUE(zk::iokit::HeldPowerAssertions().empty());
}

// The fake inhibitor writes its arguments to ZK_INHIBIT_RECORD.args and its release to .released.
// Its trailing command /bin/cat keeps the lock until it is ended.
TEST(NSToolsSleep, TheInhibitorLockLastsUntilRelease) {
  zktest::AppRoot root;
  const std::string record = root.path() + "/inhibit";
  setenv("ZK_INHIBIT_RECORD", record.c_str(), 1);
  InhibitorScope inhibitor(zktest::FixturePath("bin/fake-inhibit"));
  NSTools tools;
  tools.PreventSleep(true);
  ASSERT_NE(tools.nonSleepHandler(), 0u);
  ASSERT_EQ(zk::iokit::HeldPowerAssertions().size(), 1u);
  EXPECT_TRUE(zk::iokit::HeldPowerAssertions()[0].inhibitorLock);
  // Waits for "/bin/cat\n" because the arguments are written by a separate process after
  // PreventSleep returns.
  EXPECT_EQ(zktest::WaitForFileContaining(record + ".args", "/bin/cat\n"),
            std::optional<std::string>("--what=idle\n--who=Zemvok\n--why=Prevent Sleep\n--mode=block\n/bin/cat\n"));
  EXPECT_FALSE(zk::FileExists(record + ".released"));

  tools.PreventSleep(false);
  EXPECT_TRUE(zktest::WaitForFileContaining(record + ".released", "released"));
  unsetenv("ZK_INHIBIT_RECORD");
}

// /bin/false exits at once. Polling up to 30000 times at 10 ms intervals (about 300 s) waits for
// the assertion to lose its lock. The assertion itself stays held and releases normally.
TEST(NSToolsSleep, AnInhibitorThatEndsEarlyLeavesTheAssertionWithoutItsLock) {
  InhibitorScope refusing("/bin/false");
  IOPMAssertionID id = 0;
  ASSERT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypeNoDisplaySleep, kIOPMAssertionLevelOn, "x", &id),
            kIOReturnSuccess);
  bool locked = true;
  for (int i = 0; i < 30000 && locked; ++i) {
    locked = zk::iokit::HeldPowerAssertions().at(0).inhibitorLock;
    if (locked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(locked);
  EXPECT_EQ(IOPMAssertionRelease(id), kIOReturnSuccess);
}

// A missing inhibitor program makes PreventSleep report "Can't disable powersave" on stderr and
// hold nothing, so the handler stays 0.
TEST(NSToolsSleep, AnInhibitorThatCannotStartIsReported) {
  InhibitorScope missing("/nonexistent/systemd-inhibit");
  NSTools tools;
  ::testing::internal::CaptureStderr();
  tools.PreventSleep(true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(tools.nonSleepHandler(), 0u);
  EXPECT_NE(err.find("Can't disable powersave"), std::string::npos);
  EXPECT_TRUE(zk::iokit::HeldPowerAssertions().empty());
}

// The fake monitor produces one sleep signal and one wake signal. Observers record the names in
// order and whether each ran on the main thread. The loop drains the main queue, so the posts can
// be delivered, for up to about 300 s.
TEST(NSToolsSleep, LogindSleepAndWakeArePostedOnTheMainQueue) {
  NSWorkspace::setSleepWatcherProgram(zktest::FixturePath("bin/fake-dbus-monitor"));
  auto workspace = std::make_shared<NSWorkspace>();
  std::vector<std::string> seen;
  bool onMain = true;
  auto center = workspace->notificationCenter();
  for (const char* name : {NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification}) {
    center->addObserver_selector_name_object(
        &seen, [&](const NSNotification& note) {
          seen.push_back(note.name);
          onMain = onMain && NSThread::isMainThread();
        },
        std::string(name), nullptr);
  }
  EXPECT_TRUE(workspace->isWatchingSleep());
  for (int i = 0; i < 30000 && seen.size() < 2; ++i) {
    zk::Clock::Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification}));
  EXPECT_TRUE(onMain);
  NSWorkspace::setSleepWatcherProgram(std::nullopt);
}

// Runs in the child. Asking for the notification center starts the watcher. The child exits 2 when
// no watcher process exists, and otherwise writes its pid for the parent.
ZK_NSTOOLS_SCENARIO(watcher) {
  NSWorkspace::setSleepWatcherProgram(zktest::FixturePath("bin/fake-dbus-monitor"));
  auto workspace = NSWorkspace::sharedWorkspace();
  workspace->notificationCenter();
  const int pid = workspace->sleepWatcherProcessIdentifier();
  if (pid <= 0) return 2;
  return zk::WriteFileAtomically(std::string(getenv("ZEMVOK_ROOT")) + "/watcher", std::to_string(pid)) ? 0 : 3;
}

// After the child exits, the watcher's /proc stat must vanish or show state Z (the field after
// ")"). Polling allows up to about 300 s.
TEST(NSToolsSleep, TheWatcherEndsWithTheProcess) {
  zktest::AppRoot root;
  auto result = zktest::RunScenario("watcher");
  ASSERT_TRUE(result.exitedWith(0)) << result.status << "\n" << result.standardError;
  const pid_t pid = std::stoi(zk::ReadWholeFile(root.path() + "/watcher").value_or("0"));
  ASSERT_GT(pid, 0);
  bool gone = false;
  for (int i = 0; i < 30000 && !gone; ++i) {
    const auto stat = zk::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    gone = !stat || stat->find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

// An empty watcher program still gives a notification center but starts no watcher. nullopt then
// clears the override.
TEST(NSToolsSleep, NoWatcherWithoutASystemBus) {
  NSWorkspace::setSleepWatcherProgram(std::string());
  auto workspace = std::make_shared<NSWorkspace>();
  ASSERT_TRUE(workspace->notificationCenter());
  EXPECT_FALSE(workspace->isWatchingSleep());
  NSWorkspace::setSleepWatcherProgram(std::nullopt);
}

}  // namespace
