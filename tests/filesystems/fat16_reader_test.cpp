/*
 * Tests the FAT16 reader against a volume built byte by byte and against a stored fixture image.
 * HandFat16 lays out a boot sector and FAT in a vector, and Map writes the vector to a temporary
 * file and registers it under a device name, so every change to the image must come before Map for
 * a CFATVolume opened on that name to see it. The tests cover chain following, refused volumes,
 * recoverable percentages, FAT and cluster reads at their bounds, short and long names, dates and
 * path lookup.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "filesystems/fat/CFATVolume.h"
#include "filesystems/fat/FatDirEntry.h"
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

// A hand-made FAT16 volume: 512-byte sectors and clusters, 1 reserved
// sector, two FATs of 8 sectors, 16 root entries, 300 sectors in all.
struct HandFat16 {
  // Byte offsets in the image: the FAT follows the one reserved sector, the root directory follows
  // both 8-sector FATs at 512 + 8192 = 8704, and the data area, where cluster 2 starts, follows 16
  // root entries of 32 bytes at 9216.
  static constexpr std::size_t kFat = 512, kRoot = 512 + 2 * 8 * 512, kData = kRoot + 16 * 32;
  std::vector<uint8_t> img = std::vector<uint8_t>(300 * 512, 0);
  HandFat16() {
    // Boot sector fields at their standard offsets: bytes per sector, sectors per cluster,
    // reserved sectors, FAT count, root entries, total sectors and sectors per FAT; the type
    // string at 54 and the signature at 510 are what the refusal test alters.
    Put16(img, 11, 512);
    img[13] = 1;
    Put16(img, 14, 1);
    img[16] = 2;
    Put16(img, 17, 16);
    Put16(img, 19, 300);
    Put16(img, 22, 8);
    std::memcpy(&img[54], "FAT16   ", 8);
    Put16(img, 510, 0xAA55);
    // FAT entries 0 and 1 are reserved; every other entry starts as 0, so clusters a test does not
    // set are free.
    Put16(img, kFat, 0xFFF8);
    Put16(img, kFat + 2, 0xFFFF);
  }
  void Fat(uint32_t cluster, uint16_t v) { Put16(img, kFat + 2 * cluster, v); }
  // A nonzero length limits how much of the file the device shows, which the test uses to end a
  // device before the data area.
  std::string Map(const TempDir& d, const std::string& bsd, uint64_t length = 0) {
    WriteFile(d / bsd, img);
    zk::RawDevice::Map(bsd, {d / bsd, 0, length, 0});
    return bsd;
  }
};

class Fat16Reader : public ::testing::Test {
 protected:
  void TearDown() override { zk::RawDevice::ClearMap(); }
  TempDir dir_;
};

TEST_F(Fat16Reader, ChainRules) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint16_t>> fat;
    uint64_t size;
    bool ok;
    std::vector<uint32_t> list;
  };
  // Each case sets FAT entries for a chain from cluster 5 and the size the file claims: size 0
  // follows the chain to its end, a chain longer than the size needs fails, and every failing case
  // expects an empty list.
  const Case cases[] = {
      {"two clusters", {{5, 6}, {6, 0xFFFF}}, 1024, true, {5, 6}},
      {"more than the size", {{5, 6}, {6, 0xFFFF}}, 512, false, {}},
      {"size 0 takes the chain", {{5, 6}, {6, 0xFFFF}}, 0, true, {5, 6}},
      {"end marker 0xFFF8", {{5, 0xFFF8}}, 0, true, {5}},
      {"free entry", {{5, 6}, {6, 0}}, 0, false, {}},
      {"bad cluster 0xFFF7", {{5, 0xFFF7}}, 0, false, {}},
      {"reserved 0xFFF0", {{5, 0xFFF0}}, 0, false, {}},
      {"entry 1", {{5, 1}}, 0, false, {}},
      {"self-loop", {{5, 5}}, 0, false, {}},
      {"cycle, size 0", {{5, 6}, {6, 7}, {7, 5}}, 0, false, {}},
      {"cycle, size given", {{5, 6}, {6, 5}}, 100 * 512, false, {}},
      {"beyond the volume", {{5, 6}, {6, 0x2000}}, 0, false, {}},
  };
  for (const auto& c : cases) {
    HandFat16 h;
    for (auto [cl, v] : c.fat) h.Fat(cl, v);
    CFATVolume v(h.Map(dir_, "disk1"), L"/Volumes/H/");
    ASSERT_TRUE(v.IsOpen());
    // Seeded with a stale value, so the expected lists check that the list is replaced on success
    // and emptied on failure.
    std::vector<uint32_t> list = {99};
    EXPECT_EQ(v.GetFileClusterList(5, list, c.size), c.ok) << c.what;
    EXPECT_EQ(list, c.list) << c.what;
  }
}

TEST_F(Fat16Reader, RefusesOtherVolumesAndCountsFreeClusters) {
  // Each refused image differs from a good one in one field: the FAT12 type string, a FAT32 string
  // with the FAT16 one blanked, no signature, or zero sectors per cluster.
  HandFat16 fat12;
  std::memcpy(&fat12.img[54], "FAT12   ", 8);
  EXPECT_FALSE(CFATVolume(fat12.Map(dir_, "disk2"), L"/").IsOpen());
  HandFat16 fat32;
  std::memcpy(&fat32.img[54], "        ", 8);
  std::memcpy(&fat32.img[82], "FAT32   ", 8);
  EXPECT_FALSE(CFATVolume(fat32.Map(dir_, "disk3"), L"/").IsOpen());
  HandFat16 noSig;
  Put16(noSig.img, 510, 0);
  EXPECT_FALSE(CFATVolume(noSig.Map(dir_, "disk4"), L"/").IsOpen());
  HandFat16 zeroCluster;
  zeroCluster.img[13] = 0;
  EXPECT_FALSE(CFATVolume(zeroCluster.Map(dir_, "disk5"), L"/").IsOpen());
  EXPECT_FALSE(CFATVolume("disk404", L"/").IsOpen());

  HandFat16 h;
  h.Fat(11, 7);
  CFATVolume v(h.Map(dir_, "disk6"), L"/");
  // A deleted short entry (first byte 0xE5) with the archive attribute, start cluster 10 in the
  // low word at byte 26 and size at byte 28.
  std::vector<uint8_t> e(32, ' ');
  e[0] = 0xE5;
  e[11] = 0x20;
  Put16(e, 26, 10);
  Put32(e, 28, 3 * 512);
  // Clusters 10, 11, 12 hold 0, 7, 0: the file's third cluster is the next
  // free one after the live cluster 11, which may have been the file's own
  // and counts as lost (3 of 4).
  EXPECT_EQ(v.GetRecoverPercent(e), 75);
  Put32(e, 28, 0);
  EXPECT_EQ(v.GetRecoverPercent(e), 100);
  // A start cluster in use: the file was overwritten from its start and only
  // the straight run 11, 12, 13 counts (11 is taken).
  Put16(e, 26, 11);
  Put32(e, 28, 3 * 512);
  EXPECT_EQ(v.GetRecoverPercent(e), 66);
  // A live entry is judged by its FAT chain: cluster 10 now ends a one-cluster chain. The change
  // is in h only, so the second mapping, disk7, is needed for a volume to see it.
  Put16(e, 26, 10);
  e[0] = 'A';
  h.Fat(10, 0xFFFF);
  Put32(e, 28, 512);
  CFATVolume v2(h.Map(dir_, "disk7"), L"/");
  EXPECT_EQ(v2.GetRecoverPercent(e), 100);
  // Two clusters from a one-cluster chain score 0, not half.
  Put32(e, 28, 2 * 512);
  EXPECT_EQ(v2.GetRecoverPercent(e), 0);
}

TEST_F(Fat16Reader, FailedFatReadLeavesNoStaleBlock) {
  HandFat16 h;
  h.Fat(5, 0xFFFF);
  CFATVolume v(h.Map(dir_, "disk1"), L"/");
  ASSERT_TRUE(v.IsOpen());
  // An 8-sector FAT of 512 bytes holds 2048 two-byte entries, so entry 5 lies inside it and 2053
  // just past it.
  uint16_t e = 0;
  ASSERT_TRUE(v.GetFatEntry(5, &e));
  EXPECT_EQ(e, 0xFFFF);
  EXPECT_FALSE(v.GetFatEntry(2048 + 5, &e));  // beyond the FAT
  ASSERT_TRUE(v.GetFatEntry(5, &e));          // read again, not taken from zeros
  EXPECT_EQ(e, 0xFFFF);
  // A device that ends before the data area is not a volume to scan.
  EXPECT_FALSE(CFATVolume(h.Map(dir_, "disk2", 8192), L"/").IsOpen());
}

TEST_F(Fat16Reader, ReadClusterBounds) {
  HandFat16 h;
  // Cluster 3 starts one cluster into the data area; filling it with 0..255 twice lets a read show
  // where it came from, byte 7 holding 7.
  for (std::size_t i = 0; i < 512; ++i) h.img[HandFat16::kData + 512 + i] = uint8_t(i);
  CFATVolume v(h.Map(dir_, "disk1"), L"/");
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(v.ReadCluster(3, buf.data(), 512));
  EXPECT_EQ(buf[7], 7);
  // Cluster 1 lies below the first data cluster 2; a null buffer or zero length is refused; the
  // last two calls test the cluster limit and the device's end apart.
  EXPECT_FALSE(v.ReadCluster(1, buf.data(), 512));
  EXPECT_FALSE(v.ReadCluster(3, nullptr, 512));
  EXPECT_FALSE(v.ReadCluster(3, buf.data(), 0));
  EXPECT_FALSE(v.ReadCluster(v.MaxCluster() + 1, buf.data(), 512));
  EXPECT_FALSE(v.ReadCluster(v.MaxCluster(), buf.data(), 512));  // past the device's end
}

TEST(FatNames, ShortLongAndDates) {
  // A 32-byte short entry: the space-padded 8.3 name, the attribute at byte 11 and the case flags
  // at byte 12.
  auto entry = [](const char* name11, uint8_t attr, uint8_t caseFlags = 0) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    e[12] = caseFlags;
    return e;
  };
  // ShortName is checked with its second argument false (fat16) and true (fat32). Case flag 0x08
  // lowers the base and 0x10 the extension, a first byte 0xE5 shows as '_', and a directory's
  // extension is dropped by the fat16 form and kept by the fat32 form for attribute 0x10 but not
  // 0x30.
  struct Case { const char* raw; uint8_t attr; const char* fat16; const char* fat32; uint8_t caseFlags = 0; };
  const Case cases[] = {
      {"README     ", 0x20, "README", "README"},  // no extension: no dot
      {"LICENSE    ", 0x20, "license", "license", 0x08},
      {"\xE5" "ICENSE    ", 0x20, "_ICENSE", "_ICENSE"},
      {"MSG_000 EML", 0x20, "msg_000.eml", "msg_000.eml", 0x18},
      {"MSG_000 EML", 0x20, "msg_000.EML", "msg_000.EML", 0x08},
      {"MSG_000 EML", 0x20, "MSG_000.eml", "MSG_000.eml", 0x10},
      {"PHOTOS     ", 0x10, "photos", "photos", 0x08},
      {"REPORT  DOC", 0x20, "REPORT.DOC", "REPORT.DOC"},
      {"\xE5" "EADME  TXT", 0x20, "_EADME.TXT", "_EADME.TXT"},
      {"DCIM       ", 0x10, "DCIM", "DCIM"},
      {"DCIM    001", 0x10, "DCIM", "DCIM.001"},
      {"DCIM    001", 0x30, "DCIM", "DCIM"},
  };
  for (const auto& c : cases) {
    const auto e = entry(c.raw, c.attr, c.caseFlags);
    EXPECT_EQ(zk::fat::ShortName(e, false), c.fat16) << c.raw;
    EXPECT_EQ(zk::fat::ShortName(e, true), c.fat32) << c.raw;
  }

  // Long-name entries before the short entry, nearest first: "Ab😀" + a part
  // that ends with 0 and 0xFFFF padding.
  auto lfn = [](std::initializer_list<char16_t> chars) {
    // Filled with 0xFF so units past the given characters read as 0xFFFF padding; attribute 0x0F
    // marks a long-name entry, and its 13 UTF-16 units go little-endian to the offsets in offs.
    std::vector<uint8_t> e(32, 0xFF);
    e[11] = 0x0F;
    const std::size_t offs[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::size_t i = 0;
    for (char16_t c : chars) {
      e[offs[i]] = uint8_t(c);
      e[offs[i] + 1] = uint8_t(c >> 8);
      ++i;
    }
    return e;
  };
  // Index 0 is an unrelated short entry, indexes 1 and 2 hold the long parts, index 3 is the short
  // entry they name.
  std::vector<uint8_t> dir;
  auto add = [&](const std::vector<uint8_t>& e) { dir.insert(dir.end(), e.begin(), e.end()); };
  add(entry("OTHER   TXT", 0x20));
  add(lfn({u'n', u'g', u'.', u't', u'x', u't', 0}));                       // second part
  add(lfn({u'A', u'b', 0xD83D, 0xDE00, u' ', u'l', u'o', u'n', u'g', u' ', u'n', u'a', u'm'}));
  add(entry("AB~1    TXT", 0x20));
  // Read back from index 3: entry 2 gives "Ab", the surrogate pair as one character and " long
  // nam", then entry 1 gives "ng.txt" up to its 0 unit.
  EXPECT_EQ(zk::fat::LongNameBefore(dir, 3), std::wstring(L"Ab\U0001F600 long namng.txt"));
  // Nothing lies before index 0, and the entry before index 1 is a short entry, so neither has a
  // long name.
  EXPECT_EQ(zk::fat::LongNameBefore(dir, 0), L"");
  EXPECT_EQ(zk::fat::LongNameBefore(dir, 1), L"");

  // Date bits are year since 1980, month and day; time bits are hour, minute and two-second units.
  // 0x5A21 decodes to 45, 1, 1, so 2025-01-01, and 0x8C20 to 17, 33. Seconds always show as 00,
  // and 0xFFFF shows fields printed without clamping.
  struct DateCase { uint16_t date, time; const char* text; };
  const DateCase dates[] = {{0x5A21, 0x8C20, "2025-01-01 17:33:00"},
                            {0x0021, 0x0000, "1980-01-01 00:00:00"},
                            {0xFFFF, 0xFFFF, "2107-15-31 31:63:00"},
                            {0x5463, 0xBF7D, "2022-03-03 23:59:00"}};
  for (const auto& d : dates) EXPECT_EQ(zk::fat::FormatFatDateTime(d.date, d.time), d.text);
}

TEST_F(Fat16Reader, FindsPathsInTheFixture) {
  // FindPath takes paths under the mount path given to the volume and returns a cluster number, or
  // -1 when nothing is found.
  MapFixture(dir_, "fat16", "disk8");
  CFATVolume v("disk8", L"/Volumes/ZK/");
  ASSERT_TRUE(v.IsOpen());
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/Photos"), 2);
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/Photos/Holiday Photo 2024.jpg"), 8);
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/Photos/照片 summer.png"), 18);
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/Keep/keep.bin"), 22);  // as the lower-case flags show it
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/Keep/KEEP.BIN"), -1);
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/photos"), -1);  // case-sensitive
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/"), -1);        // the root area has no cluster
  EXPECT_EQ(v.FindPath(L"/Volumes/Z"), -1);
  EXPECT_EQ(v.FindPath(nullptr), -1);
  EXPECT_EQ(v.FindPath(L"/Volumes/ZK/Nothing/here"), -1);

  MapFixture(dir_, "fat12", "disk9");
  EXPECT_FALSE(CFATVolume("disk9", L"/").IsOpen());
}

}  // namespace
