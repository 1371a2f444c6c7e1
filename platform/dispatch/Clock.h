// The one clock behind every timer, delay and timeout of the program.
//
// By default it is the monotonic clock of the machine. A test can switch the
// process to virtual time: the clock then stands still until the test moves
// it with Advance, which fires every timer, `after` and timeout that falls
// inside the step in time order and drains the main queue after each one, so
// a sixty-second timer is tested in microseconds.
//
// Times are nanoseconds on this clock; only differences between them mean
// anything.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace zk {

class Clock {
 public:
  static constexpr int64_t kForever = std::numeric_limits<int64_t>::max();
  static constexpr int64_t kNanosPerSecond = 1000000000;

  // Current time in nanoseconds and in seconds.
  static int64_t Now();
  static double NowSeconds();
  // Now + seconds, saturating; negative seconds count as zero.
  static int64_t After(double seconds);

  // Switches the process to virtual time (the clock stops at its current
  // reading) or back to the machine's clock (time goes on from the virtual
  // reading, so the clock never runs backwards).
  static void UseVirtualTime();
  static void UseRealTime();
  static bool IsVirtual();

  // Virtual time only (switches to it when needed). Moves the clock forward
  // step by step to each pending deadline inside the interval, fires what is
  // due there and drains; ends at Now() + the interval, drained. Call it on
  // the main thread: the main queue and the main run loop's timers run on
  // the calling thread.
  static void Advance(double seconds);
  static void AdvanceNanos(int64_t nanos);

  // Runs the main run loop's pending work on the calling thread (when it is
  // the main thread) and waits until no queued work is left on any queue and
  // nothing is due. A queued block that waits on a semaphore, a group or the
  // clock (until a deadline still ahead) counts as quiet; one that blocks in
  // any other way keeps this waiting.
  static void Drain();

  // Waits on cv (lock held) until pred() holds or the clock reaches the
  // deadline (kForever: no deadline); returns pred(). Every timeout of the
  // program waits through here, so in virtual time Advance steps to the
  // deadline and a drain does not wait for a job that waits for the clock.
  template <class Pred>
  static bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        int64_t deadline, Pred pred) {
    if (pred()) return true;
    ClockWait registration(deadline);
    while (!pred()) {
      if (Now() >= deadline) return pred();
      WaitStep(lock, cv, deadline);
    }
    return true;
  }
  // Sleeps the calling thread until the clock reaches the deadline.
  static void SleepUntil(int64_t deadline);

 private:
  // While a thread waits inside a queued block, the drain counts that block
  // as quiet until its deadline; in virtual time Advance stops there.
  class ClockWait {
   public:
    explicit ClockWait(int64_t deadline);
    ~ClockWait();
    ClockWait(const ClockWait&) = delete;
    ClockWait& operator=(const ClockWait&) = delete;

   private:
    int64_t deadline_;
    uint64_t timer_ = 0;
    bool counted_ = false;
  };
  static void WaitStep(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       int64_t deadline);
};

// Switches to virtual time for the life of the scope (tests).
class VirtualTimeScope {
 public:
  VirtualTimeScope() { Clock::UseVirtualTime(); }
  ~VirtualTimeScope() { Clock::UseRealTime(); }
  VirtualTimeScope(const VirtualTimeScope&) = delete;
  VirtualTimeScope& operator=(const VirtualTimeScope&) = delete;
};

}  // namespace zk
