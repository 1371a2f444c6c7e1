// Every carving family on files made by the real tools (and by
// fixtures/carve/write_formats.py where Debian has no writer), planted in a
// raw image between slack and noise: each comes back at its offset with its
// exact bytes, only when its family is enabled; damaged copies are refused;
// the deep-scan parameters are checked before a sweep starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "scanservice/carver/Carver.h"
#include "tests/scanservice/helpers/PlantedFiles.h"

namespace {

using namespace zk::test;
using zk::carve::Carved;
using zk::carve::Carver;

Bytes Fixture(const std::string& name) {
  const std::string path = std::string(ZK_SOURCE_DIR) + "/tests/scanservice/fixtures/carve/" + name + ".zst";
  const std::string cmd = "zstd -d -q -c '" + path + "'";
  Bytes out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

struct Found {
  uint64_t offset;
  Carved carved;
};

std::vector<Found> Carve(const Bytes& image, const std::set<std::string>& families, uint32_t block = 512) {
  Carver::Options o;
  o.end = image.size();
  o.blockSize = block;
  o.readBytes = 256 * 1024;
  o.families = families;
  std::vector<Found> out;
  Carver c(MemoryReader(image), image.size(), o);
  c.Run([&](uint64_t, const std::optional<Carved>& hit, uint64_t at) { if (hit) out.push_back({at, *hit}); },
        [] { return false; }, [] {});
  return out;
}

struct Case {
  const char* file;    // below fixtures/carve, without ".zst"
  const char* family;  // the service family that finds it
  const char* ext;     // the extension the carver gives it
  const char* also = nullptr;  // another family that finds it
};

const Case kCases[] = {
    {"utf8.txt", "FILE_TYPE_TEXT", "txt"},          {"utf16.txt", "FILE_TYPE_TEXT", "txt"},
    {"list.xml", "FILE_TYPE_TEXT", "xml"},          {"notes.txt.gz", "FILE_TYPE_GZIP", "gz"},
    {"blob.gz", "FILE_TYPE_GZIP", "gz"},            {"two-members.gz", "FILE_TYPE_GZIP", "gz"},
    {"docs.tgz", "FILE_TYPE_GZIP", "tgz"},          {"solid.7z", "FILE_TYPE_7Z", "7z"},
    {"nonsolid.7z", "FILE_TYPE_7Z", "7z"},          {"hidden.7z", "FILE_TYPE_7Z", "7z"},
    {"notes.xz", "FILE_TYPE_7Z", "xz"},             {"blob.bz2", "FILE_TYPE_7Z", "bz2"},
    {"stored.cab", "FILE_TYPE_CAB", "cab"},         {"mszip.cab", "FILE_TYPE_CAB", "cab"},
    {"disc.iso", "FILE_TYPE_ISO", "iso"},           {"rle.psd", "FILE_TYPE_PSD", "psd"},
    {"raw.psd", "FILE_TYPE_PSD", "psd"},            {"setup.msi", "FILE_TYPE_OFFICE", "msi", "FILE_TYPE_OUTLOOK"},
    {"hello.exe", "FILE_TYPE_PE", "exe"},           {"library.dll", "FILE_TYPE_PE", "dll"},
    {"signed.exe", "FILE_TYPE_PE", "exe"},          {"speech-nb.amr", "FILE_TYPE_AMR", "amr"},
    {"speech-wb.amr", "FILE_TYPE_AMR", "amr"},      {"hello.elf", "FILE_TYPE_COMMON", "elf"},
    {"rar4.rar", "FILE_TYPE_RAR", "rar"},           {"rar5.rar", "FILE_TYPE_RAR", "rar"},
    {"outlook.pst", "FILE_TYPE_OUTLOOK", "pst"},    {"drawing.dwg", "FILE_TYPE_CAD", "dwg"},
    {"movie-stored.swf", "FILE_TYPE_SWF6", "swf"},  {"movie-zlib.swf", "FILE_TYPE_SWF6", "swf"},
    {"movie-lzma.swf", "FILE_TYPE_SWF6", "swf"},    {"song.mid", "FILE_TYPE_COMMON", "mid"},
    {"latin1.xml", "FILE_TYPE_TEXT", "xml"},        {"untagged.mp3", "FILE_TYPE_MP3", "mp3"},
    {"aligned.gz", "FILE_TYPE_GZIP", "gz"},
};

// Each file on a 4 KiB boundary, followed by a sector of zeros (slack) and
// then noise up to the next file.
struct Image {
  Bytes bytes;
  std::vector<Planted> planted;
};
Image Plant(const std::vector<std::pair<std::string, Bytes>>& files) {
  Image im;
  Rng noise(99);
  im.bytes.resize(8192);
  for (auto& b : im.bytes) b = noise.Next();
  for (const auto& [ext, data] : files) {
    const std::size_t at = (im.bytes.size() + 4095) / 4096 * 4096;
    im.bytes.resize(at, 0);
    im.planted.push_back({ext, at, data});
    im.bytes.insert(im.bytes.end(), data.begin(), data.end());
    im.bytes.resize(im.bytes.size() + 512, 0);
    for (int i = 0; i < 3000; ++i) im.bytes.push_back(noise.Next());
  }
  return im;
}

TEST(CarverFamilies, EveryFamilyComesBackExactWithItsExtension) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const Case& c : kCases) {
    files.push_back({c.ext, Fixture(c.file)});
    ASSERT_GT(files.back().second.size(), 100u) << c.file;
  }
  const Image im = Plant(files);
  const auto found = Carve(im.bytes, {});
  std::map<uint64_t, Found> byOffset;
  for (const auto& f : found) byOffset.emplace(f.offset, f);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].file);
    const Planted& p = im.planted[i];
    const auto it = byOffset.find(p.offset);
    ASSERT_NE(it, byOffset.end());
    EXPECT_EQ(it->second.carved.length, p.data.size());
    EXPECT_EQ(it->second.carved.ext, kCases[i].ext);
    EXPECT_TRUE(std::equal(p.data.begin(), p.data.end(), im.bytes.begin() + p.offset));
    byOffset.erase(it);
  }
  // Nothing in the slack or the noise.
  for (const auto& [at, f] : byOffset) ADD_FAILURE() << "stray " << f.carved.ext << " hit at " << at;
}

