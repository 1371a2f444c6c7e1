// What a whole deep scan may spend on hostile bytes, and how a pause holds
// it: the decompression of a scan is bounded by its device's bytes (one
// allowance for the whole scan, not one per walk), a real file behind a
// stretch of bombs is still found, and a paused scan reads nothing more.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "scanservice/carver/Carver.h"
#include "tests/scanservice/carver/DeflateBombs.h"
#include "tests/scanservice/helpers/Bzip2Bomb.h"
#include "tests/scanservice/helpers/PlantedFiles.h"

namespace {

using namespace zk::test;
using zk::carve::Carved;
using zk::carve::Carver;
using zk::carve::ScanWork;

struct Hit {
  uint64_t offset, length;
  std::string ext;
  bool operator==(const Hit& o) const { return offset == o.offset && length == o.length && ext == o.ext; }
};
std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << h.offset << "+" << h.length << "." << h.ext; }

void PadToBlock(Bytes& image, std::size_t more = 0) { image.resize((image.size() + 511) / 512 * 512 + more, 0); }

// Disks of bombs back to back: each walk alone stays within its own budget
// (128 bytes per byte it covers and 32 MiB), but all of them together
// would inflate gigabytes. The scan inflates at most its few bytes per
// byte of the device and its one allowance (and what one try of each
// thread makes past it before it looks), on one thread and on several;
// the files around the bombs, and a gzip that inflates to 24 MiB behind
// them, are found all the same.
TEST(ScanWorkBudget, BombsBackToBackCostTheScanBoundedWork) {
  // 64 KiB gzip members of 64 MiB of zeros each, and bzip2 streams of 46 MB
  // each, one in every sector.
  Bytes gzipMember = DeflateBuilder().Zeros(64).End().Gzip();
  PadToBlock(gzipMember);
  Bytes bzipSector;
  {
    const Bytes chain = Bzip2Bomb();
    // The first stream of the chain alone: where the second begins.
    const std::string head("BZh9", 4);
    const auto next = std::search(chain.begin() + 4, chain.end(), head.begin(), head.end());
    ASSERT_NE(next, chain.end());
    bzipSector.assign(chain.begin(), next);
    ASSERT_LE(bzipSector.size(), 512u);
    bzipSector.resize(512, 0);
  }
  struct Case {
    const char* name;
    Bytes bomb;
    int count;
  };
  const std::vector<Case> cases = {
      {"gzip members of 64 MiB of zeros", gzipMember, 128},
      {"a bzip2 stream of 46 MB in every sector", bzipSector, 4096},
  };
  const Bytes png = MakePng(9, 4000);
  const Bytes real = DeflateBuilder().Zeros(24).End().Gzip();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = png;
    PadToBlock(image, 1024);
    const uint64_t bombsAt = image.size();
    for (int i = 0; i < c.count; ++i) image.insert(image.end(), c.bomb.begin(), c.bomb.end());
    // Zeros, as a disk holds them between files: what the scan comes to
    // after the bombs pays for the real file's inflating.
    PadToBlock(image, 64u << 20);
    const uint64_t realAt = image.size();
    image.insert(image.end(), real.begin(), real.end());
    PadToBlock(image, 1024);
    const uint64_t pngAt = image.size();
    image.insert(image.end(), png.begin(), png.end());
    PadToBlock(image, 4096);
    ASSERT_GT(bombsAt, 0u);
    const std::vector<Hit> expected = {
        {0, png.size(), "png"}, {realAt, real.size(), "gz"}, {pngAt, png.size(), "png"}};
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      Carver::Options o;
      o.end = image.size();
      o.threads = threads;
      std::vector<Hit> hits;
      Carver carver(MemoryReader(image), image.size(), o);
      carver.Run([&](uint64_t, const std::optional<Carved>& hit,
                     uint64_t at) { if (hit) hits.push_back({at, hit->length, hit->ext}); },
                 [] { return false; }, [] {});
      EXPECT_EQ(hits, expected);
      // Past the budget each thread makes at most one more try before it
      // looks again: a window of inflated output, or a bzip2 block.
      const uint64_t bound = ScanWork::kPerByte * image.size() + ScanWork::kAllowance + (threads + 1) * (9u << 20);
      EXPECT_LE(carver.Work(), bound);
      // The walks of the bombs alone, each within its own budget, would
      // have asked for many times that.
      EXPECT_GT(uint64_t(c.count) * std::min<uint64_t>(46000000, 32u << 20), 4 * bound);
    }
  }
}

