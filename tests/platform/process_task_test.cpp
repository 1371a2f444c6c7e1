// The process runner with real programs from /bin.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/process/NSTask.h"

namespace {

// Nanoseconds, the unit dispatch_time expects.
constexpr int64_t kLongWait = 300 * NSEC_PER_SEC;  // real time; only a hung test reaches it

// Copies the bytes one for one into a string for comparison.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(NSTask, ExitStatusAndReason) {
  struct Case {
    std::string path;
    std::vector<std::string> args;
    NSTask::TerminationReason reason;
    int status;
  };
  // For a death by signal, the status is the signal number; here the shell sends SIGKILL to itself
  // through $$.
  const std::vector<Case> cases = {
      {"/bin/true", {}, NSTask::TerminationReason::Exit, 0},
      {"/bin/false", {}, NSTask::TerminationReason::Exit, 1},
      {"/bin/sh", {"-c", "exit 7"}, NSTask::TerminationReason::Exit, 7},
      {"/bin/sh", {"-c", "kill -KILL $$"}, NSTask::TerminationReason::UncaughtSignal, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.args.empty() ? "" : " " + c.args.back()));
    auto task = NSTask::task();
    task->setLaunchPath(c.path);
    task->setArguments(c.args);
    // Before launch, the status reads -1.
    EXPECT_EQ(task->terminationStatus(), -1);
    std::string error;
    ASSERT_TRUE(task->launch(&error)) << error;
    EXPECT_GT(task->processIdentifier(), 0);
    task->waitUntilExit();
    EXPECT_FALSE(task->isRunning());
    EXPECT_EQ(task->terminationReason(), c.reason);
    EXPECT_EQ(task->terminationStatus(), c.status);
  }
}

TEST(NSTask, StandardOutputThroughAPipeWithArgumentsTakenLiterally) {
  auto task = NSTask::task();
  task->setLaunchPath("/bin/echo");
  // No shell: quotes, variables and separators reach the program as they are.
  task->setArguments({"it's", "$HOME;", "rm -rf x", "`id`"});
  auto out = NSPipe::pipe();
  ASSERT_NE(out, nullptr);
  task->setStandardOutput(out);
  ASSERT_TRUE(task->launch());
  // Reading to end of file returns once echo exits and closes its end of the pipe, so the wait
  // below is short.
  EXPECT_EQ(Text(out->fileHandleForReading()->readDataToEndOfFile()), "it's $HOME; rm -rf x `id`\n");
  task->waitUntilExit();
  EXPECT_EQ(task->terminationStatus(), 0);
}

TEST(NSTask, InputAndBothOutputsDoNotBlockEachOther) {
  // Larger than a pipe's buffer in each direction.
  std::string input;
  for (int i = 0; i < 200000; ++i) input += static_cast<char>('a' + i % 26);
  // The shell copies 200000 bytes from stdin to stdout, then cat fails on the missing file,
  // writing to stderr and exiting with 1. RunTask must feed the input and drain both outputs
  // together, or each side would wait on a full pipe.
  auto echoed = zk::RunTask("/bin/sh", {"-c", "cat; cat /nonexistent-zk-file"}, input);
  ASSERT_TRUE(echoed.launched) << echoed.error;
  EXPECT_TRUE(echoed.exitedWith(1));
  EXPECT_EQ(echoed.standardOutput, input);
  EXPECT_NE(echoed.standardError.find("/nonexistent-zk-file"), std::string::npos);

  // A child that never reads its input is not an error of ours.
  auto ignoring = zk::RunTask("/bin/true", {}, input);
  // /bin/true exits 0 without reading any input, and the result still reports that exit.
  EXPECT_TRUE(ignoring.exitedWith(0));
}

TEST(NSTask, EnvironmentWorkingFolderAndNoLeakedDescriptors) {
  std::string folder = (std::filesystem::temp_directory_path() / "zktaskXXXXXX").string();
  char* dir = folder.data();
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Opened without O_CLOEXEC, so only the runner closing it keeps it out of the child.
  int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leaked, 3);
  auto task = NSTask::task();
  task->setLaunchPath("/bin/sh");
  // The shell prints its variable and HOME, then its working folder, then whether the leaked
  // descriptor number is open in itself.
  task->setArguments({"-c", "echo \"$ZK_VALUE|${HOME-unset}\"; pwd; test -e /proc/$$/fd/" +
                                std::to_string(leaked) + " && echo leaked || echo closed"});
  // The given map is the child's whole environment, so HOME is absent and prints as unset.
  task->setEnvironment(std::map<std::string, std::string>{{"ZK_VALUE", "42"}});
  task->setCurrentDirectoryPath(dir);
  auto out = NSPipe::pipe();
  task->setStandardOutput(out);
  task->setStandardError(NSFileHandle::fileHandleWithNullDevice());
  ASSERT_TRUE(task->launch());
  EXPECT_EQ(Text(out->fileHandleForReading()->readDataToEndOfFile()),
            std::string("42|unset\n") + dir + "\nclosed\n");
  task->waitUntilExit();
  close(leaked);
  rmdir(dir);
}

