// Commands with administrator rights: a tool run as root with its output
// on a pipe and its end told by a notification; refusals when the rights
// or the privileged execution are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include "disk/DiskCommandRunner.h"
#include "disk/ZKPrivilegedTask.h"
#include "platform/dispatch/NSNotificationCenter.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/security/AppleScript.h"
#include "platform/security/Authorization.h"
#include "tests/platform/diskarbitration_testing.h"

namespace {

// These tests run real tools, so they are skipped unless the process runs as root. TearDown sets
// the rights switch back to nullopt and privileged execution back to offered after each test.
class PrivilegedTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running a tool with administrator rights needs root";
  }
  void TearDown() override {
    zk::SetAdministratorRightsForTesting(std::nullopt);
    zk::SetPrivilegedExecutionOfferedForTesting(true);
  }
  // Turns the main run loop until the notification for the task came (the
  // cap only stops a hung test).
  static int RunUntilNotified(const std::shared_ptr<ZKPrivilegedTask>& task, int& count) {
    // The two-minute limit only keeps a hung task from blocking the suite; a normal run leaves the
    // loop as soon as `count` is nonzero.
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (count == 0 && std::chrono::steady_clock::now() < cap) NSRunLoop::mainRunLoop()->runForTimeInterval(0.05);
    // A few more ticks: the notification must not come twice.
    NSRunLoop::mainRunLoop()->runForTimeInterval(0.3);
    (void)task;
    return count;
  }
};

// Counts termination notifications posted with this task as their object. `count` is captured by
// reference, so the observer must be removed before the counter goes out of scope.
std::shared_ptr<void> Observe(const std::shared_ptr<ZKPrivilegedTask>& task, int& count) {
  return NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
      std::string(ZKPrivilegedTaskDidTerminateNotification), task.get(), nullptr,
      [&count](const NSNotification&) { ++count; });
}

TEST_F(PrivilegedTaskTest, RunsTheToolWithItsOutputAndTellsOfItsEnd) {
  auto task = std::make_shared<ZKPrivilegedTask>("/bin/echo", std::vector<std::string>{"hello", "two words"});
  int notified = 0;
  auto observer = Observe(task, notified);
  ASSERT_EQ(task->launch(), 0);
  EXPECT_TRUE(task->isRunning());
  EXPECT_GT(task->processIdentifier(), 0);
  ASSERT_NE(task->outputFileHandle(), nullptr);
  // Reading to end of file returns once the tool closes its output. "two words" arrives as one
  // argument, and echo joins it to "hello" with a single space.
  const auto out = task->outputFileHandle()->readDataToEndOfFile();
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello two words\n");
  // Exactly one notification, even after the extra run-loop ticks.
  EXPECT_EQ(RunUntilNotified(task, notified), 1);
  EXPECT_FALSE(task->isRunning());
  EXPECT_TRUE(WIFEXITED(task->terminationStatus()));
  EXPECT_EQ(WEXITSTATUS(task->terminationStatus()), 0);
  NSNotificationCenter::defaultCenter()->removeObserver(observer);
}

TEST_F(PrivilegedTaskTest, WaitCollectsTheStatusAndTheTimerStillTellsOnce) {
  auto task = std::make_shared<ZKPrivilegedTask>("/bin/sh", std::vector<std::string>{"-c", "exit 3"});
  int notified = 0;
  auto observer = Observe(task, notified);
  ASSERT_EQ(task->launch(), 0);
  // waitUntilExit collects the status itself. The notification still comes once afterwards, and
  // the status stays 3.
  task->waitUntilExit();
  EXPECT_FALSE(task->isRunning());
  EXPECT_EQ(WEXITSTATUS(task->terminationStatus()), 3);
  EXPECT_EQ(RunUntilNotified(task, notified), 1);
  EXPECT_EQ(WEXITSTATUS(task->terminationStatus()), 3);
  NSNotificationCenter::defaultCenter()->removeObserver(observer);

  // The class method hands back a task that has already finished: it is not running and its exit
  // status is 5.
  auto done = ZKPrivilegedTask::launchedPrivilegedTaskWithLaunchPath_arguments("/bin/sh", {"-c", "exit 5"});
  EXPECT_FALSE(done->isRunning());
  EXPECT_EQ(WEXITSTATUS(done->terminationStatus()), 5);
}

