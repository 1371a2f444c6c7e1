// The carver on in-memory images: each format's exact length, the traps it
// must step over, block alignment, positions counted from the start, stop.
#include <gtest/gtest.h>

#include <cstring>

#include "scanservice/carver/CarveSource.h"
#include "scanservice/carver/Carver.h"
#include "tests/scanservice/helpers/PlantedFiles.h"

namespace {

using namespace zk::test;
using zk::carve::Carved;
using zk::carve::Carver;

Bytes Gif() {
  Bytes b;
  Put(b, "GIF89a");
  LE16(b, 4);
  LE16(b, 4);
  Put(b, {0x80, 0, 0});  // global colour table of 2 entries
  Put(b, {0, 0, 0, 255, 255, 255});
  Put(b, {0x21, 0xF9, 4, 0, 0, 0, 0, 0});      // graphic control extension
  Put(b, {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0});   // image descriptor
  Put(b, {2, 3, 0x3B, 0x3B, 0x3B, 0});         // LZW data holding trailer bytes
  Put(b, {0x3B});
  return b;
}

Bytes Bmp() {
  const uint32_t pixels = 4 * 4 * 3;
  Bytes b = MakeBmpHeader(54 + pixels);
  for (uint32_t i = 0; i < pixels; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

// Little-endian TIFF: IFD0 with one strip placed after a sub-IFD's strip.
Bytes Tiff() {
  Bytes b;
  Put(b, std::string("II*\0", 4));
  LE32(b, 8);
  auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    LE16(b, tag);
    LE16(b, type);
    LE32(b, count);
    LE32(b, value);
  };
  LE16(b, 4);
  entry(256, 3, 1, 8);
  entry(273, 4, 1, 200);   // strip offset
  entry(279, 4, 1, 100);   // strip byte count -> 300
  entry(330, 4, 1, 100);   // sub-IFD at 100
  LE32(b, 0);
  b.resize(100, 0);
  LE16(b, 2);
  entry(273, 4, 1, 300);
  entry(279, 4, 1, 64);    // -> 364, the furthest byte
  LE32(b, 0);
  b.resize(364, 0x55);
  return b;
}

Bytes Wav() {
  Bytes b;
  Put(b, "RIFF");
  LE32(b, 4 + 24 + 8 + 1000);
  Put(b, "WAVEfmt ");
  LE32(b, 16);
  LE16(b, 1); LE16(b, 1); LE32(b, 8000); LE32(b, 8000); LE16(b, 1); LE16(b, 8);
  Put(b, "data");
  LE32(b, 1000);
  b.resize(b.size() + 1000, 0x80);
  return b;
}

Bytes Mp4(const char* brand) {
  Bytes b;
  BE32(b, 20);
  Put(b, "ftyp");
  Put(b, brand);
  BE32(b, 0);
  Put(b, "isom");
  BE32(b, 16);
  Put(b, "moov");
  BE32(b, 8);
  Put(b, "mvhd");
  BE32(b, 1);  // large size
  Put(b, "mdat");
  BE32(b, 0);
  BE32(b, 16 + 5000);
  b.resize(b.size() + 5000, 0x11);
  return b;
}

Bytes Mp3() {
  Bytes b;
  Put(b, "ID3");
  Put(b, {3, 0, 0, 0, 0, 0, 20});
  b.resize(b.size() + 20, 0);
  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes a frame.
  for (int f = 0; f < 5; ++f) {
    Put(b, {0xFF, 0xFB, 0x90, 0x00});
    b.resize(b.size() + 413, static_cast<uint8_t>(f));
  }
  Put(b, "TAG");
  b.resize(b.size() + 125, ' ');
  return b;
}

Bytes Sqlite() {
  Bytes b;
  Put(b, std::string("SQLite format 3\0", 16));
  BE16(b, 1024);
  b.resize(24, 1);
  BE32(b, 7);  // change counter
  BE32(b, 3);  // pages
  b.resize(92, 0);
  BE32(b, 7);  // valid-for
  b.resize(3 * 1024, 0x22);
  return b;
}

Bytes SevenZip() {
  Bytes b;
  Put(b, std::string("7z\xBC\xAF\x27\x1C\0\x04", 8));
  LE32(b, 0);
  Put(b, {0, 0, 0, 0, 0, 0, 0, 0});
  b.resize(12);
  Put(b, {100, 0, 0, 0, 0, 0, 0, 0});  // next header offset
  Put(b, {30, 0, 0, 0, 0, 0, 0, 0});   // next header size
  LE32(b, 0);
  b.resize(32 + 100 + 30, 0x33);
  return b;
}

Bytes Ogg() {
  Bytes b;
  for (int page = 0; page < 3; ++page) {
    Put(b, "OggS");
    Put(b, {0, page == 0 ? 2 : page == 2 ? 4 : 0});
    b.resize(b.size() + 20, 0);
    Put(b, {2, 255, 10});
    b.resize(b.size() + 265, static_cast<uint8_t>(page));
  }
  return b;
}

struct Found {
  uint64_t offset;
  Carved carved;
};

std::vector<Found> Carve(const Bytes& image, uint32_t block, uint64_t start = 0, uint64_t resume = 0,
                         std::vector<uint64_t>* positions = nullptr, int stopAfter = -1) {
  Carver::Options o;
  o.start = start;
  o.end = image.size();
  o.resume = resume;
  o.blockSize = block;
  o.readBytes = 64 * 1024;  // small blocks, so files straddle them
  std::vector<Found> out;
  int advances = 0;
  Carver c(MemoryReader(image), image.size(), o);
  c.Run(
      [&](uint64_t position, const std::optional<Carved>& hit, uint64_t at) {
        ++advances;
        if (positions) positions->push_back(position);
        if (hit) out.push_back({at, *hit});
      },
      [&] { return stopAfter >= 0 && advances >= stopAfter; }, [] {});
  return out;
}

TEST(Carver, EveryFormatIsFoundWithItsExactLength) {
  const std::vector<Planted> files = {
      {"jpg", 512, MakeJpeg(7, 70000)}, {"png", 0, MakePng(8, 9000)},   {"gif", 0, Gif()},
      {"bmp", 0, Bmp()},                {"tif", 0, Tiff()},             {"pdf", 0, MakePdf(9)},
      {"zip", 0, MakeZip(10, 3000)},    {"wav", 0, Wav()},              {"mp4", 0, Mp4("isom")},
      {"mov", 0, Mp4("qt  ")},          {"mp3", 0, Mp3()},              {"sqlite", 0, Sqlite()},
      {"7z", 0, SevenZip()},            {"ogg", 0, Ogg()},
  };
  Bytes image(4096, 0);
  std::vector<Planted> placed;
  for (const auto& f : files) {
    image.resize((image.size() + 4095) / 4096 * 4096 + 4096, 0);
    placed.push_back({f.ext, image.size(), f.data});
    image.insert(image.end(), f.data.begin(), f.data.end());
  }
  image.resize(image.size() + 8192, 0);
  const auto found = Carve(image, 512);
  ASSERT_EQ(found.size(), placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    SCOPED_TRACE(placed[i].ext);
    EXPECT_EQ(found[i].offset, placed[i].offset);
    EXPECT_EQ(found[i].carved.length, placed[i].data.size());
    EXPECT_EQ(found[i].carved.ext, placed[i].ext);
  }
}

TEST(Carver, TruncatedFilesAreRefused) {
  Bytes jpeg = MakeJpeg(11, 5000);
  jpeg.resize(jpeg.size() - 2);  // no end marker
  Bytes png = MakePng(12, 2000);
  png.resize(png.size() - 12);  // no IEND
  Bytes image(4096, 0);
  image.insert(image.end(), jpeg.begin(), jpeg.end());
  image.resize(16384, 0);
  image.insert(image.end(), png.begin(), png.end());
  image.resize(32768, 0);
  EXPECT_TRUE(Carve(image, 512).empty());
}

TEST(Carver, HitsLieOnScanBlockBoundariesAndPositionsCountFromTheStart) {
  const Bytes png = MakePng(13, 1000);
  Bytes image(64 * 1024, 0);
  std::copy(png.begin(), png.end(), image.begin() + 512);        // a 512 boundary only
  std::copy(png.begin(), png.end(), image.begin() + 3 * 4096);   // a 4096 boundary
  std::copy(png.begin(), png.end(), image.begin() + 9 * 4096 + 7);  // no boundary
  auto found = Carve(image, 4096);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].offset, 3u * 4096);
  found = Carve(image, 512);
  ASSERT_EQ(found.size(), 2u);

