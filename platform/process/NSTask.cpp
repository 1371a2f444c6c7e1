/*
 * launch checks the path and working folder, builds argv and the environment, and spawns the child
 * with its standard streams duplicated from pipes or handles, all under mutex_. A detached thread
 * then runs Reap, which waits for the child, records reason and status, queues the termination
 * handler once and wakes every waiter on exited_. Signal refuses once running_ is false, and
 * running_ turns false under the same mutex in the step that reaps the child. RunTask wires pipes
 * to a task and pumps them in one poll loop until all are closed, then waits for the exit.
 */
#include "platform/process/NSTask.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

extern char** environ;

namespace {

// The descriptor the child gets for one standard stream; -1 to inherit.
int ChildEnd(const NSTask::Stream& stream, bool childReads) {
  // A null pipe or handle pointer, like monostate, leaves the child with this process's stream.
  if (auto* pipe = std::get_if<std::shared_ptr<NSPipe>>(&stream)) {
    if (!*pipe) return -1;
    return childReads ? (*pipe)->fileHandleForReading()->fileDescriptor()
                      : (*pipe)->fileHandleForWriting()->fileDescriptor();
  }
  if (auto* handle = std::get_if<std::shared_ptr<NSFileHandle>>(&stream)) {
    return *handle ? (*handle)->fileDescriptor() : -1;
  }
  return -1;
}

// After launch this process lets go of the child's end of a pipe.
void CloseChildEnd(const NSTask::Stream& stream, bool childReads) {
  // File handles given as streams stay open here; only the child's end of a pipe is closed.
  if (auto* pipe = std::get_if<std::shared_ptr<NSPipe>>(&stream)) {
    if (!*pipe) return;
    (childReads ? (*pipe)->fileHandleForReading() : (*pipe)->fileHandleForWriting())->closeFile();
  }
}

std::string Describe(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace

std::shared_ptr<NSTask> NSTask::launchedTaskWithLaunchPath_arguments(
    const std::string& path, const std::vector<std::string>& arguments) {
  auto task = NSTask::task();
  task->setLaunchPath(path);
  task->setArguments(arguments);
  return task->launch() ? task : nullptr;
}

void NSTask::setLaunchPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  launchPath_ = path;
}

std::string NSTask::launchPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return launchPath_;
}

void NSTask::setArguments(const std::vector<std::string>& arguments) {
  std::lock_guard<std::mutex> lock(mutex_);
  arguments_ = arguments;
}

std::vector<std::string> NSTask::arguments() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arguments_;
}

void NSTask::setEnvironment(std::optional<std::map<std::string, std::string>> environment) {
  std::lock_guard<std::mutex> lock(mutex_);
  environment_ = std::move(environment);
}

void NSTask::setCurrentDirectoryPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  currentDirectory_ = path;
}

void NSTask::setStandardInput(Stream stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  stdin_ = std::move(stream);
}

void NSTask::setStandardOutput(Stream stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  stdout_ = std::move(stream);
}

void NSTask::setStandardError(Stream stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  stderr_ = std::move(stream);
}

