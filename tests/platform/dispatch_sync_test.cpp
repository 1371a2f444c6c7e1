// Groups, semaphores and once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"

namespace {

constexpr int64_t kLongWait = 300 * NSEC_PER_SEC;  // real time; only a hung test reaches it

TEST(DispatchGroup, WaitReturnsOnceEveryBlockHasRunAndNotifyFollows) {
  auto group = dispatch_group_create();
  auto global = dispatch_get_global_queue(0, 0);
  auto serial = DispatchQueue::Create("test.group");
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    dispatch_group_async(group, global, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      done.fetch_add(1);
    });
  }
  // Work entered by hand counts too.
  dispatch_group_enter(group);
  serial->async([&] {
    done.fetch_add(1);
    dispatch_group_leave(group);
  });
  EXPECT_EQ(dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, kLongWait)), 0);
  EXPECT_EQ(done.load(), 9);

  auto notified = dispatch_semaphore_create(0);
  int seenByNotify = -1;
  dispatch_group_enter(group);
  dispatch_group_notify(group, serial, [&] {
    seenByNotify = done.load();
    notified->signal();
  });
  global->async([&] {
    done.fetch_add(1);
    dispatch_group_leave(group);
  });
  ASSERT_EQ(notified->wait(dispatch_time(DISPATCH_TIME_NOW, kLongWait)), 0);
  EXPECT_EQ(seenByNotify, 10);
  // An empty group: wait returns at once, notify runs at once.
  EXPECT_EQ(group->wait(DISPATCH_TIME_NOW), 0);
  group->leave();  // unbalanced: ignored
  EXPECT_EQ(group->wait(DISPATCH_TIME_NOW), 0);
}

TEST(DispatchGroup, WaitTimesOutOnTheVirtualClock) {
  zk::VirtualTimeScope virtualTime;
  auto group = dispatch_group_create();
  dispatch_group_enter(group);  // never left
  const dispatch_time_t deadline = dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC);
  std::atomic<long> result{-1};
  std::atomic<double> endedAt{0};
  double start = zk::Clock::NowSeconds();
  dispatch_async(dispatch_get_global_queue(0, 0), [&] {
    result = group->wait(deadline);
    endedAt = zk::Clock::NowSeconds() - start;
  });
  // The job waits for the clock: Advance comes back while it still waits.
  zk::Clock::Advance(4.9);
  EXPECT_EQ(result.load(), -1);
  // Advance stops at the deadline and waits for the job to finish there.
  zk::Clock::Advance(10);
  EXPECT_NE(result.load(), 0);
  EXPECT_NEAR(endedAt.load(), 5.0, 1e-6);
  EXPECT_NE(group->wait(DISPATCH_TIME_NOW), 0);
  group->leave();
  EXPECT_EQ(group->wait(DISPATCH_TIME_NOW), 0);
}

TEST(DispatchSemaphore, WaitersAreServedFirstComeFirstServed) {
  auto semaphore = dispatch_semaphore_create(0);
  std::mutex mutex;
  std::vector<int> order;
  constexpr int kWaiters = 6;
  for (int i = 0; i < kWaiters; ++i) {
    dispatch_async(dispatch_get_global_queue(0, 0), [&, i] {
      ASSERT_EQ(semaphore->wait(dispatch_time(DISPATCH_TIME_NOW, kLongWait)), 0);
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
    });
    // Let waiter i line up before the next one starts.
    while (semaphore->waiting() < static_cast<size_t>(i + 1)) std::this_thread::yield();
  }
  for (int i = 0; i < kWaiters; ++i) {
    EXPECT_NE(semaphore->signal(), 0);
    for (;;) {
      std::lock_guard<std::mutex> lock(mutex);
      if (order.size() == static_cast<size_t>(i + 1)) break;
    }
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(DispatchSemaphore, CountsTimesOutAndRefusesNegativeValues) {
  EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
  auto s = dispatch_semaphore_create(2);
  EXPECT_EQ(s->wait(DISPATCH_TIME_NOW), 0);
  EXPECT_EQ(s->wait(DISPATCH_TIME_NOW), 0);
  EXPECT_NE(s->wait(DISPATCH_TIME_NOW), 0);
  // A waiter that timed out is gone: the next signal is kept as a unit.
  EXPECT_NE(s->wait(dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_MSEC)), 0);
  EXPECT_EQ(s->waiting(), 0u);
  EXPECT_EQ(s->signal(), 0);
  EXPECT_EQ(s->wait(DISPATCH_TIME_NOW), 0);
}

TEST(DispatchSemaphore, TimeoutFollowsTheVirtualClock) {
  zk::VirtualTimeScope virtualTime;
  auto s = dispatch_semaphore_create(0);
  const dispatch_time_t deadline = dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_SEC);
  std::atomic<long> result{-1};
  dispatch_async(dispatch_get_global_queue(0, 0), [&] { result = s->wait(deadline); });
  zk::Clock::Advance(29);
  EXPECT_EQ(result.load(), -1);
  zk::Clock::Advance(1);
  EXPECT_NE(result.load(), 0);
}

TEST(DispatchOnce, RunsOnceAcrossThreads) {
  dispatch_once_t token;  // static in real use
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { dispatch_once(&token, [&] { runs.fetch_add(1); }); });
  }
  for (auto& t : threads) t.join();
  dispatch_once(&token, [&] { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
