// A writers' spin lock in the shape of libkern's OSSpinLock: a 32-bit word,
// zero when unlocked. Lock spins (yielding the processor) until it owns the
// word; it never sleeps on a kernel object.
#pragma once

#include <sched.h>

#include <cstdint>

typedef int32_t OSSpinLock;
constexpr OSSpinLock OS_SPINLOCK_INIT = 0;

inline bool OSSpinLockTry(volatile OSSpinLock* lock) {
  return __atomic_exchange_n(const_cast<OSSpinLock*>(lock), 1, __ATOMIC_ACQUIRE) == 0;
}

inline void OSSpinLockLock(volatile OSSpinLock* lock) {
  while (!OSSpinLockTry(lock)) {
    while (__atomic_load_n(const_cast<OSSpinLock*>(lock), __ATOMIC_RELAXED) != 0) sched_yield();
  }
}

inline void OSSpinLockUnlock(volatile OSSpinLock* lock) {
  __atomic_store_n(const_cast<OSSpinLock*>(lock), 0, __ATOMIC_RELEASE);
}
