// The carver against a device that fails or shrinks and against hostile
// bytes: unreadable stretches are stepped over and reported, a stop ends a
// walk inside one long decompression, a directory chain that loops is walked
// once, and candidates that overlap a stretch of the device read it a bounded
// number of times (the same hits on one thread and on many).
// Threads run here: the suite also runs under ThreadSanitizer.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "scanservice/DeviceCarving.h"
#include "scanservice/carver/Carver.h"
#include "tests/scanservice/carver/DeflateBombs.h"
#include "tests/scanservice/helpers/Bzip2Bomb.h"
#include "tests/scanservice/helpers/PlantedFiles.h"

namespace {

using namespace zk::test;
using zk::carve::Carved;
using zk::carve::Carver;

struct Hit {
  uint64_t offset, length;
  std::string ext;
  bool operator==(const Hit& o) const { return offset == o.offset && length == o.length && ext == o.ext; }
};
std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << h.offset << "+" << h.length << "." << h.ext; }

struct Outcome {
  std::vector<Hit> hits;
  std::vector<Carver::Stretch> unreadable;
  uint64_t last = 0;        // the last position reported
  uint64_t bytesRead = 0;   // through the read function
};

// Reads of image; bad(off, n) tells whether a read of [off, off + n) fails.
// shortReads: a read that meets a bad byte gives the bytes before it (else
// it fails as a whole, as a block device may for one bad sector).
Outcome CarveDevice(const Bytes& image, unsigned threads, std::size_t readBytes,
                const std::function<bool(uint64_t)>& bad, bool shortReads) {
  Carver::Options o;
  o.end = image.size();
  o.blockSize = 512;
  o.readBytes = readBytes;
  o.threads = threads;
  Outcome out;
  std::atomic<uint64_t> read{0};
  Carver c(
      [&](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
        if (off >= image.size()) return 0;
        n = std::min<std::size_t>(n, image.size() - off);
        std::size_t good = 0;
        while (good < n && !bad(off + good)) good += 512;
        good = std::min(good, n);
        if (good < n && !shortReads) good = 0;
        std::memcpy(buf, image.data() + off, good);
        read += good;
        return good;
      },
      image.size(), o);
  c.Run(
      [&](uint64_t position, const std::optional<Carved>& hit, uint64_t at) {
        out.last = position;
        if (hit) out.hits.push_back({at, hit->length, hit->ext});
      },
      [] { return false; }, [] {});
  out.unreadable = c.Unreadable();
  out.bytesRead = read;
  return out;
}

// A device with a bad stretch in the middle that then shrinks: the files
// whose bytes all read are found, on one thread and on several, whether the
// device answers a read that meets a bad sector short or not at all; the
// stretches that did not read are reported exactly, and the run still comes
// to the end of its range.
TEST(HostileCarver, UnreadableStretchesAreSteppedOverAndReported) {
  const uint64_t kBadFrom = 96 * 1024, kBadTo = 160 * 1024 + 512, kShrunk = 400 * 1024, kSize = 512 * 1024;
  Bytes image(kSize, 0);
  const std::vector<uint64_t> at = {8192, kBadFrom - 4096, kBadFrom + 8192, kBadTo, 300 * 1024, kShrunk + 4096};
  std::vector<Hit> expected;
  for (std::size_t i = 0; i < at.size(); ++i) {
    const Bytes png = MakePng(static_cast<uint32_t>(40 + i), 1500);
    std::copy(png.begin(), png.end(), image.begin() + at[i]);
    const bool readable = at[i] + png.size() <= kBadFrom || (at[i] >= kBadTo && at[i] + png.size() <= kShrunk);
    if (readable) expected.push_back({at[i], png.size(), "png"});
  }
  auto bad = [&](uint64_t off) { return (off >= kBadFrom && off < kBadTo) || off >= kShrunk; };
  for (const unsigned threads : {1u, 4u}) {
    for (const bool shortReads : {true, false}) {
      for (const std::size_t readBytes : {std::size_t(16384), std::size_t(64 * 1024)}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, reads " + (shortReads ? "short" : "whole") + " of " +
                     std::to_string(readBytes));
        const Outcome r = CarveDevice(image, threads, readBytes, bad, shortReads);
        EXPECT_EQ(r.hits, expected);
        ASSERT_EQ(r.unreadable.size(), 2u);
        EXPECT_EQ(r.unreadable[0].from, kBadFrom);
        EXPECT_EQ(r.unreadable[0].to, kBadTo);
        EXPECT_EQ(r.unreadable[1].from, kShrunk);
        EXPECT_EQ(r.unreadable[1].to, kSize);
        EXPECT_EQ(r.last, kSize);
      }
    }
  }
  // A healthy device reports nothing unreadable.
  const Outcome healthy = CarveDevice(image, 4, 65536, [](uint64_t) { return false; }, true);
  EXPECT_TRUE(healthy.unreadable.empty());
  EXPECT_EQ(healthy.hits.size(), at.size());
}

