// Runs a program as a child process: the program's path and an argument
// vector (never a shell, unless the caller runs one by its path), optional
// environment and working folder, standard streams inherited or connected to
// pipes or file handles, and a termination handler.
//
// When a standard stream is a pipe, launch() closes the child's end in this
// process, so reading the other end ends when the child (and whatever it
// started) is done.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

#include "platform/process/NSFileHandle.h"
#include "platform/process/NSPipe.h"

class NSTask : public std::enable_shared_from_this<NSTask> {
 public:
  enum class TerminationReason { Exit = 1, UncaughtSignal = 2 };
  // Inherited (monostate), a pipe, or a file handle.
  using Stream = std::variant<std::monostate, std::shared_ptr<NSPipe>, std::shared_ptr<NSFileHandle>>;

  static std::shared_ptr<NSTask> task() { return std::make_shared<NSTask>(); }
  // Made and launched; nullptr when it cannot be launched.
  static std::shared_ptr<NSTask> launchedTaskWithLaunchPath_arguments(
      const std::string& path, const std::vector<std::string>& arguments);

  void setLaunchPath(const std::string& path);
  std::string launchPath() const;
  // The arguments after the program's own name (which is the launch path).
  void setArguments(const std::vector<std::string>& arguments);
  std::vector<std::string> arguments() const;
  // nullopt (the default): the child inherits this process's environment.
  void setEnvironment(std::optional<std::map<std::string, std::string>> environment);
  void setCurrentDirectoryPath(const std::string& path);
  void setStandardInput(Stream stream);
  void setStandardOutput(Stream stream);
  void setStandardError(Stream stream);
  // Called once on a global queue after the child has ended; released after.
  void setTerminationHandler(std::function<void(NSTask&)> handler);

  // Starts the child; false with a reason in *error when the path is not an
  // executable file, the working folder is missing, or the task already ran.
  bool launch(std::string* error = nullptr);
  bool launchAndReturnError(std::string* error) { return launch(error); }
  // Waits until the child has ended (at once when it never started).
  void waitUntilExit();
  // The same, up to timeout seconds on the program's clock; true when ended.
  bool waitUntilExitWithTimeout(double seconds);

  // SIGTERM, SIGINT, SIGSTOP and SIGCONT to the child while it runs.
  void terminate();
  void interrupt();
  bool suspend();
  bool resume();

  bool isRunning() const;
  pid_t processIdentifier() const;
  // Exit status, or the signal number when the reason is UncaughtSignal;
  // -1 before the child has ended.
  int terminationStatus() const;
  TerminationReason terminationReason() const;

  NSTask() = default;
  NSTask(const NSTask&) = delete;
  NSTask& operator=(const NSTask&) = delete;

 private:
  void Reap();
  bool Signal(int signal);

  mutable std::mutex mutex_;
  std::condition_variable exited_;
  std::string launchPath_;
  std::vector<std::string> arguments_;
  std::optional<std::map<std::string, std::string>> environment_;
  std::string currentDirectory_;
  Stream stdin_, stdout_, stderr_;
  std::function<void(NSTask&)> terminationHandler_;
  bool launched_ = false;
  bool running_ = false;
  pid_t pid_ = 0;
  int status_ = -1;
  TerminationReason reason_ = TerminationReason::Exit;
};

namespace zk {

// Runs a program to its end, feeding it input, and collects what it wrote.
struct NSTaskResult {
  bool launched = false;
  std::string error;  // why it did not launch
  int status = -1;    // exit status, or the signal number
  NSTask::TerminationReason reason = NSTask::TerminationReason::Exit;
  std::string standardOutput;
  std::string standardError;
  bool exitedWith(int code) const {
    return launched && reason == NSTask::TerminationReason::Exit && status == code;
  }
};
NSTaskResult RunTask(const std::string& path, const std::vector<std::string>& arguments,
                     const std::optional<std::string>& input = std::nullopt,
                     const std::optional<std::map<std::string, std::string>>& environment = std::nullopt);

}  // namespace zk
