/*
 * A timer registers its fire time with the shared EventManager. When that fires on the manager's
 * thread, OnDue posts a block to the timer's run loop, and FireFromRunLoop runs the user block
 * there, then invalidates a one-shot timer or reschedules a repeating one. The timer refers to its
 * run loop only weakly, and the scheduled callbacks refer to the timer only weakly, so the run
 * loop's set owns a scheduled timer. armedId_ names the current EventManager entry so re-arming or
 * invalidating can cancel it.
 */
#include "platform/dispatch/NSTimer.h"

#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/dispatch/detail/EventManager.h"

using zk::Clock;
using zk::detail::EventManager;

namespace {
// The shortest interval of a repeating timer, as on the platform.
constexpr double kMinimumInterval = 0.0001;
}  // namespace

// A repeating interval is at least kMinimumInterval (0 becomes 0.0001); a one-shot interval is at
// least 0, so a negative one fires at once.
NSTimer::NSTimer(double seconds, bool repeats, Block block, std::any userInfo)
    : interval_(repeats ? std::max(seconds, kMinimumInterval) : std::max(seconds, 0.0)),
      repeats_(repeats),
      block_(std::move(block)),
      userInfo_(std::move(userInfo)) {
  // The first fire time counts from construction, not from when the timer is added to a run loop.
  fireAt_ = Clock::After(interval_);
}

std::shared_ptr<NSTimer> NSTimer::timerWithTimeInterval_repeats_block(double seconds, bool repeats,
                                                                      Block block) {
  return std::make_shared<NSTimer>(seconds, repeats, std::move(block), std::any());
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval_repeats_block(double seconds,
                                                                               bool repeats,
                                                                               Block block) {
  auto timer = timerWithTimeInterval_repeats_block(seconds, repeats, std::move(block));
  NSRunLoop::currentRunLoop()->addTimer_forMode(timer, NSDefaultRunLoopMode);
  return timer;
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
    double seconds, Block action, std::any userInfo, bool repeats) {
  auto timer = std::make_shared<NSTimer>(seconds, repeats, std::move(action), std::move(userInfo));
  NSRunLoop::currentRunLoop()->addTimer_forMode(timer, NSDefaultRunLoopMode);
  return timer;
}

bool NSTimer::isValid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

double NSTimer::fireDate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<double>(fireAt_) / Clock::kNanosPerSecond;
}

void NSTimer::setFireDate(double date) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_) return;
  double ns = date * Clock::kNanosPerSecond;
  // A date at or past kForever leaves the timer unarmed until another date is set.
  fireAt_ = ns >= static_cast<double>(Clock::kForever) ? Clock::kForever : static_cast<int64_t>(std::llround(ns));
  Arm();
}

void NSTimer::AttachTo(const std::shared_ptr<NSRunLoop>& loop) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_) return;
  loop_ = loop;
  Arm();
}

void NSTimer::Arm() {
  // The old entry is cancelled first so at most one EventManager entry is pending.
  if (armedId_) EventManager::Shared().CancelTimer(armedId_);
  armedId_ = 0;
  // Without a run loop only the date is recorded; AttachTo arms it later.
  if (fireAt_ == Clock::kForever || loop_.expired()) return;
  std::weak_ptr<NSTimer> weak = weak_from_this();
  armedId_ = EventManager::Shared().ScheduleAt(fireAt_, [weak] {
    if (auto timer = weak.lock()) timer->OnDue();
  });
}

void NSTimer::OnDue() {
  std::shared_ptr<NSRunLoop> loop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armedId_ = 0;
    // While a post is still waiting on the run loop, no second one is queued.
    if (!valid_ || postPending_) return;
    loop = loop_.lock();
    if (!loop) return;
    postPending_ = true;
  }
  std::weak_ptr<NSTimer> weak = weak_from_this();
  loop->performBlock([weak] {
    if (auto timer = weak.lock()) timer->FireFromRunLoop();
  });
}

void NSTimer::FireFromRunLoop() {
  Block block;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared first so that later due times can post again, even when the timer is found invalid.
    postPending_ = false;
    if (!valid_) return;
    // A copy is run so that invalidate() called from inside the block cannot destroy the function
    // while it runs.
    block = block_;
  }
  if (block) block(*this);
  block = nullptr;
  if (!repeats_) {
    invalidate();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_) return;
  // Next fire on the timer's own rhythm, skipping what was missed.
  int64_t interval = static_cast<int64_t>(std::llround(interval_ * Clock::kNanosPerSecond));
  int64_t now = Clock::Now();
  int64_t next = fireAt_ + interval;
  if (next <= now) next += ((now - next) / interval + 1) * interval;
  fireAt_ = next;
  Arm();
}

void NSTimer::fire() {
  Block block;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) return;
    block = block_;
  }
  if (block) block(*this);
  // A repeating timer's fireAt_ is left as it was.
  if (!repeats_) invalidate();
}

void NSTimer::invalidate() {
  std::shared_ptr<NSRunLoop> loop;
  Block released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) return;
    valid_ = false;
    if (armedId_) EventManager::Shared().CancelTimer(armedId_);
    armedId_ = 0;
    // The block is moved into a local, so its captures are destroyed when the function returns,
    // after the lock is released.
    released = std::move(block_);
    block_ = nullptr;
    loop = loop_.lock();
  }
  // The run loop drops its reference last, outside the lock.
  if (loop) loop->RemoveTimer(this);
}
