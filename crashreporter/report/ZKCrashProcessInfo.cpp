/*
 * Builds a snapshot of a process's facts from the kernel's process record. initWithProcessID asks
 * sysctl (CTL_KERN, KERN_PROC, KERN_PROC_PID, pid) for one kinfo_proc. initWithProcessID_record
 * decodes its traced flag, short name, parent pid and start time into a new object.
 * currentProcessInfo applies this to the caller's own pid.
 */
#include "crashreporter/report/ZKCrashProcessInfo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "crashreporter/report/ZKCrashReportLog.h"
#include "crashreporter/report/zkcrash_sysctl.h"

namespace {
// Label given to every diagnostic this file emits.
const char* const kInitName = "-[ZKCrashProcessInfo initWithProcessID:]";
}

std::shared_ptr<ZKCrashProcessInfo> ZKCrashProcessInfo::currentProcessInfo() {
  return initWithProcessID(getpid());
}

std::shared_ptr<ZKCrashProcessInfo> ZKCrashProcessInfo::initWithProcessID(pid_t pid) {
  const int mib[4] = {zk::sysctl::CTL_KERN, zk::sysctl::KERN_PROC, zk::sysctl::KERN_PROC_PID,
                      static_cast<int>(pid)};
  zk::sysctl::kinfo_proc record;
  // The record is zeroed so that fields not filled by sysctl read as zero.
  std::memset(&record, 0, sizeof record);
  size_t length = sizeof record;
  if (zk::sysctl::sysctl(mib, 4, &record, &length, nullptr, 0) != 0) {
    int err = errno;
    // ENOENT means no such process and returns nullptr without a diagnostic.
    if (err != ENOENT) zkcrash_report_diag(kInitName, __LINE__, "Unexpected sysctl error %d: %s", err, strerror(err));
    return nullptr;
  }
  // No such process: the table answers with nothing, which is not a record.
  if (length < sizeof record) return nullptr;
  return initWithProcessID_record(pid, record);
}

std::shared_ptr<ZKCrashProcessInfo> ZKCrashProcessInfo::initWithProcessID_record(
    pid_t pid, const zk::sysctl::kinfo_proc& record) {
  std::shared_ptr<ZKCrashProcessInfo> info(new ZKCrashProcessInfo());
  info->traced_ = (record.kp_proc.p_flag & zk::sysctl::P_TRACED) != 0;
  const uint8_t* comm = reinterpret_cast<const uint8_t*>(record.kp_proc.p_comm);
  // The name keeps only the byte count zkcrash_utf8_valid_prefix_length returns, at most MAXCOMLEN
  // bytes; a count of 0 leaves processName_ nullopt and logs a diagnostic.
  size_t valid = zkcrash_utf8_valid_prefix_length(comm, zk::sysctl::MAXCOMLEN);
  if (valid == 0) {
    zkcrash_report_diag(kInitName, __LINE__, "Failed to decode p_comm for pid=%jd as UTF-8!",
                        static_cast<intmax_t>(pid));
  } else {
    info->processName_ = std::string(reinterpret_cast<const char*>(comm), valid);
  }
  info->processID_ = pid;
  info->parentProcessID_ = record.kp_eproc.e_ppid;
  info->startTime_ = record.kp_proc.p_starttime;
  return info;
}
