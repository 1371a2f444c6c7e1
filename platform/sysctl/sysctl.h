// A sysctl-shaped reader of host and process facts.
//
// The crash reporter asks the kernel for facts by sysctl name ("kern.osrelease",
// "hw.model", ...) and for a process record by the name
// {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid}. Linux answers the same questions
// through uname, sysconf, /proc and /sys; this layer gives them the sysctl
// calling convention:
//   - oldp NULL: *oldlenp receives the size of the value, 0 is returned;
//   - a buffer too small for the value: -1 with errno ENOMEM;
//   - an unknown name: -1 with errno ENOENT;
//   - text values are NUL-terminated and their size counts the NUL.
// A process id that no process has answers 0 with *oldlenp set to 0, as the
// kernel's process table does.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace zk::sysctl {

constexpr int CTL_KERN = 1;
constexpr int KERN_PROC = 14;
constexpr int KERN_PROC_PID = 1;

constexpr int P_TRACED = 0x00000800;  // a tracer is attached
constexpr int MAXCOMLEN = 16;

// The fields of the kernel's process record that the system reads.
struct kinfo_proc {
  struct {
    int p_flag;                    // P_TRACED and friends
    pid_t p_pid;
    struct timeval p_starttime;    // since 1970
    char p_comm[MAXCOMLEN + 1];    // short command name, not always terminated
  } kp_proc;
  struct {
    pid_t e_ppid;
  } kp_eproc;
};

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen);
int sysctl(const int* name, unsigned namelen, void* oldp, size_t* oldlenp, const void* newp,
           size_t newlen);

// Adds a named value answered by the handler, which follows the calling
// convention above (used for values that the host tables do not carry).
// Registering an empty handler removes the name again.
using Handler = std::function<int(void* oldp, size_t* oldlenp)>;
void registerName(const std::string& name, Handler handler);

}  // namespace zk::sysctl
