/*
 * Collects facts about the machine at launch and offers process-wide helpers: log redirection,
 * system version, CPU model, integrity-protection state, download channel, memory figures, a
 * display-sleep assertion, the privileged relaunch and the cleanup on exit. Load runs these steps
 * in order, starting with the log file so that every later NSLog line lands in it. The fact steps
 * run programs through RunForOutput and fall back to Linux files such as /proc and /etc/os-release
 * when the platform tool is absent. The parsers, such as SipStateFromStatus, CpuModelFromSysctl,
 * ChannelFromQuarantine and VmStatisticsFromMeminfo, take text rather than running anything
 * themselves. One shared instance holds the results, the sleep assertion and the workspace
 * observers, and its destructor releases the last two.
 */
#include "app/NSTools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/NSLanguage.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/process/NSTask.h"
#include "platform/workspace/NSWorkspace.h"

namespace {

// These are compared with the whole output, trailing newline included, so any other wording counts
// as unknown.
constexpr std::string_view kSipDisabled = "System Integrity Protection status: disabled.\n";
constexpr std::string_view kSipEnabled = "System Integrity Protection status: enabled.\n";
constexpr std::string_view kBrandKey = "machdep.cpu.brand_string:";
constexpr std::string_view kRootTimeKey = "Key_Root_nTime";
constexpr std::string_view kQuarantinePrefix = "com.apple.LaunchServices.QuarantineEventsV";

std::mutex& SharedMutex() {
  // These statics are heap-allocated and never freed, so they have no destructor to run when
  // std::exit is called from a member (see Exit).
  static auto* m = new std::mutex();
  return *m;
}
std::shared_ptr<NSTools>& SharedSlot() {
  static auto* slot = new std::shared_ptr<NSTools>();
  return *slot;
}

std::string RemoveAll(std::string text, std::string_view what) {
  // An empty pattern would be found at position 0 forever, so it returns the text unchanged.
  if (what.empty()) return text;
  std::size_t at;
  while ((at = text.find(what)) != std::string::npos) text.erase(at, what.size());
  return text;
}

// Splitting on n separators gives n+1 fields. An empty text gives one empty field, and a trailing
// separator gives an empty last field, which ChannelFromQuarantine checks.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    const std::size_t j = text.find(separator, i);
    if (j == std::string_view::npos) {
      out.emplace_back(text.substr(i));
      return out;
    }
    out.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
}

// Runs a program with an argument vector and answers its standard output as
// UTF-8 text (empty when it cannot run or does not write UTF-8). Standard
// error is left to the process's own.
std::string RunForOutput(const std::string& path, const std::vector<std::string>& arguments) {
  auto task = NSTask::task();
  task->setLaunchPath(path);
  task->setArguments(arguments);
  auto pipe = NSPipe::pipe();
  if (!pipe) return {};
  task->setStandardOutput(pipe);
  if (!task->launch()) return {};
  // The output is read to its end before waiting, so a child that fills the pipe is not left
  // blocked while this side waits for it to exit.
  const std::vector<uint8_t> data = pipe->fileHandleForReading()->readDataToEndOfFile();
  task->waitUntilExit();
  std::string text(data.begin(), data.end());
  if (!zk::DecodeUtf8Strict(text)) return {};
  return text;
}

// Folders whose parents are fixed system folders in the program's own
// layout; on Linux they are per-user folders that a fresh account may not
// have yet, so the parents are made as well.
bool MakeFolder(const std::string& path) {
  if (zk::DirectoryExists(path)) return true;
  return zk::CreateDirectory(path, /*parents=*/!zk::paths::HermeticRoot().has_value());
}

