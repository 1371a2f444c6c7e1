// Queues: order, inline sync, specific keys, the growing pool, the main
// queue, and delays on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"

namespace {

// This is 300 seconds in nanoseconds.
constexpr int64_t kLongWait = 300 * NSEC_PER_SEC;  // real time; only a hung test reaches it

// True only when the semaphore is signalled before the long wait runs out, i.e. when wait returns
// 0.
bool WaitFor(const dispatch_semaphore_t& s) {
  return s->wait(dispatch_time(DISPATCH_TIME_NOW, kLongWait)) == 0;
}

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInOrder) {
  auto q = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
  std::vector<int> seen;  // touched only on q: ThreadSanitizer checks that
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  // inside counts the blocks running at that moment. Any block that finds it non-zero counts an
  // overlap.
  for (int i = 0; i < 2000; ++i) {
    dispatch_async(q, [&, i] {
      if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
      seen.push_back(i);
      inside.fetch_sub(1);
    });
  }
  std::vector<int> copy;
  // On a serial queue this sync runs after all 2000 earlier async blocks, so copy sees every push.
  dispatch_sync(q, [&] { copy = seen; });
  ASSERT_EQ(copy.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(copy[i], i);
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_STREQ(dispatch_queue_get_label(q), "test.serial");
}

TEST(DispatchQueue, SyncOnTheRunningQueueRunsInline) {
  auto outer = DispatchQueue::Create("test.outer");
  auto inner = DispatchQueue::Create("test.inner");
  // inner now runs its blocks on outer, which is why outer counts as current inside inner's block.
  inner->setTargetQueue(outer);
  auto done = dispatch_semaphore_create(0);
  std::vector<std::string> steps;
  outer->async([&] {
    steps.push_back("outer");
    outer->sync([&] { steps.push_back("outer again"); });
  });
  inner->async([&] {
    steps.push_back("inner");
    // inner runs on outer: both count as current, neither deadlocks.
    outer->sync([&] { steps.push_back("outer from inner"); });
    inner->sync([&] { steps.push_back("inner again"); });
    EXPECT_TRUE(inner->isCurrent());
    EXPECT_TRUE(outer->isCurrent());
    done->signal();
  });
  ASSERT_TRUE(WaitFor(done));
  // The order shows outer's whole block, including its inline sync, finishes before inner's block
  // starts.
  EXPECT_EQ(steps, (std::vector<std::string>{"outer", "outer again", "inner", "outer from inner",
                                              "inner again"}));
}

TEST(DispatchQueue, SpecificKeysAreFoundOnTheQueueAndThroughItsTargets) {
  // Only the address of this variable is the key; its value is never read.
  static const char kSocketQueueKey = 0;
  int marker = 0;
  auto socketQueue = dispatch_queue_create("test.socket", nullptr);
  dispatch_queue_set_specific(socketQueue, &kSocketQueueKey, &marker);
  auto delegateQueue = dispatch_queue_create("test.delegate", nullptr);
  dispatch_set_target_queue(delegateQueue, socketQueue);
  auto other = dispatch_queue_create("test.other", nullptr);

  // No queue is current on the test's own thread, so the lookup finds nothing.
  EXPECT_EQ(dispatch_get_specific(&kSocketQueueKey), nullptr);
  EXPECT_EQ(dispatch_queue_get_specific(socketQueue, &kSocketQueueKey), &marker);
  void* onSocket = nullptr;
  void* onDelegate = nullptr;
  void* onOther = &marker;
  std::string label;
  dispatch_sync(socketQueue, [&] { onSocket = dispatch_get_specific(&kSocketQueueKey); });
  dispatch_sync(delegateQueue, [&] {
    // The delegate queue has no value of its own; the lookup falls through to its target, the
    // socket queue.
    onDelegate = dispatch_get_specific(&kSocketQueueKey);
    // The current queue's label is the delegate's own, not that of the queue it targets.
    label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
  });
  dispatch_sync(other, [&] { onOther = dispatch_get_specific(&kSocketQueueKey); });
  EXPECT_EQ(onSocket, &marker);
  EXPECT_EQ(onDelegate, &marker);
  EXPECT_EQ(onOther, nullptr);
  EXPECT_EQ(label, "test.delegate");

  // Setting nullptr removes the value from the queue.
  dispatch_queue_set_specific(socketQueue, &kSocketQueueKey, nullptr);
  EXPECT_EQ(dispatch_queue_get_specific(socketQueue, &kSocketQueueKey), nullptr);
}

TEST(DispatchQueue, GlobalPoolKeepsServingWhileJobsBlock) {
  auto global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
  auto release = dispatch_semaphore_create(0);
  auto group = dispatch_group_create();
  constexpr int kBlocked = 24;
  for (int i = 0; i < kBlocked; ++i) {
    // Each of the 24 jobs holds a pool thread until release is signalled.
    dispatch_group_async(group, global, [release] { release->wait(DISPATCH_TIME_FOREVER); });
  }
  // Every thread so far is stuck; a new job must still run.
  auto served = dispatch_semaphore_create(0);
  // This can run only if the pool adds a thread beyond the blocked ones.
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [served] { served->signal(); });
  EXPECT_TRUE(WaitFor(served));
  // So must a serial queue, which runs on the same pool.
  auto serial = DispatchQueue::Create("test.after-blocked");
  int value = 0;
  serial->sync([&] { value = 42; });
  EXPECT_EQ(value, 42);

  // Every blocked job is released so the group can finish before the test ends.
  for (int i = 0; i < kBlocked; ++i) release->signal();
  EXPECT_EQ(group->wait(dispatch_time(DISPATCH_TIME_NOW, kLongWait)), 0);
}

