/*
 * Answers sysctl-style queries from uname, sysconf, /proc and /sys, and copies each value out
 * through answer, which applies the size-query, too-small and copy rules. sysctlbyname looks at
 * names registered at run time, under a mutex, before it tries the built-in names. sysctl knows
 * only the process-record query, which readProcess fills by parsing /proc/<pid>/stat and
 * /proc/<pid>/status. Any attempt to set a value is refused.
 */
#include "platform/sysctl/sysctl.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace zk::sysctl {
namespace {

// Copies a value out under the calling convention of the header.
int answer(const void* value, size_t size, void* oldp, size_t* oldlenp) {
  // oldlenp is required in every case. With oldp null only the size is reported, so a caller can
  // size a buffer and call again.
  if (oldlenp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (oldp == nullptr) {
    *oldlenp = size;
    return 0;
  }
  // On ENOMEM, *oldlenp keeps the caller's size, not the size that was needed.
  if (*oldlenp < size) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(oldp, value, size);
  *oldlenp = size;
  return 0;
}

int answerText(const std::string& text, void* oldp, size_t* oldlenp) {
  // The size counts the terminating NUL, so "abc" is answered as 4 bytes.
  return answer(text.c_str(), text.size() + 1, oldp, oldlenp);
}

int answerInt(int32_t value, void* oldp, size_t* oldlenp) {
  return answer(&value, sizeof value, oldp, oldlenp);
}

bool readFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Physical cores: distinct (physical id, core id) pairs of /proc/cpuinfo;
// a table without them counts one core per listed processor.
int32_t physicalCpuCount() {
  std::string info;
  // The configured count from sysconf is used when /proc/cpuinfo cannot be read or lists no
  // processor.
  int32_t logical = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_CONF));
  if (!readFile("/proc/cpuinfo", &info)) return logical;
  std::set<std::pair<long, long>> cores;
  long physical = -1, core = -1;
  int processors = 0;
  std::istringstream lines(info);
  std::string line;
  // Each blank line closes one processor block. A pair is kept only when both ids were seen, and
  // both reset for the next block. Example: two blocks with physical id 0 and core id 0 give a
  // single core.
  auto flush = [&] {
    if (physical >= 0 && core >= 0) cores.insert({physical, core});
    physical = core = -1;
  };
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (line.empty()) {
      flush();
      continue;
    }
    if (colon == std::string::npos) continue;
    std::string key = trimmed(line.substr(0, colon));
    const char* value = line.c_str() + colon + 1;
    if (key == "processor") ++processors;
    if (key == "physical id") physical = std::strtol(value, nullptr, 10);
    if (key == "core id") core = std::strtol(value, nullptr, 10);
  }
  // The last block may not end with a blank line, so it is flushed here too.
  flush();
  if (!cores.empty()) return static_cast<int32_t>(cores.size());
  // When no id pairs were found, each processor entry counts as one core.
  return processors > 0 ? processors : logical;
}

// Mach-O processor numbers of the machine this runs on.
bool machineCpu(int32_t* type, int32_t* subtype) {
  struct utsname u;
  if (uname(&u) != 0) return false;
  std::string m = u.machine;
  if (m == "x86_64") {
    *type = 0x1000007;  // x86 with the 64-bit ABI flag
    *subtype = 3;       // all x86-64 processors
  } else if (m == "i386" || m == "i486" || m == "i586" || m == "i686") {
    *type = 7;
    *subtype = 3;
  } else if (m == "aarch64") {
    *type = 0x100000c;
    *subtype = 0;
  } else {
    // Any other machine name has no mapping, and the caller reports ENOENT.
    return false;
  }
  return true;
}

std::mutex gExtraLock;
// The map is a function-local static, so it exists before the first registration regardless of the
// order in which static objects are initialized.
std::map<std::string, Handler>& extraNames() {
  static std::map<std::string, Handler> names;
  return names;
}

// Fills a process record from /proc; false when no such process exists.
bool readProcess(pid_t pid, kinfo_proc* kp) {
  std::string base = "/proc/" + std::to_string(pid);
  std::string stat, status, sysStat;
  if (!readFile((base + "/stat").c_str(), &stat)) return false;
  // The command name sits in parentheses and may itself contain spaces or parentheses, so the last
  // ')' is the one that closes it.
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::memset(kp, 0, sizeof *kp);
  kp->kp_proc.p_pid = pid;
  std::string comm = stat.substr(open + 1, close - open - 1);
  // At most MAXCOMLEN bytes are copied. After the memset the last byte of p_comm stays zero, so
  // the name copied here is always terminated.
  std::memcpy(kp->kp_proc.p_comm, comm.data(), std::min<size_t>(comm.size(), MAXCOMLEN));

  // Fields after the command name, starting with the state (field 3).
  std::vector<std::string> fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  // fields[0] is field 3 of the stat line. So fields[1] is the parent id (field 4) and fields[19]
  // is the start time in clock ticks since boot (field 22).
  if (fields.size() > 19) {
    kp->kp_eproc.e_ppid = static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
    unsigned long long ticks = std::strtoull(fields[19].c_str(), nullptr, 10);
    long hz = sysconf(_SC_CLK_TCK);
    // When the tick rate cannot be read, 100 is used so the divisions below stay defined.
    if (hz <= 0) hz = 100;
    long long boot = 0;
    if (readFile("/proc/stat", &sysStat)) {
      auto at = sysStat.find("\nbtime ");
      // The offset 7 is the length of "\nbtime ", which places the read on the boot time in
      // seconds since 1970. Without that line boot stays 0.
      if (at != std::string::npos) boot = std::strtoll(sysStat.c_str() + at + 7, nullptr, 10);
    }
    kp->kp_proc.p_starttime.tv_sec = static_cast<time_t>(boot + static_cast<long long>(ticks / hz));
    // Example: with hz 100 and 12345 ticks, the start time is boot + 123 s and 450000 µs.
    kp->kp_proc.p_starttime.tv_usec =
        static_cast<suseconds_t>((ticks % hz) * 1000000ULL / static_cast<unsigned long long>(hz));
  }
  if (readFile((base + "/status").c_str(), &status)) {
    // The offset 11 is the length of "\nTracerPid:". A nonzero tracer process id sets P_TRACED.
    auto at = status.find("\nTracerPid:");
    if (at != std::string::npos && std::strtol(status.c_str() + at + 11, nullptr, 10) != 0)
      kp->kp_proc.p_flag |= P_TRACED;
  }
  // A missing status file still yields a record, only without the traced flag.
  return true;
}

}  // namespace

