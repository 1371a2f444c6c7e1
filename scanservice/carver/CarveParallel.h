// The parts of the carver's parallel run (Carver::RunParallel): the window
// plan the reader lays out and the searchers correct when a read comes back
// short, the frontier where the true sweep stands (the searchers wait on it),
// and the merger's rule for the hits a searcher found in its window. Each
// is small enough to be tried alone; the run ties them to its threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "scanservice/carver/CarveFormats.h"

namespace zk::carve::parallel {

// The true sweep's position, moved by the merger alone and read by every
// searcher. A searcher never needs a boundary below it; one whose walk has
// run far ahead waits here for the sweep to come near. Every move wakes the
// waiters, so a searcher waits only on what the sweep does next: the merger
// moves it with each step (each boundary tested, each hit taken, each
// window's end), never by windows alone.
class Frontier {
 public:
  explicit Frontier(uint64_t first) : at_(first) {}
  uint64_t Passed() const { return at_.load(std::memory_order_acquire); }
  bool Over() const { return over_.load(std::memory_order_acquire); }
  // The sweep has tested every boundary below to (a move back is ignored).
  void Move(uint64_t to) {
    if (to <= at_.load(std::memory_order_relaxed)) return;
    at_.store(to, std::memory_order_seq_cst);
    // Most moves find nobody waiting: the lock is taken only for a waiter,
    // which counts itself before it looks at the position (so either it
    // sees this move, or this move sees it).
    if (waiting_.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard<std::mutex> g(lock_); }
    moved_.notify_all();
  }
  // The merging is over (ended, stopped or failed): nobody waits any more.
  void End() {
    {
      std::lock_guard<std::mutex> g(lock_);
      over_.store(true, std::memory_order_release);
    }
    moved_.notify_all();
  }
  // Waits until the sweep has come to at least to; false when the merging
  // ended first or stop() said so (asked now and then while waiting).
  bool WaitFor(uint64_t to, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> g(lock_);
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    bool reached = true;
    while (at_.load(std::memory_order_seq_cst) < to) {
      if (over_.load(std::memory_order_acquire) || stop()) {
        reached = false;
        break;
      }
      moved_.wait_for(g, std::chrono::milliseconds(10));
    }
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    return reached && !over_.load(std::memory_order_acquire);
  }

 private:
  std::atomic<uint64_t> at_;
  std::atomic<bool> over_{false};
  std::atomic<unsigned> waiting_{0};
  std::mutex lock_;
  std::condition_variable moved_;
};

// A hit a searcher found in its window, or a stretch it skipped untested
// (inside a file found further back, or left to the merger).
struct Found {
  uint64_t at = 0, next = 0;
  Carved carved;
  bool untested = false;  // [at, next) was skipped, not tested: no hit to take
};

// What a searcher hands the merger for one window.
struct Result {
  uint64_t begin = 0, end = 0;
  bool valid = false;  // every read of its sweep happened before any stop
  std::vector<Found> hits;
};

// The merger's rule. The true sweep stands at boundary e inside a window
// whose searcher swept it as if it had entered at its first boundary; *h is
// where the merger is in the searcher's hits (it only moves on). Where the
// true sweep stands on a boundary the searcher tested, both sweeps go on
// alike from there, so the searcher's hit is taken as it is; a boundary the
// searcher did not test (inside a hit of its own that the true sweep did
// not take, or skipped) the merger tests itself.
struct MergeStep {
  enum Kind {
    kPassWindow,  // nothing found from e to the window's end
    kPassTo,      // nothing found from e up to to, the searcher's next hit
    kTake,        // the searcher's hit (*h) at e is the true sweep's
    kTest,        // e was not tested by the searcher: the merger tests it
  } kind;
  uint64_t to = 0;
};
inline MergeStep NextMergeStep(const std::vector<Found>& hits, std::size_t* h, uint64_t e) {
  while (*h < hits.size() && hits[*h].next <= e) ++*h;
  if (*h == hits.size()) return {MergeStep::kPassWindow};
  const Found& f = hits[*h];
  if (f.at > e) return {MergeStep::kPassTo, f.at};
  if (f.at == e && !f.untested) return {MergeStep::kTake};
  return {MergeStep::kTest};
}

// A window of the device a searcher reads and sweeps: [begin, end) with
// want bytes read (the lookahead past its end included).
struct Window {
  uint64_t index = 0, begin = 0, end = 0, epoch = 0;
  std::size_t want = 0, got = 0;
  std::unique_ptr<uint8_t[]> bytes;  // null in place
};

// Where the windows lie. The reader lays windows out one after the other
// as if every read came back whole; each is read by the searcher that takes
// it. A read that comes back shorter than its window moves every later
// window: those laid out before it was seen are void (queued or being
// searched) and the plan goes on behind it, exactly where one reader would
// have gone on; a read that finds nothing ends the plan there. Not locked:
// the run holds its lock around every call.
class WindowPlan {
 public:
  WindowPlan(uint64_t first, uint64_t end, std::size_t windowBytes, uint64_t blockSize)
      : next_(first), end_(end), windowBytes_(windowBytes), bs_(blockSize) {}