TEST(CarverFamilies, AFamilyFindsOnlyItsOwnFiles) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const Case& c : kCases) files.push_back({c.ext, Fixture(c.file)});
  const Image im = Plant(files);
  std::set<std::string> families;
  for (const Case& c : kCases) families.insert(c.family);
  for (const std::string& family : families) {
    SCOPED_TRACE(family);
    std::set<uint64_t> want, got;
    for (std::size_t i = 0; i < std::size(kCases); ++i)
      if (family == kCases[i].family || (kCases[i].also && family == kCases[i].also)) want.insert(im.planted[i].offset);
    for (const auto& f : Carve(im.bytes, {family})) got.insert(f.offset);
    if (family != "FILE_TYPE_TEXT") {
      EXPECT_EQ(got, want);
    } else {  // with the containers off, the text inside them is found too
      EXPECT_TRUE(std::includes(got.begin(), got.end(), want.begin(), want.end()));
    }
  }
  // Office documents of old (OLE2) come with "FILE_TYPE_OFFICE", as do the ZIP-based ones.
  EXPECT_EQ(zk::carve::FamiliesOf("FILE_TYPE_OFFICE"), (std::set<std::string>{"FILE_TYPE_OFFICE", "FILE_TYPE_ZIP"}));
}

// Files stored back to back, each ending on a sector boundary: a text run and
// a gzip file end where the next file begins.
TEST(CarverFamilies, AFileEndingOnASectorBoundaryDoesNotSwallowTheNext) {
  Bytes text = Fixture("utf8.txt");
  text.resize(8192);  // a text file of whole sectors, cut inside a line
  // An MP3 behind it, whose tag begins with printable bytes ("ID3").
  Bytes mp3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  const Bytes frames = Fixture("untagged.mp3");
  mp3.insert(mp3.end(), frames.begin(), frames.end());
  const Bytes gz = Fixture("aligned.gz"), next = Fixture("notes.txt.gz");
  ASSERT_EQ(gz.size() % 512, 0u);
  Bytes image(4096, 0);
  const uint64_t textAt = image.size();
  image.insert(image.end(), text.begin(), text.end());
  const uint64_t mp3At = image.size();
  image.insert(image.end(), mp3.begin(), mp3.end());
  image.resize((image.size() + 511) / 512 * 512, 0);
  const uint64_t gzAt = image.size();
  image.insert(image.end(), gz.begin(), gz.end());
  const uint64_t nextAt = image.size();
  image.insert(image.end(), next.begin(), next.end());
  image.resize(image.size() + 4096, 0);
  const auto found = Carve(image, {});
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].offset, textAt);
  EXPECT_EQ(found[0].carved.length, text.size());
  EXPECT_EQ(found[1].offset, mp3At);
  EXPECT_EQ(found[1].carved.length, mp3.size());
  EXPECT_EQ(found[2].offset, gzAt);
  EXPECT_EQ(found[2].carved.length, gz.size());
  EXPECT_EQ(found[3].offset, nextAt);
  EXPECT_EQ(found[3].carved.length, next.size());
}

