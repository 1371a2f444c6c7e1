// Run loops: one per thread, made on first use. The main run loop drains the
// main queue; any run loop runs the NSTimers scheduled on it. Blocks posted
// to a run loop run in order on its thread while it runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

class NSTimer;

inline const char* const NSDefaultRunLoopMode = "kCFRunLoopDefaultMode";
inline const char* const NSRunLoopCommonModes = "kCFRunLoopCommonModes";

class NSRunLoop : public std::enable_shared_from_this<NSRunLoop> {
 public:
  static std::shared_ptr<NSRunLoop> currentRunLoop();
  static std::shared_ptr<NSRunLoop> mainRunLoop();

  // Schedules the timer on this run loop (modes are not distinguished). The
  // run loop keeps the timer until it is invalidated.
  void addTimer_forMode(const std::shared_ptr<NSTimer>& timer, const std::string& mode);
  // Queues a block for this run loop's thread; safe from any thread.
  void performBlock(std::function<void()> block);

  // Runs until stop() is called.
  void run();
  // Runs until the clock reaches date (seconds on zk::Clock) or stop().
  void runUntilDate(double date);
  void runForTimeInterval(double seconds);
  // Runs what is pending, or waits until something runs or the date passes;
  // false when the date passed with nothing run.
  bool runMode_beforeDate(const std::string& mode, double date);
  // Runs the blocks pending now (not those they post), without waiting.
  // Returns how many ran.
  size_t runPending();
  // Ends the innermost run() / runUntilDate() of this run loop.
  void stop();

  bool hasPendingWork();

  // A descriptor that becomes readable whenever a block is queued here, so
  // another event loop (the window system's) can watch it and then run
  // runPending(). Made on first call; read it to clear it
  // (ClearWakeDescriptor). -1 when it cannot be made.
  int wakeDescriptor();
  void ClearWakeDescriptor();

  NSRunLoop() = default;
  NSRunLoop(const NSRunLoop&) = delete;
  NSRunLoop& operator=(const NSRunLoop&) = delete;

 private:
  friend class NSTimer;
  void RemoveTimer(NSTimer* timer);
  bool RunOne();
  bool WaitForWork(int64_t deadline);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> pending_;
  std::unordered_set<std::shared_ptr<NSTimer>> timers_;
  bool stopRequested_ = false;
  bool isMain_ = false;
  int wakeFd_ = -1;
};