std::optional<std::string> ReadSystemVersion() {
  // When the macOS plist can be read, its ProductVersion is the answer, or nullopt if the key is
  // absent. os-release is tried only when the plist cannot be read.
  if (auto list = zk::ReadPlistDictionary(zk::paths::UnderRoot("/System/Library/CoreServices/SystemVersion.plist"))) {
    if (const zk::PlistValue* v = list->get("ProductVersion")) return v->stringValue();
    return std::nullopt;
  }
  // Linux: the release of the distribution.
  auto release = zk::ReadWholeFile(zk::paths::UnderRoot("/etc/os-release"), 1 << 16);
  if (!release) return std::nullopt;
  for (const std::string& line : Split(*release, '\n')) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string value = line.substr(11);
    // VERSION_ID="22.04" becomes 22.04, while a value with unmatched quotes is kept as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

// What "sysctl machdep.cpu.brand_string" prints, built from /proc/cpuinfo
// (Linux has no such name); empty when the model is unknown.
std::string LinuxBrandString() {
  // Only the first "model name" line is used, so a list of many cores still yields one model.
  auto info = zk::ReadWholeFile("/proc/cpuinfo", 16u << 20);
  if (!info) return {};
  for (const std::string& line : Split(*info, '\n')) {
    if (line.rfind("model name", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string model = line.substr(colon + 1);
    while (!model.empty() && (model.front() == ' ' || model.front() == '\t')) model.erase(0, 1);
    // A line "model name\t: X 2.0GHz" becomes "machdep.cpu.brand_string: X 2.0GHz\n", the same
    // form that CpuModelFromSysctl strips.
    return std::string(kBrandKey) + " " + model + "\n";
  }
  return {};
}

// The quarantine databases of one version suffix ("", "1", "2") below the
// home folder, in name order (the journal files beside them left out).
std::vector<std::string> QuarantineDatabases(const std::string& home, std::string_view version) {
  const std::string folder = home + "/Library/Preferences";
  // With an empty version the prefix also matches the numbered names, so those files can come back
  // under more than one suffix.
  const std::string prefix = std::string(kQuarantinePrefix) + std::string(version);
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    bool side = false;
    for (std::string_view suffix : {"-journal", "-wal", "-shm"}) {
      if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        side = true;
    }
    if (side) continue;
    struct stat st{};
    const std::string path = folder + "/" + name;
    // Only regular files are kept, and a name that stat cannot read is skipped.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
  }
  closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

std::string HomeOfProcess() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated as unset.
  if (home && *home) return home;
  return zk::paths::HomePath();
}

}  // namespace

// --- the instance -------------------------------------------------------

std::shared_ptr<NSTools> NSTools::shareInstance() {
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto& slot = SharedSlot();
  if (!slot) slot = std::make_shared<NSTools>();
  return slot;
}

void NSTools::resetSharedInstance() {
  std::shared_ptr<NSTools> old;
  {
    std::lock_guard<std::mutex> lock(SharedMutex());
    // The old instance is moved out under the lock and released when old goes out of scope, so its
    // destructor never runs with the mutex held.
    old = std::move(SharedSlot());
  }
}

NSTools::~NSTools() {
  // Each resource is released only when it was taken, so an instance that never registered or
  // never held an assertion touches neither.
  if (observing_) NSWorkspace::sharedWorkspace()->notificationCenter()->removeObserver(this);
  if (nonSleepHandler_ != 0) IOPMAssertionRelease(nonSleepHandler_);
}

void NSTools::Load() {
  // The log file is set up first so that the lines below are written to it.
  SetLogFilePath();
  SysVersion_ = ReadSystemVersion();
  NSLog("【日志】软件版本：%@", NSBundle::mainBundle()->shortVersionString());
  NSLog("【日志】系统版本：%@", SysVersion_);
  CheckCPU();
  CheckSIP();
  ChannelDownloadURL();
  PreventSleep(true);
  PreventSleepNotifications();
  GenerateMemoryInfo();
}

// The text runs through bash -c, so shell pipes and quoting apply, and only standard output is
// captured.
std::string NSTools::CMD(const std::string& command) { return RunForOutput("/bin/bash", {"-c", command}); }

// --- log ----------------------------------------------------------------

std::string NSTools::LogFileName(double secondsSince1970) {
  // The week-based year "YYYY" is kept, so a launch in the last days of
  // December carries the next year's number; the fixed locale of the date
  // formatter keeps the name the same whatever the user's locale is.
  return zk::FormatDate(secondsSince1970, "YYYY-MM-dd HH:mm:ss");
}

void NSTools::SetLogFilePath() { SetLogFilePathAt(zk::NowSeconds()); }

void NSTools::SetLogFilePathAt(double secondsSince1970) {
  const std::string folder = zk::paths::LogFolder();
  // The path is set to the folder even when the folder cannot be made, in which case output stays
  // where it was.
  LogFilePath_ = folder;
  if (!MakeFolder(folder)) return;

  const std::string file = zk::Format("%@/%@.log", folder, LogFileName(secondsSince1970));
  // An existing file with the same second's name is removed first, so the append below starts on
  // an empty file.
  if (zk::FileExists(file)) zk::paths::RemoveTreeInside(file, folder);

  // Opened first and then put in place of the three streams, so a file that
  // cannot be opened leaves them all as they were.
  const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::dup2(fd, STDIN_FILENO);
  // When open returned one of 0 to 2, that descriptor has become the stream itself and must stay
  // open.
  if (fd > STDERR_FILENO) ::close(fd);
  // stdin now reads the log file, so its error and end-of-file marks are cleared.
  std::clearerr(stdin);
}

// --- facts --------------------------------------------------------------

int32_t NSTools::SipStateFromStatus(std::string_view output) {
  // Returns 1 for disabled, 2 for enabled, and 0 for any other text, an empty one included.
  if (output == kSipDisabled) return 1;
  if (output == kSipEnabled) return 2;
  return 0;
}

void NSTools::CheckSIP() {
  // Linux has no System Integrity Protection: without a "csrutil" to ask,
  // the answer is the one it gives when protection is off.
  const std::string output =
      zk::paths::FindProgram("csrutil") ? CMD("csrutil status") : std::string(kSipDisabled);
  nSipState_ = SipStateFromStatus(output);
  const std::string shown = RemoveAll(output, "\n");
  if (nSipState_ == 1) NSLog("【日志】[SIP禁用] %@", shown);
  else if (nSipState_ == 2) NSLog("【日志】[SIP启用] %@", shown);
  else NSLog("【日志】[SIP未知] %@", shown);
}

std::string NSTools::CpuModelFromSysctl(std::string_view output) {
  std::string model = RemoveAll(RemoveAll(std::string(output), kBrandKey), "\n");
  // This drops the first UTF-16 unit, the space after the colon: "machdep.cpu.brand_string: Apple
  // M1\n" gives " Apple M1" and then "Apple M1".
  if (!model.empty()) model = zk::Utf16Substring(model, 1, zk::Utf16Length(model) - 1);
  return model;
}

void NSTools::CheckCPU() {
  std::string output = CMD("sysctl machdep.cpu.brand_string");
  // Empty output means sysctl could not run or printed nothing, so the Linux line is built
  // instead.
  if (output.empty()) output = LinuxBrandString();
  strCPUModel_ = CpuModelFromSysctl(output);
  NSLog("【日志】[CPU型号] %@", strCPUModel_);
}

bool NSTools::AppleCPU() const {
  static constexpr std::string_view kApple[] = {"apple m1",     "apple m1x",    "apple m1 pro", "apple m1 max",
                                                "apple m2",     "apple m2x",    "apple m2 pro", "apple m2 max"};
  const std::string lower = zk::Lowercase(strCPUModel_);
  // The match is exact after lowercasing: "Apple M1 Pro" is found, while a model not among the
  // eight, or one with extra text, is not.
  return std::find(std::begin(kApple), std::end(kApple), lower) != std::end(kApple);
}

void NSTools::ChannelDownloadURL() {
  std::string output;
  if (auto xattr = zk::paths::FindProgram("xattr"))
    output = RunForOutput(*xattr, {"-l", NSBundle::mainBundle()->bundlePath()});
  // Without xattr, or when it prints nothing, the channel is "unknown".
  strChannelAddress_ = output.empty() ? std::string("unknown") : zk::ChannelFromQuarantine(output, HomeOfProcess());
  NSLog("【日志】APP下载渠道URL: %@", strChannelAddress_);
}

namespace zk {

bool IsQuarantineEventId(std::string_view id) {
  if (id.empty()) return false;
  // Only hex digits and dashes are accepted, so the id cannot carry a quote into the SQL text
  // below.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

std::string ChannelFromQuarantine(const std::string& xattrOutput, const std::string& home) {
  const std::vector<std::string> fields = Split(xattrOutput, ';');
  // From "attr: 0081;5f00;Browser;AB-12\n" there are four fields, the fallback is "Browser" and
  // the id becomes "AB-12". With two fields or fewer, the whole output is the fallback.
  const std::string fallback = fields.size() <= 2 ? xattrOutput : fields[fields.size() - 2];
  // An output ending in ";" leaves no id to look up.
  if (fields.back().empty()) return fallback;

  const std::string eventId = RemoveAll(fields.back(), "\n");
  // The id comes from a file attribute anyone can set: only an id of the
  // form the system writes reaches the query.
  if (!IsQuarantineEventId(eventId)) return fallback;
  auto sqlite = paths::FindProgram("sqlite3");
  if (!sqlite) return fallback;

  const std::string query = Format(
      "select LSQuarantineOriginURLString from LSQuarantineEvent where LSQuarantineEventIdentifier='%@'", eventId);
  // Suffixes are tried in the order "", "1", "2", and each suffix's databases in name order. The
  // first non-empty answer wins.
  for (std::string_view version : {"", "1", "2"}) {
    for (const std::string& database : QuarantineDatabases(home, version)) {
      // This runs in read-only batch mode with /dev/null as the init file, so no user sqlite
      // settings are loaded and no database is changed.
      const std::string out = RunForOutput(*sqlite, {"-batch", "-readonly", "-init", "/dev/null", "-list", database, query});
      if (!out.empty()) return out;
    }
  }
  return fallback;
}

}  // namespace zk

// --- privilege ----------------------------------------------------------

bool NSTools::isSudoRun() { return isSudoRunAt(static_cast<int64_t>(zk::NowSeconds() * 1000.0)); }

bool NSTools::isSudoRunAt(int64_t now) {
  auto defaults = NSUserDefaults::standardUserDefaults();
  const int64_t last = defaults->integerForKey(kRootTimeKey);
  // A probe in the last two seconds counts as passed (a relaunched instance
  // does not probe again). A stored time ahead of the clock does not.
  if (last > 0 && now >= last && now - last < 2000) return true;

  // With a stored time of 10000, a now of 11500 returned above. A now of 12000 or 9000 reaches
  // here, and the new time is stored before probing.
  defaults->setInteger_forKey(now, kRootTimeKey);
  const std::string marker = zk::paths::PrivilegeMarker();
  zk::paths::RemoveTreeInside(marker, zk::paths::PrivilegeMarkerFolder());
  // The answer is whether the marker, removed just before, could be written again.
  return zk::WriteFileAtomically(marker, "root run");
}

std::optional<std::string> NSTools::LauncherExecutable() {
  auto config = NSBundle::mainBundle()->pathForResource_ofType("Configuration", "plist");
  if (!config) return std::nullopt;
  const std::vector<std::string> components = Split(*config, '/');
  // Only a configuration path that contains a "RecoveryApp" component gets a launcher.
  if (std::find(components.begin(), components.end(), "RecoveryApp") == components.end()) return std::nullopt;

  std::string contents;
  for (const std::string& component : components) {
    if (component.empty()) continue;
    // This rebuilds the absolute path up to the first "Contents":
    // "/A/RecoveryApp/X.app/Contents/Resources/Configuration.plist" gives
    // "/A/RecoveryApp/X.app/Contents".
    contents = zk::Format("%@/%@", contents, component);
    if (component == "Contents") break;
  }
  auto info = zk::ReadPlistDictionary(contents + "/Info.plist");
  if (!info) return std::nullopt;
  const zk::PlistValue* nameValue = info->get("CFBundleDisplayName");
  const std::optional<std::string> name = nameValue ? nameValue->stringValue() : std::nullopt;
  // The name must stay a file of the MacOS folder.
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos)
    return std::nullopt;
  // The result is Contents/MacOS/ followed by the display name.
  return zk::Format("%@/%@", zk::Format("%@/%@", contents, "MacOS"), *name);
}

void NSTools::RootRun() {
  auto executable = LauncherExecutable();
  if (!executable) return;
  NSLog("【日志】Root 运行[%@]", *executable);
  auto task = NSTask::task();
  task->setLaunchPath(*executable);
  std::string error;
  if (!task->launch(&error)) {
    // Exiting now would leave the user with nothing running.
    NSLog("【日志】Root 运行失败[%@] %@", *executable, error);
    return;
  }
  // Exit is reached only after a successful launch.
  Exit();
}

void NSTools::TitleRoot() {
  // Only index 1 gets the Chinese texts; every other index, kFollowSystem included, gets English.
  const bool chinese = NSLanguage::shareInstance()->Language() == 1;
  const std::string informative = chinese ? "检测到您运行App无法读取磁盘权限，是否重启获取权限？"
                                          : "No permissions were detected to read the disk, would you like to restart the App?";
  const std::vector<std::string> buttons = chinese ? std::vector<std::string>{"重启", "取消"}
                                                   : std::vector<std::string>{"Restart", "Cancel"};
  std::optional<int64_t> answer;
  if (services_) answer = services_->RunInformationalAlert("", informative, buttons);
  // With no services or no answer, the prompt is only logged.
  if (!answer) {
    NSLog("【日志】%@", informative);
    return;
  }
  // 1000 is taken as the first button, Restart, and any other answer leaves the app running.
  if (*answer == 1000) RootRun();
}

void NSTools::Exit() {
  if (services_) {
    // Cleanup runs before the flush and exit, and the sleep assertion is released after it.
    services_->EndRecovery();
    services_->DeleteVirtualDisk();
    services_->DeletePreviewPath();
    services_->EventAction(true);
  }
  DeletePreviewCachePath();
  PreventSleep(false);
  // A null argument flushes every output stream, the redirected log included, before the process
  // ends.
  std::fflush(nullptr);
  std::exit(0);
}

// --- memory -------------------------------------------------------------

namespace zk {

std::optional<VmStatistics> VmStatisticsFromMeminfo(std::string_view text, uint64_t pageSize) {
  // A zero page size would divide by zero below.
  if (pageSize == 0) return std::nullopt;
  std::map<std::string, uint64_t> kb;
  for (const std::string& line : Split(text, '\n')) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const char* value = line.c_str() + colon + 1;
    char* end = nullptr;
    // Lines read as "Name:   8192 kB". strtoull skips the spaces and stops at the unit, and a line
    // with no number is skipped.
    const unsigned long long n = std::strtoull(value, &end, 10);
    if (end == value) continue;
    kb[line.substr(0, colon)] = n;
  }
  // These three keys must be present; the others count as 0 when missing.
  if (!kb.count("MemFree") || !kb.count("Active(anon)") || !kb.count("Inactive(anon)")) return std::nullopt;
  auto pages = [&](std::initializer_list<const char*> keys) {
    uint64_t bytes = 0;
    for (const char* key : keys) {
      auto it = kb.find(key);
      if (it != kb.end()) bytes += it->second * 1024;
    }
    // Values go from kB to bytes to pages: MemFree 8192 kB with 4096-byte pages gives
    // 8192*1024/4096 = 2048 pages.
    return bytes / pageSize;
  };
  VmStatistics s;
  s.pageSize = pageSize;
  s.active = pages({"Active(anon)"});
  s.inactive = pages({"Inactive(anon)"});
  s.wired = pages({"Unevictable", "SUnreclaim", "KernelStack", "PageTables"});
  s.free = pages({"MemFree"});
  // Linux has no such count, so it is set to 0.
  s.speculative = 0;
  s.purgeable = pages({"KReclaimable"});
  s.external = pages({"Active(file)", "Inactive(file)"});
  return s;
}

std::optional<VmStatistics> HostVmStatistics() {
  auto text = ReadWholeFile("/proc/meminfo", 1 << 20);
  if (!text) return std::nullopt;
  const long pageSize = sysconf(_SC_PAGESIZE);
  // A failed sysconf becomes 0, which the parser rejects.
  return VmStatisticsFromMeminfo(*text, pageSize > 0 ? static_cast<uint64_t>(pageSize) : 0);
}

}  // namespace zk