TEST(DispatchQueue, MainQueueRunsOnlyWhenTheMainRunLoopRuns) {
  ASSERT_TRUE(NSThread::isMainThread());
  std::atomic<int> ran{0};
  std::atomic<bool> onMain{false};
  auto posted = dispatch_semaphore_create(0);
  dispatch_async(dispatch_get_global_queue(0, 0), [&] {
    dispatch_async(dispatch_get_main_queue(), [&] {
      onMain = NSThread::isMainThread();
      ran.fetch_add(1);
    });
    posted->signal();
  });
  ASSERT_TRUE(WaitFor(posted));
  // The block posted to the main queue has not run yet, because nothing on the main thread has run
  // that queue.
  EXPECT_EQ(ran.load(), 0);
  // Draining the clock runs the main queue's pending work on this thread.
  zk::Clock::Drain();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(onMain.load());

  // A background thread waits on the main queue while the main run loop
  // runs, then stops it.
  std::vector<int> order;
  dispatch_async(dispatch_get_global_queue(0, 0), [&] {
    // This sync blocks the background thread until the main run loop, started below, runs it.
    dispatch_sync(dispatch_get_main_queue(), [&] { order.push_back(1); });
    dispatch_async(dispatch_get_main_queue(), [&] {
      order.push_back(2);
      // Stopping the run loop is what lets run() below return.
      NSRunLoop::mainRunLoop()->stop();
    });
  });
  NSRunLoop::mainRunLoop()->run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // On the main thread a sync onto the main queue runs inline.
  dispatch_sync(dispatch_get_main_queue(), [&] { order.push_back(3); });
  EXPECT_EQ(order.back(), 3);
}

TEST(DispatchQueue, AfterFiresInTimeOrderOnTheVirtualClock) {
  // Inside this scope time moves only through Clock::Advance.
  zk::VirtualTimeScope virtualTime;
  double start = zk::Clock::NowSeconds();
  std::vector<std::pair<std::string, double>> fired;  // main thread only
  auto note = [&](const std::string& what) { fired.emplace_back(what, zk::Clock::NowSeconds() - start); };
  auto main = dispatch_get_main_queue();
  auto serial = DispatchQueue::Create("test.after");
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 3 * NSEC_PER_SEC), main, [&] { note("3s"); });
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 1 * NSEC_PER_SEC), main, [&] { note("1s"); });
  // The 2-second delay runs on the serial queue and then posts to main, so it is noted on the main
  // thread.
  serial->afterSeconds(2.0, [&] { main->async([&] { note("2s via serial"); }); });
  // DISPATCH_TIME_FOREVER never fires, which is why fired holds only three entries at the end.
  main->after(DISPATCH_TIME_FOREVER, [&] { note("never"); });

  zk::Clock::Advance(0.5);
  EXPECT_TRUE(fired.empty());
  // Virtual time is now 2.5 s, so the 1 s and 2 s blocks have fired in time order and the 3 s one
  // has not.
  zk::Clock::Advance(2.0);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].first, "1s");
  EXPECT_NEAR(fired[0].second, 1.0, 1e-6);
  EXPECT_EQ(fired[1].first, "2s via serial");
  EXPECT_NEAR(fired[1].second, 2.0, 1e-6);
  // The clock jumps to 62.5 s; the 3 s block fires with its own time, 3.0.
  zk::Clock::Advance(60.0);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[2].first, "3s");
  EXPECT_NEAR(fired[2].second, 3.0, 1e-6);
}

TEST(DispatchQueue, ApplyRunsEveryIteration) {
  // The counters are atomic because iterations may run on several pool threads at once.
  std::vector<std::atomic<int>> hits(100);
  dispatch_apply(hits.size(), dispatch_get_global_queue(0, 0), [&](size_t i) { hits[i].fetch_add(1); });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

}  // namespace
