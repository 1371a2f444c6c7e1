/*
 * Implements Mach thread calls for the process's own Linux threads by parking them inside a signal
 * handler. thread_suspend claims a free slot of a fixed table, stores the target's tid, marks the
 * slot requested and sends the park signal. The handler on the target saves its registers there,
 * marks the slot parked, wakes the suspender and sleeps on the slot's state word until
 * thread_resume marks it resuming; the handler then frees the slot. Both sides wait on that state
 * word with futex calls and re-check it in a loop. thread_get_state reads saved registers, parking
 * the thread just for the read if needed, and task_threads lists /proc/self/task.
 */
#include "platform/mach/zk_thread.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/mach/zk_mach_exc.h"

namespace {

// A slot moves Free → Claimed → Requested → Parked → Resuming → Free; a suspend that times out or
// cannot send the signal takes it from Requested straight back to Free.
enum SlotState : int { kFree = 0, kClaimed = 1, kRequested = 2, kParked = 3, kResuming = 4 };

struct ParkSlot {
  std::atomic<int> state{kFree};
  std::atomic<int> tid{0};
  int suspend_count = 0;  // touched by suspenders only, while parked
  // Written by the handler before its compare-and-swap to Parked, so a reader that sees Parked
  // sees the whole context.
  zk_mcontext64 context;
};

// At most 256 threads can be parked or being parked at once; one more suspend gets
// KERN_RESOURCE_SHORTAGE.
constexpr unsigned kSlotCount = 256;
ParkSlot g_slots[kSlotCount];
std::atomic<unsigned> g_timeout_ms{500};
std::atomic<int> g_installed{0};

int self_tid() { return static_cast<int>(syscall(SYS_gettid)); }

int* futex_word(std::atomic<int>* a) { return reinterpret_cast<int*>(a); }

void futex_wake(std::atomic<int>* a) {
  syscall(SYS_futex, futex_word(a), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// Waits while *a == expected, at most timeout (NULL: no limit).
void futex_wait(std::atomic<int>* a, int expected, const timespec* timeout) {
  // The kernel returns at once when *a no longer holds expected, and also on a wake, a signal or
  // the timeout, so every caller re-reads the state in a loop.
  syscall(SYS_futex, futex_word(a), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs on the target thread; errno is kept because the futex calls below may change it under the
// interrupted code.
void park_handler(int, siginfo_t*, void* ucontext) {
  int saved_errno = errno;
  int tid = self_tid();
  for (ParkSlot& slot : g_slots) {
    // Only a Requested slot with this thread's tid is served; a signal that arrives after its
    // suspender timed out finds none and returns at once.
    if (slot.state.load() != kRequested || slot.tid.load() != tid) continue;
    zk_mcontext64_from_ucontext(ucontext, &slot.context);
    int expected = kRequested;
    if (!slot.state.compare_exchange_strong(expected, kParked)) break;  // the suspender gave up
    futex_wake(&slot.state);
    while (slot.state.load() == kParked) futex_wait(&slot.state, kParked, nullptr);
    // The tid is cleared and the slot freed only after the wait ends, so no new claimant gets a
    // slot this handler still uses.
    slot.tid.store(0);
    slot.state.store(kFree);
    break;
  }
  errno = saved_errno;
}

// The full mask blocks all blockable signals while a thread is parked, so a second park signal
// stays pending until the handler returns; SA_RESTART makes interrupted system calls restart
// instead of failing with EINTR.
void install_handler() {
  if (g_installed.load()) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = park_handler;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&action.sa_mask);
  if (sigaction(zk_thread_park_signal(), &action, nullptr) == 0) g_installed.store(1);
}

bool is_own_thread(thread_t thread) {
  if (thread == MACH_PORT_NULL) return false;
  // Signal 0 sends nothing; tgkill succeeds only when the tid names a thread of this process.
  return syscall(SYS_tgkill, getpid(), static_cast<int>(thread), 0) == 0;
}

// Finds only fully parked threads; one still Requested or already Resuming is not found, so
// resuming it fails.
ParkSlot* parked_slot(thread_t thread) {
  for (ParkSlot& slot : g_slots)
    if (slot.state.load() == kParked && slot.tid.load() == static_cast<int>(thread)) return &slot;
  return nullptr;
}

// *count is the caller's room in 32-bit words and becomes the words written; x86_THREAD_STATE with
// a room of 42 fails, since the flavored record needs 44. Flavors not listed, such as the 32-bit
// ones, are rejected.
kern_return_t copy_state(const zk_mcontext64& ctx, thread_state_flavor_t flavor, thread_state_t state,
                         mach_msg_type_number_t* count) {
  if (state == nullptr || count == nullptr) return KERN_INVALID_ARGUMENT;
  switch (flavor) {
    case x86_THREAD_STATE: {
      if (*count < x86_THREAD_STATE_COUNT) return KERN_INVALID_ARGUMENT;
      x86_thread_state_t out;
      std::memset(&out, 0, sizeof(out));
      out.tsh.flavor = x86_THREAD_STATE64;
      out.tsh.count = x86_THREAD_STATE64_COUNT;
      out.uts.ts64 = ctx.ss;
      std::memcpy(state, &out, sizeof(out));
      *count = x86_THREAD_STATE_COUNT;
      return KERN_SUCCESS;
    }
    case x86_THREAD_STATE64:
      if (*count < x86_THREAD_STATE64_COUNT) return KERN_INVALID_ARGUMENT;
      std::memcpy(state, &ctx.ss, sizeof(ctx.ss));
      *count = x86_THREAD_STATE64_COUNT;
      return KERN_SUCCESS;
    case x86_EXCEPTION_STATE: {
      if (*count < x86_EXCEPTION_STATE_COUNT) return KERN_INVALID_ARGUMENT;
      x86_exception_state_t out;
      std::memset(&out, 0, sizeof(out));
      out.esh.flavor = x86_EXCEPTION_STATE64;
      out.esh.count = x86_EXCEPTION_STATE64_COUNT;
      out.ues.es64 = ctx.es;
      std::memcpy(state, &out, sizeof(out));
      *count = x86_EXCEPTION_STATE_COUNT;
      return KERN_SUCCESS;
    }
    case x86_EXCEPTION_STATE64:
      if (*count < x86_EXCEPTION_STATE64_COUNT) return KERN_INVALID_ARGUMENT;
      std::memcpy(state, &ctx.es, sizeof(ctx.es));
      *count = x86_EXCEPTION_STATE64_COUNT;
      return KERN_SUCCESS;
    case x86_FLOAT_STATE64:
      if (*count < x86_FLOAT_STATE64_COUNT) return KERN_INVALID_ARGUMENT;
      std::memcpy(state, &ctx.fs, sizeof(ctx.fs));
      *count = x86_FLOAT_STATE64_COUNT;
      return KERN_SUCCESS;
    default:
      return KERN_INVALID_ARGUMENT;
  }
}

}  // namespace

// SIGRTMIN is not a compile-time constant in glibc, so the signal is computed on each call.
int zk_thread_park_signal() { return SIGRTMIN + 5; }

void zk_thread_set_park_timeout_ms(unsigned milliseconds) { g_timeout_ms.store(milliseconds); }

void zk_mcontext64_from_ucontext(const void* ucontext, zk_mcontext64* out) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(ucontext);
  const greg_t* g = uc->uc_mcontext.gregs;
  std::memset(out, 0, sizeof(*out));
  x86_thread_state64_t& s = out->ss;
  s.r8 = g[REG_R8];
  s.r9 = g[REG_R9];
  s.r10 = g[REG_R10];
  s.r11 = g[REG_R11];
  s.r12 = g[REG_R12];
  s.r13 = g[REG_R13];
  s.r14 = g[REG_R14];
  s.r15 = g[REG_R15];
  s.rdi = g[REG_RDI];
  s.rsi = g[REG_RSI];
  s.rbp = g[REG_RBP];
  s.rbx = g[REG_RBX];
  s.rdx = g[REG_RDX];
  s.rax = g[REG_RAX];
  s.rcx = g[REG_RCX];
  s.rsp = g[REG_RSP];
  s.rip = g[REG_RIP];
  s.rflags = g[REG_EFL];
  // cs, gs and fs share one word, 16 bits each from the low end.
  uint64_t selectors = static_cast<uint64_t>(g[REG_CSGSFS]);
  // For example 0x0000001200340056 gives cs 0x56, gs 0x34 and fs 0x12.
  s.cs = selectors & 0xffff;
  s.gs = (selectors >> 16) & 0xffff;
  s.fs = (selectors >> 32) & 0xffff;
  out->es.trapno = static_cast<uint16_t>(g[REG_TRAPNO]);
  out->es.err = static_cast<uint32_t>(g[REG_ERR]);
  out->es.faultvaddr = static_cast<uint64_t>(g[REG_CR2]);
  if (uc->uc_mcontext.fpregs != nullptr)
    std::memcpy(out->fs.fxsave, uc->uc_mcontext.fpregs, sizeof(out->fs.fxsave));
}

// Rejects the caller itself, whose handler would wait for a resume no one could send, and any tid
// outside this process. Returns once the thread is parked or the timeout has passed.
kern_return_t thread_suspend(thread_t thread) {
  if (static_cast<int>(thread) == self_tid() || !is_own_thread(thread)) return KERN_INVALID_ARGUMENT;
  if (ParkSlot* slot = parked_slot(thread)) {
    ++slot->suspend_count;
    return KERN_SUCCESS;
  }
  install_handler();
  ParkSlot* slot = nullptr;
  for (ParkSlot& candidate : g_slots) {
    int expected = kFree;
    if (candidate.state.compare_exchange_strong(expected, kClaimed)) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return KERN_RESOURCE_SHORTAGE;
  slot->tid.store(static_cast<int>(thread));
  slot->suspend_count = 1;
  slot->state.store(kRequested);
  // Fails when the tid no longer names a thread of this process; the slot is handed back.
  if (syscall(SYS_tgkill, getpid(), static_cast<int>(thread), zk_thread_park_signal()) != 0) {
    slot->tid.store(0);
    slot->state.store(kFree);
    return KERN_INVALID_ARGUMENT;
  }
  int64_t deadline = now_ns() + int64_t(g_timeout_ms.load()) * 1000000;
  while (slot->state.load() == kRequested) {
    int64_t left = deadline - now_ns();
    if (left <= 0) break;
    timespec wait = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    futex_wait(&slot->state, kRequested, &wait);
  }
  int expected = kRequested;
  // Settles the race with the handler's own compare-and-swap: whichever side changes Requested
  // first wins, and the other sees its exchange fail.
  if (slot->state.compare_exchange_strong(expected, kFree)) {
    // The thread never took the signal (it blocks it or is stuck in the
    // kernel); a late delivery finds no request and returns at once.
    slot->tid.store(0);
    return KERN_OPERATION_TIMED_OUT;
  }
  return KERN_SUCCESS;
}

// When the count reaches zero the state goes to Resuming and the woken handler clears and frees
// the slot itself; this call returns without waiting for that.
kern_return_t thread_resume(thread_t thread) {
  ParkSlot* slot = parked_slot(thread);
  if (slot == nullptr) return KERN_FAILURE;
  if (--slot->suspend_count > 0) return KERN_SUCCESS;
  slot->state.store(kResuming);
  futex_wake(&slot->state);
  return KERN_SUCCESS;
}

kern_return_t thread_get_state(thread_t thread, thread_state_flavor_t flavor, thread_state_t state,
                               mach_msg_type_number_t* count) {
  // Sources are tried in order: registers saved for an exception, a thread already parked, then a
  // park just for this read.
  if (static_cast<int>(thread) == self_tid()) return KERN_INVALID_ARGUMENT;
  // A thread waiting for an exception reply answers its fault registers.
  zk_mcontext64 fault;
  if (zk_exception_saved_context(thread, &fault)) return copy_state(fault, flavor, state, count);
  if (ParkSlot* slot = parked_slot(thread)) return copy_state(slot->context, flavor, state, count);
  // A timeout or other failure of this transient suspend is returned as is; on success the resume
  // below undoes it.
  kern_return_t kr = thread_suspend(thread);
  if (kr != KERN_SUCCESS) return kr;
  ParkSlot* slot = parked_slot(thread);
  kr = slot != nullptr ? copy_state(slot->context, flavor, state, count) : KERN_FAILURE;
  thread_resume(thread);
  return kr;
}

kern_return_t task_threads(task_t task, thread_act_array_t* threads, mach_msg_type_number_t* count) {
  if (task != mach_task_self() || threads == nullptr || count == nullptr) return KERN_INVALID_ARGUMENT;
  // Counted first, then listed into a page-allocated array of that size;
  // threads started in between are left out, ones that ended are skipped.
  char buffer[4096];
  // Reads the directory with getdents64 and returns the number of numeric entries (thread ids),
  // writing the first room of them to out when out is set; -1 when the directory does not open.
  auto walk = [&](thread_t* out, unsigned room) -> long {
    int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    unsigned n = 0;
    for (;;) {
      long got = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        auto* entry = reinterpret_cast<dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] < '0' || name[0] > '9') continue;
        unsigned tid = 0;
        for (const char* c = name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + unsigned(*c - '0');
        if (out != nullptr && n < room) out[n] = tid;
        ++n;
      }
    }
    close(fd);
    return n;
  };
  long total = walk(nullptr, 0);
  if (total <= 0) return KERN_FAILURE;
  mach_vm_address_t list = 0;
  kern_return_t kr = mach_vm_allocate(mach_task_self(), &list, uint64_t(total) * sizeof(thread_t),
                                      VM_FLAGS_ANYWHERE);
  if (kr != KERN_SUCCESS) return kr;
  long listed = walk(reinterpret_cast<thread_t*>(list), static_cast<unsigned>(total));
  if (listed < 0) listed = 0;
  *threads = reinterpret_cast<thread_t*>(list);
  *count = static_cast<mach_msg_type_number_t>(listed < total ? listed : total);
  return KERN_SUCCESS;
}