namespace {

uint64_t FreeBytes(const zk::VmStatistics& s) {
  // The result is clamped at 0 when speculative exceeds free. With 100 free, 20 purgeable and 30
  // external pages of 4096 bytes, it gives 614400 bytes.
  const uint64_t free = s.free > s.speculative ? s.free - s.speculative : 0;
  return (free + s.purgeable + s.external) * s.pageSize;
}

}  // namespace

void NSTools::GenerateMemoryInfo() { GenerateMemoryInfoFrom(zk::HostVmStatistics()); }

void NSTools::GenerateMemoryInfoFrom(const std::optional<zk::VmStatistics>& fetched) {
  zk::VmStatistics stats;
  // On failure the default-constructed statistics are used, and the figures come from them.
  if (fetched) stats = *fetched;
  else NSLog("Failed to fetch vm statistics");
  lMemoryUsed_ = (stats.active + stats.inactive + stats.wired) * stats.pageSize;
  lMemoryFree_ = FreeBytes(stats);
  // Total is the sum of the two figures, not the installed memory.
  lMemoryTotal_ = lMemoryUsed_ + lMemoryFree_;
  NSLog("【日志】内存总共:%@", GenerateNumberFromValue(lMemoryTotal_));
  NSLog("【日志】内存空闲:%@", GenerateNumberFromValue(lMemoryFree_));
}

