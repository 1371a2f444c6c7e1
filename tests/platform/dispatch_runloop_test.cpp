// Run loops, NSTimer, notifications and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"

namespace {

// Kept in nanoseconds so it can go straight into dispatch_time; calls that take seconds divide it
// by NSEC_PER_SEC, which gives 300.
constexpr int64_t kLongWait = 300 * NSEC_PER_SEC;  // real time; only a hung test reaches it

// One recorded timer fire: the timer's label and its virtual time since the test began. Expected
// lists can then be written in whole or half seconds.
struct Fire {
  std::string name;
  double at;
  // Seconds since the start, as two readings of the clock in seconds give
  // them: their difference is exact only to a few nanoseconds.
  bool operator==(const Fire& o) const { return name == o.name && std::abs(at - o.at) < 1e-6; }
};

// Lets gtest print a Fire in failure messages, for example "poll@2".
std::ostream& operator<<(std::ostream& os, const Fire& f) { return os << f.name << "@" << f.at; }

// Every timer here lives on the main run loop under the virtual clock, so the fire order and the
// clock readings are fixed.
TEST(NSTimer, TimersFireInTimeOrderOnTheVirtualClock) {
  zk::VirtualTimeScope virtualTime;
  const double start = zk::Clock::NowSeconds();
  std::vector<Fire> fires;
  auto record = [&](const std::string& name) {
    // The inner lambda copies name because record's parameter is gone once record returns. fires
    // and start are held by reference and outlive every fire.
    return [&, name](NSTimer&) { fires.push_back({name, zk::Clock::NowSeconds() - start}); };
  };
  // The scan driver's shapes: a repeating poll and a one-shot merge.
  auto poll = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0, true, record("poll"));
  // userInfo is passed as an explicit std::string so that the any_cast below finds that exact
  // type; a bare literal would be stored as const char* and the cast would throw
  // std::bad_any_cast.
  auto merge = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
      2.5, record("merge"), std::string("batch"), false);
  // Attached to the main run loop by hand on the next line, not through the scheduled factory.
  auto late = NSTimer::timerWithTimeInterval_repeats_block(3.0, true, record("deep"));
  NSRunLoop::mainRunLoop()->addTimer_forMode(late, NSRunLoopCommonModes);
  EXPECT_EQ(std::any_cast<std::string>(merge->userInfo()), "batch");

  // Timers run at their own due times inside the advance, so NowSeconds inside a callback reads
  // the fire time, not the end time 6.
  zk::Clock::Advance(6.0);
  // Between 0 and 6 s, poll fires six times, merge fires once at 2.5, and deep fires at 3 and 6.
  // At the tied times 3 and 6 the expected order puts deep before poll, even though poll was
  // scheduled first.
  EXPECT_EQ(fires, (std::vector<Fire>{{"poll", 1}, {"poll", 2}, {"merge", 2.5}, {"deep", 3},
                                      {"poll", 3}, {"poll", 4}, {"poll", 5}, {"deep", 6}, {"poll", 6}}));
  EXPECT_FALSE(merge->isValid());  // a one-shot timer ends after it fired
  EXPECT_TRUE(poll->isValid());

  // Invalidation stops a timer for good.
  poll->invalidate();
  late->invalidate();
  fires.clear();
  // Sixty seconds would cover sixty poll periods and twenty deep periods, so an empty list proves
  // both timers stopped.
  zk::Clock::Advance(60.0);
  EXPECT_TRUE(fires.empty());
}

TEST(NSTimer, TimerCanInvalidateItselfAndBeRescheduled) {
  zk::VirtualTimeScope virtualTime;
  int ticks = 0;
  auto timer = NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.5, true, [&](NSTimer& t) {
    // Invalidation from inside the callback. With a 0.5 s period, ten seconds would otherwise give
    // twenty ticks, yet ticks stays at 3.
    if (++ticks == 3) t.invalidate();
  });
  zk::Clock::Advance(10);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer->isValid());

  // A later fire date moves the next fire; fire() runs it at once.
  int fired = 0;
  double start = zk::Clock::NowSeconds();
  double firedAt = 0;
  auto moved = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0, false, [&](NSTimer&) {
    ++fired;
    firedAt = zk::Clock::NowSeconds() - start;
  });
  // The fire date is absolute, on the same clock as NowSeconds. This moves the one-shot fire from
  // start+1 to start+5, so nothing fires by t=4 and the fire lands at t=5 during the next advance.
  moved->setFireDate(start + 5.0);
  zk::Clock::Advance(4.0);
  EXPECT_EQ(fired, 0);
  zk::Clock::Advance(2.0);
  EXPECT_EQ(fired, 1);
  EXPECT_NEAR(firedAt, 5.0, 1e-6);
  auto manual = NSTimer::scheduledTimerWithTimeInterval_repeats_block(100, false, [&](NSTimer&) { ++fired; });
  // The 100-second interval is never reached. fire() runs the block at once, and the one-shot
  // timer is then no longer valid.
  manual->fire();
  EXPECT_EQ(fired, 2);
  EXPECT_FALSE(manual->isValid());
}