// A window whose read fails as a whole while the reader is laying out a
// window past the stretch: what the reader lays out then is void, the run
// goes on from the stretch's start, reports it and finds the file right
// behind it. The reader asks stop() in its rate limit's wait, between taking
// a buffer and laying its window out: it is held there until the failed read
// has come back.
TEST(HostileCarver, AWindowLaidOutWhileAReadFailsIsVoid) {
  constexpr uint64_t kBadFrom = 96 * 1024, kBadTo = 112 * 1024, kLater = 144 * 1024, kSize = 512 * 1024;
  Bytes image(kSize, 0);
  const Bytes png = MakePng(77, 1500);
  std::copy(png.begin(), png.end(), image.begin() + kBadTo);

  // Which thread asks: the caller's (the merger), a searcher (it reads), or
  // the reader (it asks stop() and never reads).
  enum Role { kReader, kSearcher, kCaller };
  static thread_local Role role = kReader;
  static thread_local int asked = 0;  // the reader's stop() calls since its pause check
  static thread_local bool armed = false;
  std::mutex lock;
  std::condition_variable changed;
  bool held = false, laterRead = false, released = false, failedBack = false;
  constexpr auto kHung = std::chrono::seconds(300);  // only a hung run waits this long

  Carver::Options o;
  o.end = kSize;
  o.readBytes = 16384;
  o.threads = 4;
  o.maxBytesPerSecond = 1u << 20;  // the reader waits, asking stop(), about 47 ms before each window
  Outcome out;
  Carver c(
      [&](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
        role = kSearcher;
        const bool window = n == o.readBytes + zk::carve::kLookaheadBytes;  // a searcher's window
        std::unique_lock<std::mutex> g(lock);
        if (window && off >= kLater) {
          laterRead = true;
          changed.notify_all();
        }
        if (window && off == kBadFrom && !held) {
          // The first window of the stretch: fails once the reader is past it.
          held = true;
          changed.wait_for(g, kHung, [&] { return released; });
          failedBack = true;
          changed.notify_all();
          return 0;
        }
        g.unlock();
        if (off >= kSize) return 0;
        n = std::min<std::size_t>(n, kSize - off);
        std::size_t good = 0;
        while (good < n && !(off + good >= kBadFrom && off + good < kBadTo)) good += 512;
        good = std::min(good, n);
        std::memcpy(buf, image.data() + off, good);
        return good;
      },
      kSize, o);
  const Role before = role;
  role = kCaller;
  c.Run(
      [&](uint64_t position, const std::optional<Carved>& hit, uint64_t at) {
        out.last = position;
        if (hit) out.hits.push_back({at, hit->length, hit->ext});
      },
      [&] {
        // The reader asks once before its pause check and once after it,
        // then every 20 ms of its rate limit's wait, with a buffer taken:
        // held at the first of those in a round that began once the reader
        // was past the stretch.
        if (role != kReader || ++asked < 2) return false;
        std::unique_lock<std::mutex> g(lock);
        if (armed && !released) {
          released = true;
          changed.notify_all();
          changed.wait_for(g, kHung, [&] { return failedBack; });
        }
        return false;
      },
      [&] {
        if (role != kReader) return;
        asked = 0;
        std::lock_guard<std::mutex> g(lock);
        armed = held && laterRead;
      });
  role = before;
  EXPECT_TRUE(released);
  EXPECT_EQ(out.hits, (std::vector<Hit>{{kBadTo, png.size(), "png"}}));
  ASSERT_EQ(c.Unreadable().size(), 1u);
  EXPECT_EQ(c.Unreadable()[0].from, kBadFrom);
  EXPECT_EQ(c.Unreadable()[0].to, kBadTo);
  EXPECT_EQ(out.last, kSize);
}

