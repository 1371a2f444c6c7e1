// The deep scan: reads the device in large blocks between a start and an end
// offset, tests every ScanBlockSize boundary against the signatures of the
// enabled formats, measures each hit's exact length from its structure and
// goes on after the hit's end (so files inside files are not reported
// twice).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scanservice/carver/CarveFormats.h"
#include "scanservice/carver/CarveSource.h"

namespace zk::carve {

// The formats that a comma-joined family list enables ("FILE_TYPE_JPG,...");
// an empty list enables every format. "FILE_TYPE_OFFICE" enables the
// ZIP-based office formats.
std::set<std::string> FamiliesOf(const std::string& familyList);

// What a deep-scan request comes to on a device of deviceSize bytes: the end
// clamped to the device (an end past it, 2^63 say, scans to its end), the
// range end - start (0 when the start lies at or past the end), the offset
// reached clamped to the range. nullopt, with the error text for the user in
// *error, when the request cannot be carried out: a scan block of 0 or below,
// or larger than kMaxScanBlockSize.
inline constexpr int64_t kMaxScanBlockSize = 16 << 20;
inline constexpr const char* kBadScanBlockText = "扫描块大小无效";
struct DeepScanPlan {
  uint64_t start = 0, end = 0, resume = 0, range = 0;
  uint32_t blockSize = 512;
};
std::optional<DeepScanPlan> PlanDeepScan(uint64_t deviceSize, int64_t scanBlockSize, uint64_t start, uint64_t offset,
                                         uint64_t end, std::string* error);

class Carver {
 public:
  struct Options {
    uint64_t start = 0;     // first byte of the range
    uint64_t end = 0;       // one past its last byte (clamped to the device)
    uint64_t resume = 0;    // where to go on, counted from start
    uint32_t blockSize = 512;
    std::set<std::string> families;  // empty: all
    // Builds a hit's record text (into Carved::record) on the thread that
    // found it, so that no work per hit waits behind the one thread that
    // hands the hits out in order. Called from several threads at once.
    std::function<std::string(uint64_t at, const Carved& hit)> describe;
    // While the walk of one file that the sweep has to decide runs on (a
    // second or more), how far it has read, counted from start. The last
    // position advance gave stays where the walk began, and only that one
    // is a place to go on from: a run resumed past it would pass over the
    // file being walked. Called on the calling thread, as advance.
    std::function<void(uint64_t position)> walking;
    std::size_t readBytes = 16u << 20;
    // Most bytes read per second (0: no limit), to spare a weak disk.
    uint64_t maxBytesPerSecond = 0;
    // Threads searching at once (0: one per core). With more than one, a
    // reader thread streams windows of at most kWindowBytes (each read with
    // the lookahead the signature tests need past its end), the searchers
    // sweep them at once and the hits are merged in device order: the same
    // hits, positions and order as one thread gives.
    unsigned threads = 1;
    // The device's bytes mapped into memory, searched in place instead of
    // read into buffers (no copy out of the page cache) when no read limit
    // is set. faults counts the pages that could not be read (they read as
    // zeros); once it moves, the run distrusts what it has not reported and
    // goes on with the read function from the last position it reported, so
    // a read error is met as without a mapping. willNeed and release are
    // hints (may be empty): a window is about to be searched, or has been.
    struct Mapped {
      const uint8_t* data = nullptr;  // the device's bytes [0, deviceSize)
      std::function<uint64_t()> faults;
      std::function<void(uint64_t from, uint64_t to)> willNeed, release;
    } mapped;
  };
  static constexpr std::size_t kWindowBytes = 4u << 20;
  // position: the next byte to test, counted from start; every hit before it
  // has been passed to the callback. hit: nullopt when only the position moved.
  using Advance = std::function<void(uint64_t position, const std::optional<Carved>& hit, uint64_t hitOffset)>;

  Carver(CarveSource::ReadFn read, uint64_t deviceSize, Options options);

  // Runs to the end of the range or until stop() returns true; paused()
  // is called before each block is read and, inside a walk, as it reads
  // (twenty times a second at most), and may block while the scan is paused (it
  // must return once stop() is true). advance is called on the calling
  // thread only; with more than one thread, stop(), paused() and the read
  // function are called from every searcher, and paused() from the reader
  // too. A pause holds back the blocks still to be read; once none are
  // left the run ends, paused or not. A read that fails (a bad stretch, a
  // device that shrank under the scan) does not end the run: the stretch is
  // stepped over and noted, and the run goes on behind it.
  void Run(const Advance& advance, const std::function<bool()>& stop, const std::function<void()>& paused);

  // The stretches of the range that could not be read, as device offsets
  // [from, to), in order and joined where they touch.
  struct Stretch {
    uint64_t from = 0, to = 0;
  };
  const std::vector<Stretch>& Unreadable() const { return unreadable_; }
  uint64_t UnreadableBytes() const;
  // The decompression the last run did, in units of its work budget.
  uint64_t Work() const { return work_ ? work_->Done() : 0; }

 private:
  // inPlace: over options_.mapped; then the position (from the device's
  // start) where a fault ended the run, nullopt when it ran to its end or
  // was stopped. handBack: once a read has succeeded (after failing ones),
  // returns the position reached, for the threads to take over again.
  std::optional<uint64_t> RunSerial(const Advance& advance, const std::function<bool()>& stop,
                                    const std::function<void()>& paused, bool inPlace, bool handBack = false);
  std::optional<uint64_t> RunParallel(unsigned threads, const Advance& advance, const std::function<bool()>& stop,
                                      const std::function<void()>& paused, bool inPlace);

  void NoteUnreadable(uint64_t from, uint64_t to);
  // The first scan block after from (which does not read) that reads, or end.
  uint64_t NextReadable(uint64_t from, uint64_t end, const std::function<bool()>& stop);

  CarveSource::ReadFn read_;
  uint64_t deviceSize_;
  Options options_;
  std::vector<Stretch> unreadable_;
  std::shared_ptr<ScanWork> work_;
};

}  // namespace zk::carve
