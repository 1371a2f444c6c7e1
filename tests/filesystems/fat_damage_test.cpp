// Damaged FAT32 and exFAT volumes made from the real fixture images, patched
// byte by byte where no tool makes the damage: a lost boot sector read from
// its backup, a layout that does not fit the device or a root that cannot be
// read failing the scan with its text, and exFAT entry sets checked one by
// one. Volumes mkfs.fat makes in every layout it is asked for still open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "filesystems/exfat/CExFATVolume.h"
#include "filesystems/fat/CFAT32Volume.h"
#include "filesystems/fat/CFATVolume.h"
#include "filesystems/scanners/ScanExFAT.h"
#include "filesystems/scanners/ScanFAT16.h"
#include "filesystems/scanners/ScanFAT32.h"
#include "tests/filesystems/helpers/FatFixtures.h"
#include "tests/filesystems/helpers/ScanTesting.h"

namespace {

using namespace zk::test;
const std::string kRoot = "/Volumes/ZK/";

void Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
template <typename T>
void PatchValue(const std::string& path, uint64_t offset, T v) {
  std::vector<uint8_t> b(sizeof v);
  for (std::size_t i = 0; i < sizeof v; ++i) b[i] = uint8_t(uint64_t(v) >> (8 * i));
  Patch(path, offset, b);
}

struct ScanResult {
  std::set<std::string> names;
  int completes = 0;
  std::vector<std::string> failures;
};

template <typename Scanner>
ScanResult ScanWith(const std::string& bsd, bool formatted = false) {
  Scanner s;
  auto c = std::make_shared<Collector>();
  s.setDelegate(c);
  if (formatted)
    s.formattedScan_ScanPath(bsd, kRoot);
  else
    s.scan_ScanPath_RootDir(bsd, std::nullopt, kRoot);
  ScanResult r{{}, c->completes, c->failures};
  for (const auto& h : c->hits) r.names.insert(h->Path() + h->FileName() + " " + std::to_string(h->PerRecoverSuccess()));
  return r;
}

class FatDamage : public ::testing::Test {
 protected:
  void TearDown() override { zk::RawDevice::ClearMap(); }
  std::string Image(const std::string& fixture, const std::string& bsd) {
    const std::string img = Fixture(dir_, fixture);
    zk::RawDevice::Map(bsd, {img, 0, 0, 0});
    return img;
  }
  TempDir dir_;
};

TEST_F(FatDamage, Fat32BootSectorLostIsReadFromItsBackup) {
  Image("fat32", "intact32");
  const ScanResult intact = ScanWith<ScanFAT32>("intact32");
  ASSERT_GE(intact.names.size(), 8u);

  const std::string img = Image("fat32", "noboot32");
  Patch(img, 0, std::vector<uint8_t>(512, 0));
  {
    CFAT32Volume v("noboot32", L"/");
    ASSERT_TRUE(v.IsOpen());
    EXPECT_TRUE(v.UsedBackupBootSector());
  }
  const ScanResult fromBackup = ScanWith<ScanFAT32>("noboot32");
  EXPECT_EQ(fromBackup.names, intact.names);
  EXPECT_EQ(fromBackup.completes, 1);
  EXPECT_TRUE(fromBackup.failures.empty());

  // A copy that does not say it is the backup at sector 6, or whose FSInfo
  // copy is gone, is not taken: the scan fails with its text.
  for (uint64_t off : {uint64_t(6 * 512 + 50), uint64_t(7 * 512)}) {
    const std::string bad = Image("fat32", "bad32");
    Patch(bad, 0, std::vector<uint8_t>(512, 0));
    PatchValue<uint16_t>(bad, off, 0);
    EXPECT_FALSE(CFAT32Volume("bad32", L"/").IsOpen()) << off;
    const ScanResult r = ScanWith<ScanFAT32>("bad32");
    EXPECT_EQ(r.failures, std::vector<std::string>{kScanFailureText}) << off;
    EXPECT_EQ(r.completes, 0);
  }
}

// A backup that passes for one but describes no volume (no FAT, no room
// for the boot sectors, FATs that begin inside the data): every scan of it
// ends with the failure, never with 0 files and no error.
TEST_F(FatDamage, ABackupBootSectorWithAnImpossibleLayoutFailsTheScan) {
  const struct {
    const char* what;
    uint64_t offset;
    std::size_t size;
    uint32_t value;
  } cases[] = {
      {"0 FATs", 16, 1, 0},
      {"0 reserved sectors", 14, 2, 0},
      {"65535 reserved sectors", 14, 2, 65535},
      {"reserved sectors short of the backup", 14, 2, 6},
      {"2 more reserved sectors (FAT in the wrong place)", 14, 2, 0},
      // Geometry that cannot be right: a cluster of 3 sectors, and 128
      // sectors per cluster (legal, but too few clusters for FAT32 on this
      // volume); a FAT without room for an entry per cluster.
      {"3 sectors per cluster", 13, 1, 3},
      {"128 sectors per cluster", 13, 1, 128},
      {"0 sectors per cluster", 13, 1, 0},
      {"a FAT too small for its clusters", 36, 2, 16},
      // More FATs than the volume holds before its data: the copies past
      // the second lie over the root folder, or past the volume's end.
      {"3 FATs", 16, 1, 3},
      {"255 FATs", 16, 1, 255},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string bsd = "impossible32-" + std::to_string(n++);
    const std::string img = Image("fat32", bsd);
    uint32_t value = c.value;
    if (std::string(c.what).rfind("2 more", 0) == 0) {
      CFAT32Volume v(bsd, L"/");
      ASSERT_TRUE(v.IsOpen());
      value = uint32_t(v.FirstFatOffset() / 512 + 2);
    }
    Patch(img, 0, std::vector<uint8_t>(512, 0));
    if (c.size == 1) PatchValue<uint8_t>(img, 6 * 512 + c.offset, uint8_t(value));
    else PatchValue<uint16_t>(img, 6 * 512 + c.offset, uint16_t(value));
    EXPECT_FALSE(CFAT32Volume(bsd, L"/").IsOpen()) << c.what;
    for (bool formatted : {false, true}) {
      const ScanResult r = ScanWith<ScanFAT32>(bsd, formatted);
      EXPECT_EQ(r.failures, std::vector<std::string>{kScanFailureText}) << c.what << " formatted " << formatted;
      EXPECT_TRUE(r.names.empty()) << c.what;
    }
  }
}

// With the primary boot sector intact, a backup whose geometry cannot be
// right is never taken, and the primary's scan finds every file; a primary
// with that geometry is refused.
TEST_F(FatDamage, ABackupWithImpossibleGeometryIsNotTakenOverAGoodPrimary) {
  Image("fat32", "good32");
  const ScanResult intact = ScanWith<ScanFAT32>("good32");
  for (uint8_t spc : {uint8_t(3), uint8_t(128)}) {
    const std::string img = Image("fat32", "goodprimary32");
    PatchValue<uint8_t>(img, 6 * 512 + 13, spc);
    {
      CFAT32Volume v("goodprimary32", L"/");
      ASSERT_TRUE(v.IsOpen()) << int(spc);
      EXPECT_FALSE(v.UsedBackupBootSector());
      EXPECT_EQ(v.ClusterSize(), 512u);
    }
    EXPECT_EQ(ScanWith<ScanFAT32>("goodprimary32").names, intact.names) << int(spc);
    // A primary that claims it is refused, intact backup or not: the scan
    // fails with its text instead of finding a few files.
    const std::string swapped = Image("fat32", "badprimary32");
    PatchValue<uint8_t>(swapped, 13, spc);
    EXPECT_FALSE(CFAT32Volume("badprimary32", L"/").IsOpen()) << int(spc);
    EXPECT_EQ(ScanWith<ScanFAT32>("badprimary32").failures, std::vector<std::string>{kScanFailureText});
  }
}

// The same for a FAT16 boot sector.
TEST_F(FatDamage, AFat16BootSectorWithAnImpossibleLayoutFailsTheScan) {
  const struct {
    const char* what;
    uint64_t offset;
    std::size_t size;
    uint32_t value;
  } cases[] = {{"0 FATs", 16, 1, 0},
               {"0 reserved sectors", 14, 2, 0},
               {"3 reserved sectors", 14, 2, 3},
               {"3 sectors per cluster", 13, 1, 3},
               {"128 sectors per cluster (too few clusters for FAT16)", 13, 1, 128},
               {"sectors of 1000 bytes", 11, 2, 1000},
               {"a FAT too small for its clusters", 22, 2, 2},
               // FATs that do not fit before the data area: copies past the
               // second lie over the root folder and the files.
               {"3 FATs", 16, 1, 3},
               {"255 FATs", 16, 1, 255},
               {"FATs as large as the volume", 22, 2, 16384},
               // A root folder that does not fill whole sectors puts the
               // data area between two sectors; none has no room at all.
               {"65535 root entries", 17, 2, 65535},
               {"1 root entry", 17, 2, 1},
               {"0 root entries", 17, 2, 0}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string bsd = "impossible16-" + std::to_string(n++);
    const std::string img = Image("fat16", bsd);
    if (c.size == 1) PatchValue<uint8_t>(img, c.offset, uint8_t(c.value));
    else PatchValue<uint16_t>(img, c.offset, uint16_t(c.value));
    EXPECT_FALSE(CFATVolume(bsd, L"/").IsOpen()) << c.what;
    for (bool formatted : {false, true}) {
      const ScanResult r = ScanWith<ScanFAT16>(bsd, formatted);
      EXPECT_EQ(r.failures, std::vector<std::string>{kScanFailureText}) << c.what << " formatted " << formatted;
      EXPECT_TRUE(r.names.empty()) << c.what;
    }
  }
}

// Volumes as mkfs.fat makes them, at the sizes of the fixtures and with every
// count of FATs, root folder size and sector size it is asked for: each one
// opens, and its scan completes without the failure.
TEST_F(FatDamage, EveryLayoutMkfsFatMakesStillOpens) {
  struct Case {
    int bits;
    int sizeKiB;
    std::string args;
  };
  std::vector<Case> cases;
  for (int sizeKiB : {16384, 32768, 65536})
    for (const char* args : {"", "-f 1", "-f 4", "-r 16", "-r 112", "-r 1000", "-r 4096", "-S 1024", "-S 1024 -s 1",
                             "-S 2048 -s 1 -r 128", "-S 4096 -s 1", "-S 4096 -s 1 -r 256"})
      cases.push_back({16, sizeKiB, args});
  cases.push_back({16, 16384, "-s 1 -f 3"});
  cases.push_back({16, 32768, "-s 1 -f 3"});
  cases.push_back({16, 32768, "-S 4096 -s 1 -f 4 -r 128"});
  // FAT32 of 4 KiB sectors below 256 MiB: mkfs.fat writes its total in the
  // 16-bit field.
  for (int sizeKiB : {40960, 65536, 131072})
    for (const char* args : {"-s 1", "-s 1 -f 1", "-s 1 -f 3", "-s 1 -f 4", "-S 4096 -s 1", "-s 2 -f 4"})
      cases.push_back({32, sizeKiB, args});
  int n = 0;
  for (const auto& c : cases) {
    const std::string what = "FAT" + std::to_string(c.bits) + " " + std::to_string(c.sizeKiB) + " KiB " + c.args;
    const std::string img = dir_ / ("made" + std::to_string(n) + ".img");
    const std::string bsd = "made-" + std::to_string(n++);
    const std::string cmd = "mkfs.fat --invariant -F " + std::to_string(c.bits) + " -C -n ZKTEST -i 12345678 " +
                            c.args + " '" + img + "' " + std::to_string(c.sizeKiB) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << what;
    zk::RawDevice::Map(bsd, {img, 0, 0, 0});
    ScanResult r;
    if (c.bits == 16) {
      EXPECT_TRUE(CFATVolume(bsd, L"/").IsOpen()) << what;
      r = ScanWith<ScanFAT16>(bsd);
    } else {
      EXPECT_TRUE(CFAT32Volume(bsd, L"/").IsOpen()) << what;
      r = ScanWith<ScanFAT32>(bsd);
    }
    EXPECT_TRUE(r.failures.empty()) << what;
    EXPECT_EQ(r.completes, 1) << what;
    std::filesystem::remove(img);
  }
}

TEST_F(FatDamage, ExFatBootSectorLostIsReadFromTheBackupRegion) {
  Image("exfat-4k", "intactex");
  const ScanResult intact = ScanWith<ScanExFAT>("intactex");
  ASSERT_GE(intact.names.size(), 6u);

  const std::string img = Image("exfat-4k", "nobootex");
  Patch(img, 0, std::vector<uint8_t>(512, 0));
  // The volume flags are left out of the checksum: a backup whose flags
  // differ is still whole.
  PatchValue<uint16_t>(img, 12 * 512 + 106, 2);
  {
    CExFATVolume v("nobootex", L"/");
    ASSERT_TRUE(v.IsOpen());
    EXPECT_TRUE(v.UsedBackupBootRegion());
  }
  EXPECT_EQ(ScanWith<ScanExFAT>("nobootex").names, intact.names);

  // One changed byte in the region breaks its checksum.
  const std::string bad = Image("exfat-4k", "badex");
  Patch(bad, 0, std::vector<uint8_t>(512, 0));
  PatchValue<uint8_t>(bad, 13 * 512 + 7, 0x5A);
  EXPECT_FALSE(CExFATVolume("badex", L"/").IsOpen());
  EXPECT_EQ(ScanWith<ScanExFAT>("badex").failures, std::vector<std::string>{kScanFailureText});
}

TEST_F(FatDamage, LayoutsThatDoNotFitAndUnreadableRootsFailTheScan) {
  // Total sectors 0xFFFFFFFF with one sector per cluster: a cluster count
  // that wraps.
  {
    const std::string img = Image("fat32", "wrap32");
    PatchValue<uint32_t>(img, 32, 0xFFFFFFFF);
    PatchValue<uint8_t>(img, 13, 1);
    EXPECT_FALSE(CFAT32Volume("wrap32", L"/").IsOpen());
    for (bool formatted : {false, true}) {
      const ScanResult r = ScanWith<ScanFAT32>("wrap32", formatted);
      EXPECT_EQ(r.failures, std::vector<std::string>{kScanFailureText}) << formatted;
      EXPECT_TRUE(r.names.empty());
    }
  }
  // The device ends where the root folder begins.
  {
    const std::string img = Image("fat32", "probe32");
    CFAT32Volume v("probe32", L"/");
    ASSERT_TRUE(v.IsOpen());
    const uint64_t root = v.DataOffset() + uint64_t(v.RootDirCluster() - 2) * v.ClusterSize();
    zk::RawDevice::Map("noroot32", {img, 0, root, 0});
    const ScanResult r = ScanWith<ScanFAT32>("noroot32");
    EXPECT_EQ(r.failures, std::vector<std::string>{kScanFailureText});
    EXPECT_EQ(r.completes, 0);
  }
  // An exFAT root whose first entries are not the label, bitmap and up-case
  // table.
  {
    const std::string img = Image("exfat-4k", "badrootex");
    CExFATVolume v("badrootex", L"/");
    ASSERT_TRUE(v.IsOpen());
    PatchValue<uint8_t>(img, v.HeapOffset() + uint64_t(v.RootDirCluster() - 2) * v.ClusterSize() + 32, 0x00);
    EXPECT_EQ(ScanWith<ScanExFAT>("badrootex").failures, std::vector<std::string>{kScanFailureText});
  }
}

// An entry set: file entry, stream extension and name entries, with its
// checksum; deleted sets have the in-use bits cleared after summing.
std::vector<uint8_t> Set(const std::u16string& name, bool deleted, uint8_t nameLength) {
  const std::size_t nameEntries = (name.size() + 14) / 15;
  std::vector<uint8_t> s((2 + nameEntries) * 32, 0);
  s[0] = 0x85;
  s[1] = uint8_t(1 + nameEntries);
  s[32] = 0xC0;
  s[33] = 1;
  s[35] = nameLength;
  s[40] = 100;  // valid data length
  s[52] = 10;   // first cluster
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::size_t e = 2 + i / 15;
    s[e * 32] = 0xC1;
    s[e * 32 + 2 + 2 * (i % 15)] = uint8_t(name[i]);
  }
  SetExFatChecksum(s);
  if (deleted)
    for (std::size_t e = 0; e < s.size(); e += 32) s[e] &= 0x7F;
  return s;
}