// The end state names how much could not be read and where, as a key of the
// string tables followed by its values.
TEST(HostileCarver, TheEndStateTellsHowMuchAndWhere) {
  const std::string text = zk::UnreadableEndText({{1000000, 3000000}, {5000000000, 7000000000}});
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t sep; (sep = text.find(zk::kServiceTextSeparator, from)) != std::string::npos; from = sep + 1)
    parts.push_back(text.substr(from, sep - from));
  parts.push_back(text.substr(from));
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], zk::kUnreadableKey);
  EXPECT_EQ(parts[1], "2.00 GB");
  EXPECT_EQ(parts[2], "2");
  EXPECT_EQ(parts[3], "1.00 MB – 3.00 MB, 5.00 GB – 7.00 GB");
}

// Options over the whole image, read or searched in place.
Carver::Options OptionsOver(const Bytes& image, unsigned threads, bool inPlace) {
  Carver::Options o;
  o.end = image.size();
  o.threads = threads;
  if (inPlace) {
    o.mapped.data = image.data();
    o.mapped.faults = [] { return uint64_t(0); };
  }
  return o;
}

// A stop given while a walk is deep inside a decompression ends the run
// there, on one thread and on several, read or searched in place. The wait
// is capped only so that a walk that ignores the stop fails the test instead
// of holding it for minutes.
TEST(HostileCarver, AStopEndsAWalkInsideOneDecompression) {
  const Bytes image = LongGzip(1024);
  for (const unsigned threads : {1u, 4u}) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" + (inPlace ? ", in place" : ""));
      Carver::Options o = OptionsOver(image, threads, inPlace);
      std::atomic<bool> stop{false};
      std::vector<Hit> hits;
      Carver c(MemoryReader(image), image.size(), o);
      auto run = std::async(std::launch::async, [&] {
        c.Run([&](uint64_t, const std::optional<Carved>& hit, uint64_t at) {
          if (hit) hits.push_back({at, hit->length, hit->ext});
        }, [&] { return stop.load(); }, [] {});
      });
      // Well into the first walk.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop = true;
      EXPECT_EQ(run.wait_for(std::chrono::seconds(300)), std::future_status::ready) << "the stopped run never ended";
      run.wait();
      EXPECT_TRUE(hits.empty());
    }
  }
}

