// Waiting for things that happen on other threads, with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/NSRunLoop.h"

namespace zk::test {

// The cap of a wait that ends on its event: only a hung test reaches it, however
// loaded the machine that runs the tests is.
inline constexpr double kHungSeconds = 300;

// Polls cond until it holds or seconds pass; the main run loop runs meanwhile
// (so main-queue work and timers go on). Returns cond().
inline bool RunLoopUntil(const std::function<bool()>& cond, double seconds = kHungSeconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= until) return cond();
    NSRunLoop::mainRunLoop()->runForTimeInterval(0.02);
  }
  return true;
}

// A value set once from any thread.
template <typename T>
class Box {
 public:
  void Set(T v) {
    std::lock_guard<std::mutex> g(m_);
    value_ = std::move(v);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait(double seconds = kHungSeconds) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::duration<double>(seconds), [this] { return set_; });
  }
  T Get() {
    std::lock_guard<std::mutex> g(m_);
    return value_;
  }
  bool IsSet() {
    std::lock_guard<std::mutex> g(m_);
    return set_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  T value_{};
  bool set_ = false;
};

}  // namespace zk::test
