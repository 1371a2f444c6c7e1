/*
 * Keeps the process clock, which reads the steady clock plus an offset in real time, or a frozen
 * value in virtual time. It also keeps the bookkeeping Drain needs to tell when all work is idle.
 * Queued work is counted through WorkBegan and WorkEnded. Every timed wait registers a ClockWait,
 * so a job waiting for the clock counts as quiet and, in virtual time, leaves a timer at its
 * deadline for Advance to step to.
 */
#include "platform/dispatch/Clock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>

#include "platform/dispatch/NSRunLoop.h"
#include "platform/dispatch/detail/Activity.h"
#include "platform/dispatch/detail/EventManager.h"

namespace zk {
namespace {

std::atomic<bool> gVirtual{false};
// Real time: steady clock + offset. Virtual time: the frozen reading.
std::atomic<int64_t> gOffset{0};
std::atomic<int64_t> gVirtualNow{0};

int64_t Steady() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Outstanding work and the drain that waits for it.
std::atomic<int64_t> gOutstanding{0};

// Never destroyed: pool threads may still use them while the process exits.
struct Shared {
  std::mutex modeMutex;
  std::mutex activityMutex;
  std::condition_variable activity;
  // Deadlines of queued blocks that wait for the clock (virtual time).
  std::multiset<int64_t> blocked;
};
Shared& State() {
  static Shared* state = new Shared();
  return *state;
}

// How long a virtual-time waiter sleeps before it looks at the clock again,
// and the longest real-time wait before a waiter checks for a mode switch.
constexpr auto kVirtualPoll = std::chrono::microseconds(500);
constexpr int64_t kRealWaitCap = 250 * 1000000LL;

}  // namespace

namespace detail {

thread_local int tWorkDepth = 0;

void WorkBegan() { gOutstanding.fetch_add(1, std::memory_order_acq_rel); }

void WorkEnded() {
  // Only the step that brings the count to zero wakes the drainers.
  if (gOutstanding.fetch_sub(1, std::memory_order_acq_rel) == 1) NotifyActivity();
}

void NotifyActivity() {
  std::lock_guard<std::mutex> lock(State().activityMutex);
  State().activity.notify_all();
}

int64_t OutstandingWork() { return gOutstanding.load(std::memory_order_acquire); }

// The initial thread of a process has a thread id equal to the process id, so only that thread
// passes.
bool OnMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace detail

int64_t Clock::Now() {
  if (gVirtual.load(std::memory_order_acquire)) return gVirtualNow.load(std::memory_order_acquire);
  return Steady() + gOffset.load(std::memory_order_acquire);
}

double Clock::NowSeconds() { return static_cast<double>(Now()) / kNanosPerSecond; }

int64_t Clock::After(double seconds) {
  int64_t now = Now();
  // Written as !(seconds > 0) so that NaN, zero and negative values all give now.
  if (!(seconds > 0)) return now;
  double ns = seconds * kNanosPerSecond;
  // Saturates instead of overflowing: After(1e30) gives kForever.
  if (ns >= static_cast<double>(kForever - now)) return kForever;
  return now + static_cast<int64_t>(std::llround(ns));
}

void Clock::UseVirtualTime() {
  {
    std::lock_guard<std::mutex> lock(State().modeMutex);
    if (gVirtual.load()) return;
    // Freezes at the current real reading, so switching modes does not make the clock jump.
    gVirtualNow.store(Steady() + gOffset.load());
    gVirtual.store(true, std::memory_order_release);
  }
  detail::EventManager::Shared().Wake();
}

void Clock::UseRealTime() {
  {
    std::lock_guard<std::mutex> lock(State().modeMutex);
    if (!gVirtual.load()) return;
    // The new offset makes Steady() + offset equal the frozen reading, so real time resumes from
    // it.
    gOffset.store(gVirtualNow.load() - Steady());
    gVirtual.store(false, std::memory_order_release);
  }
  detail::EventManager::Shared().Wake();
}

bool Clock::IsVirtual() { return gVirtual.load(std::memory_order_acquire); }

void Clock::Advance(double seconds) {
  AdvanceNanos(seconds > 0 ? static_cast<int64_t>(std::llround(seconds * kNanosPerSecond)) : 0);
}

void Clock::AdvanceNanos(int64_t nanos) {
  UseVirtualTime();
  auto& manager = detail::EventManager::Shared();
  int64_t target = Now() + (nanos > 0 ? nanos : 0);
  Drain();
  for (;;) {
    int64_t next = manager.NextDeadline();
    if (next > target) break;
    // A deadline already behind the virtual clock fires without moving the clock back. For
    // example, advancing 10 s with timers at 3 s and 7 s sets the clock to 3, fires and drains,
    // then does the same at 7, and finally ends at 10.
    if (next > gVirtualNow.load()) gVirtualNow.store(next, std::memory_order_release);
    manager.FireDue();
    Drain();
  }
  gVirtualNow.store(target, std::memory_order_release);
  manager.FireDue();
  Drain();
}

void Clock::Drain() {
  auto& manager = detail::EventManager::Shared();
  bool main = detail::OnMainThread();
  auto loop = NSRunLoop::mainRunLoop();
  for (;;) {
    if (main) loop->runPending();
    manager.FireDue();
    std::unique_lock<std::mutex> lock(State().activityMutex);
    int64_t now = Now();
    // Quiet means every outstanding job is a registered clock waiter whose earliest deadline is
    // still ahead, no timer is firing or due, and, on the main thread, the run loop has nothing
    // pending.
    bool quiet = detail::OutstandingWork() == static_cast<int64_t>(State().blocked.size()) &&
                 (State().blocked.empty() || *State().blocked.begin() > now) && !manager.Firing() &&
                 manager.NextDeadline() > now && (!main || !loop->hasPendingWork());
    if (quiet) return;
    // The short timeout rechecks the condition even when no notification arrives, e.g. when only
    // real time passes.
    State().activity.wait_for(lock, std::chrono::milliseconds(2));
  }
}

Clock::ClockWait::ClockWait(int64_t deadline) : deadline_(deadline) {
  if (IsVirtual() && deadline != kForever) {
    // The empty timer exists only so that NextDeadline reports this deadline and Advance stops at
    // it.
    timer_ = detail::EventManager::Shared().ScheduleAt(deadline, [] {});
  }
  // Only waits made inside a queued block, as tracked by tWorkDepth, are recorded as blocked for
  // Drain.
  if (detail::tWorkDepth > 0) {
    std::lock_guard<std::mutex> lock(State().activityMutex);
    State().blocked.insert(deadline);
    counted_ = true;
  }
}

Clock::ClockWait::~ClockWait() {
  if (timer_) detail::EventManager::Shared().CancelTimer(timer_);
  if (counted_) {
    std::lock_guard<std::mutex> lock(State().activityMutex);
    State().blocked.erase(State().blocked.find(deadline_));
    State().activity.notify_all();
  }
}

void Clock::WaitStep(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                     int64_t deadline) {
  if (IsVirtual()) {
    // The virtual clock moves without signalling cv, so the waiter polls instead of sleeping until
    // the deadline.
    cv.wait_for(lock, kVirtualPoll);
    return;
  }
  int64_t wait = deadline - Now();
  if (wait <= 0) return;
  if (wait > kRealWaitCap) wait = kRealWaitCap;
  cv.wait_for(lock, std::chrono::nanoseconds(wait));
}

void Clock::SleepUntil(int64_t deadline) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  // The predicate never holds, so the wait ends only when the clock reaches the deadline.
  WaitUntil(lock, cv, deadline, [] { return false; });
}

}  // namespace zk