// Text followed straight by noise (no free space behind it) still ends with
// its last line (markup with its last tag), in UTF-8 and in an 8-bit code
// page.
TEST(CarverFamilies, TextFollowedByNoiseEndsWithItsLastLine) {
  Bytes page = Fixture("list.xml");
  page.pop_back();  // markup that ends with its last tag, no line break
  Bytes ruled(80, '=');  // a first line of one character, longer than a signature's head
  ruled.push_back('\n');
  const Bytes body = Fixture("utf8.txt");
  ruled.insert(ruled.end(), body.begin(), body.end());
  for (const Bytes& text : {Fixture("utf8.txt"), Fixture("latin1.xml"), Fixture("list.xml"), page, ruled}) {
    SCOPED_TRACE(text.size());
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      Bytes image(4096, 0);
      image.insert(image.end(), text.begin(), text.end());
      Rng noise(seed);
      for (int i = 0; i < 512; ++i) image.push_back(noise.Next());
      image.resize((image.size() + 4095) / 4096 * 4096 + 4096, 0);
      const auto found = Carve(image, {"FILE_TYPE_TEXT"});
      ASSERT_FALSE(found.empty());
      EXPECT_EQ(found[0].offset, 4096u);
      EXPECT_EQ(found[0].carved.length, text.size()) << "noise seed " << seed;
    }
  }
}