// One walk that runs on (a long gzip member after a stretch of zeros)
// shows how far it has read while the position stays where it began, and a
// stop given once it has shown that much ends the run with nothing found:
// on one thread and on several, read or searched in place. The stretch
// before it is long enough (256 MiB, zero pages that cost no memory) that
// the scan's work budget lets the walk run for seconds.
TEST(HostileCarver, ALongWalkShowsItsProgressAndStops) {
  constexpr uint64_t kAt = 256 << 20;
  const Bytes member = LongGzip(1024);
  const uint64_t size = kAt + member.size();
  void* const zeros = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  struct Unmap {
    void* at;
    uint64_t size;
    ~Unmap() { ::munmap(at, size); }
  } unmap{zeros, size};
  uint8_t* const image = static_cast<uint8_t*>(zeros);
  std::memcpy(image + kAt, member.data(), member.size());
  for (const unsigned threads : {1u, 4u}) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" + (inPlace ? ", in place" : ""));
      Carver::Options o;
      o.end = size;
      o.threads = threads;
      if (inPlace) {
        o.mapped.data = image;
        o.mapped.faults = [] { return uint64_t(0); };
      }
      std::atomic<bool> stop{false};
      std::vector<uint64_t> walked;
      uint64_t position = 0;
      std::vector<Hit> hits;
      o.walking = [&](uint64_t at) {
        walked.push_back(at);
        stop = true;
      };
      Carver c(
          [&](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
            if (off >= size) return 0;
            n = static_cast<std::size_t>(std::min<uint64_t>(n, size - off));
            std::memcpy(buf, image + off, n);
            return n;
          },
          size, o);
      auto run = std::async(std::launch::async, [&] {
        c.Run([&](uint64_t at, const std::optional<Carved>& hit, uint64_t offset) {
          position = at;
          if (hit) hits.push_back({offset, hit->length, hit->ext});
        }, [&] { return stop.load(); }, [] {});
      });
      // Capped only so that a walk that shows nothing, or ignores the stop,
      // fails the test instead of holding it for minutes.
      ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready);
      run.get();
      ASSERT_FALSE(walked.empty());
      EXPECT_GT(walked.front(), kAt);
      EXPECT_LE(walked.back(), size);
      EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
      EXPECT_LE(position, kAt);
      EXPECT_TRUE(hits.empty());
    }
  }
}