TEST(NSTask, TerminationHandlerRunsOnceAfterTheEnd) {
  auto task = NSTask::task();
  task->setLaunchPath("/bin/sleep");
  task->setArguments({"30"});
  auto ended = dispatch_semaphore_create(0);
  std::atomic<int> calls{0};
  std::atomic<int> statusSeen{-1};
  std::atomic<bool> runningSeen{true};
  // The handler captures by reference, and the semaphore makes the test wait until the handler has
  // stored its readings.
  task->setTerminationHandler([&](NSTask& t) {
    calls.fetch_add(1);
    statusSeen = t.terminationStatus();
    runningSeen = t.isRunning();
    ended->signal();
  });
  ASSERT_TRUE(task->launch());
  EXPECT_TRUE(task->isRunning());
  // SIGTERM ends sleep, so the status seen in the handler is SIGTERM's number.
  task->terminate();
  // wait returns 0 when it is signalled before the long timeout.
  ASSERT_EQ(ended->wait(dispatch_time(DISPATCH_TIME_NOW, kLongWait)), 0);
  EXPECT_EQ(statusSeen.load(), SIGTERM);
  EXPECT_FALSE(runningSeen.load());
  EXPECT_EQ(task->terminationReason(), NSTask::TerminationReason::UncaughtSignal);
  // After the end, signals go nowhere.
  task->terminate();
  EXPECT_FALSE(task->suspend());
  zk::Clock::Drain();
  // The handler ran exactly once despite the second terminate.
  EXPECT_EQ(calls.load(), 1);
}

TEST(NSTask, LaunchFailuresAreReported) {
  std::string folder = (std::filesystem::temp_directory_path() / "zktaskXXXXXX").string();
  char* dir = folder.data();
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string plain = std::string(dir) + "/plain.txt";
  const std::string garbage = std::string(dir) + "/garbage";
  // plain has no execute bits, and garbage has them but is not a program.
  for (const auto& [path, mode] : {std::make_pair(plain, 0644), std::make_pair(garbage, 0755)}) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    const std::string junk = "\x01\x02 not a program";
    ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    close(fd);
    // chmod sets the exact mode, because the mode given to open is reduced by the umask.
    chmod(path.c_str(), mode);
  }
  struct Case {
    std::string path;
    std::string dir;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", "", "no launch path"},
      {"/nonexistent/zk-tool", "", "launch path not accessible"},
      {"/tmp", "", "launch path not executable"},
      {plain, "", "launch path not executable"},
      {garbage, "", "launch failed"},
      {"/bin/true", "/nonexistent/zk-folder", "working directory does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto task = NSTask::task();
    task->setLaunchPath(c.path);
    if (!c.dir.empty()) task->setCurrentDirectoryPath(c.dir);
    std::string error;
    EXPECT_FALSE(task->launch(&error));
    // rfind at position 0 checks that the error text begins with the expected reason.
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    EXPECT_FALSE(task->isRunning());
    task->waitUntilExit();  // never started: returns at once
  }
  // The convenience launcher returns nullptr when launching fails.
  EXPECT_EQ(NSTask::launchedTaskWithLaunchPath_arguments("/nonexistent/zk-tool", {}), nullptr);
  auto once = NSTask::launchedTaskWithLaunchPath_arguments("/bin/true", {});
  ASSERT_NE(once, nullptr);
  std::string error;
  // A task launches only once, and a second launch reports its own message.
  EXPECT_FALSE(once->launch(&error));
  EXPECT_EQ(error, "task already launched");
  once->waitUntilExit();
  auto missing = zk::RunTask("/nonexistent/zk-tool", {});
  EXPECT_FALSE(missing.launched);
  EXPECT_FALSE(missing.error.empty());
  unlink(plain.c_str());
  unlink(garbage.c_str());
  rmdir(dir);
}

TEST(NSFileHandle, ReadabilityHandlerDeliversUntilEndOfFile) {
  auto pipe = NSPipe::pipe();
  auto task = NSTask::task();
  task->setLaunchPath("/bin/sh");
  task->setArguments({"-c", "echo one; sleep 0.05; echo two"});
  task->setStandardOutput(pipe);
  std::string collected;  // on the handle's queue only
  auto eof = dispatch_semaphore_create(0);
  // Runs on the handle's queue each time data is readable. Empty data means end of file, so the
  // handler removes itself and wakes the test.
  pipe->fileHandleForReading()->setReadabilityHandler([&](NSFileHandle& handle) {
    auto data = handle.availableData();
    if (data.empty()) {
      handle.setReadabilityHandler(nullptr);
      eof->signal();
      return;
    }
    collected += Text(data);
  });
  ASSERT_TRUE(task->launch());
  // collected is read only after the end-of-file signal, once the handler has stopped.
  ASSERT_EQ(eof->wait(dispatch_time(DISPATCH_TIME_NOW, kLongWait)), 0);
  task->waitUntilExit();
  EXPECT_EQ(collected, "one\ntwo\n");

  // Writing into a pipe nobody reads fails instead of killing the process.
  auto orphan = NSPipe::pipe();
  // Closing the read end leaves the write end with no reader.
  orphan->fileHandleForReading()->closeFile();
  EXPECT_FALSE(orphan->fileHandleForWriting()->writeData(std::string("lost")));
}

}  // namespace
