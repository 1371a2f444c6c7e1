// The carver on many threads against the same carver on one: the same hits
// (offsets, lengths, extensions, order) and a final position at the end of
// the range, on the fuzz seed images and on a generated image whose files
// straddle every window boundary, start on them, end on them, span whole
// windows and overlap the hits a searcher finds when it starts inside a file.
// The same again with the image searched in place through a real mapping of
// a file, also when the file is cut short under the mapping (its pages then
// fault, and the run goes on by reading).
// Threads run here: the suite also runs under ThreadSanitizer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/diskarbitration/RawDevice.h"
#include "scanservice/DeviceCarving.h"
#include "scanservice/carver/Carver.h"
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
  std::vector<uint64_t> positions;
};

struct Plan {
  unsigned threads = 1;
  std::size_t readBytes = 64 * 1024;
  uint32_t block = 512;
  uint64_t start = 0, resume = 0;
  std::set<std::string> families;
  // A device whose reads come back short: no read goes past a multiple of
  // segment (the next read goes on from there), and none past hole (a read
  // from there on finds nothing). 0: no such limit.
  uint64_t segment = 0, hole = 0;
  // Searched in place: the image in a file behind a device window that
  // starts off the page grid, mapped; with a hole the file is cut there
  // once mapped (the pages past it fault).
  bool inPlace = false;
};

// An image file behind a RawDevice window, mapped for the carver.
class MappedImage {
 public:
  MappedImage(const Bytes& image, uint64_t cut) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/zkcarvemapXXXXXX";
    const int fd = ::mkstemp(name.data());
    EXPECT_GE(fd, 0) << name;
    path_ = name;
    Bytes lead(kLead, 0xEE);
    EXPECT_EQ(::write(fd, lead.data(), lead.size()), ssize_t(lead.size()));
    EXPECT_EQ(::write(fd, image.data(), image.size()), ssize_t(image.size()));
    ::close(fd);
    device_ = "carvemap" + std::to_string(::getpid()) + "_" + std::to_string(++count_);
    zk::RawDevice::Map(device_, zk::RawSource{path_, kLead, image.size(), 0});
    fd_ = zk::RawDevice::Open(device_);
    carving_ = std::make_unique<zk::DeviceCarving>(fd_);
    EXPECT_TRUE(carving_->Mapped());
    if (cut) EXPECT_EQ(::truncate(path_.c_str(), static_cast<off_t>(kLead + cut)), 0);
  }
  ~MappedImage() {
    carving_.reset();
    zk::RawDevice::Close(fd_);
    zk::RawDevice::Unmap(device_);
    ::unlink(path_.c_str());
  }
  void Fill(Carver::Options& o) const { carving_->Fill(o); }
  // Whether a cut at this offset of the image lies on a page of the file:
  // a cut inside a page leaves the rest of that page reading as zeros in
  // place, while reads end at the cut.
  static bool OnAPage(uint64_t at) { return (kLead + at) % static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) == 0; }
  static uint64_t PageAfter(uint64_t at) {
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    return (kLead + at + page - 1) / page * page - kLead;
  }

 private:
  static constexpr uint64_t kLead = 4096 + 1536;
  static inline std::atomic<int> count_{0};
  std::string path_, device_;
  int fd_ = -1;
  std::unique_ptr<zk::DeviceCarving> carving_;
};

Outcome Carve(const Bytes& image, const Plan& s, const std::function<bool(const Outcome&)>& stopWhen = nullptr) {
  Carver::Options o;
  o.start = s.start;
  o.end = image.size();
  o.resume = s.resume;
  o.blockSize = s.block;
  o.readBytes = s.readBytes;
  o.threads = s.threads;
  o.families = s.families;
  std::unique_ptr<MappedImage> mapped;
  if (s.inPlace) {
    mapped = std::make_unique<MappedImage>(image, s.hole);
    mapped->Fill(o);
  }
  Outcome out;
  std::atomic<bool> stopped{false};
  Carver c(
      [&image, &s](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
        uint64_t limit = image.size();
        if (s.segment) limit = std::min<uint64_t>(limit, (off / s.segment + 1) * s.segment);
        if (s.hole) limit = std::min<uint64_t>(limit, s.hole);
        if (off >= limit) return 0;
        const std::size_t k = std::min<std::size_t>(n, limit - off);
        std::memcpy(buf, image.data() + off, k);
        return k;
      },
      image.size(), o);
  c.Run(
      [&](uint64_t position, const std::optional<Carved>& hit, uint64_t at) {
        out.positions.push_back(position);
        if (hit) out.hits.push_back({at, hit->length, hit->ext});
        if (stopWhen && stopWhen(out)) stopped = true;
      },
      [&] { return stopped.load(); }, [] {});
  return out;
}