void NSTask::setTerminationHandler(std::function<void(NSTask&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  terminationHandler_ = std::move(handler);
}

bool NSTask::launch(std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // The lock is held across the whole launch, so Reap, which starts by taking it, cannot read pid_
  // before it is set.
  std::lock_guard<std::mutex> lock(mutex_);
  if (launched_) return fail("task already launched");
  if (launchPath_.empty()) return fail("no launch path");
  struct stat st;
  if (stat(launchPath_.c_str(), &st) != 0) return fail(Describe("launch path not accessible: " + launchPath_, errno));
  // Directories and files this process may not execute are refused before any spawn, so the error
  // names the path.
  if (!S_ISREG(st.st_mode) || access(launchPath_.c_str(), X_OK) != 0) {
    return fail("launch path not executable: " + launchPath_);
  }
  if (!currentDirectory_.empty()) {
    struct stat dir;
    if (stat(currentDirectory_.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
      return fail("working directory does not exist: " + currentDirectory_);
    }
  }

  // Everything the child needs is built before it starts.
  std::vector<std::string> argStore;
  // argv[0] is the launch path itself: for "/bin/ls" with arguments {"-l"}, argv is {"/bin/ls",
  // "-l", nullptr}. argStore must outlive posix_spawn because argv points into its strings.
  argStore.push_back(launchPath_);
  argStore.insert(argStore.end(), arguments_.begin(), arguments_.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** env = environ;
  if (environment_) {
    // The map's keys come out sorted, so {"B":"2","A":"1"} becomes "A=1" then "B=2"; this set
    // replaces the inherited environment rather than adding to it.
    for (const auto& [key, value] : *environment_) envStore.push_back(key + "=" + value);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Child-side descriptors for 0, 1 and 2; -1 skips the dup2, and the child inherits that stream.
  int ends[3] = {ChildEnd(stdin_, true), ChildEnd(stdout_, false), ChildEnd(stderr_, false)};
  // File actions run in order, so the copies onto 0 to 2 are made before everything from 3 up is
  // closed, including the descriptors they were copied from.
  for (int target = 0; target < 3; ++target) {
    if (ends[target] >= 0) posix_spawn_file_actions_adddup2(&actions, ends[target], target);
  }
  // Nothing else of this process leaks into the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!currentDirectory_.empty()) posix_spawn_file_actions_addchdir_np(&actions, currentDirectory_.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no signal blocked and every signal at its default action, whatever mask
  // or ignored signals this thread has, such as a SIGPIPE block from a write guard.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, launchPath_.c_str(), &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno, so rc is what gets described.
  if (rc != 0) return fail(Describe("launch failed: " + launchPath_, rc));

  // Reached only after a successful spawn; on failure the pipes stay whole for the caller.
  CloseChildEnd(stdin_, true);
  CloseChildEnd(stdout_, false);
  CloseChildEnd(stderr_, false);
  launched_ = true;
  running_ = true;
  pid_ = pid;
  // shared_from_this needs the task owned by a shared_ptr, as task() makes it; the detached
  // thread's copy keeps the task alive until it is reaped.
  auto self = shared_from_this();
  std::thread([self] { self->Reap(); }).detach();
  return true;
}

void NSTask::Reap() {
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pid = pid_;
  }
  // Wait for the end without reaping, so that a signal sent meanwhile can
  // never reach a process that took over the number.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::function<void(NSTask&)> handler;
  {
    // waitpid runs under mutex_, the lock Signal holds around kill, so no kill can fall between
    // the reap and running_ turning false.
    std::lock_guard<std::mutex> lock(mutex_);
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got == pid && WIFSIGNALED(status)) {
      reason_ = TerminationReason::UncaughtSignal;
      status_ = WTERMSIG(status);
    } else if (got == pid) {
      reason_ = TerminationReason::Exit;
      status_ = WEXITSTATUS(status);
    } else {
      // Reaped elsewhere: the status is lost.
      reason_ = TerminationReason::Exit;
      status_ = -1;
    }
    running_ = false;
    // Moved out and cleared, so the handler runs at most once and the task does not keep it
    // afterwards.
    handler = std::move(terminationHandler_);
    terminationHandler_ = nullptr;
    // Queued before the waiters wake, so a drain after waitUntilExit sees it.
    if (handler) {
      auto self = shared_from_this();
      DispatchQueue::Global()->async([self, handler = std::move(handler)] { handler(*self); });
    }
    exited_.notify_all();
  }
}

void NSTask::waitUntilExit() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A task that never launched has running_ false, so this returns at once.
  exited_.wait(lock, [this] { return !running_; });
}

bool NSTask::waitUntilExitWithTimeout(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return zk::Clock::WaitUntil(lock, exited_, zk::Clock::After(seconds), [this] { return !running_; });
}

bool NSTask::Signal(int signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Not yet reaped: the number still names our child.
  if (!running_) return false;
  return kill(pid_, signal) == 0;
}

void NSTask::terminate() { Signal(SIGTERM); }
void NSTask::interrupt() { Signal(SIGINT); }
// suspend and resume report whether kill succeeded; terminate and interrupt drop that result.
bool NSTask::suspend() { return Signal(SIGSTOP); }
bool NSTask::resume() { return Signal(SIGCONT); }

bool NSTask::isRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

pid_t NSTask::processIdentifier() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pid_;
}

