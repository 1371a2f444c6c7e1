// Runs a command-line tool with administrator rights, in the manner of a
// task: launch path, arguments and working folder; wait for the end or be
// told by the notification "ZKPrivilegedTaskDidTerminateNotification"; read
// the tool's standard output through a file handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/NSFileHandle.h"

class NSTimer;

inline constexpr const char* ZKPrivilegedTaskDidTerminateNotification = "ZKPrivilegedTaskDidTerminateNotification";

class ZKPrivilegedTask : public std::enable_shared_from_this<ZKPrivilegedTask> {
 public:
  static constexpr int32_t kNoPrivilegedExecution = -70001;

  ZKPrivilegedTask();
  explicit ZKPrivilegedTask(std::string launchPath);
  ZKPrivilegedTask(std::string launchPath, std::vector<std::string> arguments);
  ~ZKPrivilegedTask();

  static std::shared_ptr<ZKPrivilegedTask> launchedPrivilegedTaskWithLaunchPath(const std::string& path);
  static std::shared_ptr<ZKPrivilegedTask> launchedPrivilegedTaskWithLaunchPath_arguments(
      const std::string& path, const std::vector<std::string>& arguments);

  const std::vector<std::string>& arguments() const { return arguments_; }
  const std::string& currentDirectoryPath() const { return cwd_; }
  const std::string& launchPath() const { return launchPath_; }
  bool isRunning() const { return isRunning_; }
  int32_t processIdentifier() const { return pid_; }
  int32_t terminationStatus() const { return terminationStatus_; }
  std::shared_ptr<NSFileHandle> outputFileHandle() const { return outputFileHandle_; }
  void setArguments(std::vector<std::string> v) { arguments_ = std::move(v); }
  void setCurrentDirectoryPath(std::string v) { cwd_ = std::move(v); }
  void setLaunchPath(std::string v) { launchPath_ = std::move(v); }

  // 0 on success, -70001 when privileged execution is not offered, otherwise
  // the authorisation status that stopped it.
  int32_t launch();
  void waitUntilExit();
  // Does nothing: a privileged tool cannot be signalled by its launcher.
  void terminate() {}
  std::string description() const;

  // The timer's tick (0.1 s): notices the end of the tool.
  void _checkTaskStatus();

 private:
  std::vector<std::string> arguments_;
  std::string cwd_;
  std::string launchPath_;
  bool isRunning_ = false;
  int32_t pid_ = 0;
  int32_t terminationStatus_ = 0;
  std::shared_ptr<NSFileHandle> outputFileHandle_;
  std::shared_ptr<NSTimer> checkStatusTimer_;
};