// The timer's thread does not run its run loop until the clock has already passed three due fires,
// at 1, 2 and 3 s.
TEST(NSTimer, LateRepeatingTimerFiresOnceAndKeepsItsRhythm) {
  zk::VirtualTimeScope virtualTime;
  const double start = zk::Clock::NowSeconds();
  std::mutex mutex;
  std::condition_variable cv;
  bool busy = true;
  std::vector<double> ticks;  // under mutex
  // Set by the worker under mutex so the main thread can read fireDate once the timer exists.
  std::shared_ptr<NSTimer> timer;
  auto thread = NSThread::detachNewThreadWithBlock([&] {
    auto t = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0, true, [&](NSTimer& self) {
      std::lock_guard<std::mutex> lock(mutex);
      ticks.push_back(zk::Clock::NowSeconds() - start);
      if (ticks.size() == 2) self.invalidate();
      cv.notify_all();
    });
    {
      // Busy elsewhere while the first fires fall due.
      std::unique_lock<std::mutex> lock(mutex);
      timer = t;
      cv.notify_all();
      // Holds the worker here, before its run loop starts, until the main thread clears busy after
      // advancing the clock.
      cv.wait(lock, [&] { return !busy; });
    }
    NSRunLoop::currentRunLoop()->run();
  });
  // The fire date moves on the timer's thread after the block has run and
  // signalled, so the wait looks again every few milliseconds as well.
  auto waitFor = [&](auto pred) {
    // The deadline is on the real steady clock, so a hung worker still ends the wait even though
    // the virtual clock is frozen.
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kLongWait);
    std::unique_lock<std::mutex> lock(mutex);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      cv.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
  };
  // The timer must exist before the clock moves, so that its first fire date is start+1 and not
  // something later.
  ASSERT_TRUE(waitFor([&] { return timer != nullptr; }));
  // Clock goes to 3.5; the fires due at 1, 2 and 3 are all overdue.
  zk::Clock::Advance(3.5);
  {
    std::lock_guard<std::mutex> lock(mutex);
    busy = false;
    cv.notify_all();
  }
  // One late fire for the three missed, then the next on the 1-second rhythm.
  ASSERT_TRUE(waitFor([&] { return ticks.size() == 1; }));
  // The single late fire happens when the run loop gets to it, at 3.5, not at any of the missed
  // due times.
  EXPECT_NEAR(ticks[0], 3.5, 1e-6);
  ASSERT_TRUE(waitFor([&] { return timer->fireDate() - start >= 4.0; }));
  // The next date stays on the grid of the 1-second interval, at 4.0, rather than 3.5+1=4.5.
  EXPECT_DOUBLE_EQ(timer->fireDate() - start, 4.0);
  // Brings the clock to 4.0. The second tick then invalidates the timer, leaving the run loop with
  // no timers.
  zk::Clock::Advance(0.5);
  ASSERT_TRUE(waitFor([&] { return ticks.size() == 2; }));
  EXPECT_NEAR(ticks[1], 4.0, 1e-6);
  EXPECT_TRUE(thread->waitUntilFinished(kLongWait / NSEC_PER_SEC));  // the run loop returns once its timer is gone
}

// Runs on the real clock with a 10 ms period, so three ticks take about 30 ms.
TEST(NSRunLoop, ThreadRunLoopRunsItsTimersAndReturnsWhenNoneIsLeft) {
  std::atomic<int> ticks{0};
  std::atomic<bool> onThread{true};
  auto thread = NSThread::detachNewThreadWithBlock([&] {
    // Captured so each callback can check it runs on the thread that scheduled the timer.
    auto self = NSThread::currentThread();
    NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.01, true, [&, self](NSTimer& t) {
      if (NSThread::currentThread() != self) onThread = false;
      if (++ticks == 3) t.invalidate();
    });
    NSRunLoop::currentRunLoop()->run();
  });
  EXPECT_TRUE(thread->waitUntilFinished(kLongWait / NSEC_PER_SEC));
  EXPECT_EQ(ticks.load(), 3);
  EXPECT_TRUE(onThread.load());
}

TEST(NSThread, CancelIsSeenByTheThreadBlock) {
  auto started = dispatch_semaphore_create(0);
  std::atomic<int> loops{0};
  // Created but not started, so isExecuting stays false until start().
  auto thread = NSThread::initWithBlock([&] {
    started->signal();
    while (!NSThread::currentThread()->isCancelled()) {
      loops.fetch_add(1);
      NSThread::sleepForTimeInterval(0.001);
    }
  });
  thread->setName("zk.worker");
  EXPECT_FALSE(thread->isExecuting());
  thread->start();
  thread->start();  // a second start does nothing
  // A return of 0 means the block signalled before the 300 s deadline.
  ASSERT_EQ(started->wait(dispatch_time(DISPATCH_TIME_NOW, kLongWait)), 0);
  EXPECT_TRUE(thread->isExecuting());
  // Cancellation belongs to each thread object; the test's own thread is unaffected.
  EXPECT_FALSE(NSThread::currentThread()->isCancelled());
  // cancel only sets a flag that the block polls, so the loop exits within about one 1 ms sleep
  // after this call.
  thread->cancel();
  EXPECT_TRUE(thread->isCancelled());
  ASSERT_TRUE(thread->waitUntilFinished(kLongWait / NSEC_PER_SEC));
  EXPECT_TRUE(thread->isFinished());
  EXPECT_FALSE(thread->isExecuting());
  EXPECT_EQ(thread->name(), "zk.worker");
  EXPECT_TRUE(NSThread::currentThread()->isMainThreadObject());
}