uint64_t NSTools::UsageComparisonFree() {
  auto stats = zk::HostVmStatistics();
  // Returns 0 when the statistics cannot be read.
  return stats ? FreeBytes(*stats) : 0;
}

std::string NSTools::GenerateNumberFromValue(uint64_t bytes) {
  // Below 10^9 bytes the value is shown in MiB, and from there in GiB: 999999999 gives "954 MB
  // Free" and 1000000000 gives "0.93 GB Free".
  if (bytes < 1000000000ull) return zk::Format("%.0lf MB Free", static_cast<double>(bytes) / 1048576.0);
  return zk::Format("%.2lf GB Free", static_cast<double>(bytes) / 1073741824.0);
}

// --- display sleep, sleep and wake ----------------------------------------

void NSTools::PreventSleep(bool prevent) {
  if (prevent) {
    // A value of 0 means no assertion is held, so a second call while one is held does nothing,
    // and a failed create leaves it at 0.
    if (nonSleepHandler_ != 0) return;
    IOPMAssertionID id = 0;
    if (IOPMAssertionCreateWithName(kIOPMAssertionTypeNoDisplaySleep, kIOPMAssertionLevelOn, "Prevent Sleep", &id) ==
        kIOReturnSuccess) {
      nonSleepHandler_ = id;
    } else {
      NSLog("Can't disable powersave");
    }
    return;
  }
  if (nonSleepHandler_ == 0) return;
  IOPMAssertionRelease(nonSleepHandler_);
  nonSleepHandler_ = 0;
}

