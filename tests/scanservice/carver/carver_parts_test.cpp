// The parts of the parallel carver alone: the frontier searchers wait on,
// the merger's rule for the hits a searcher found, and the window plan
// while reads come back short or fail.
// Threads run here: the suite also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "scanservice/carver/CarveParallel.h"

namespace {

using namespace zk::carve::parallel;

// Only a hung wait lasts this long.
constexpr auto kHung = std::chrono::seconds(300);

// A searcher waiting for the sweep to reach its window is woken by the move
// that gets there, whether the sweep takes a hit that ends beyond it or
// steps boundary by boundary (the moves that once woke nobody); the end of
// the merging wakes it too, with false; a stop ends its wait; nothing is
// waited for once the sweep is there.
TEST(CarverFrontier, AWaiterIsWokenByWhatItWaitsFor) {
  constexpr uint64_t kWindow = 64 * 1024;
  for (const uint64_t step : {uint64_t(512), uint64_t(3 * kWindow)}) {
    SCOPED_TRACE("steps of " + std::to_string(step));
    Frontier f(0);
    std::atomic<bool> giveUp{false};
    auto waiter = std::async(std::launch::async, [&] { return f.WaitFor(kWindow, [&] { return giveUp.load(); }); });
    for (uint64_t e = step; e < kWindow + step; e += step) f.Move(e);
    const bool woke = waiter.wait_for(kHung) == std::future_status::ready;
    giveUp = true;
    ASSERT_TRUE(woke);
    EXPECT_TRUE(waiter.get());
    EXPECT_GE(f.Passed(), kWindow);
  }
  {
    Frontier f(4096);
    f.Move(1024);  // never back
    EXPECT_EQ(f.Passed(), 4096u);
    EXPECT_TRUE(f.WaitFor(4096, [] { return false; }));
  }
  {
    Frontier f(0);
    auto waiter = std::async(std::launch::async, [&] { return f.WaitFor(1 << 20, [] { return false; }); });
    f.Move(512);
    f.End();
    ASSERT_EQ(waiter.wait_for(kHung), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_TRUE(f.Over());
    EXPECT_FALSE(f.WaitFor(0, [] { return false; }));
  }
  {
    Frontier f(0);
    std::atomic<bool> stop{false};
    auto waiter = std::async(std::launch::async, [&] { return f.WaitFor(1 << 20, [&] { return stop.load(); }); });
    stop = true;
    ASSERT_EQ(waiter.wait_for(kHung), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
  }
}

// The merger's rule where the true sweep and a searcher's sweep of one
// window overlap: a hit is taken only where the true sweep stands on the
// boundary the searcher tested it at; boundaries inside a hit of the
// searcher's (which the true sweep did not take) and stretches the searcher
// skipped are tested again; what the searcher passed without a hit is passed.
TEST(CarverMerger, TakesASearchersHitOnlyWhereBothSweepsMeet) {
  const std::vector<Found> hits = {
      {0, 1024, {1000, "png"}},
      {2048, 4096, {}, true},  // skipped: inside a file found further back
      {5120, 6144, {900, "jpg"}},
  };
  struct Case {
    uint64_t e;
    MergeStep::Kind kind;
    uint64_t to = 0;
    std::size_t hit = 0;  // where the rule stands in the hits
  };
  const std::vector<Case> cases = {
      {0, MergeStep::kTake, 0, 0},
      {512, MergeStep::kTest, 0, 0},  // inside the searcher's png: entered from a hit further back
      {1024, MergeStep::kPassTo, 2048, 1},
      {2048, MergeStep::kTest, 0, 1},
      {3584, MergeStep::kTest, 0, 1},
      {4096, MergeStep::kPassTo, 5120, 2},
      {5120, MergeStep::kTake, 0, 2},
      {5632, MergeStep::kTest, 0, 2},
      {6144, MergeStep::kPassWindow, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.e));
    std::size_t h = 0;
    const MergeStep step = NextMergeStep(hits, &h, c.e);
    EXPECT_EQ(step.kind, c.kind);
    if (c.kind == MergeStep::kPassTo) EXPECT_EQ(step.to, c.to);
    EXPECT_EQ(h, c.hit);
  }
  std::size_t h = 0;
  EXPECT_EQ(NextMergeStep({}, &h, 0).kind, MergeStep::kPassWindow);
}

// Windows laid out while a read comes back short or fails: the windows
// after it (queued, being searched, or being laid out by the reader at that
// moment) are void, the plan goes on where the short read ended, and a read
// that finds nothing ends the plan before its window.
TEST(CarverWindowPlan, AShortReadVoidsEveryWindowLaidOutBehindIt) {
  constexpr std::size_t kWindow = 4096;
  WindowPlan plan(0, 64 * 1024, kWindow, 512);
  std::deque<Window> queue;
  std::vector<std::unique_ptr<uint8_t[]>> unused;
  auto layOut = [&](uint64_t epoch) {
    std::unique_ptr<uint8_t[]> spare;
    auto w = plan.LayOut(plan.NextPos(), kWindow + 1000, epoch, std::make_unique<uint8_t[]>(1), &spare);
    if (w) queue.push_back(std::move(*w));
    return w.has_value();
  };
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(layOut(plan.Epoch()));
  EXPECT_EQ(plan.NextPos(), 4 * kWindow);
  ASSERT_EQ(queue.size(), 4u);
  EXPECT_EQ(queue[3].begin, 3 * kWindow);
  EXPECT_EQ(queue[3].end, 4 * kWindow);

  Window first = std::move(queue[0]), second = std::move(queue[1]);
  queue.erase(queue.begin(), queue.begin() + 2);
  const uint64_t takenIn = plan.Epoch();  // the reader has taken the next position meanwhile
  first.got = first.want;
  EXPECT_EQ(plan.ReadBack(first, queue, unused), WindowPlan::Read::kWhole);
  second.got = 1500;  // short: ends inside the window, off a block boundary
  EXPECT_EQ(plan.ReadBack(second, queue, unused), WindowPlan::Read::kShort);
  EXPECT_EQ(second.end, kWindow + 1500);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(unused.size(), 2u);
  EXPECT_EQ(plan.Windows(), 2u);
  EXPECT_EQ(plan.NextPos(), kWindow + 1536);
  EXPECT_TRUE(plan.TakeRewound());
  EXPECT_FALSE(plan.TakeRewound());
  EXPECT_TRUE(plan.Settled());
  // What the reader lays out on the old plan is void; the new plan's first
  // window takes the index after the short one.
  EXPECT_FALSE(layOut(takenIn));
  ASSERT_TRUE(layOut(plan.Epoch()));
  EXPECT_EQ(queue.back().index, 2u);
  EXPECT_EQ(queue.back().begin, kWindow + 1536);

  // A window that was being searched when a read before it came back short.
  WindowPlan again(0, 64 * 1024, kWindow, 512);
  std::deque<Window> q2;
  std::unique_ptr<uint8_t[]> spare;
  auto a = again.LayOut(0, kWindow, 0, nullptr, &spare);
  auto b = again.LayOut(again.NextPos(), kWindow, 0, nullptr, &spare);
  ASSERT_TRUE(a && b);
  a->got = 100;
  EXPECT_EQ(again.ReadBack(*a, q2, unused), WindowPlan::Read::kShort);
  b->got = kWindow;
  EXPECT_FALSE(again.Stands(*b));
  EXPECT_EQ(again.ReadBack(*b, q2, unused), WindowPlan::Read::kVoid);

  // A read that finds nothing: one reader would have ended there.
  WindowPlan ends(0, 64 * 1024, kWindow, 512);
  auto c = ends.LayOut(0, kWindow, 0, nullptr, &spare);
  auto d = ends.LayOut(ends.NextPos(), kWindow, 0, nullptr, &spare);
  ASSERT_TRUE(c && d);
  d->got = 0;
  EXPECT_EQ(ends.ReadBack(*d, q2, unused), WindowPlan::Read::kNothing);
  EXPECT_TRUE(ends.Ended());
  EXPECT_FALSE(ends.More());
  EXPECT_EQ(ends.Windows(), 1u);
  c->got = kWindow;
  EXPECT_EQ(ends.ReadBack(*c, q2, unused), WindowPlan::Read::kWhole);
  EXPECT_TRUE(ends.Settled());
}

}  // namespace