  // From start 8192: the file at 12288 is found, positions count from 8192,
  // the last one is the end of the range.
  std::vector<uint64_t> positions;
  found = Carve(image, 512, 8192, 0, &positions);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].offset, 3u * 4096);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front(), 3u * 4096 - 8192 + (png.size() + 511) / 512 * 512);
  EXPECT_EQ(positions.back(), image.size() - 8192);
  // Resuming past the file finds nothing before the resume point.
  EXPECT_TRUE(Carve(image, 512, 8192, 8192).empty());
}

TEST(Carver, AStopEndsTheRun) {
  Bytes image(1 << 20, 0);
  const Bytes png = MakePng(14, 100);
  std::copy(png.begin(), png.end(), image.begin() + 900 * 1024);
  std::vector<uint64_t> positions;
  EXPECT_TRUE(Carve(image, 512, 0, 0, &positions, 2).empty());
  EXPECT_EQ(positions.size(), 2u);
}

TEST(Carver, FamiliesEnableFormats) {
  EXPECT_EQ(zk::carve::FamiliesOf("FILE_TYPE_JPG,FILE_TYPE_OFFICE,,FILE_TYPE_PNG"),
            (std::set<std::string>{"FILE_TYPE_JPG", "FILE_TYPE_OFFICE", "FILE_TYPE_ZIP", "FILE_TYPE_PNG"}));
  EXPECT_TRUE(zk::carve::FamiliesOf("").empty());
}

