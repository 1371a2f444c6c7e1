// Timers that fire on a run loop: once, or repeatedly every interval. A late
// repeating timer skips the fires it missed and keeps its rhythm. The run
// loop keeps a scheduled timer until it is invalidated (a one-shot timer
// invalidates itself after firing).
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>

class NSRunLoop;

class NSTimer : public std::enable_shared_from_this<NSTimer> {
 public:
  using Block = std::function<void(NSTimer& timer)>;

  // Made and scheduled on the current thread's run loop.
  static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval_repeats_block(double seconds,
                                                                               bool repeats,
                                                                               Block block);
  // The target/selector form: the action stands for [target selector:timer].
  static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
      double seconds, Block action, std::any userInfo, bool repeats);
  // Made, not scheduled: add it with NSRunLoop::addTimer_forMode.
  static std::shared_ptr<NSTimer> timerWithTimeInterval_repeats_block(double seconds, bool repeats,
                                                                      Block block);

  // Fires now (a one-shot timer is then invalidated); the schedule of a
  // repeating timer does not change.
  void fire();
  // Stops the timer for good and removes it from its run loop.
  void invalidate();
  bool isValid() const;
  // Seconds on zk::Clock.
  double fireDate() const;
  void setFireDate(double date);
  double timeInterval() const { return interval_; }
  const std::any& userInfo() const { return userInfo_; }

  NSTimer(double seconds, bool repeats, Block block, std::any userInfo);
  NSTimer(const NSTimer&) = delete;
  NSTimer& operator=(const NSTimer&) = delete;

 private:
  friend class NSRunLoop;
  void AttachTo(const std::shared_ptr<NSRunLoop>& loop);
  void Arm();             // mutex_ held
  void OnDue();           // on the clock's thread
  void FireFromRunLoop();

  mutable std::mutex mutex_;
  const double interval_;
  const bool repeats_;
  Block block_;
  const std::any userInfo_;
  bool valid_ = true;
  bool postPending_ = false;
  int64_t fireAt_ = 0;
  uint64_t armedId_ = 0;
  std::weak_ptr<NSRunLoop> loop_;
};
