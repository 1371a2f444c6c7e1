// Counting semaphores. Waiters are served strictly in the order they began
// to wait: a signal hands its unit to the oldest waiter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/DispatchTime.h"

class DispatchSemaphore;
using dispatch_semaphore_t = std::shared_ptr<DispatchSemaphore>;

class DispatchSemaphore {
 public:
  // nullptr for a negative value, as on the platform.
  static dispatch_semaphore_t Create(long value);
  explicit DispatchSemaphore(long value) : value_(value) {}

  // 0 when a unit was taken, non-zero when the timeout passed first.
  long wait(dispatch_time_t timeout);
  // Non-zero when a waiter was woken.
  long signal();
  // Threads waiting now (diagnostics and tests).
  size_t waiting();

 private:
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };
  std::mutex mutex_;
  long value_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

dispatch_semaphore_t dispatch_semaphore_create(long value);
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout);
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore);

// Runs a block once per token, however many threads call at the same time;
// the others wait until it has run.
struct dispatch_once_t {
  std::once_flag flag;
};
void dispatch_once(dispatch_once_t* predicate, const std::function<void()>& block);
