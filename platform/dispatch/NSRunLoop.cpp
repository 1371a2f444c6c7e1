/*
 * Each run loop holds a mutex-guarded deque of blocks, a set that owns its timers, a stop flag and
 * a condition variable. performBlock appends and wakes; the run methods take one block at a time,
 * run it outside the lock, and otherwise wait on the condition variable up to a deadline. An
 * optional eventfd mirrors each post for an outside event loop. Secondary run loops live in a
 * thread_local pointer; the main one is a never-deleted process-wide object marked isMain_.
 */
#include "platform/dispatch/NSRunLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NSTimer.h"
#include "platform/dispatch/detail/Activity.h"

using zk::Clock;

namespace {

thread_local std::shared_ptr<NSRunLoop> tRunLoop;

// The negated comparison also sends NaN, and any date at or past kForever, to kForever.
int64_t DeadlineOfDate(double date) {
  double ns = date * Clock::kNanosPerSecond;
  if (!(ns < static_cast<double>(Clock::kForever))) return Clock::kForever;
  return static_cast<int64_t>(std::llround(ns));
}

}  // namespace

std::shared_ptr<NSRunLoop> NSRunLoop::mainRunLoop() {
  static auto* main = new std::shared_ptr<NSRunLoop>([] {
    auto loop = std::make_shared<NSRunLoop>();
    loop->isMain_ = true;
    return loop;
  }());
  return *main;
}

std::shared_ptr<NSRunLoop> NSRunLoop::currentRunLoop() {
  // The main thread always gets the main run loop, never a thread_local one.
  if (zk::detail::OnMainThread()) return mainRunLoop();
  if (!tRunLoop) tRunLoop = std::make_shared<NSRunLoop>();
  return tRunLoop;
}

void NSRunLoop::addTimer_forMode(const std::shared_ptr<NSTimer>& timer, const std::string&) {
  if (!timer || !timer->isValid()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // AttachTo runs after mutex_ is released, so the run loop's lock is not held while the timer
    // takes its own.
    timers_.insert(timer);
  }
  timer->AttachTo(shared_from_this());
}

void NSRunLoop::RemoveTimer(NSTimer* timer) {
  // Holds the removed timer until the function returns, so a last reference is dropped outside
  // mutex_.
  std::shared_ptr<NSTimer> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->get() == timer) {
        released = *it;
        timers_.erase(it);
        break;
      }
    }
    wake_.notify_all();
  }
}

void NSRunLoop::performBlock(std::function<void()> block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(block));
    wake_.notify_all();
    // Each post adds to the eventfd counter; one read by ClearWakeDescriptor clears them all.
    if (wakeFd_ >= 0) {
      const uint64_t one = 1;
      (void)!write(wakeFd_, &one, sizeof one);
    }
  }
  if (isMain_) zk::detail::NotifyActivity();
}

int NSRunLoop::wakeDescriptor() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (wakeFd_ < 0) {
    // Made on first request; if blocks are already pending it is made readable at once so the
    // watcher does not miss them.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0 && !pending_.empty()) {
      const uint64_t one = 1;
      (void)!write(wakeFd_, &one, sizeof one);
    }
  }
  return wakeFd_;
}

void NSRunLoop::ClearWakeDescriptor() {
  int fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd = wakeFd_;
  }
  if (fd < 0) return;
  uint64_t value;
  (void)!read(fd, &value, sizeof value);
}

bool NSRunLoop::hasPendingWork() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !pending_.empty();
}

bool NSRunLoop::RunOne() {
  std::function<void()> block;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The block runs outside the lock so it can post more blocks or call stop().
    if (pending_.empty()) return false;
    block = std::move(pending_.front());
    pending_.pop_front();
  }
  block();
  return true;
}

size_t NSRunLoop::runPending() {
  size_t count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only blocks pending now are counted: if three are pending and the first posts two more,
    // three run and 3 is returned.
    count = pending_.size();
  }
  size_t ran = 0;
  while (ran < count && RunOne()) ++ran;
  return ran;
}

bool NSRunLoop::WaitForWork(int64_t deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return Clock::WaitUntil(lock, wake_, deadline,
                          [this] { return !pending_.empty() || stopRequested_; });
}

// kForever times the nanosecond factor is at or above kForever, so DeadlineOfDate yields kForever.
void NSRunLoop::run() { runUntilDate(static_cast<double>(Clock::kForever)); }

void NSRunLoop::runUntilDate(double date) {
  int64_t deadline = DeadlineOfDate(date);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopRequested_) {
        // The flag is consumed here; a stop() made while the loop is not running ends the next run
        // at once.
        stopRequested_ = false;
        return;
      }
      // A secondary run loop with nothing to wait for returns, as on the platform.
      if (!isMain_ && timers_.empty() && pending_.empty()) return;
    }
    if (RunOne()) continue;
    // The deadline is checked only when nothing is pending, so queued blocks still run after the
    // date passes.
    if (Clock::Now() >= deadline) return;
    WaitForWork(deadline);
  }
}

void NSRunLoop::runForTimeInterval(double seconds) {
  // Clock::After gives a nanosecond deadline; it is turned back into seconds because runUntilDate
  // takes a date.
  runUntilDate(static_cast<double>(Clock::After(seconds)) / Clock::kNanosPerSecond);
}

bool NSRunLoop::runMode_beforeDate(const std::string&, double date) {
  // At most one block runs per call.
  if (RunOne()) return true;
  WaitForWork(DeadlineOfDate(date));
  return RunOne();
}

void NSRunLoop::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopRequested_ = true;
  wake_.notify_all();
}