// The sparse image of a fuzz seed: u32 size in KiB, then chunks of a u32
// sector offset, a u16 length and the bytes.
Bytes SeedImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto le = [&](std::size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | seed[at + i];
    return v;
  };
  if (seed.size() < 4) return {};
  Bytes image(std::min<uint64_t>(le(0, 4), 64 * 1024) * 1024, 0);
  for (std::size_t at = 4; at + 6 <= seed.size();) {
    const uint64_t offset = le(at, 4) * 512;
    const std::size_t length = std::min<std::size_t>(le(at + 4, 2), seed.size() - at - 6);
    at += 6;
    for (std::size_t i = 0; i < length && offset + i < image.size(); ++i) image[offset + i] = seed[at + i];
    at += length;
  }
  return image;
}

void ExpectSameAsOneThread(const Bytes& image, Plan s, const std::string& what) {
  s.threads = 1;
  const Outcome one = Carve(image, s);
  struct Run {
    unsigned threads;
    bool inPlace;
  };
  std::vector<Run> runs = {{2, false}, {3, false}, {8, false}};
  // Reads cut short, or a file cut inside a page, have no counterpart in place.
  if (!s.segment && (!s.hole || MappedImage::OnAPage(s.hole))) runs.insert(runs.end(), {{1, true}, {3, true}, {8, true}});
  for (const Run& run : runs) {
    SCOPED_TRACE(what + (run.inPlace ? ", in place, " : ", ") + std::to_string(run.threads) + " threads, read " +
                 std::to_string(s.readBytes));
    Plan m = s;
    m.threads = run.threads;
    m.inPlace = run.inPlace;
    const Outcome many = Carve(image, m);
    EXPECT_EQ(many.hits, one.hits);
    ASSERT_FALSE(many.positions.empty());
    EXPECT_EQ(many.positions.back(), one.positions.back());
    for (std::size_t i = 1; i < many.positions.size(); ++i) ASSERT_LE(many.positions[i - 1], many.positions[i]);
  }
}

TEST(ParallelCarver, FindsWhatOneThreadFindsOnEveryFuzzSeed) {
  const std::string folder = std::string(ZK_SOURCE_DIR) + "/fuzz/corpus/carver";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const Bytes image = SeedImage(entry.path().string());
    if (image.empty()) continue;
    ++seeds;
    for (std::size_t readBytes : {4096u, 64u * 1024})
      ExpectSameAsOneThread(image, Plan{1, readBytes}, entry.path().filename().string());
  }
  EXPECT_GE(seeds, 9);
}

// A BMP is measured by its header alone, so its pixels may hold anything:
// here the head of a PNG that runs on past the BMP's end. A searcher that
// starts inside the BMP takes the PNG; the true sweep, behind the BMP,
// lands inside that PNG and must test those boundaries itself.
Bytes BmpHeader(uint32_t size) { return MakeBmpHeader(size); }

// A PNG to be placed at `at` whose pixel data holds, at the device offset
// `inner`, a small BMP: the searcher that takes the PNG skips the BMP, the
// true sweep (entering the PNG behind another file) must find it.
Bytes PngHolding(uint64_t at, uint64_t inner, std::size_t idatBytes) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  BE32(ihdr, 64);
  BE32(ihdr, 64);
  Put(ihdr, {8, 2, 0, 0, 0});
  PngChunk(b, "IHDR", ihdr);
  Bytes idat(idatBytes);
  Rng r(static_cast<uint32_t>(at));
  for (auto& x : idat) x = r.Next();
  Bytes small = BmpHeader(1024);
  const std::size_t where = static_cast<std::size_t>(inner - at) - (b.size() + 8);
  std::copy(small.begin(), small.end(), idat.begin() + static_cast<std::ptrdiff_t>(where));
  PngChunk(b, "IDAT", idat);
  PngChunk(b, "IEND", {});
  return b;
}