// A pause holds the reading: once asked, no window is read that was not
// begun before (at most one per searcher that had just looked), and the
// reading stands still until the pause is let go; then the run ends with
// the same files as a run never paused. On one thread and on several.
TEST(ScanWorkBudget, APauseStopsTheReading) {
  Bytes image(1u << 20, 0);
  const Bytes png = MakePng(4, 3000);
  for (uint64_t at = 0; at < (48u << 20); at += 3u << 20) {
    if (image.size() < at) image.resize(at, 0);
    image.insert(image.end(), png.begin(), png.end());
    PadToBlock(image);
  }
  PadToBlock(image, 1u << 20);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<Hit> unpaused;
    {
      Carver::Options o;
      o.end = image.size();
      o.threads = threads;
      o.readBytes = 4u << 20;
      Carver carver(MemoryReader(image), image.size(), o);
      carver.Run([&](uint64_t, const std::optional<Carved>& hit,
                     uint64_t at) { if (hit) unpaused.push_back({at, hit->length, hit->ext}); },
                 [] { return false; }, [] {});
    }
    ASSERT_EQ(unpaused.size(), 16u);

    std::mutex lock;
    std::condition_variable changed;
    bool pause = false;
    int pausedCalls = 0;           // calls of paused() made while the pause held
    std::atomic<int> readsBegun{0}, readsAfterPause{0};
    std::atomic<uint64_t> bytesRead{0};
    const auto reader = MemoryReader(image);
    Carver::Options o;
    o.end = image.size();
    o.threads = threads;
    o.readBytes = 4u << 20;
    std::vector<Hit> hits;
    Carver carver(
        [&](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
          {
            std::lock_guard<std::mutex> g(lock);
            if (pause) ++readsAfterPause;
            // The pause is asked while the scan is a third of the way in.
            if (++readsBegun == 4) pause = true;
          }
          const std::size_t got = reader(off, buf, n);
          bytesRead += got;
          return got;
        },
        image.size(), o);
    auto run = std::async(std::launch::async, [&] {
      carver.Run([&](uint64_t, const std::optional<Carved>& hit,
                     uint64_t at) { if (hit) hits.push_back({at, hit->length, hit->ext}); },
                 [] { return false; },
                 [&] {
                   std::unique_lock<std::mutex> g(lock);
                   if (!pause) return;
                   ++pausedCalls;
                   changed.notify_all();
                   changed.wait(g, [&] { return !pause; });
                 });
    });
    // The pause is taken up: the scan waits in it.
    {
      std::unique_lock<std::mutex> g(lock);
      ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(120), [&] { return pausedCalls > 0; }))
          << "the scan never waited in its pause";
    }
    // The reading comes to a standstill: the byte count stays the same
    // over half a second (capped, so that reading that never stops fails).
    uint64_t seen = bytesRead;
    int still = 0;
    for (int polls = 0; still < 10; ++polls) {
      ASSERT_LT(polls, 2400) << "the reading went on during the pause";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      still = bytesRead == seen ? still + 1 : 0;
      seen = bytesRead;
    }
    EXPECT_LE(readsAfterPause.load(), static_cast<int>(threads == 1 ? 0 : threads));
    EXPECT_LT(bytesRead.load(), image.size());
    EXPECT_NE(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    {
      std::lock_guard<std::mutex> g(lock);
      pause = false;
    }
    changed.notify_all();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the scan did not go on";
    run.get();
    EXPECT_EQ(hits, unpaused);
  }
}

}  // namespace