void NSTools::PreventSleepNotifications() {
  // Observers are registered only once. The destructor removes them by this pointer, so the
  // captured this is not called after the instance is gone.
  if (observing_) return;
  observing_ = true;
  auto center = NSWorkspace::sharedWorkspace()->notificationCenter();
  center->addObserver_selector_name_object(
      this, [this](const NSNotification& note) { receiveSleepNote(note); }, NSWorkspaceWillSleepNotification, nullptr);
  center->addObserver_selector_name_object(
      this, [this](const NSNotification& note) { receiveWakeNote(note); }, NSWorkspaceDidWakeNotification, nullptr);
}

void NSTools::receiveSleepNote(const NSNotification&) { NSLog("【日志】【系统休眠】"); }
void NSTools::receiveWakeNote(const NSNotification&) { NSLog("【日志】【系统唤醒】"); }

// --- user paths -----------------------------------------------------------

std::string NSTools::HomePath() { return zk::paths::HomePath(); }
std::string NSTools::DesktopPath() { return zk::paths::DesktopPath(); }
std::string NSTools::PreviewCachePath() { return zk::paths::PreviewCacheFolder(); }

void NSTools::DeletePreviewCachePath() {
  const std::string folder = PreviewCachePath();
  const std::size_t slash = folder.rfind('/');
  // A folder directly under the root, or one with no slash, is left alone: "/tmp/x" is removed
  // inside "/tmp", while "/x" is not touched.
  if (slash == std::string::npos || slash == 0) return;
  zk::paths::RemoveTreeInside(folder, folder.substr(0, slash));
}

std::optional<std::string> NSTools::SaveRecordCachePath() {
  const std::string folder = zk::paths::AppCacheFolder();
  // Returns nullopt when the folder neither exists nor can be made.
  if (!MakeFolder(folder)) return std::nullopt;
  return folder;
}
