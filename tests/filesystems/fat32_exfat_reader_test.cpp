/*
 * Tests the FAT32 and exFAT readers on volumes built byte by byte: HandFat32 and HandExFat fill a
 * boot sector and FAT in a vector, and Map writes the vector to a temporary file registered under
 * a device name, so edits must come before Map. EntrySet builds exFAT directory entry sets for the
 * percentage and decoding tests. The tests cover refused boot sectors, chain following,
 * recoverable percentages, entry decoding and path lookup, ending with a FAT32 fixture image.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "filesystems/exfat/CExFATVolume.h"
#include "filesystems/fat/CFAT32Volume.h"
#include "tests/filesystems/helpers/FatFixtures.h"

namespace {

using namespace zk::test;

void Put16(std::vector<uint8_t>& b, std::size_t off, uint16_t v) {
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, std::size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, std::size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// A hand-made FAT32 volume: 512-byte sectors and clusters, 2 reserved
// sectors, one FAT of 8 sectors, root at cluster 2, 400 sectors in all.
struct HandFat32 {
  // The FAT starts after 2 reserved sectors at 1024, and the data area, where cluster 2 and the
  // root lie, follows its 8 sectors at 5120.
  static constexpr std::size_t kFat = 1024, kData = 1024 + 8 * 512;
  std::vector<uint8_t> img = std::vector<uint8_t>(400 * 512, 0);
  HandFat32() {
    // Standard FAT32 fields: bytes per sector, sectors per cluster, reserved sectors, one FAT,
    // 32-bit total sectors, sectors per FAT and root cluster, then the type string at 82; FAT
    // entry 2 ends the root's one-cluster chain.
    Put16(img, 11, 512);
    img[13] = 1;
    Put16(img, 14, 2);
    img[16] = 1;
    Put32(img, 32, 400);
    Put32(img, 36, 8);
    Put32(img, 44, 2);
    std::memcpy(&img[82], "FAT32   ", 8);
    Put16(img, 510, 0xAA55);
    Fat(0, 0x0FFFFFF8);
    Fat(1, 0x0FFFFFFF);
    Fat(2, 0x0FFFFFFF);
  }
  void Fat(uint32_t c, uint32_t v) { Put32(img, kFat + 4 * c, v); }
  std::vector<uint8_t> Cluster(uint32_t c) { return {img.begin() + long(kData + (c - 2) * 512), img.begin() + long(kData + (c - 1) * 512)}; }
  // Writes a short entry into a directory cluster; the start cluster is split into its high word
  // at byte 20 and low word at 26.
  void Entry(uint32_t dirCluster, std::size_t index, const char* name11, uint8_t attr, uint32_t start, uint32_t size) {
    const std::size_t off = kData + (dirCluster - 2) * 512 + index * 32;
    std::memcpy(&img[off], name11, 11);
    img[off + 11] = attr;
    Put16(img, off + 20, uint16_t(start >> 16));
    Put16(img, off + 26, uint16_t(start));
    Put32(img, off + 28, size);
  }
  std::string Map(const TempDir& d, const std::string& bsd) {
    WriteFile(d / bsd, img);
    zk::RawDevice::Map(bsd, {d / bsd, 0, 0, 0});
    return bsd;
  }
};

class Fat32Reader : public ::testing::Test {
 protected:
  void TearDown() override { zk::RawDevice::ClearMap(); }
  TempDir dir_;
};

TEST_F(Fat32Reader, ChainRules) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> fat;
    uint64_t size;
    bool ok;
    std::vector<uint32_t> list;
  };
  // 400 sectors less the 10 before the data leave clusters 2..391, so 0x0FFFFF00 lies beyond;
  // 0x1FFFFFFF is expected to fail because its top 4 bits are not masked off into an end marker.
  const Case cases[] = {
      {"two clusters", {{5, 6}, {6, 0x0FFFFFFF}}, 1024, true, {5, 6}},
      {"end marker 0x0FFFFFF8", {{5, 0x0FFFFFF8}}, 0, true, {5}},
      {"top bits not masked", {{5, 0x1FFFFFFF}}, 0, false, {}},
      {"free entry", {{5, 0}}, 0, false, {}},
      {"bad 0x0FFFFFF7", {{5, 0x0FFFFFF7}}, 0, false, {}},
      {"self-loop", {{5, 5}}, 0, false, {}},
      {"cycle, size 0", {{5, 6}, {6, 5}}, 0, false, {}},
      {"more than the size", {{5, 6}, {6, 0x0FFFFFFF}}, 512, false, {}},
      {"beyond the volume", {{5, 0x0FFFFF00}}, 0, false, {}},
  };
  for (const auto& c : cases) {
    HandFat32 h;
    for (auto [cl, v] : c.fat) h.Fat(cl, v);
    CFAT32Volume v(h.Map(dir_, "disk1"), L"/");
    ASSERT_TRUE(v.IsOpen());
    std::vector<uint32_t> list;
    // Stdout is captured so the message printed for a free entry can be compared exactly.
    testing::internal::CaptureStdout();
    EXPECT_EQ(v.GetFileClusterList(5, list, c.size), c.ok) << c.what;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(list, c.list) << c.what;
    if (std::string(c.what) == "free entry")
      EXPECT_EQ(printed, "CFAT32Volume::GetFileClusterList error . FAT = 0.\n");
  }
}

TEST_F(Fat32Reader, OpenPercentAndLookup) {
  HandFat32 fat16;
  std::memcpy(&fat16.img[82], "        ", 8);
  std::memcpy(&fat16.img[54], "FAT16   ", 8);
  EXPECT_FALSE(CFAT32Volume(fat16.Map(dir_, "disk2"), L"/").IsOpen());

  HandFat32 h;
  // The root holds PHOTOS at 9 and DCIM.001 at 0x10007, whose high word puts it beyond the volume;
  // cluster 9 is a one-cluster directory holding A.JPG from 12.
  h.Entry(2, 0, "PHOTOS     ", 0x10, 9, 0);
  h.Entry(2, 1, "DCIM    001", 0x10, 0x10007, 0);
  h.Fat(9, 0x0FFFFFFF);
  h.Entry(9, 0, "A       JPG", 0x20, 12, 100);
  CFAT32Volume v(h.Map(dir_, "disk3"), L"/Volumes/H/");
  ASSERT_TRUE(v.IsOpen());
  EXPECT_EQ(v.FindPath(L"/Volumes/H/"), 2);  // the root path gives the root cluster
  // Lookups here match names in any case and return the start cluster as stored, even one beyond
  // the volume, as dcim.001 shows.
  EXPECT_EQ(v.FindPath(L"/Volumes/H/photos"), 9);
  EXPECT_EQ(v.FindPath(L"/Volumes/H/Photos/a.jpg"), 12);
  EXPECT_EQ(v.FindPath(L"/Volumes/H/dcim.001"), 0x10007);
  EXPECT_EQ(v.FindPath(L"/Volumes/H/none"), -1);
  EXPECT_EQ(v.FindInDir(2, L"PHOTOS"), 9);

  // A deleted entry whose clusters are all free: 100 with a high word, 99 without.
  std::vector<uint8_t> e(32, ' ');
  e[0] = 0xE5;
  e[11] = 0x20;
  // Start cluster 20 and 1024 bytes: two 512-byte clusters, both free in this image.
  Put16(e, 26, 20);
  Put32(e, 28, 1024);
  Put16(e, 20, 0);
  EXPECT_EQ(v.GetRecoverPercent(e), 99);
  HandFat32 high;
  CFAT32Volume v2(high.Map(dir_, "disk4"), L"/");
  // The high word at byte 20 makes the start 0x10014.
  Put16(e, 20, 1);
  // Clusters 0x10014.. lie beyond this small volume: none counts as free.
  EXPECT_EQ(v2.GetRecoverPercent(e), 0);
  // With size 0, only the high word changes the result, 100 against 99.
  Put32(e, 28, 0);
  EXPECT_EQ(v2.GetRecoverPercent(e), 100);
  Put16(e, 20, 0);
  EXPECT_EQ(v2.GetRecoverPercent(e), 99);
}

// A hand-made exFAT volume: 512-byte sectors and clusters, FAT at sector 24,
// heap at sector 64, 200 clusters, root at cluster 2.
struct HandExFat {
  static constexpr std::size_t kFat = 24 * 512, kHeap = 64 * 512;
  std::vector<uint8_t> img = std::vector<uint8_t>(kHeap + 200 * 512, 0);
  // exFAT fields at their standard offsets: FAT at sector 24 for 8 sectors, heap at sector 64, 200
  // clusters (2..201), root cluster 2, sector shift 9 and cluster shift 0 for 512-byte sectors and
  // clusters, and one FAT.
  HandExFat() {
    std::memcpy(&img[3], "EXFAT   ", 8);
    Put32(img, 80, 24);
    Put32(img, 84, 8);
    Put32(img, 88, 64);
    Put32(img, 92, 200);
    Put32(img, 96, 2);
    img[108] = 9;
    img[109] = 0;
    img[110] = 1;
    Put16(img, 510, 0xAA55);
  }
  void Fat(uint32_t c, uint32_t v) { Put32(img, kFat + 4 * c, v); }
  std::string Map(const TempDir& d, const std::string& bsd) {
    WriteFile(d / bsd, img);
    zk::RawDevice::Map(bsd, {d / bsd, 0, 0, 0});
    return bsd;
  }
};

// Builds a file entry, a stream entry and one name entry per 15 UTF-16 units; byte 1 counts the
// stream and name entries, so u"a" gives a 96-byte set with count 2. The stamps are fixed and the
// stream's flags byte stays 0, marking a file that used a FAT chain.
std::vector<uint8_t> EntrySet(uint8_t fileType, uint16_t attr, uint8_t streamType, uint64_t length,
                              uint32_t first, const std::u16string& name) {
  const std::size_t nameEntries = (name.size() + 14) / 15;
  std::vector<uint8_t> set((2 + nameEntries) * 32, 0);
  set[0] = fileType;
  set[1] = uint8_t(1 + nameEntries);
  Put16(set, 4, attr);
  Put16(set, 8, 0x8C20);   // created 17:33
  Put16(set, 10, 0x5A21);  // 2025-01-01
  Put16(set, 12, 0x0000);
  Put16(set, 14, 0x5463);  // 2022-03-03
  set[32] = streamType;
  Put64(set, 40, length);
  Put32(set, 52, first);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::size_t entry = 2 + i / 15;
    set[entry * 32] = 0xC1;
    Put16(set, entry * 32 + 2 + 2 * (i % 15), name[i]);
  }
  return set;
}

class ExFatReader : public ::testing::Test {
 protected:
  void TearDown() override { zk::RawDevice::ClearMap(); }
  TempDir dir_;
};

TEST_F(ExFatReader, OpenChecks) {
  HandExFat good;
  CExFATVolume v(good.Map(dir_, "disk1"), L"/");
  ASSERT_TRUE(v.IsOpen());
  EXPECT_EQ(v.ClusterSize(), 512u);
  EXPECT_EQ(v.HeapOffset(), 64u * 512);

  struct Bad { const char* what; std::size_t off; uint8_t value; };
  const Bad bads[] = {{"two FATs", 110, 2}, {"sector shift 32", 108, 32}, {"sector shift 8", 108, 8},
                      {"cluster shift 32", 109, 32}, {"cluster over 32 MiB", 109, 17},
                      {"no signature", 510, 0}, {"name", 3, 'X'}};
  // Each bad image has its own device name, disk2 upward, and one changed byte; sector shift 9
  // with cluster shift 17 makes 2^26-byte, 64 MiB clusters.
  int n = 2;
  for (const auto& b : bads) {
    HandExFat h;
    h.img[b.off] = b.value;
    EXPECT_FALSE(CExFATVolume(h.Map(dir_, "disk" + std::to_string(n++)), L"/").IsOpen()) << b.what;
  }
  // Sector shift 12 plus cluster shift 13 gives 2^25 bytes; the image is grown one sector past the
  // heap offset of 64 sectors of 4096 bytes.
  HandExFat big;  // 4 KiB sectors with 32 MiB clusters is the largest taken
  big.img.resize(64 * 4096 + 4096);
  big.img[108] = 12;
  big.img[109] = 13;
  CExFATVolume vb(big.Map(dir_, "disk20"), L"/");
  ASSERT_TRUE(vb.IsOpen());
  EXPECT_EQ(vb.ClusterSize(), 32u * 1024 * 1024);
  EXPECT_EQ(vb.HeapOffset(), 64u * 4096);
}

TEST_F(ExFatReader, ChainsAndPercent) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> fat;
    uint64_t size;
    bool ok;
    std::vector<uint32_t> list;
  };
  // Chains start at cluster 100; clusters run 2..201, so 500 is beyond the volume.
  const Case cases[] = {
      {"two clusters", {{100, 101}, {101, 0xFFFFFFFF}}, 1024, true, {100, 101}},
      {"more than the length", {{100, 101}, {101, 0xFFFFFFFF}}, 512, false, {}},
      {"bad cluster", {{100, 0xFFFFFFF7}}, 0, false, {}},
      {"free entry", {{100, 0}}, 0, false, {}},
      {"entry 1", {{100, 1}}, 0, false, {}},
      {"cycle", {{100, 101}, {101, 100}}, 0, false, {}},
      {"beyond the volume", {{100, 500}}, 0, false, {}},
  };
  for (const auto& c : cases) {
    HandExFat h;
    for (auto [cl, v] : c.fat) h.Fat(cl, v);
    CExFATVolume v(h.Map(dir_, "disk1"), L"/");
    std::vector<uint32_t> list;
    EXPECT_EQ(v.GetFileClusterList(100, list, c.size), c.ok) << c.what;
    EXPECT_EQ(list, c.list) << c.what;
  }

  // Only cluster 11 is in use; every other FAT entry is 0.
  HandExFat h;
  h.Fat(11, 0xFFFFFFFF);
  CExFATVolume v(h.Map(dir_, "disk2"), L"/");
  // Without an allocation bitmap a free cluster is one of FAT entry 0. A
  // deleted set of 4 clusters from 10: cluster 11 is in use and skipped,
  // and counts as lost (4 of 5).
  EXPECT_EQ(v.GetRecoverPercent(EntrySet(0x05, 0x20, 0x40, 4 * 512, 10, u"a")), 80);
  // From 11, in use: overwritten from its start, the straight run 11..14
  // counts, of which 3 are free.
  EXPECT_EQ(v.GetRecoverPercent(EntrySet(0x05, 0x20, 0x40, 4 * 512, 11, u"a")), 75);
  // A file that had a chain, rebuilt without it: a guess even where every
  // cluster is free.
  EXPECT_EQ(v.GetRecoverPercent(EntrySet(0x05, 0x20, 0x40, 2 * 512, 20, u"a")), 99);
  // Type 0x85 with stream type 0xC0 is a live set, judged by its chain: cluster 11 ends a
  // one-cluster chain, enough for 512 bytes and too short for 1024.
  EXPECT_EQ(v.GetRecoverPercent(EntrySet(0x85, 0x20, 0xC0, 512, 11, u"a")), 100);
  EXPECT_EQ(v.GetRecoverPercent(EntrySet(0x85, 0x20, 0xC0, 1024, 11, u"a")), 0);
  EXPECT_EQ(v.GetRecoverPercent({}), 0);
}

TEST_F(ExFatReader, EntrySetDecoding) {
  HandExFat h;
  CExFATVolume v(h.Map(dir_, "disk1"), L"/Volumes/X/");
  struct TypeCase { uint8_t type; uint16_t attr; int code; };
  // Pairs each type byte, with its attributes, with the code GetEntryType returns; for 0x05 and
  // 0x85 the directory attribute 0x10 and archive attribute 0x20 give different codes.
  const TypeCase types[] = {{0x00, 0, 0x000}, {0x03, 0, 0x103}, {0x05, 0x10, 0x105}, {0x05, 0x20, 0x120},
                            {0x40, 0, 0x204}, {0x41, 0, 0x205}, {0x7F, 0, 0x001}, {0x80, 0, 0x002},
                            {0x81, 0, 0x101}, {0x82, 0, 0x102}, {0x83, 0, 0x103}, {0x84, 0, 0x100},
                            {0x85, 0x10, 0x104}, {0x85, 0x20, 0x11F}, {0x9F, 0, 0x100}, {0xA0, 0, 0x401},
                            {0xA2, 0, 0x403}, {0xBF, 0, 0x400}, {0xC0, 0, 0x201}, {0xC1, 0, 0x202},
                            {0xC2, 0, 0x203}, {0xDF, 0, 0x200}, {0xE0, 0, 0x800}, {0xFF, 0, 0x800}};
  for (const auto& t : types) {
    std::vector<uint8_t> e(32, 0);
    e[0] = t.type;
    Put16(e, 4, t.attr);
    EXPECT_EQ(v.GetEntryType(e), t.code) << std::hex << int(t.type);
  }
  EXPECT_EQ(v.GetEntryType({}), -1);

  // 18 units, a surrogate pair and 7 more make 27, so two name entries and a 128-byte set.
  const std::u16string name = u"A long exFAT name \xD83D\xDE00 ok.txt";  // crosses two name entries
  auto set = EntrySet(0x85, 0x20, 0xC0, 5000, 77, name);
  EXPECT_EQ(v.GetName(set, v.GetSecondaryCount(set)), std::wstring(L"A long exFAT name \U0001F600 ok.txt"));
  // A secondary count of 1 covers only the stream entry, so no name is read.
  EXPECT_EQ(v.GetName(set, 1), L"");
  // 96 bytes keep the file, stream and first name entries, hence the first 15 units.
  EXPECT_EQ(v.GetName(std::span(set).first(64 + 32), v.GetSecondaryCount(set)),
            L"A long exFAT na");  // a set cut short gives what it holds
  EXPECT_EQ(v.GetFirstCluster(set), 77u);
  EXPECT_EQ(v.GetValidDataLength(set), 5000u);
  // Index 0 reads the created stamp and 1 the modified one, whose time 0 gives midnight.
  EXPECT_EQ(v.FormatDateTime(set, 0), "2025-01-01 17:33:00");
  EXPECT_EQ(v.FormatDateTime(set, 1), "2022-03-03 00:00:00");
  EXPECT_EQ(v.FormatDateTime(set, 3), "1980-01-01 00:00:00");
  EXPECT_EQ(v.FormatDateTime({}, 1), "");
  EXPECT_EQ(v.GetSecondaryCount({}), 0);
  EXPECT_EQ(v.GetFirstCluster({}), 0u);

  // The hand-made root is empty: the mount path itself returns the root cluster, and nothing below
  // it is found.
  EXPECT_EQ(v.FindPath(L"/Volumes/X/"), 2);
  EXPECT_EQ(v.FindPath(L"/Volumes/X/Photos"), -1);
  EXPECT_EQ(v.FindPath(L"/Vol"), -1);
}

TEST_F(Fat32Reader, FixtureLookup) {
  MapFixture(dir_, "fat32", "disk5");
  CFAT32Volume v("disk5", L"/Volumes/ZK/");
  ASSERT_TRUE(v.IsOpen());
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/"), 2);
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/photos/holiday photo 2024.JPG"), 16);
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/Keep/keep.bin"), 72);
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/Keep/gone note.txt"), 80);  // deleted entries keep their name
}

}  // namespace
