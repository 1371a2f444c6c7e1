// The base of every network test: a hermetic root, the transport table
// cleared before and checked after each test (a request that tried to
// leave for a host outside the table fails the test), and waiting helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/app/app_testing.h"
#include "tests/online/helpers/NetTestTransport.h"
#include "tests/online/helpers/RecorderServer.h"

namespace nettest {

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { Transport::shared().Clear(); }
  void TearDown() override {
    EXPECT_TRUE(Transport::shared().TakeRefusals().empty()) << "a request tried to reach a host outside the table";
    Transport::shared().Clear();
  }
  // Routes host:port to the server.
  static void Route(const std::string& host, int port, const RecorderServer& server) {
    Transport::shared().Route(host, port, server.port());
  }
  // The refusals so far, which the test expected; taking them keeps
  // TearDown from failing.
  static std::vector<std::string> ExpectedRefusals() { return Transport::shared().TakeRefusals(); }

  zktest::AppRoot root_;
};

// Waits (real time) until the predicate holds; false after the limit, which
// by default only a hung test reaches.
inline bool WaitUntil(const std::function<bool()>& pred, double seconds = 300) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A value handed over from another thread.
template <typename T>
class Handoff {
 public:
  // Notifies under the lock: the waiter may destroy this object as soon as
  // it sees the value.
  void Put(T v) {
    std::lock_guard lock(mutex_);
    value_ = std::move(v);
    cv_.notify_all();
  }
  std::optional<T> Take(double seconds = 10) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return value_.has_value(); });
    return std::exchange(value_, std::nullopt);
  }
  bool Has() {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace nettest
