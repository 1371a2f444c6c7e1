#include "platform/diskarbitration/RawDeviceMapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/diskarbitration/RawDevice.h"

namespace zk {
namespace {

// The live mappings, read by the signal handler: fixed slots of atomics, no
// locks and no allocation on its side.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<uint64_t> faults{0};
};
constexpr int kSlots = 64;
Slot g_slots[kSlots];
uintptr_t g_pageSize = 4096;
struct sigaction g_previous;

// Zeros in place of the page the device could not give; the access that
// faulted runs again and reads them. False when the page cannot be replaced.
// The kernel swaps the page whole, so threads that fault on the same page
// at once each replace it and all read zeros. The call goes straight to the
// kernel: a sanitizer's mmap hook, run inside this handler, would count the
// swap as this thread writing the page, under every other thread reading it.
bool ReplaceUnreadablePage(uintptr_t at) {
  const long page = static_cast<long>(at & ~(g_pageSize - 1));
  const long mapped = ::syscall(SYS_mmap, page, static_cast<long>(g_pageSize), long{PROT_READ},
                                long{MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED}, -1L, 0L);
  return mapped == page;
}

// A fault of an access (the kernel's codes for SIGBUS), not a signal sent
// by a process (kill, raise, sigqueue: SI_USER and the negative codes).
bool IsAccessFault(const siginfo_t* info) {
  return info && (info->si_code == BUS_ADRALN || info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR ||
                  info->si_code == BUS_MCEERR_AR || info->si_code == BUS_MCEERR_AO);
}

void OnBus(int sig, siginfo_t* info, void* context) {
  // Only a device page that could not be read is the guard's own: a fault
  // of an access (BUS_ADRERR: the file behind the page is gone or failed)
  // at an address inside one of its mappings.
  const uintptr_t at =
      info && info->si_code == BUS_ADRERR ? reinterpret_cast<uintptr_t>(info->si_addr) : uintptr_t(0);
  for (Slot& s : g_slots) {
    if (at == 0) break;
    const uintptr_t begin = s.begin.load(std::memory_order_acquire);
    if (begin == 0 || at < begin || at >= s.end.load(std::memory_order_acquire)) continue;
    if (ReplaceUnreadablePage(at)) {
      s.faults.fetch_add(1, std::memory_order_acq_rel);
      return;
    }
    break;
  }
  // Not a page of ours: as if this handler were not there.
  if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
    g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (!(g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_handler == SIG_IGN) {
    // Ignored before: a sent signal stays ignored; a fault cannot be.
    if (!IsAccessFault(info)) return;
  } else if (!(g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_handler != SIG_DFL) {
    g_previous.sa_handler(sig);
    return;
  }
  // The default action. A faulting access runs again and ends the process;
  // a sent signal would not come again, so it is sent anew: it waits while
  // this handler runs and ends the process as soon as it returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGBUS, &dfl, nullptr);
  if (!IsAccessFault(info)) ::raise(sig);
}

void InstallGuard() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_pageSize = static_cast<uintptr_t>(page);
    struct sigaction sa {};
    sa.sa_sigaction = OnBus;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_previous);
  });
}

}  // namespace

std::unique_ptr<RawDeviceMapping> RawDeviceMapping::Map(int fd) {
  uint64_t offset = 0, length = 0;
  if (!RawDevice::Window(fd, &offset, &length) || length == 0) return nullptr;
  InstallGuard();
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i) {
    bool expected = false;
    if (g_slots[i].taken.compare_exchange_strong(expected, true)) slot = i;
  }
  if (slot < 0) return nullptr;
  const uint64_t lead = offset % g_pageSize;
  if (length > uint64_t(SIZE_MAX) - lead) {
    g_slots[slot].taken.store(false);
    return nullptr;
  }
  const std::size_t total = static_cast<std::size_t>(length + lead);
  void* base = ::mmap(nullptr, total, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset - lead));
  if (base == MAP_FAILED) {
    g_slots[slot].taken.store(false);
    return nullptr;
  }
  std::unique_ptr<RawDeviceMapping> m(new RawDeviceMapping());
  m->base_ = base;
  m->length_ = total;
  m->data_ = static_cast<const uint8_t*>(base) + lead;
  m->size_ = length;
  m->slot_ = slot;
  Slot& s = g_slots[slot];
  s.faults.store(0);
  s.end.store(reinterpret_cast<uintptr_t>(base) + total, std::memory_order_release);
  s.begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
  return m;
}

RawDeviceMapping::~RawDeviceMapping() {
  Slot& s = g_slots[slot_];
  s.begin.store(0, std::memory_order_release);
  s.end.store(0, std::memory_order_release);
  ::munmap(base_, length_);
  s.taken.store(false, std::memory_order_release);
}

uint64_t RawDeviceMapping::Faults() const { return g_slots[slot_].faults.load(std::memory_order_acquire); }

namespace {
// [from, to) of the window as whole pages of the mapping: outward for a hint
// to read, inward for a release (a page partly still wanted stays).
bool Pages(uintptr_t data, uint64_t size, uint64_t from, uint64_t to, bool outward, void** at, std::size_t* n) {
  to = to < size ? to : size;
  if (from >= to) return false;
  uintptr_t a = data + from, b = data + to;
  const uintptr_t up = (b + g_pageSize - 1) & ~(g_pageSize - 1);
  if (outward) {
    a &= ~(g_pageSize - 1);
    b = up;
  } else {
    a = (a + g_pageSize - 1) & ~(g_pageSize - 1);
    // The mapping's last page holds nothing past the window.
    b = to == size ? up : b & ~(g_pageSize - 1);
  }
  if (a >= b) return false;
  *at = reinterpret_cast<void*>(a);
  *n = b - a;
  return true;
}
}  // namespace

void RawDeviceMapping::WillNeed(uint64_t from, uint64_t to) const {
  void* at;
  std::size_t n;
  if (!Pages(reinterpret_cast<uintptr_t>(data_), size_, from, to, true, &at, &n)) return;
  if (::madvise(at, n, MADV_POPULATE_READ) != 0) ::madvise(at, n, MADV_WILLNEED);
}

void RawDeviceMapping::Release(uint64_t from, uint64_t to) const {
  void* at;
  std::size_t n;
  if (Pages(reinterpret_cast<uintptr_t>(data_), size_, from, to, false, &at, &n)) ::madvise(at, n, MADV_DONTNEED);
}

}  // namespace zk