TEST_F(PrivilegedTaskTest, RunsInItsWorkingFolderAndLeavesOursAlone) {
  zktest::TempFolder folder;
  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  auto task = std::make_shared<ZKPrivilegedTask>("/bin/pwd");
  // A new task's working folder starts as the test process's own current folder. Changing it
  // affects only the tool, so ours is the same afterwards.
  EXPECT_EQ(task->currentDirectoryPath(), before);
  task->setCurrentDirectoryPath(folder.path());
  ASSERT_EQ(task->launch(), 0);
  const auto out = task->outputFileHandle()->readDataToEndOfFile();
  EXPECT_EQ(std::string(out.begin(), out.end()), folder.path() + "\n");
  task->waitUntilExit();
  char after[PATH_MAX];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);
}

TEST_F(PrivilegedTaskTest, TerminateLeavesTheToolRunning) {
  auto task = std::make_shared<ZKPrivilegedTask>("/bin/sleep", std::vector<std::string>{"0.3"});
  ASSERT_EQ(task->launch(), 0);
  // terminate() does not end the tool. kill with signal 0 only checks that the process still
  // exists, and it does; the tool then exits on its own.
  task->terminate();
  EXPECT_EQ(kill(task->processIdentifier(), 0), 0);
  task->waitUntilExit();
  EXPECT_TRUE(WIFEXITED(task->terminationStatus()));
  // The description holds a bracketed part followed by the launch path and arguments; only the
  // text after '>' is checked.
  EXPECT_EQ(task->description().substr(task->description().find('>') + 1), " /bin/sleep 0.3");
}

// Refusals, one per switch. With no privileged execution, launch gives kNoPrivilegedExecution.
// With rights denied, it gives errAuthorizationCanceled and no output handle. A missing tool, with
// rights no longer forced, fails to execute.
TEST_F(PrivilegedTaskTest, RefusalsLeaveTheTaskNotRunning) {
  auto task = std::make_shared<ZKPrivilegedTask>("/bin/echo");
  zk::SetPrivilegedExecutionOfferedForTesting(false);
  EXPECT_EQ(task->launch(), ZKPrivilegedTask::kNoPrivilegedExecution);
  EXPECT_FALSE(task->isRunning());
  zk::SetPrivilegedExecutionOfferedForTesting(true);
  zk::SetAdministratorRightsForTesting(false);
  EXPECT_EQ(task->launch(), errAuthorizationCanceled);
  EXPECT_FALSE(task->isRunning());
  EXPECT_EQ(task->outputFileHandle(), nullptr);
  auto missing = std::make_shared<ZKPrivilegedTask>("/nonexistent/tool");
  zk::SetAdministratorRightsForTesting(std::nullopt);
  EXPECT_EQ(missing->launch(), errAuthorizationToolExecuteFailure);
  EXPECT_FALSE(missing->isRunning());
}

TEST_F(PrivilegedTaskTest, AdministratorScriptsRunOnlyInTheirOneForm) {
  // Only the exact form do shell script "<command>" with administrator privileges is accepted,
  // with \" unescaped to ". Trailing statements or string concatenation give nullopt.
  EXPECT_EQ(zk::ShellCommandOfAppleScript("do shell script \"echo \\\"a b\\\"\" with administrator privileges"),
            std::optional<std::string>("echo \"a b\""));
  EXPECT_EQ(zk::ShellCommandOfAppleScript("do shell script \"x\" with administrator privileges; beep"), std::nullopt);
  EXPECT_EQ(zk::ShellCommandOfAppleScript("do shell script \"a\" & \"b\" with administrator privileges"), std::nullopt);
  // The process's own runner, not a recording one. A successful script returns its output without
  // the final newline. A nonzero exit or refused rights give nullopt. Run returns the tool's exit
  // status.
  auto runner = zk::CurrentDiskCommandRunner();
  EXPECT_EQ(runner->RunAdministratorScript("do shell script \"echo ok\" with administrator privileges"),
            std::optional<std::string>("ok"));
  EXPECT_EQ(runner->RunAdministratorScript("do shell script \"exit 1\" with administrator privileges"), std::nullopt);
  zk::SetAdministratorRightsForTesting(false);
  EXPECT_EQ(runner->RunAdministratorScript("do shell script \"echo ok\" with administrator privileges"), std::nullopt);
  EXPECT_EQ(runner->Run("/bin/sh", {"-c", "exit 4"}), 4);
}

}  // namespace
