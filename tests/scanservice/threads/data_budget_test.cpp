// The memory budget that every connection's data calls share, taken by
// many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "scanservice/FileContents.h"

namespace {

// The shared budget: however many callers take shares at once, what they
// hold together (counted by the callers, not by the budget) never passes it,
// the budget's own count agrees, and every caller gets its turn.
TEST(DataBudget, WhatAllCallersHoldNeverPassesTheBudget) {
  constexpr int kCallers = 8, kTurns = 200;
  zk::scanservice::DataBudget budget(100);
  std::atomic<uint64_t> held{0}, worstHeld{0}, worstCounted{0};
  std::atomic<int> served{0}, undercounted{0};
  auto raise = [](std::atomic<uint64_t>& worst, uint64_t now) {
    uint64_t seen = worst.load();
    while (now > seen && !worst.compare_exchange_weak(seen, now)) {
    }
  };
  std::latch start(kCallers);
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kTurns; ++i) {
        auto lease = budget.Take(uint64_t(10 + (t * 7 + i) % 50));
        raise(worstHeld, held += lease.bytes());
        const uint64_t counted = budget.inUse();
        raise(worstCounted, counted);
        if (counted < lease.bytes()) ++undercounted;
        // Hold the share for a moment so that callers overlap.
        std::this_thread::yield();
        held -= lease.bytes();
        ++served;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(served, kCallers * kTurns);
  EXPECT_LE(worstHeld.load(), 100u);
  EXPECT_LE(worstCounted.load(), 100u);
  EXPECT_GT(worstHeld.load(), 59u) << "the callers never overlapped";
  EXPECT_EQ(undercounted.load(), 0);
  EXPECT_EQ(budget.inUse(), 0u);
  // A share larger than the whole budget is cut to it instead of waiting forever.
  EXPECT_EQ(budget.Take(1000).bytes(), 100u);
}

}  // namespace