TEST(NSNotificationCenter, PostsReachMatchingObserversUntilRemoved) {
  // A private center, so observers from other tests cannot see these posts.
  auto center = std::make_shared<NSNotificationCenter>();
  int senderA = 0, senderB = 0;
  std::vector<std::string> seen;
  // Only the address of observer is used, as the observer's identity. Both registrations below
  // share it, so removeObserver(&observer) drops both of them.
  int observer = 0;
  center->addObserver_selector_name_object(
      &observer, [&](const NSNotification& n) { seen.push_back("any sender: " + n.name); },
      std::string("DidWake"), nullptr);
  center->addObserver_selector_name_object(
      &observer,
      [&](const NSNotification& n) {
        auto path = n.userInfo.find("path");
        seen.push_back("from A: " +
                       (path == n.userInfo.end() ? std::string() : std::any_cast<std::string>(path->second)));
      },
      std::string("DidMount"), &senderA);
  // A nullopt name and a nullptr object match every notification. With no queue, the block runs
  // before the post returns, which is why seen is already filled at the check with no draining.
  auto everything = center->addObserverForName_object_queue_usingBlock(
      std::nullopt, nullptr, nullptr, [&](const NSNotification& n) { seen.push_back("all: " + n.name); });

  center->postNotificationName_object("DidWake", &senderB);
  center->postNotificationName_object_userInfo("DidMount", &senderA, {{"path", std::string("/Volumes/X")}});
  center->postNotificationName_object("DidMount", &senderB);
  // DidWake from B reaches the any-sender and catch-all observers. DidMount from A reaches the
  // from-A and catch-all observers. DidMount from B reaches only the catch-all. Within each post,
  // the entries follow registration order.
  EXPECT_EQ(seen, (std::vector<std::string>{"any sender: DidWake", "all: DidWake", "from A: /Volumes/X",
                                            "all: DidMount", "all: DidMount"}));

  seen.clear();
  // Drops only the DidWake registration; observer's DidMount-from-A registration stays.
  center->removeObserver_name_object(&observer, std::string("DidWake"), nullptr);
  center->postNotificationName_object("DidWake", nullptr);
  center->postNotificationName_object("DidMount", &senderA);
  center->removeObserver(everything);
  center->removeObserver(&observer);
  center->postNotificationName_object("DidMount", &senderA);
  // After the first removal, the first two posts give "all: DidWake", "from A: " (the post has no
  // userInfo) and "all: DidMount". The final post comes after every observer is removed and adds
  // nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"all: DidWake", "from A: ", "all: DidMount"}));
}

TEST(NSNotificationCenter, QueueObserversRunOnTheirQueueAndNotAfterRemoval) {
  // The shared default center. The token is removed before the test ends so the observer does not
  // outlive its captures.
  auto center = NSNotificationCenter::defaultCenter();
  std::vector<std::string> onMain;  // main thread only
  std::atomic<bool> allOnMain{true};
  auto token = center->addObserverForName_object_queue_usingBlock(
      std::string("ScanProgress"), nullptr, dispatch_get_main_queue(), [&](const NSNotification& n) {
        if (!NSThread::isMainThread()) allOnMain = false;
        onMain.push_back(n.name);
      });
  auto posted = dispatch_semaphore_create(0);
  dispatch_async(dispatch_get_global_queue(0, 0), [&] {
    // Posted off the main thread, so delivery is queued on the main queue and the post returns
    // without running the block.
    center->postNotificationName_object("ScanProgress", nullptr);
    posted->signal();
  });
  ASSERT_EQ(posted->wait(dispatch_time(DISPATCH_TIME_NOW, kLongWait)), 0);
  EXPECT_TRUE(onMain.empty());  // waits for the main run loop
  // After draining, the queued delivery has run, and allOnMain confirms it ran on the main thread.
  zk::Clock::Drain();
  EXPECT_EQ(onMain.size(), 1u);
  EXPECT_TRUE(allOnMain.load());

  // Posted from the main thread: delivered before the post returns.
  center->postNotificationName_object("ScanProgress", nullptr);
  EXPECT_EQ(onMain.size(), 2u);

  // Queued for the main queue, then removed: never delivered.
  dispatch_async(dispatch_get_global_queue(0, 0), [&] {
    center->postNotificationName_object("ScanProgress", nullptr);
    posted->signal();
  });
  ASSERT_EQ(posted->wait(dispatch_time(DISPATCH_TIME_NOW, kLongWait)), 0);
  // Removed while a delivery is already queued. The drain that follows shows the queued delivery
  // is dropped, not run.
  center->removeObserver(token);
  zk::Clock::Drain();
  EXPECT_EQ(onMain.size(), 2u);
}

}  // namespace