// Bombs: files whose streams inflate to gigabytes from a few megabytes (or
// never end). A walk may produce only so much for each byte it covers, and
// one over that budget ends as a walk whose end cannot be found: no hit,
// and the scan goes on to the files around it. The work is counted by the
// stop checks, which every decoder makes between pieces of at most 256 KiB
// of output: 4096 of them are a gigabyte of work for the whole image, where
// each bomb alone is two or more (a run past that is stopped, so a walk
// without a bound fails the test at once instead of holding it). Streams
// that inflate a lot, but not without bound, are still measured to their
// end. Many threads find what one finds.
TEST(HostileCarver, EveryWalkIsBoundedInWorkByTheBytesItCovers) {
  constexpr uint64_t kAt = 4096;
  constexpr int kMostChecks = 4096;
  auto deflated = [](uint64_t mib, bool end) {
    DeflateBuilder b;
    b.Zeros(mib);
    if (end) b.End();
    return b;
  };
  Bytes psb;
  Put(psb, std::string("8BPS\0\x02\0\0\0\0\0\0\0\x01", 14));
  BE32(psb, 65536);  // height
  BE32(psb, 65536);  // width: 4 GiB of 8-bit rows
  Put(psb, {0, 8, 0, 1});
  BE32(psb, 0);
  BE32(psb, 0);
  BE32(psb, 0);
  BE32(psb, 0);
  Put(psb, {0, 2});  // zip compression
  const Bytes psbData = deflated(2048, true).Zlib();
  psb.insert(psb.end(), psbData.begin(), psbData.end());
  Bytes swf;
  Put(swf, "CWS");
  Put(swf, {10});
  LE32(swf, (2048u << 20) + 8);  // the length the body inflates to, and so it does
  const Bytes swfBody = deflated(2048, true).Zlib();
  swf.insert(swf.end(), swfBody.begin(), swfBody.end());
  Bytes endless = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  DeflateBuilder endlessStream = deflated(2048, false);
  // It runs on to the image's end, which lies on a block boundary.
  endlessStream.Stored(static_cast<uint32_t>(1024 - (endless.size() + endlessStream.Stream().size() + 5) % 512), 1);
  endless.insert(endless.end(), endlessStream.Stream().begin(), endlessStream.Stream().end());
  // Two gzip members, one right behind the other: the first within a walk's
  // budget, the second not. The file ends with the last member that ended,
  // as where the next one does not end.
  const Bytes firstMember = deflated(24, true).Gzip();
  Bytes members = firstMember;
  const Bytes second = deflated(2048, true).Gzip();
  members.insert(members.end(), second.begin(), second.end());
  DeflateBuilder rich;  // about a hundred to one, 160 MiB
  for (int i = 0; i < 160; ++i) rich.Zeros(1).Stored(10000, 1);

  struct Case {
    const char* name;
    Bytes file;
    const char* ext;  // the file's hit, nullptr: none
    bool last = false;  // runs to the device's end: nothing may follow it
    std::vector<Hit> hits = {};  // the hits inside it instead
    // Zeros before it: a scan may inflate a few bytes for each byte of the
    // device it has come to, so a file that inflates to far more than the
    // scan's own allowance is found where the device has bytes enough.
    uint64_t lead = 0;
  };
  const std::vector<Case> cases = {
      {"bzip2 chain of 46 MB streams", Bzip2Bomb(), nullptr},
      {"gzip of 2 GiB of zeros", deflated(2048, true).Gzip(), nullptr},
      {"gzip whose stream never ends", endless, nullptr, true},
      {"PSB of zlib image data", psb, nullptr},
      {"SWF with a zlib body", swf, nullptr},
      {"gzip of 24 MiB of zeros", deflated(24, true).Gzip(), "gz"},
      {"gzip of 160 MiB at a hundred to one", rich.End().Gzip(), "gz", false, {}, uint64_t(64) << 20},
      {"gzip members of 24 MiB and of 2 GiB of zeros", members, nullptr, false, {{kAt, firstMember.size(), "gz"}}},
  };
  const Bytes png = MakePng(5, 3000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image(kAt + c.lead, 0);
    std::copy(png.begin(), png.end(), image.begin());
    image.insert(image.end(), c.file.begin(), c.file.end());
    uint64_t after = 0;
    if (!c.last) {
      image.resize((image.size() + 511) / 512 * 512 + 1024, 0);
      after = image.size();
      image.insert(image.end(), png.begin(), png.end());
      image.resize((image.size() + 511) / 512 * 512 + 4096, 0);
    }
    ASSERT_EQ(image.size() % 512, 0u);
    std::vector<Hit> expected = {{0, png.size(), "png"}};
    if (c.ext) expected.push_back({kAt + c.lead, c.file.size(), c.ext});
    expected.insert(expected.end(), c.hits.begin(), c.hits.end());
    if (after) expected.push_back({after, png.size(), "png"});
    std::vector<Hit> oneThread;
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      Carver::Options o = OptionsOver(image, threads, false);
      std::atomic<int> checks{0};
      std::vector<Hit> hits;
      uint64_t last = 0;
      Carver carver(MemoryReader(image), image.size(), o);
      carver.Run([&](uint64_t position, const std::optional<Carved>& hit, uint64_t at) {
        last = position;
        if (hit) hits.push_back({at, hit->length, hit->ext});
      }, [&] { return threads == 1 && ++checks > kMostChecks; }, [] {});
      if (threads == 1) {
        EXPECT_LE(checks.load(), kMostChecks);
        EXPECT_EQ(hits, expected);
        EXPECT_EQ(last, image.size());
        oneThread = hits;
      } else {
        EXPECT_EQ(hits, oneThread);
      }
    }
  }
}

// A TIFF whose directory chain points back at itself and whose sub-directory
// points at the first one, each listing a million strip offsets: measured
// once through, to the furthest byte its directories reach.
TEST(HostileCarver, ADirectoryChainThatLoopsIsWalkedOnce) {
  Bytes tiff;
  Put(tiff, std::string("II*\0", 4));
  LE32(tiff, 8);
  auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    LE16(tiff, tag);
    LE16(tiff, type);
    LE32(tiff, count);
    LE32(tiff, value);
  };
  const uint32_t kStrips = 1u << 20, kOffsets = 64;
  LE16(tiff, 4);
  entry(273, 4, kStrips, kOffsets);  // strip offsets: a million LONGs
  entry(279, 4, 1, 16);
  entry(330, 4, 1, 8);               // a sub-directory: the directory itself
  entry(256, 3, 1, 1);
  LE32(tiff, 8);                     // the next directory: itself again
  tiff.resize(kOffsets, 0);
  for (uint32_t i = 0; i < kStrips; ++i) LE32(tiff, 100);
  tiff.resize(tiff.size() + 4096, 0);
  Bytes image(4096, 0);
  image.insert(image.end(), tiff.begin(), tiff.end());
  const Outcome r = CarveDevice(image, 1, 1 << 20, [](uint64_t) { return false; }, true);
  ASSERT_FALSE(r.hits.empty());
  EXPECT_EQ(r.hits[0], (Hit{4096, kOffsets + 4ull * kStrips, "tif"}));
}