TEST_F(FatDamage, ExFatEntrySetChecks) {
  Image("exfat-4k", "setsex");
  CExFATVolume v("setsex", L"/");
  ASSERT_TRUE(v.IsOpen());
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool deleted;
    bool valid;
  };
  const Case cases[] = {
      {"whole set", [](auto&) {}, false, true},
      {"deleted set, summed while in use", [](auto&) {}, true, true},
      {"checksum off by one", [](auto& s) { s[2] ^= 1; }, false, false},
      {"a changed name character", [](auto& s) { s[64 + 2] = 'X'; }, false, false},
      {"secondary count 255", [](auto& s) { s[1] = 255; }, false, false},
      {"secondary count 1", [](auto& s) { s[1] = 1; }, false, false},
      {"second entry not a stream", [](auto& s) { s[32] = 0xC1; }, false, false},
      {"deleted file with a stream in use", [](auto& s) { s[32] = 0xC0; }, true, false},
      {"name longer than its entries", [](auto& s) { s[35] = 16; }, false, false},
      {"name length 0", [](auto& s) { s[35] = 0; }, false, false},
  };
  for (const auto& c : cases) {
    auto s = Set(u"abcdefgh", c.deleted, 8);
    c.damage(s);
    EXPECT_EQ(v.IsEntrySetValid(s), c.valid) << c.what;
  }
  // A set cut short by the end of what was read is not taken.
  auto whole = Set(u"abcdefgh", false, 8);
  EXPECT_FALSE(v.IsEntrySetValid(zk::fs::Bytes(whole).first(64)));

  // The stream extension's name length cuts the name.
  const auto cut = Set(u"abcdefgh", false, 3);
  EXPECT_EQ(v.GetName(cut, cut[1]), L"abc");
  const auto full = Set(u"abcdefgh", false, 8);
  EXPECT_EQ(v.GetName(full, full[1]), L"abcdefgh");
}

}  // namespace