  // Where the next window begins, and whether one is still to be laid out.
  uint64_t NextPos() const { return next_; }
  bool More() const { return next_ < end_ && !ended_; }
  bool Ended() const { return ended_; }
  // Every window laid out has been read (and none moved the rest).
  bool Settled() const { return outstanding_ == 0; }
  uint64_t Windows() const { return windows_; }
  uint64_t Epoch() const { return epoch_; }
  // A rewind since the reader last looked: what it was laying out is void.
  bool TakeRewound() {
    const bool was = rewound_;
    rewound_ = false;
    return was;
  }

  // Lays out a window of want bytes read at pos, as taken in epoch laidIn
  // (before the reader's unlocked wait): nullopt when a read came back short
  // meanwhile (the position it was taken at is void).
  std::optional<Window> LayOut(uint64_t pos, std::size_t want, uint64_t laidIn, std::unique_ptr<uint8_t[]> bytes,
                               std::unique_ptr<uint8_t[]>* unused) {
    if (laidIn != epoch_) {
      *unused = std::move(bytes);
      return std::nullopt;
    }
    const uint64_t windowEnd = std::min<uint64_t>(pos + std::min<uint64_t>(want, windowBytes_), end_);
    Window w{windows_++, pos, windowEnd, epoch_, want, 0, std::move(bytes)};
    ++outstanding_;
    next_ = AlignUp(windowEnd);
    return w;
  }

  // Whether a window still stands after the rewinds since it was laid out.
  bool Stands(const Window& w) const {
    for (const Rewind& r : rewinds_)
      if (r.epoch > w.epoch && w.index > r.after) return false;
    return true;
  }

  enum class Read { kVoid, kWhole, kShort, kNothing };
  // The read of w came back with w.got bytes. kVoid: w no longer stands
  // (drop it). kShort: w now ends where its read did and every later window
  // is void; the queued ones are taken out of queue (their buffers into
  // unused). kNothing: the plan ends before w. The results of void windows
  // are the caller's to drop (every index above w's).
  Read ReadBack(Window& w, std::deque<Window>& queue, std::vector<std::unique_ptr<uint8_t[]>>& unused) {
    --outstanding_;
    if (!Stands(w)) return Read::kVoid;
    const uint64_t trueEnd = std::min<uint64_t>(w.begin + std::min<uint64_t>(w.got, windowBytes_), end_);
    if (w.got != 0 && trueEnd >= w.end) return Read::kWhole;
    rewinds_.push_back(Rewind{w.index, ++epoch_});
    w.epoch = epoch_;
    for (auto it = queue.begin(); it != queue.end();) {
      if (it->index > w.index) {
        unused.push_back(std::move(it->bytes));
        it = queue.erase(it);
        --outstanding_;
      } else {
        ++it;
      }
    }
    windows_ = w.index + 1;
    if (w.got == 0) {
      windows_ = w.index;
      ended_ = true;
      return Read::kNothing;
    }
    w.end = trueEnd;
    next_ = AlignUp(trueEnd);
    rewound_ = true;
    return Read::kShort;
  }

 private:
  struct Rewind {
    uint64_t after;  // windows of an earlier epoch above this index are void
    uint64_t epoch;  // the epoch it began
  };
  uint64_t AlignUp(uint64_t v) const { return (v + bs_ - 1) / bs_ * bs_; }
  uint64_t next_, end_;
  std::size_t windowBytes_;
  uint64_t bs_;
  uint64_t windows_ = 0, epoch_ = 0, outstanding_ = 0;  // outstanding: laid out, not yet read
  bool rewound_ = false, ended_ = false;
  std::vector<Rewind> rewinds_;
};

}  // namespace zk::carve::parallel