// Damaged copies: each mutation breaks what the length rule relies on, so
// the file is not reported with a wrong length (the text family may still
// claim text, so only the format's own extension is looked for).
TEST(CarverFamilies, DamagedFilesAreRefused) {
  struct Damage {
    const char* file;
    const char* ext;
    const char* what;
    void (*apply)(Bytes&);
  };
  const Damage cases[] = {
      {"notes.txt.gz", "gz", "trailer CRC", [](Bytes& b) { b[b.size() - 6] ^= 0xFF; }},
      {"notes.txt.gz", "gz", "cut short", [](Bytes& b) { b.resize(b.size() / 2); }},
      {"rar5.rar", "rar", "no end block", [](Bytes& b) { b.resize(b.size() - 8); }},
      {"rar4.rar", "rar", "main header CRC", [](Bytes& b) { b[7] ^= 1; }},
      {"stored.cab", "cab", "size past the end", [](Bytes& b) { b[11] = 0x7F; }},
      {"setup.msi", "msi", "table chain off the end", [](Bytes& b) { b[0x4C] = 0xF0; b[0x4D] = 0xFF; b[0x4E] = 0xFF; b[0x4F] = 0x0F; }},
      {"rle.psd", "psd", "row count beyond a row", [](Bytes& b) {
         // the first entry of the RLE table: find it after the three sections
         std::size_t pos = 26;
         for (int s = 0; s < 3; ++s)
           pos += 4 + ((std::size_t(b[pos]) << 24) | (b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3]);
         b[pos + 2] = 0x7F;
       }},
      {"disc.iso", "iso", "sizes disagree", [](Bytes& b) { b[32768 + 80] ^= 1; }},
      {"hello.exe", "exe", "no PE signature", [](Bytes& b) {
         const std::size_t pe = b[0x3C] | (b[0x3D] << 8);
         b[pe] = 'X';
       }},
      {"movie-zlib.swf", "swf", "inflated length", [](Bytes& b) { b[4] ^= 1; }},
      {"outlook.pst", "pst", "sentinel", [](Bytes& b) { b[512] = 0; }},
      {"drawing.dwg", "dwg", "header sentinel", [](Bytes& b) { b[0x19 + 9 * 6 + 2] ^= 1; }},
      {"notes.xz", "xz", "footer CRC", [](Bytes& b) { b[b.size() - 12] ^= 1; }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(std::string(d.file) + ": " + d.what);
    Bytes data = Fixture(d.file);
    d.apply(data);
    const Image im = Plant({{d.ext, data}});
    for (const auto& f : Carve(im.bytes, {}))
      EXPECT_FALSE(f.offset == im.planted[0].offset && f.carved.ext == d.ext) << f.carved.length;
  }
}

// A text run longer than the family's maximum ends at the maximum; the sweep
// goes on behind it instead of walking the whole run.
TEST(CarverFamilies, ALongWalkStopsAtTheFamilyMaximum) {
  const std::string line = "the quick brown fox jumps over the lazy dog\n";
  Bytes image(80u << 20);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(line[i % line.size()]);
  const auto found = Carve(image, {"FILE_TYPE_TEXT"}, 4096);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].offset, 0u);
  EXPECT_EQ(found[0].carved.length, 64u << 20);
  EXPECT_EQ(found[1].offset, 64u << 20);
  EXPECT_EQ(found[1].carved.length, 16u << 20);
}

// A stop during a long walk ends it at its next read instead of at the
// family's maximum.
TEST(CarverFamilies, AStopCutsALongWalkShort) {
  const std::string line = "a stop must not wait for the end of this text\n";
  Bytes image(48u << 20);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(line[i % line.size()]);
  std::atomic<uint64_t> read{0};
  Carver::Options o;
  o.end = image.size();
  o.readBytes = 1 << 20;
  Carver c(
      [&](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
        const std::size_t k = off >= image.size() ? 0 : std::min<std::size_t>(n, image.size() - off);
        std::memcpy(buf, image.data() + off, k);
        read += k;
        return k;
      },
      image.size(), o);
  int hits = 0;
  c.Run([&](uint64_t, const std::optional<Carved>& hit, uint64_t) { hits += hit ? 1 : 0; },
        [&] { return read > (4u << 20); }, [] {});
  EXPECT_EQ(hits, 0);
  EXPECT_LT(read.load(), 8u << 20);
}

TEST(CarverFamilies, DeepScanParametersAreCheckedAgainstTheDevice) {
  using zk::carve::PlanDeepScan;
  const uint64_t device = 1 << 20;
  std::string error;
  // An end far past the device scans to the device's end.
  auto plan = PlanDeepScan(device, 512, 4096, 0, uint64_t(1) << 63, &error);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->end, device);
  EXPECT_EQ(plan->range, device - 4096);
  // An offset past the range is the range's end; a start past the end gives
  // an empty range.
  plan = PlanDeepScan(device, 4096, 0, uint64_t(1) << 40, device, &error);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->resume, device);
  plan = PlanDeepScan(device, 512, device + 512, 0, uint64_t(1) << 63, &error);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->range, 0u);
  // Impossible scan blocks are refused with a reason.
  for (int64_t block : {int64_t(0), int64_t(-512), INT64_MIN, zk::carve::kMaxScanBlockSize + 1}) {
    error.clear();
    EXPECT_FALSE(PlanDeepScan(device, block, 0, 0, device, &error)) << block;
    EXPECT_EQ(error, zk::carve::kBadScanBlockText);
  }
}

}  // namespace