void registerName(const std::string& name, Handler handler) {
  std::lock_guard<std::mutex> lock(gExtraLock);
  // An empty handler removes the name; any other handler replaces one registered earlier under the
  // same name.
  if (handler)
    extraNames()[name] = std::move(handler);
  else
    extraNames().erase(name);
}

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen) {
  if (name == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (newp != nullptr || newlen != 0) {
    errno = EPERM;  // every value here is read-only
    return -1;
  }
  std::string n = name;
  {
    // The handler is copied out and called after the lock is released, so a handler may itself
    // call registerName without deadlocking on the mutex.
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(gExtraLock);
      auto it = extraNames().find(n);
      if (it != extraNames().end()) handler = it->second;
    }
    // Registered names take precedence over each built-in name below.
    if (handler) return handler(oldp, oldlenp);
  }
  struct utsname u;
  if (n == "kern.osrelease" || n == "kern.osversion" || n == "kern.ostype" ||
      n == "kern.hostname") {
    // When uname fails, the call returns -1 with whatever errno uname set.
    if (uname(&u) != 0) return -1;
    if (n == "kern.osrelease") return answerText(u.release, oldp, oldlenp);
    if (n == "kern.osversion") return answerText(u.version, oldp, oldlenp);
    if (n == "kern.ostype") return answerText(u.sysname, oldp, oldlenp);
    return answerText(u.nodename, oldp, oldlenp);
  }
  if (n == "hw.model") {
    std::string model;
    // A missing or blank product name is answered as ENOENT. Trimming drops the file's trailing
    // newline, spaces and tabs.
    if (!readFile("/sys/devices/virtual/dmi/id/product_name", &model) || trimmed(model).empty()) {
      errno = ENOENT;
      return -1;
    }
    return answerText(trimmed(model), oldp, oldlenp);
  }
  if (n == "hw.cputype" || n == "hw.cpusubtype") {
    int32_t type, subtype;
    if (!machineCpu(&type, &subtype)) {
      errno = ENOENT;
      return -1;
    }
    return answerInt(n == "hw.cputype" ? type : subtype, oldp, oldlenp);
  }
  // These names use the configured processor count, while hw.logicalcpu uses the online count,
  // which can be smaller.
  if (n == "hw.logicalcpu_max" || n == "hw.ncpu")
    return answerInt(static_cast<int32_t>(sysconf(_SC_NPROCESSORS_CONF)), oldp, oldlenp);
  if (n == "hw.logicalcpu")
    return answerInt(static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)), oldp, oldlenp);
  if (n == "hw.physicalcpu_max" || n == "hw.physicalcpu")
    return answerInt(physicalCpuCount(), oldp, oldlenp);
  errno = ENOENT;
  return -1;
}

int sysctl(const int* name, unsigned namelen, void* oldp, size_t* oldlenp, const void* newp,
           size_t newlen) {
  if (name == nullptr || oldlenp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (newp != nullptr || newlen != 0) {
    errno = EPERM;
    return -1;
  }
  // Only the four-part process query is known, and its fourth element is the pid.
  if (namelen == 4 && name[0] == CTL_KERN && name[1] == KERN_PROC && name[2] == KERN_PROC_PID) {
    if (oldp == nullptr) {
      *oldlenp = sizeof(kinfo_proc);
      return 0;
    }
    if (*oldlenp < sizeof(kinfo_proc)) {
      errno = ENOMEM;
      return -1;
    }
    kinfo_proc kp;
    if (!readProcess(static_cast<pid_t>(name[3]), &kp)) {
      *oldlenp = 0;  // no such process: an empty answer, not an error
      return 0;
    }
    // The whole record is copied, and *oldlenp reports sizeof(kinfo_proc) even when the caller's
    // buffer was larger.
    std::memcpy(oldp, &kp, sizeof kp);
    *oldlenp = sizeof kp;
    return 0;
  }
  errno = ENOENT;
  return -1;
}

}  // namespace zk::sysctl