int NSTask::terminationStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return launched_ && !running_ ? status_ : -1;
}

NSTask::TerminationReason NSTask::terminationReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reason_;
}

namespace zk {

// Everything the child writes is collected in memory; launched stays false and status -1 when the
// pipes or the launch fail.
NSTaskResult RunTask(const std::string& path, const std::vector<std::string>& arguments,
                     const std::optional<std::string>& input,
                     const std::optional<std::map<std::string, std::string>>& environment) {
  NSTaskResult result;
  auto task = NSTask::task();
  task->setLaunchPath(path);
  task->setArguments(arguments);
  task->setEnvironment(environment);
  auto out = NSPipe::pipe();
  auto err = NSPipe::pipe();
  auto in = input ? NSPipe::pipe() : nullptr;
  if (!out || !err || (input && !in)) {
    result.error = "no descriptors for pipes";
    return result;
  }
  task->setStandardOutput(out);
  task->setStandardError(err);
  if (in) {
    task->setStandardInput(in);
  } else {
    // Without input the child reads the null device and sees end of file at once, instead of
    // reading this process's standard input.
    task->setStandardInput(NSFileHandle::fileHandleWithNullDevice());
  }
  if (!task->launch(&result.error)) return result;
  result.launched = true;

  // Feed the input and read both outputs at once, so that no pipe fills up
  // while the child waits for another.
  int outFd = out->fileHandleForReading()->fileDescriptor();
  int errFd = err->fileHandleForReading()->fileDescriptor();
  int inFd = in ? in->fileHandleForWriting()->fileDescriptor() : -1;
  // Non-blocking, so a write into a pipe with too little room returns a short count or EAGAIN
  // instead of stalling the loop while the child waits for its output to be read.
  if (inFd >= 0) fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  // Empty input closes the pipe at once, giving the child end of file.
  if (in && input->empty()) {
    in->fileHandleForWriting()->closeFile();
    inFd = -1;
  }
  char buf[65536];
  while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
    // poll ignores entries with a negative descriptor, so finished streams drop out while each
    // keeps its slot 0, 1 or 2.
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? outFd : errFd;
      // POLLHUP and POLLERR are read too, so end of file after the writer closes shows up as a
      // zero-length read.
      if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.standardOutput : result.standardError).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file, or an error other than EINTR, stops watching that stream.
        fd = -1;
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // POLLERR or POLLHUP on the write end means the child closed its input; the rest is not
      // sent.
      bool done = fds[2].revents & (POLLERR | POLLHUP);
      if (!done) {
        // The child may stop reading early; that is not an error of ours.
        const std::string& data = *input;
        // At most 64 KiB per write: for 100000 bytes taken whole each time, the writes are 65536
        // then 34464, and written reaching 100000 closes the pipe.
        size_t chunk = std::min<size_t>(data.size() - written, 65536);
        ssize_t n;
        {
          sigset_t set, old;
          sigemptyset(&set);
          sigaddset(&set, SIGPIPE);
          // SIGPIPE is blocked around the write, and one raised by EPIPE is consumed with a zero
          // wait, so a child that stopped reading makes the write fail instead of ending this
          // process.
          pthread_sigmask(SIG_BLOCK, &set, &old);
          n = write(inFd, data.data() + written, chunk);
          if (n < 0 && errno == EPIPE) {
            timespec zero{};
            sigtimedwait(&set, nullptr, &zero);
          }
          pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
        if (n > 0) written += static_cast<size_t>(n);
        // EAGAIN and EINTR keep the pipe for the next round; any other failure, or all bytes
        // written, closes it.
        done = (n < 0 && errno != EAGAIN && errno != EINTR) || written == data.size();
      }
      if (done) {
        in->fileHandleForWriting()->closeFile();
        inFd = -1;
      }
    }
  }
  // The outputs can reach end of file before the child is reaped, so the status is read only after
  // waiting.
  task->waitUntilExit();
  result.status = task->terminationStatus();
  result.reason = task->terminationReason();
  return result;
}

}  // namespace zk