// Every sector holds a gzip header and a stored deflate block that runs on
// into the next sector, so one deflate stream goes from every sector to the
// image's end and never ends. Small windows let the searchers' walks run far
// past their own windows, where they wait for the true sweep to come near:
// the run must still come to the end of the image, finding what one thread
// finds. The wait is capped only so that a run that stands still fails the
// test (after a stop) instead of holding it for good.
Bytes GzipChainSpray(std::size_t bytes) {
  Bytes sector = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  sector.push_back(0);  // a stored block, not the last: LEN 507, NLEN
  LE16(sector, 507);
  LE16(sector, 507 ^ 0xFFFF);
  sector.resize(512, 0);
  Bytes image;
  while (image.size() < bytes) image.insert(image.end(), sector.begin(), sector.end());
  return image;
}

TEST(HostileCarver, AGzipChainSprayNeverHoldsTheRunUp) {
  const Bytes image = GzipChainSpray(3u << 20);
  std::vector<Hit> oneThread;
  for (const unsigned threads : {1u, 4u, 8u}) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" + (inPlace ? ", in place" : ""));
      Carver::Options o = OptionsOver(image, threads, inPlace);
      o.readBytes = 64 * 1024;
      std::atomic<bool> stop{false};
      std::vector<Hit> hits;
      uint64_t last = 0;
      Carver c(MemoryReader(image), image.size(), o);
      auto run = std::async(std::launch::async, [&] {
        c.Run([&](uint64_t position, const std::optional<Carved>& hit, uint64_t at) {
          last = position;
          if (hit) hits.push_back({at, hit->length, hit->ext});
        }, [&] { return stop.load(); }, [] {});
      });
      const bool ended = run.wait_for(std::chrono::minutes(5)) == std::future_status::ready;
      stop = true;
      run.get();
      ASSERT_TRUE(ended) << "stood still at " << last;
      EXPECT_EQ(last, image.size());
      if (threads == 1 && !inPlace) oneThread = hits;
      EXPECT_EQ(hits, oneThread);
    }
  }
}

// Every sector starts a file that never ends (a PDF without %%EOF, an XZ
// stream without a footer): one thread reads the device a bounded number of
// times however many candidates overlap, and many threads find the same as
// one.
TEST(HostileCarver, OverlappingCandidatesReadTheDeviceABoundedNumberOfTimes) {
  struct Spray {
    const char* name;
    Bytes sector;
  };
  Bytes xz = {0xFD, '7', 'z', 'X', 'Z', 0, 0, 1};
  LE32(xz, Crc32(xz.data() + 6, 2));
  const std::vector<Spray> sprays = {{"pdf", [] { Bytes b; Put(b, "%PDF-1.4\n% never ends\n"); return b; }()},
                                     {"xz", xz}};
  for (const Spray& spray : sprays) {
    SCOPED_TRACE(spray.name);
    Bytes image(4u << 20, 1);
    for (std::size_t at = 0; at < image.size(); at += 512) std::copy(spray.sector.begin(), spray.sector.end(), image.begin() + at);
    const Outcome one = CarveDevice(image, 1, 64 * 1024, [](uint64_t) { return false; }, true);
    EXPECT_LT(one.bytesRead, 4 * image.size());
    const Outcome many = CarveDevice(image, 4, 64 * 1024, [](uint64_t) { return false; }, true);
    EXPECT_EQ(many.hits, one.hits);
    EXPECT_EQ(many.last, image.size());
  }
}

}  // namespace