void Place(Bytes& image, uint64_t at, const Bytes& file) {
  if (image.size() < at + file.size()) image.resize(at + file.size(), 0);
  std::copy(file.begin(), file.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes StraddlingImage(uint64_t window, int windows) {
  Bytes image(window * windows + 65536, 0);
  for (int k = 1; k < windows; ++k) {
    const uint64_t edge = window * k;
    switch (k % 6) {
      case 0:  // across the edge
        Place(image, edge - 512 * (1 + k % 4), MakePng(k, 900 + 37 * k));
        break;
      case 1:  // starting on it
        Place(image, edge, MakePng(k, 300));
        break;
      case 2: {  // ending on it (whole blocks)
        Bytes bmp = BmpHeader(2048);
        bmp.resize(2048, 7);
        Place(image, edge - 2048, bmp);
        break;
      }
      case 3:  // longer than a window: the sweep passes the next edge inside it
        Place(image, edge - 1024, MakeJpeg(k, window + 1000));
        break;
      case 4: {  // a PNG in a BMP's pixels, running past the BMP's end
        Bytes bmp = BmpHeader(4096);
        bmp.resize(4096, 1);
        Place(image, edge + 2048, bmp);
        Place(image, edge + 4096, PngHolding(edge + 4096, edge + 6656, 6000));
        break;
      }
      case 5:  // a stored ZIP across the edge
        Place(image, edge - 1536, MakeZip(k, 2500));
        break;
    }
  }
  return image;
}

TEST(ParallelCarver, FindsWhatOneThreadFindsAcrossEveryWindowEdge) {
  for (const std::size_t window : {4096u, 16384u}) {
    const Bytes image = StraddlingImage(window, 48);
    const Outcome one = Carve(image, Plan{1, window});
    ASSERT_GE(one.hits.size(), 25u);  // the planted files are found at all
    if (window == 16384) {
      // Where the files do not overlap each other: the JPEGs longer than a
      // window, and the BMPs inside the PNGs (the true sweep tests inside a
      // hit that only a searcher took).
      auto count = [&](const std::function<bool(const Hit&)>& is) {
        return std::count_if(one.hits.begin(), one.hits.end(), is);
      };
      EXPECT_EQ(count([&](const Hit& h) { return h.ext == "jpg" && h.length > window; }), 8);
      EXPECT_EQ(count([&](const Hit& h) { return h.offset % window == 6656 && h.length == 1024; }), 8);
    }
    ExpectSameAsOneThread(image, Plan{1, window}, "straddling");
    // From a start and a resume point off the window grid, and with a
    // scan block larger than a sector.
    ExpectSameAsOneThread(image, Plan{1, window, 512, 3 * 512, 5 * window + 1024}, "resumed");
    ExpectSameAsOneThread(image, Plan{1, window, 4096}, "4096 blocks");
    ExpectSameAsOneThread(image, Plan{1, window, 512, 0, 0, {"FILE_TYPE_PNG"}}, "PNG only");
  }
}

// A stored archive whose entries each begin on a sector (as an archiver
// that aligns its members writes them): every entry is a candidate of its
// own, whose search for its end record meets the archive's. nested: the
// data of the middle entry is an archive of its own, itself on a sector.
Bytes SectorZip(uint32_t seed, int entries, bool nested) {
  Rng r(seed);
  Bytes b, cd;
  for (int i = 0; i < entries; ++i) {
    const bool inner = nested && i == entries / 2;
    // Header and name fill a sector before nested data; else the data
    // fills the entry up to the next sector.
    const std::string name = inner ? std::string(512 - 30, 'n') : "e" + std::to_string(i);
    Bytes data = inner ? MakeZip(seed + 1, 1500) : Bytes(512 * (2 + i % 5) - 30 - name.size());
    if (!inner)
      for (auto& x : data) x = r.Next();
    const uint32_t offset = static_cast<uint32_t>(b.size()), crc = Crc32(data.data(), data.size());
    const uint32_t size = static_cast<uint32_t>(data.size());
    Put(b, "PK\x03\x04");
    LE16(b, 20); LE16(b, 0); LE16(b, 0); LE16(b, 0); LE16(b, 0);
    LE32(b, crc); LE32(b, size); LE32(b, size);
    LE16(b, static_cast<uint32_t>(name.size())); LE16(b, 0);
    Put(b, name);
    b.insert(b.end(), data.begin(), data.end());
    Put(cd, "PK\x01\x02");
    LE16(cd, 20); LE16(cd, 20); LE16(cd, 0); LE16(cd, 0); LE16(cd, 0); LE16(cd, 0);
    LE32(cd, crc); LE32(cd, size); LE32(cd, size);
    LE16(cd, static_cast<uint32_t>(name.size())); LE16(cd, 0); LE16(cd, 0); LE16(cd, 0); LE16(cd, 0);
    LE32(cd, 0); LE32(cd, offset);
    Put(cd, name);
  }
  const uint32_t cdStart = static_cast<uint32_t>(b.size());
  b.insert(b.end(), cd.begin(), cd.end());
  Put(b, "PK\x05\x06");
  LE16(b, 0); LE16(b, 0); LE16(b, static_cast<uint32_t>(entries)); LE16(b, static_cast<uint32_t>(entries));
  LE32(b, static_cast<uint32_t>(cd.size())); LE32(b, cdStart);
  LE16(b, 0);
  return b;
}

// Searchers inside an archive leave its entries to the merger once their
// search meets the archive's end record: the hits stay those of one thread,
// where the true sweep takes the archive and where it does not. Here an
// archive whose first header is damaged (so the sweep enters it) is
// followed by a directory whose end record makes an archive of everything
// from its second entry on: one thread finds that archive after passing
// the damaged one's end record, and so must every searcher.
TEST(ParallelCarver, FindsWhatOneThreadFindsAmongArchiveEntriesOnSectors) {
  Bytes image(8192, 0);
  const Bytes whole = SectorZip(1, 40, false);
  Bytes damaged = SectorZip(2, 40, true);
  damaged[5] = 0xFF;  // a version no archiver writes: not taken for an archive
  const uint64_t first = 8192, second = (first + whole.size() + 511) / 512 * 512 + 4096;
  const uint64_t entry = second + 1024;  // the damaged archive's second entry
  Place(image, first, whole);
  Place(image, second, damaged);
  Bytes tail;
  Put(tail, "PK\x01\x02");
  tail.resize(200, 'd');
  const uint64_t directory = second + damaged.size() + 100;
  Put(tail, "PK\x05\x06");
  LE16(tail, 0); LE16(tail, 0); LE16(tail, 1); LE16(tail, 1);
  LE32(tail, 200); LE32(tail, static_cast<uint32_t>(directory - entry));
  LE16(tail, 0);
  Place(image, directory, tail);
  const uint64_t third = (directory + tail.size() + 511) / 512 * 512 + 4096;
  Place(image, third, whole);
  image.resize((third + whole.size()) / 512 * 512 + 65536, 0);
  const Plan zips{1, 16384, 512, 0, 0, {"FILE_TYPE_ZIP"}};
  const Outcome one = Carve(image, zips);
  ASSERT_EQ(one.hits.size(), 3u);
  EXPECT_EQ(one.hits[0], (Hit{first, whole.size(), "zip"}));
  EXPECT_EQ(one.hits[1], (Hit{entry, directory + tail.size() - entry, "zip"}));
  EXPECT_EQ(one.hits[2], (Hit{third, whole.size(), "zip"}));
  for (const std::size_t window : {4096u, 16384u}) {
    ExpectSameAsOneThread(image, Plan{1, window}, "sector entries");
    ExpectSameAsOneThread(image, Plan{1, window, 512, 0, 0, {"FILE_TYPE_ZIP"}}, "sector entries, ZIP only");
  }
}

TEST(ParallelCarver, FindsWhatOneThreadFindsWhenReadsComeBackShort) {
  const uint64_t window = 4096;
  const Bytes image = StraddlingImage(window, 48);
  // Reads cut off inside windows (the windows laid out behind them move):
  // every byte still reads, so one thread finds what whole reads find, and
  // many threads what one finds. A window dropped after a short read on
  // every path would lose the same hits on all of them.
  const Outcome whole = Carve(image, Plan{1, window});
  ASSERT_FALSE(whole.hits.empty());
  for (const uint64_t segment : {uint64_t(3 * window + 1536), uint64_t(window / 2 + 512), uint64_t(7 * window)}) {
    SCOPED_TRACE("segments of " + std::to_string(segment));
    Plan p{1, window};
    p.segment = segment;
    const Outcome cut = Carve(image, p);
    EXPECT_EQ(cut.hits, whole.hits);
    ASSERT_FALSE(cut.positions.empty());
    EXPECT_EQ(cut.positions.back(), whole.positions.back());
    ExpectSameAsOneThread(image, p, "segments of " + std::to_string(segment));
  }
  // A device that stops answering partway finds, with whole reads, what the
  // image cut there finds.
  Plan hole{1, window};
  hole.hole = image.size() / 2 + 1000;
  const Bytes before(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(hole.hole));
  EXPECT_EQ(Carve(image, hole).hits, Carve(before, Plan{1, window}).hits);
  ExpectSameAsOneThread(image, hole, "hole");
  // In place, the pages past a cut fault: the run goes on by reading from
  // the last position it reported and ends where the reads end, with
  // nothing found on the zeros that stand in for the lost pages.
  for (const uint64_t cut : {MappedImage::PageAfter(4096), MappedImage::PageAfter(image.size() / 2)}) {
    Plan cutShort{1, window};
    cutShort.hole = cut;
    ExpectSameAsOneThread(image, cutShort, "cut at " + std::to_string(cut));
  }
}

// Stopped after some hits: what was reported is what one thread reports
// up to there, and nothing comes after the stop.
TEST(ParallelCarver, AStopLeavesAPrefixOfTheHits) {
  const Bytes image = StraddlingImage(4096, 48);
  const Outcome one = Carve(image, Plan{1, 4096});
  const Outcome stopped = Carve(image, Plan{4, 4096}, [](const Outcome& o) { return o.hits.size() >= 10; });
  ASSERT_EQ(stopped.hits.size(), 10u);
  EXPECT_TRUE(std::equal(stopped.hits.begin(), stopped.hits.end(), one.hits.begin()));
  EXPECT_LT(stopped.positions.back(), one.positions.back());
}

}  // namespace

namespace {

// An empty image of four windows, each larger than the lookahead, so only
// the last window's read reaches the end.
Carver::Options PauseOptions(uint64_t size) {
  Carver::Options o;
  o.end = size;
  o.blockSize = 512;
  o.readBytes = 256 * 1024;
  o.threads = 4;
  return o;
}

std::size_t ReadZeros(uint64_t size, uint64_t off, uint8_t* buf, std::size_t n) {
  if (off >= size) return 0;
  const std::size_t k = std::min<std::size_t>(n, size - off);
  std::memset(buf, 0, k);
  return k;
}

// A paused run reads and finds nothing more until it is resumed.
TEST(ParallelCarver, APauseHoldsTheRunWhereItIs) {
  const uint64_t size = 4 * 256 * 1024;
  std::mutex m;
  std::condition_variable changed;
  bool resumed = false;
  std::atomic<uint64_t> reads{0};
  Carver c([&](uint64_t off, uint8_t* buf, std::size_t n) { ++reads; return ReadZeros(size, off, buf, n); }, size,
           PauseOptions(size));
  uint64_t last = 0;
  std::thread resume([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(reads.load(), 0u);  // paused from the start: nothing read yet
    resumed = true;
    changed.notify_all();
  });
  c.Run([&](uint64_t position, const std::optional<Carved>&, uint64_t) { last = position; }, [] { return false; },
        [&] {
          std::unique_lock<std::mutex> lock(m);
          changed.wait_for(lock, std::chrono::seconds(300), [&] { return resumed; });
        });
  resume.join();
  EXPECT_EQ(last, size);
}

// A pause pressed while the last window is being read does not hold the
// run at its end: with nothing left to read it ends, paused or not.
TEST(ParallelCarver, APauseAfterTheLastWindowLetsTheRunEnd) {
  const uint64_t size = 4 * 256 * 1024;
  std::mutex m;
  std::condition_variable released;
  bool pauseOn = false;
  int held = 0;
  Carver c(
      [&](uint64_t off, uint8_t* buf, std::size_t n) {
        const std::size_t k = ReadZeros(size, off, buf, n);
        if (off + k >= size) {
          std::lock_guard<std::mutex> g(m);
          pauseOn = true;
        }
        return k;
      },
      size, PauseOptions(size));
  uint64_t last = 0;
  c.Run([&](uint64_t position, const std::optional<Carved>&, uint64_t) { last = position; }, [] { return false; },
        [&] {
          std::unique_lock<std::mutex> lock(m);
          if (!pauseOn) return;
          ++held;
          // A generous cap only keeps a held run from hanging the suite.
          released.wait_for(lock, std::chrono::seconds(60), [] { return false; });
        });
  EXPECT_EQ(held, 0);
  EXPECT_EQ(last, size);
}

}  // namespace
