/*
 * Counting semaphore in which each waiter gets its own condition variable in a FIFO deque and
 * signal grants a unit directly to the oldest one; dispatch_once is std::call_once on the token's
 * flag.
 */
#include "platform/dispatch/DispatchSemaphore.h"

#include <algorithm>
#include <functional>

#include "platform/dispatch/Clock.h"

dispatch_semaphore_t DispatchSemaphore::Create(long value) {
  if (value < 0) return nullptr;
  return std::make_shared<DispatchSemaphore>(value);
}

long DispatchSemaphore::wait(dispatch_time_t timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is taken directly only when nobody waits, so a new caller cannot overtake queued
  // waiters.
  if (value_ > 0 && waiters_.empty()) {
    --value_;
    return 0;
  }
  int64_t deadline = zk::DeadlineOf(timeout);
  // A deadline already past returns 1 at once without queuing, except for FOREVER.
  if (deadline <= zk::Clock::Now() && timeout != DISPATCH_TIME_FOREVER) return 1;
  auto me = std::make_shared<Waiter>();
  waiters_.push_back(me);
  bool got = zk::Clock::WaitUntil(lock, me->cv, deadline, [&] { return me->granted; });
  // On timeout the waiter removes itself; a granted waiter was already popped by signal.
  if (!got) waiters_.erase(std::find(waiters_.begin(), waiters_.end(), me));
  return got ? 0 : 1;
}

long DispatchSemaphore::signal() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiters_.empty()) {
    ++value_;
    return 0;
  }
  std::shared_ptr<Waiter> first = waiters_.front();
  waiters_.pop_front();
  // The unit goes to this waiter instead of into value_, so no other thread can take it between
  // the wake-up and the waiter's return.
  first->granted = true;
  first->cv.notify_one();
  return 1;
}

size_t DispatchSemaphore::waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_.size();
}

dispatch_semaphore_t dispatch_semaphore_create(long value) { return DispatchSemaphore::Create(value); }
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout) {
  return semaphore->wait(timeout);
}
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore) { return semaphore->signal(); }

void dispatch_once(dispatch_once_t* predicate, const std::function<void()>& block) {
  std::call_once(predicate->flag, block);
}
