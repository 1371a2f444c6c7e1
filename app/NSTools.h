// The process services: log redirection into one file per launch, the facts
// other parts ask for (system version, CPU model, SIP state, download
// channel, memory figures), the display-sleep assertion, sleep and wake
// logging, the privilege probe and relaunch, shell commands, the user paths,
// and the orderly exit.
//
// The exit reaches subsystems that sit above this one (the RAM disk, the
// statistics client) and the relaunch question needs an alert; those come
// in through NSToolsServices, which start-up fills.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/NSNotificationCenter.h"
#include "platform/iokit/PowerAssertion.h"

namespace zk {
struct VmStatistics;
}

// What the process services need from the subsystems above them. Every
// method has a default that does nothing, so a process that never filled it
// still exits cleanly.
class NSToolsServices {
 public:
  virtual ~NSToolsServices() = default;
  // A running recovery ends as a stop ends it (the file being written is
  // removed); returns once it has.
  virtual void EndRecovery() {}
  // RAM disk: remove the virtual disk, then its preview folder.
  virtual void DeleteVirtualDisk() {}
  virtual void DeletePreviewPath() {}
  // Statistics: the exit event; the flag asks for a synchronous request.
  virtual bool EventAction(bool synchronous) {
    (void)synchronous;
    return false;
  }
  // Shows an informational alert and answers the button pressed (1000 for
  // the first); nullopt when no alert can be shown.
  virtual std::optional<int64_t> RunInformationalAlert(const std::string& messageText,
                                                       const std::string& informativeText,
                                                       const std::vector<std::string>& buttons) {
    (void)messageText;
    (void)informativeText;
    (void)buttons;
    return std::nullopt;
  }
};

class NSTools {
 public:
  static std::shared_ptr<NSTools> shareInstance();
  // Tests only: the next shareInstance() builds a new instance.
  static void resetSharedInstance();

  NSTools() = default;
  ~NSTools();
  NSTools(const NSTools&) = delete;
  NSTools& operator=(const NSTools&) = delete;

  void setServices(std::shared_ptr<NSToolsServices> services) { services_ = std::move(services); }
  const std::shared_ptr<NSToolsServices>& services() const { return services_; }

  // Start-up: log redirection, versions, CPU, SIP, channel, display-sleep
  // assertion, sleep and wake observers, memory figures.
  void Load();

  // Runs "/bin/bash" "-c" command; its standard output as UTF-8 (empty when
  // it is not UTF-8). Standard error goes where the process's goes.
  std::string CMD(const std::string& command);

  // Sends standard output, error and input into a new file of the log
  // folder; leaves them as they were when the folder cannot be made.
  void SetLogFilePath();
  // The same for a launch at the given time (seconds since 1970).
  void SetLogFilePathAt(double secondsSince1970);
  // The log file's name for a time (seconds since 1970), in local time.
  static std::string LogFileName(double secondsSince1970);

  void CheckSIP();
  bool isSIP_Enabled() const { return nSipState_ == 2; }
  // 0 undetermined, 1 disabled, 2 enabled, from the text "csrutil status"
  // prints.
  static int32_t SipStateFromStatus(std::string_view output);

  void CheckCPU();
  const std::string& CpuModel() const { return strCPUModel_; }
  bool AppleCPU() const;
  // The CPU model from the text "sysctl machdep.cpu.brand_string" prints.
  static std::string CpuModelFromSysctl(std::string_view output);

  const std::optional<std::string>& SysVersion() const { return SysVersion_; }

  void ChannelDownloadURL();
  const std::string& ChannelAddress() const { return strChannelAddress_; }

  bool isSudoRun();
  // The same at the given time (milliseconds since 1970).
  bool isSudoRunAt(int64_t nowMillis);
  void RootRun();
  void TitleRoot();
  // Cleans up and ends the process with status 0.
  [[noreturn]] void Exit();

  void GenerateMemoryInfo();
  // The same from given counts (nullopt: they could not be fetched).
  void GenerateMemoryInfoFrom(const std::optional<zk::VmStatistics>& stats);
  uint64_t UsageComparisonFree();
  static std::string GenerateNumberFromValue(uint64_t bytes);

  void PreventSleep(bool prevent);
  void PreventSleepNotifications();
  void receiveSleepNote(const NSNotification& note);
  void receiveWakeNote(const NSNotification& note);

  static std::string HomePath();
  static std::string DesktopPath();
  static std::string PreviewCachePath();
  static void DeletePreviewCachePath();
  static std::optional<std::string> SaveRecordCachePath();

  // Properties.
  IOPMAssertionID nonSleepHandler() const { return nonSleepHandler_; }
  int32_t nSipState() const { return nSipState_; }
  void setNSipState(int32_t v) { nSipState_ = v; }
  const std::optional<std::string>& LogFilePath() const { return LogFilePath_; }
  const std::string& strChannelAddress() const { return strChannelAddress_; }
  const std::string& strCPUModel() const { return strCPUModel_; }
  uint64_t lMemoryFree() const { return lMemoryFree_; }
  uint64_t lMemoryTotal() const { return lMemoryTotal_; }
  uint64_t lMemoryUsed() const { return lMemoryUsed_; }

 private:
  // The executable of the enclosing launcher bundle; nullopt when this
  // bundle is not inside one.
  static std::optional<std::string> LauncherExecutable();

  IOPMAssertionID nonSleepHandler_ = 0;
  int32_t nSipState_ = 0;
  std::optional<std::string> LogFilePath_;
  std::string strChannelAddress_;
  std::string strCPUModel_;
  std::optional<std::string> SysVersion_;
  uint64_t lMemoryFree_ = 0;
  uint64_t lMemoryTotal_ = 0;
  uint64_t lMemoryUsed_ = 0;

  std::shared_ptr<NSToolsServices> services_;
  bool observing_ = false;
};

namespace zk {

// The host's virtual-memory counts, in pages, as the memory figures use
// them. Linux has no such counters; they are read from /proc/meminfo:
//   active, inactive  Active(anon), Inactive(anon)
//   wired             Unevictable + SUnreclaim + KernelStack + PageTables
//   free              MemFree (no speculative pages on Linux)
//   purgeable         KReclaimable (reclaimable kernel caches)
//   external          Active(file) + Inactive(file) (file-backed pages)
// The file-backed pages count as free (external) only, not also as active
// or inactive, so used plus free stays within the machine's memory.
struct VmStatistics {
  uint64_t pageSize = 0;
  uint64_t active = 0;
  uint64_t inactive = 0;
  uint64_t wired = 0;
  uint64_t free = 0;
  uint64_t speculative = 0;
  uint64_t purgeable = 0;
  uint64_t external = 0;
};
// From the text of a meminfo file; nullopt when it lacks MemFree,
// Active(anon) or Inactive(anon), or the page size is 0.
std::optional<VmStatistics> VmStatisticsFromMeminfo(std::string_view text, uint64_t pageSize);
// The figures of the host (/proc/meminfo); nullopt when it cannot be read.
std::optional<VmStatistics> HostVmStatistics();

// The download-channel text from the output of "xattr -l <bundle>", looking
// the event up in the quarantine databases below the home folder.
std::string ChannelFromQuarantine(const std::string& xattrOutput, const std::string& home);
// true for a non-empty text of hexadecimal digits and dashes.
bool IsQuarantineEventId(std::string_view id);

}  // namespace zk
