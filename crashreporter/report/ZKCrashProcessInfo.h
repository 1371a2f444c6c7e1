// Facts about a process: name, ids, traced flag and start time, from the
// kernel's process record.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/sysctl/sysctl.h"

class ZKCrashProcessInfo {
 public:
  // The facts of the calling process.
  static std::shared_ptr<ZKCrashProcessInfo> currentProcessInfo();
  // The facts of any process; nullptr when it does not exist (silently) or
  // the process table cannot be read (with one diagnostic line).
  static std::shared_ptr<ZKCrashProcessInfo> initWithProcessID(pid_t pid);
  // Decodes one process record of the kernel.
  static std::shared_ptr<ZKCrashProcessInfo> initWithProcessID_record(
      pid_t pid, const zk::sysctl::kinfo_proc& record);

  pid_t processID() const { return processID_; }
  // The short command name as UTF-8; nullopt when no leading byte decodes.
  const std::optional<std::string>& processName() const { return processName_; }
  pid_t parentProcessID() const { return parentProcessID_; }
  bool isTraced() const { return traced_; }
  struct timeval startTime() const { return startTime_; }

 private:
  ZKCrashProcessInfo() = default;
  pid_t processID_ = 0;
  std::optional<std::string> processName_;
  pid_t parentProcessID_ = 0;
  bool traced_ = false;
  struct timeval startTime_ = {0, 0};
};