// A pattern search through the source finds the first place a pattern
// starts, also where it straddles the edge of the source's own window (read
// or in place) or of the lent bytes, and never one that runs past the limit.
TEST(CarveSource, FindsAPatternAcrossEveryWindowEdge) {
  const std::string pattern("PK\x05\x06", 4);
  for (const std::size_t window : {std::size_t(5), std::size_t(16), std::size_t(4096)}) {
    for (std::size_t at = 20; at < 52; ++at) {
      Bytes device(64, 'P');  // a prefix of the pattern everywhere
      device[at - 3] = 'K';
      std::memcpy(device.data() + at, pattern.data(), pattern.size());
      auto read = [&device](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
        const std::size_t k = off < device.size() ? std::min<std::size_t>(n, device.size() - off) : 0;
        std::memcpy(buf, device.data() + off, k);
        return k;
      };
      for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE("window " + std::to_string(window) + ", at " + std::to_string(at) + ", way " + std::to_string(how));
        zk::carve::CarveSource source(read, device.size(), window);
        if (how == 1)
          source.ReadInPlace([&device, window](uint64_t off, std::size_t n) -> const uint8_t* {
            return n <= window ? device.data() + off : nullptr;  // in pieces no longer than a window
          });
        if (how == 2) source.Lend(8, device.data() + 8, 30);
        EXPECT_EQ(source.Find(3, device.size(), pattern), int64_t(at));
        EXPECT_EQ(source.Find(at, at + 4, pattern), int64_t(at));
        EXPECT_EQ(source.Find(at, at + 3, pattern), -1);  // would end past the limit
        EXPECT_EQ(source.Find(at + 1, device.size(), pattern), -1);
      }
    }
  }
}

}  // namespace
