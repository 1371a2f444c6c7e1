// How the scanners stop, pause and limit themselves to one folder, and how
// they end on damaged volumes: folders that contain their ancestors, chains
// that run into each other, entry sets too long for what was read, parent
// records that point at each other, images cut short.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "filesystems/exfat/CExFATVolume.h"
#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "filesystems/recyclebin/RecycleParse.h"
#include "filesystems/scanners/ScanExFAT.h"
#include "filesystems/scanners/ScanFAT16.h"
#include "filesystems/scanners/ScanFAT32.h"
#include "filesystems/scanners/ScanNTFS.h"
#include "tests/filesystems/fixtures/ntfs/NtfsFixture.h"
#include "tests/filesystems/helpers/FatFixtures.h"
#include "tests/filesystems/helpers/ScanTesting.h"

namespace {

using namespace zk::test;
using namespace std::chrono_literals;

// The mount root that prefixes FAT and exFAT hit paths; the NTFS scans pass their own roots.
const std::string kRoot = "/Volumes/ZK/";

// Collects each hit's full path into a set, so order and duplicates do not affect comparisons.
std::set<std::string> Names(const Collector& c) {
  std::set<std::string> out;
  for (const auto& h : c.hits) out.insert(h->Path() + h->FileName());
  return out;
}

// An ASSERT inside this void helper returns only from the helper, not from the calling test.
void Patch(const std::string& path, uint64_t offset, const void* bytes, std::size_t n) {
  ASSERT_TRUE(ntfsfx::PatchFile(path, offset, bytes, n)) << path;
}

// Writes value's in-memory bytes, so the host's byte order must match the little-endian on-disk
// fields.
template <typename T>
void PatchValue(const std::string& path, uint64_t offset, T value) {
  Patch(path, offset, &value, sizeof value);
}

// --- Stop and pause -----------------------------------------------------------

TEST(ScanStop, DeletedScansEndAtTheNextCheckAndStillComplete) {
  TempDir dir;
  const std::string bsd32 = MapFixture(dir, "fat32", "stop32");
  const std::string bsd16 = MapFixture(dir, "fat16", "stop16");
  const std::string bsdEx = MapFixture(dir, "exfat-4k", "stopex");
  const std::string bsdNt = ntfsfx::MapImage(ntfsfx::Unpack("ntfs_s512_c512"), "stopnt");
  // The progress callback stops the scanner that owns it and holds that scanner by reference.
  auto stopAtFirstProgress = [](auto& scanner, const std::shared_ptr<Collector>& c) {
    c->onProgress = [&scanner](uint64_t, uint64_t) { scanner.setIsStop(true); };
    scanner.setDelegate(c);
  };
  {
    ScanFAT32 s;
    auto c_holder = std::make_shared<Collector>();
    Collector& c = *c_holder;
    stopAtFirstProgress(s, c_holder);
    s.scan_ScanPath_RootDir(bsd32, std::nullopt, kRoot);
    // A stopped scan still reports completion exactly once, and at most one hit arrives before the
    // stop takes effect.
    EXPECT_EQ(c.completes, 1);
    EXPECT_LT(c.hits.size(), 2u);
  }
  {
    ScanFAT16 s;
    auto c_holder = std::make_shared<Collector>();
    Collector& c = *c_holder;
    stopAtFirstProgress(s, c_holder);
    s.scan_ScanPath_RootDir(bsd16, std::nullopt, kRoot);
    EXPECT_EQ(c.completes, 1);
    EXPECT_LT(c.hits.size(), 2u);
  }
  {
    ScanExFAT s;
    auto c_holder = std::make_shared<Collector>();
    Collector& c = *c_holder;
    stopAtFirstProgress(s, c_holder);
    s.scan_ScanPath_RootDir(bsdEx, std::nullopt, kRoot);
    EXPECT_EQ(c.completes, 1);
    EXPECT_LT(c.hits.size(), 2u);
  }
  {
    ScanNTFS s;
    auto c_holder = std::make_shared<Collector>();
    Collector& c = *c_holder;
    stopAtFirstProgress(s, c_holder);
    s.scan_ScanPath_RootDir(bsdNt, std::nullopt, "/mnt/vol/");
    EXPECT_EQ(c.completes, 1);
    // The NTFS scan reports no hit before its first progress check.
    EXPECT_TRUE(c.hits.empty());
  }
  // A scan started while the flag is still set ends at once.
  ScanFAT32 s;
  // The flag is already set before the call, so the scan finds nothing but still completes once.
  s.setIsStop(true);
  auto c_holder = std::make_shared<Collector>();
  Collector& c = *c_holder;
  s.setDelegate(c_holder);
  s.scan_ScanPath_RootDir(bsd32, std::nullopt, kRoot);
  EXPECT_EQ(c.completes, 1);
  EXPECT_TRUE(c.hits.empty());
}

TEST(ScanStop, FormattedFatSweepsEndWithoutCompletion) {
  TempDir dir;
  const std::string bsd32 = MapFixture(dir, "fat32-formatted", "fstop32");
  const std::string bsd16 = MapFixture(dir, "fat16-formatted", "fstop16");
  {
    ScanFAT32 s;
    auto c_holder = std::make_shared<Collector>();
    Collector& c = *c_holder;
    c.onProgress = [&s](uint64_t current, uint64_t end) {
      if (end != 20000 && current >= 300) s.setIsStop(true);
    };
    s.setDelegate(c_holder);
    // A stopped formatted sweep returns false and never reports completion, unlike the
    // deleted-file scans above.
    EXPECT_FALSE(s.formattedScan_ScanPath(bsd32, kRoot));
    EXPECT_EQ(c.completes, 0);
  }
  {
    ScanFAT16 s;
    auto c_holder = std::make_shared<Collector>();
    Collector& c = *c_holder;
    c.onProgress = [&s](uint64_t, uint64_t) { s.setIsStop(true); };
    s.setDelegate(c_holder);
    EXPECT_FALSE(s.formattedScan_ScanPath(bsd16, kRoot));
    EXPECT_EQ(c.completes, 0);
    EXPECT_TRUE(c.hits.empty());
  }
}

TEST(ScanPause, HoldsTheScanUntilClearedOrStopped) {
  TempDir dir;
  const std::string bsd = MapFixture(dir, "exfat-512", "pauseex");
  for (bool stopInstead : {false, true}) {
    ScanExFAT s;
    // The paused scan checks the pause flag every 5 ms.
    s.setPausePoll(5ms);
    s.setIsPause(true);
    auto c_holder = std::make_shared<Collector>();
    Collector& c = *c_holder;
    s.setDelegate(c_holder);
    std::atomic<bool> done{false};
    // The scan runs on its own thread so the test can clear the pause or stop the scan while it
    // waits.
    std::thread t([&] {
      s.scan_ScanPath_RootDir(bsd, std::nullopt, kRoot);
      done = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done.load());
    {
      // The scan thread adds hits, so they are read under the collector's lock.
      std::lock_guard<std::mutex> g(c.lock);
      EXPECT_TRUE(c.hits.empty());
    }
    if (stopInstead)
      s.setIsStop(true);
    else
      s.setIsPause(false);
    t.join();
    EXPECT_EQ(c.completes, 1);
    // Clearing the pause lets the scan find all 7 deleted files, while stopping ends with none;
    // either way it completes once.
    EXPECT_EQ(c.hits.size(), stopInstead ? 0u : 7u);
  }
}

// --- One folder -------------------------------------------------------------

// The scan path must exist in the file system: a temporary folder stands in
// for the mount point.
struct MountStandIn {
  TempDir dir;
  std::string root;
  // Creates each named folder under the temporary root; "live.txt" is made as a folder, so only
  // the volume can say it is a file.
  explicit MountStandIn(std::initializer_list<const char*> folders) {
    root = dir.path() + "/";
    for (const char* f : folders) std::filesystem::create_directories(root + f);
  }
};

TEST(ScanFolder, FatScansOfAFolderReportOnlyItsFiles) {
  TempDir dir;
  MountStandIn mount({"Keep", "keep", "OldDir", "live.txt"});
  const std::string bsd32 = MapFixture(dir, "fat32", "fold32");
  const std::string bsd16 = MapFixture(dir, "fat16", "fold16");
  // A hit count of 1 means only the folder's own deleted file; 8 is every deleted file on the
  // volume, which is the result when the folder path is not used.
  struct Case {
    bool fat16;
    const char* folder;
    std::size_t hits;
  } cases[] = {
      {false, "Keep", 1},     {false, "keep", 1},     // FAT32 names ignore letter case
      {true, "Keep", 1},      {true, "keep", 8},      // FAT16 names do not: the whole volume
      {false, "OldDir", 8},   {true, "OldDir", 8},    // a deleted folder is not a path
      {false, "live.txt", 8}, {true, "live.txt", 8},  // nor is a file
      {false, "Missing", 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.fat16 ? "fat16 " : "fat32 ") + k.folder);
    auto c_holder = std::make_shared<Collector>();
    Collector& c = *c_holder;
    // The scan path has no trailing slash, but the hit's path is expected to end with one.
    const std::string scanPath = mount.root + k.folder;
    if (k.fat16) {
      ScanFAT16 s;
      s.setDelegate(c_holder);
      s.scan_ScanPath_RootDir(bsd16, scanPath, mount.root);
    } else {
      ScanFAT32 s;
      s.setDelegate(c_holder);
      s.scan_ScanPath_RootDir(bsd32, scanPath, mount.root);
    }
    EXPECT_EQ(c.completes, 1);
    EXPECT_EQ(c.hits.size(), k.hits);
    if (k.hits == 1) {
      EXPECT_EQ(c.hits[0]->FileName(), "gone note.txt");
      EXPECT_EQ(c.hits[0]->Path(), scanPath + "/");
    }
  }
}

// Physical offset of an MFT record, through the MFT's own runs.
uint64_t RecordOffset(CNTFSVolume& v, uint64_t n) {
  // Only a non-resident MFT has runs; without one, or when no run covers the cluster, the result
  // is 0, which Unlink asserts against.
  auto* mft = dynamic_cast<CNonResidentAttr*>(v.GetMftData());
  if (!mft) return 0;
  // For example, record 40 with 1024-byte records and 512-byte clusters is byte 40960, cluster 80,
  // offset 0, and the run covering cluster 80 maps it to startLcn + (80 - startVcn).
  const uint64_t byte = n * v.GetFileRecordSize();
  const uint64_t vcn = byte / v.GetClusterSize();
  uint64_t result = 0;
  mft->GetDataRuns().ForEach([&](DataRunEntry* r) {
    if (vcn >= r->startVcn && vcn <= r->lastVcn)
      result =
          uint64_t(r->startLcn + int64_t(vcn - r->startVcn)) * v.GetClusterSize() + byte % v.GetClusterSize();
  });
  return result;
}

// Marks a record not in use and, when parent is set, points its file names
// at that parent.
void Unlink(const std::string& image, CNTFSVolume& v, uint64_t n, int64_t parent) {
  const uint64_t off = RecordOffset(v, n);
  ASSERT_NE(off, 0u);
  // The record is read once, before any patch, and both branches work from this copy.
  std::vector<uint8_t> raw(v.GetFileRecordSize());
  {
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(off));
    in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
  }
  // Bytes 0x16-0x17 of a file record are its flags, and bit 0 means in use.
  const uint16_t flags = uint16_t(raw[0x16] | raw[0x17] << 8);
  if (parent < 0) PatchValue<uint16_t>(image, off + 0x16, flags & ~1u);
  if (parent < 0) return;
  // Attributes start at the offset stored in bytes 0x14-0x15, and each gives its length at +4;
  // type 0xFFFFFFFF ends the list, and a zero length also stops the walk, since it would never
  // advance.
  for (std::size_t a = raw[0x14] | raw[0x15] << 8; a + 8 <= raw.size();) {
    uint32_t type, len;
    std::memcpy(&type, &raw[a], 4);
    std::memcpy(&len, &raw[a + 4], 4);
    if (type == 0xFFFFFFFF || len == 0) break;
    // 0x30 is a file name attribute; its value offset is at +0x14, and the value starts with the
    // parent's 8-byte reference.
    if (type == 0x30) {
      const std::size_t value = a + (raw[a + 0x14] | raw[a + 0x15] << 8);
      ASSERT_NE((value + 6) % 512, 510u);  // not under a fix-up word
      // Only the low six bytes of the reference, the record number, are set to parent; the two
      // sequence bytes stay as they were.
      PatchValue<uint32_t>(image, off + value, uint32_t(parent));
      PatchValue<uint16_t>(image, off + value + 4, 0);
    }
    a += len;
  }
}

TEST(ScanFolder, NtfsScanOfAFolderSeesFilesWithLowerRecordNumbers) {
  MountStandIn mount({"deep/l1/l2/l3/l4/l5"});
  const std::string image = ntfsfx::WritableCopy("ntfs_s512_c512", "folder-scan");
  const std::string bsd = ntfsfx::MapImage(image, "ntfolder");
  uint64_t fileRecord = 0;
  int64_t l5 = 0;
  {
    CNTFSVolume v(bsd.c_str(), L"/");
    l5 = v.FindDirectory(L"/deep/l1/l2/l3/l4/l5");
    fileRecord = uint64_t(ntfsfx::FindRecord(v, L"entry_with_a_longer_name_005.txt", false));
    ASSERT_GT(l5, int64_t(fileRecord));  // the file's record comes before its new folder's
    // First the file's names are pointed at l5, then the record is marked not in use, so it
    // becomes a deleted file whose parent is l5.
    Unlink(image, v, fileRecord, l5);
    Unlink(image, v, fileRecord, -1);
  }
  ScanNTFS s;
  auto c_holder = std::make_shared<Collector>();
  Collector& c = *c_holder;
  s.setDelegate(c_holder);
  s.scan_ScanPath_RootDir(bsd, mount.root + "deep/l1/l2/l3/l4/l5", mount.root);
  EXPECT_EQ(c.completes, 1);
  // Scanning only l5 still finds the file, even though its record number is lower than l5's.
  ASSERT_EQ(c.hits.size(), 1u);
  EXPECT_EQ(c.hits[0]->FileRecord(), fileRecord);
  EXPECT_EQ(c.hits[0]->Path(), mount.root + "deep/l1/l2/l3/l4/l5/");

  // A path that is the root or does not exist scans everything.
  for (std::string path : {mount.root, mount.root + "nothing"}) {
    auto all_holder = std::make_shared<Collector>();
    Collector& all = *all_holder;
    s.setDelegate(all_holder);
    s.scan_ScanPath_RootDir(bsd, path, mount.root);
    // A path that equals the root, or that is missing on the host, scans the whole volume's 8
    // deleted files.
    EXPECT_EQ(all.hits.size(), 8u) << path;
  }
}

// --- Damaged volumes ---------------------------------------------------------

// Index of the short entry whose long name is name in a cluster.
template <typename Volume>
std::size_t EntryIndex(Volume& v, const std::vector<uint8_t>& cluster, const std::wstring& name) {
  // Entries are 32 bytes each; long-name entries (0x0F at byte 11) are skipped, so the returned
  // index is always a short entry's.
  for (std::size_t i = 0; (i + 1) * 32 <= cluster.size(); ++i)
    if (cluster[i * 32 + 11] != 0x0F && v.GetLongName(zk::fs::Bytes(cluster), i) == name) return i;
  // ADD_FAILURE is not fatal, so the caller goes on with index 0.
  ADD_FAILURE() << "no entry";
  return 0;
}

TEST(ScanDamage, FatFoldersThatContainThemselvesOrTheirAncestorsAreWalkedOnce) {
  TempDir dir;
  const std::string image = Fixture(dir, "fat32");
  zk::RawDevice::Map("cyc32", {image, 0, 0, 0});
  uint32_t keep = 0, photos = 0;
  {
    CFAT32Volume v("cyc32", L"/");
    // Keep's and Photos' start clusters come from a walk of the intact volume.
    for (const auto& e : WalkFat32(v)) {
      if (e.name == "Keep") keep = e.start;
      if (e.name == "Photos") photos = e.start;
    }
    ASSERT_TRUE(keep && photos);
    auto entryOffset = [&](uint32_t cluster, const std::wstring& name) {
      std::vector<uint8_t> buf(v.ClusterSize());
      EXPECT_TRUE(v.ReadCluster(cluster, buf.data(), v.ClusterSize()));
      // Offset = data area start + (cluster - 2) clusters + index × 32; for example, cluster 5
      // with 4096-byte clusters and index 3 is DataOffset + 12288 + 96.
      return v.DataOffset() + uint64_t(cluster - 2) * v.ClusterSize() + EntryIndex(v, buf, name) * 32;
    };
    // Photos holds Keep, Keep holds Photos, and Photos holds itself.
    const std::pair<uint64_t, uint32_t> links[] = {
        {entryOffset(photos, L"Holiday Photo 2024.jpg"), keep},
        {entryOffset(photos, L"照片 summer.png"), photos},
    };
    for (auto [off, target] : links) {
      // Attribute 0x10 at byte 11 makes the entry a folder, bytes 20 and 26 hold the high and low
      // 16 bits of its start cluster, and the size at 28 is zeroed.
      PatchValue<uint8_t>(image, off + 11, 0x10);
      PatchValue<uint16_t>(image, off + 20, uint16_t(target >> 16));
      PatchValue<uint16_t>(image, off + 26, uint16_t(target));
      PatchValue<uint32_t>(image, off + 28, 0);
    }
    std::vector<uint8_t> buf(v.ClusterSize());
    ASSERT_TRUE(v.ReadCluster(keep, buf.data(), v.ClusterSize()));
    for (std::size_t i = 0; i * 32 < buf.size(); ++i) {
      // KEEP.BIN inside Keep becomes a folder pointing back at Photos; only the low 16 bits of its
      // cluster are written.
      if (std::memcmp(&buf[i * 32], "KEEP    BIN", 11) != 0) continue;
      const uint64_t off = v.DataOffset() + uint64_t(keep - 2) * v.ClusterSize() + i * 32;
      PatchValue<uint8_t>(image, off + 11, 0x10);
      PatchValue<uint16_t>(image, off + 26, uint16_t(photos));
      PatchValue<uint32_t>(image, off + 28, 0);
    }
  }
  ScanFAT32 s;
  auto c_holder = std::make_shared<Collector>();
  Collector& c = *c_holder;
  s.setDelegate(c_holder);
  const auto start = std::chrono::steady_clock::now();
  s.scan_ScanPath_RootDir("cyc32", std::nullopt, kRoot);
  // The walk must end despite three cycles, and 10 s is the bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(c.completes, 1);
  // Each deleted file once; Keep's file under the first way Keep was met.
  EXPECT_EQ(c.hits.size(), 8u);
  std::size_t gone = 0;
  for (const auto& h : c.hits) gone += h->FileName() == "gone note.txt";
  EXPECT_EQ(gone, 1u);
}

TEST(ScanFormatted, HitsBelowALostFolderGetTheFolderPathBelowIt) {
  TempDir dir;
  // Clusters of Photos and Keep, from the image before it was formatted.
  uint32_t keep = 0, photos = 0;
  {
    // The offsets computed from these clusters are then applied to the formatted image.
    MapFixture(dir, "fat32", "lost-before");
    CFAT32Volume v("lost-before", L"/");
    for (const auto& e : WalkFat32(v)) {
      if (e.name == "Keep") keep = e.start;
      if (e.name == "Photos") photos = e.start;
    }
  }
  ASSERT_TRUE(keep && photos);
  const std::string image = Fixture(dir, "fat32-formatted");
  zk::RawDevice::Map("lost32", {image, 0, 0, 0});
  {
    // Keep becomes a subfolder of Photos, under the name of Photos' first file.
    CFAT32Volume v("lost32", L"/");
    const uint64_t keepAt = v.DataOffset() + uint64_t(keep - 2) * v.ClusterSize();
    // Entry 1 of Keep's cluster is "..", and its start cluster at +26 now names Photos as Keep's
    // parent.
    PatchValue<uint16_t>(image, keepAt + 32 + 26, uint16_t(photos));
    std::vector<uint8_t> buf(v.ClusterSize());
    ASSERT_TRUE(v.ReadCluster(photos, buf.data(), v.ClusterSize()));
    const uint64_t off = v.DataOffset() + uint64_t(photos - 2) * v.ClusterSize() +
                         EntryIndex(v, buf, L"Holiday Photo 2024.jpg") * 32;
    PatchValue<uint8_t>(image, off + 11, 0x10);
    PatchValue<uint16_t>(image, off + 26, uint16_t(keep));
    PatchValue<uint32_t>(image, off + 28, 0);
  }
  ScanFAT32 s;
  auto c_holder = std::make_shared<Collector>();
  Collector& c = *c_holder;
  s.setDelegate(c_holder);
  EXPECT_TRUE(s.formattedScan_ScanPath("lost32", kRoot));
  const auto names = Names(c);
  // Keep's files get the path of the Photos entry that points at Keep, below a lost folder name.
  EXPECT_EQ(names.count(kRoot + "LostDir0/Holiday Photo 2024.jpg/keep.bin"), 1u);
  EXPECT_EQ(names.count(kRoot + "LostDir0/Holiday Photo 2024.jpg/gone note.txt"), 1u);
  EXPECT_EQ(names.count(kRoot + "LostDir1/照片 summer.png"), 1u);  // in the lost root itself
}

TEST(ScanFormatted, ASecondSweepWithTheSameScannerFindsTheSameFiles) {
  TempDir dir;
  const std::string bsd = MapFixture(dir, "exfat-512-formatted", "again-ex");
  ScanExFAT s;
  auto first_holder = std::make_shared<Collector>(), second_holder = std::make_shared<Collector>();
  Collector &first = *first_holder, &second = *second_holder;
  s.setDelegate(first_holder);
  // The same scanner runs a second sweep with a new delegate, so nothing left from the first sweep
  // may change the result.
  s.formattedScan_ScanPath(bsd, kRoot);
  s.setDelegate(second_holder);
  s.formattedScan_ScanPath(bsd, kRoot);
  EXPECT_EQ(first.hits.size(), 11u);
  EXPECT_EQ(Names(first), Names(second));
}

TEST(ScanDamage, CrossLinkedAndCyclicChainsEndPromptly) {
  TempDir dir;
  const std::string image = Fixture(dir, "fat32");
  zk::RawDevice::Map("xl32", {image, 0, 0, 0});
  {
    CFAT32Volume v("xl32", L"/");
    std::vector<uint32_t> root;
    ASSERT_TRUE(v.GetFileClusterList(v.RootDirCluster(), root, 0));
    uint32_t keep = 0;
    for (const auto& e : WalkFat32(v))
      if (e.name == "Keep") keep = e.start;
    // The root's chain runs back to its start; Keep's chain runs into the root.
    PatchValue<uint32_t>(image, v.FirstFatOffset() + uint64_t(root.back()) * 4, v.RootDirCluster());
    PatchValue<uint32_t>(image, v.FirstFatOffset() + uint64_t(keep) * 4, v.RootDirCluster());
  }
  for (bool formatted : {false, true}) {
    ScanFAT32 s;
    auto c_holder = std::make_shared<Collector>();
    Collector& c = *c_holder;
    s.setDelegate(c_holder);
    const auto start = std::chrono::steady_clock::now();
    if (formatted)
      s.formattedScan_ScanPath("xl32", kRoot);
    else
      s.scan_ScanPath_RootDir("xl32", std::nullopt, kRoot);
    // Both the deleted-file and the formatted scan must finish within 20 s and complete once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(c.completes, 1);
    // Keep's deleted file is still reported under Keep exactly once.
    if (!formatted) EXPECT_EQ(Names(c).count(kRoot + "Keep/gone note.txt"), 1u);
  }
}

TEST(ScanDamage, ADamagedExFatEntrySetIsSkippedAlone) {
  TempDir dir;
  const std::string image = Fixture(dir, "exfat-4k");
  zk::RawDevice::Map("long-ex", {image, 0, 0, 0});
  {
    CExFATVolume v("long-ex", L"/");
    const uint64_t root = v.HeapOffset() + uint64_t(v.RootDirCluster() - 2) * v.ClusterSize();
    // Entry 12 opens live.txt's set: claim 255 secondaries. The cluster's
    // last entry opens a deleted file set of 18 that would run past it.
    PatchValue<uint8_t>(image, root + 12 * 32 + 1, 0xFF);
    const uint64_t last = root + v.ClusterSize() - 32;
    // 0x05 is a file entry with the in-use bit 0x80 clear, so it is deleted; its 18 secondaries
    // would need 18 entries past the cluster's end.
    PatchValue<uint8_t>(image, last, 0x05);
    PatchValue<uint8_t>(image, last + 1, 18);
  }
  ScanExFAT s;
  auto c_holder = std::make_shared<Collector>();
  Collector& c = *c_holder;
  s.setDelegate(c_holder);
  s.scan_ScanPath_RootDir("long-ex", std::nullopt, kRoot);
  EXPECT_EQ(c.completes, 1);
  // The damaged sets are skipped without any failure report.
  EXPECT_TRUE(c.failures.empty());
  // Only the damaged sets are lost: every deleted file of the root and its
  // folders is still found.
  EXPECT_EQ(Names(c), (std::set<std::string>{kRoot + "OldDir/inner file.dat", kRoot + "Keep/gone note.txt",
                                             kRoot + "NOEXT", kRoot + "Deleted Long Name Report.doc",
                                             kRoot + "GAPA.BIN", kRoot + "GAPB.BIN",
                                             kRoot + "Fragmented Gone.bin"}));
  // A formatted sweep of the same damaged image also completes.
  auto f_holder = std::make_shared<Collector>();
  Collector& f = *f_holder;
  s.setDelegate(f_holder);
  s.formattedScan_ScanPath("long-ex", kRoot);
  EXPECT_EQ(f.completes, 1);
}

TEST(ScanExFatNames, TheLongestNamesTakeEighteenSecondaries) {
  TempDir dir;
  const std::string image = Fixture(dir, "exfat-4k");
  zk::RawDevice::Map("name255", {image, 0, 0, 0});
  const std::string name(250, 'L');
  {
    CExFATVolume v("name255", L"/");
    const uint64_t root = v.HeapOffset() + uint64_t(v.RootDirCluster() - 2) * v.ClusterSize();
    std::vector<uint8_t> noext(32);
    {
      std::ifstream in(image, std::ios::binary);
      in.seekg(std::streamoff(root + 18 * 32));  // NOEXT's deleted file entry
      in.read(reinterpret_cast<char*>(noext.data()), 32);
    }
    // A deleted file set of 18 secondaries at free entries 64..82: a stream
    // entry (contiguous, NOEXT's clusters) and 17 name entries.
    std::vector<uint8_t> set(19 * 32, 0);
    // NOEXT's deleted file entry supplies the attributes and times, and its count is changed to
    // 18.
    std::memcpy(set.data(), noext.data(), 32);
    set[1] = 18;
    uint8_t* stream = &set[32];
    // 0x40 is a stream extension with the in-use bit clear; flags 3 mark allocation possible and
    // no FAT chain, so the 2500 bytes are read contiguously from cluster 22.
    stream[0] = 0x40;
    stream[1] = 3;
    stream[3] = uint8_t(name.size());
    const uint64_t size = 2500;
    const uint32_t first = 22;
    // Offset 8 is the valid data length, 24 the data length (both 2500), and 20 the first cluster.
    std::memcpy(stream + 8, &size, 8);
    std::memcpy(stream + 20, &first, 4);
    std::memcpy(stream + 24, &size, 8);
    for (std::size_t k = 0; k < 17; ++k) {
      uint8_t* e = &set[(2 + k) * 32];
      // 0x41 is a deleted file name entry holding 15 UTF-16 units from byte 2; only each 'L''s low
      // byte is written, since the buffer is already zero.
      e[0] = 0x41;
      for (std::size_t i = 0; i < 15 && k * 15 + i < name.size(); ++i) e[2 + 2 * i] = 'L';
    }
    // The set checksum covers every byte set above, so it must be computed last.
    SetExFatChecksum(set);
    Patch(image, root + 64 * 32, set.data(), set.size());
  }
  ScanExFAT s;
  auto c = std::make_shared<Collector>();
  s.setDelegate(c);
  s.scan_ScanPath_RootDir("name255", std::nullopt, kRoot);
  EXPECT_EQ(c->completes, 1);
  // 8 hits: the 7 deleted files plus the new 250-character name.
  EXPECT_EQ(c->hits.size(), 8u);
  EXPECT_EQ(Names(*c).count(kRoot + name), 1u);
}

TEST(ScanDamage, NtfsParentsThatPointAtEachOtherEndTheWalk) {
  const std::string image = ntfsfx::WritableCopy("ntfs_s4096_c4096", "parent-cycle");
  const std::string bsd = ntfsfx::MapImage(image, "ntcycle");
  {
    CNTFSVolume v(bsd.c_str(), L"/");
    const int64_t l1 = v.FindDirectory(L"/deep/l1");
    const int64_t l5 = v.FindDirectory(L"/deep/l1/l2/l3/l4/l5");
    ASSERT_GT(l1, 0);
    // l1's names now point at l5, which lies below l1, so following parents from l5 returns to l5.
    Unlink(image, v, uint64_t(l1), l5);
    // leaf.txt is marked deleted, so the scan reports it and must build its path through the
    // cycle.
    Unlink(image, v, uint64_t(ntfsfx::FindRecord(v, L"leaf.txt", false)), -1);
  }
  ScanNTFS s;
  auto c_holder = std::make_shared<Collector>();
  Collector& c = *c_holder;
  s.setDelegate(c_holder);
  s.scan_ScanPath_RootDir(bsd, std::nullopt, "/mnt/vol/");
  EXPECT_EQ(c.completes, 1);
  // The path ends where the chain repeats: deep is dropped, and the walk stops at l1.
  EXPECT_EQ(Names(c).count("/mnt/vol/l1/l2/l3/l4/l5/leaf.txt"), 1u);
}

TEST(ScanDamage, ImagesCutShortEndEveryScan) {
  TempDir dir;
  struct Case {
    const char* image;
    int kind;  // 0 FAT16, 1 FAT32, 2 exFAT, 3 NTFS
  } cases[] = {{"fat16", 0}, {"fat32", 1}, {"exfat-512", 2}, {"ntfs_s512_c512", 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.image);
    std::string image = k.kind == 3 ? ntfsfx::WritableCopy(k.image, "cut") : Fixture(dir, k.image);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // The image is cut to a third of its size, so every read beyond that point fails.
    ASSERT_EQ(::truncate(image.c_str(), st.st_size / 3), 0);
    const std::string bsd = std::string("cut-") + k.image;
    zk::RawDevice::Map(bsd, {image, 0, 0, 0});
    for (bool formatted : {false, true}) {
      auto c_holder = std::make_shared<Collector>();
      Collector& c = *c_holder;
      auto run = [&](auto& s) {
        s.setDelegate(c_holder);
        // ScanNTFS has formattedScan without a path, while the other scanners use
        // formattedScan_ScanPath.
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, ScanNTFS>) {
          if (formatted)
            s.formattedScan(bsd);
          else
            s.scan_ScanPath_RootDir(bsd, std::nullopt, kRoot);
        } else {
          if (formatted)
            s.formattedScan_ScanPath(bsd, kRoot);
          else
            s.scan_ScanPath_RootDir(bsd, std::nullopt, kRoot);
        }
      };
      if (k.kind == 0) {
        ScanFAT16 s;
        run(s);
      }
      if (k.kind == 1) {
        ScanFAT32 s;
        run(s);
      }
      if (k.kind == 2) {
        ScanExFAT s;
        run(s);
      }
      if (k.kind == 3) {
        ScanNTFS s;
        run(s);
      }
      // Every scan must end with exactly one completion or one failure report, never both and
      // never neither.
      EXPECT_EQ(c.completes + int(c.failures.size()), 1);
    }
  }
}

TEST(ScanFailure, VolumesThatDoNotOpenGetTheFailureTextOnly) {
  TempDir dir;
  const std::string fat12 = MapFixture(dir, "fat12", "fail12");
  const std::string exfat = MapFixture(dir, "exfat-4k", "failex");
  // Each scan must report only this one failure text, with no completion and no hits.
  auto check = [](auto&& scan) {
    auto c_holder = std::make_shared<Collector>();
    Collector& c = *c_holder;
    scan(c_holder);
    EXPECT_EQ(c.failures, std::vector<std::string>{"无法访问磁盘"});
    EXPECT_EQ(c.completes, 0);
    EXPECT_TRUE(c.hits.empty());
  };
  // The FAT16 scanner refuses the FAT12 image, and the pairs below give each scanner a volume of
  // another kind or a device that was never mapped.
  check([&](const std::shared_ptr<Collector>& c_holder) {
    ScanFAT16 s;
    s.setDelegate(c_holder);
    s.scan_ScanPath_RootDir(fat12, std::nullopt, kRoot);
  });
  check([&](const std::shared_ptr<Collector>& c_holder) {
    ScanFAT16 s;
    s.setDelegate(c_holder);
    EXPECT_FALSE(s.formattedScan_ScanPath(fat12, kRoot));
  });
  check([&](const std::shared_ptr<Collector>& c_holder) {
    ScanFAT32 s;
    s.setDelegate(c_holder);
    s.scan_ScanPath_RootDir(exfat, std::nullopt, kRoot);
  });
  check([&](const std::shared_ptr<Collector>& c_holder) {
    ScanExFAT s;
    s.setDelegate(c_holder);
    s.formattedScan_ScanPath(fat12, kRoot);
  });
  check([&](const std::shared_ptr<Collector>& c_holder) {
    ScanNTFS s;
    s.setDelegate(c_holder);
    s.scan_ScanPath_RootDir(exfat, std::nullopt, kRoot);
  });
  check([&](const std::shared_ptr<Collector>& c_holder) {
    ScanNTFS s;
    s.setDelegate(c_holder);
    s.formattedScan("no-such-disk");
  });
}

// --- Small rules -------------------------------------------------------------

TEST(RecycleParse, RecyclePathsAreFoundAtAnyDepthInAnyCase) {
  RecycleParse p;
  struct Case {
    const wchar_t* path;
    bool recycle;
  } cases[] = {
      {L"C:\\$Recycle.Bin\\S-1-5\\", true}, {L"/Volumes/X/$RECYCLE.BIN\\S-1\\", true},
      {L"/mnt/$recycle.bin/", true},        {L"$RECYCLE.BIN", true},
      {L"/mnt/$RECYCLE.BINX/", false},      {L"/mnt/x$RECYCLE.BIN/", false},
      {L"/mnt/RECYCLE.BIN/", false},        {L"short", false},
  };
  for (const Case& k : cases) EXPECT_EQ(p.IsRecycleFile(k.path), k.recycle) << zk::test::Utf8(k.path);
}

TEST(FatTimes, PlausibleTimesAndDates) {
  // Builds a 32-byte FAT directory entry with creation time and date at 14 and 16, access date at
  // 18, and write time and date at 22 and 24, all other bytes zero.
  auto entry = [](uint16_t ctime, uint16_t cdate, uint16_t adate, uint16_t wtime, uint16_t wdate) {
    std::array<uint8_t, 32> e{};
    std::memcpy(&e[14], &ctime, 2);
    std::memcpy(&e[16], &cdate, 2);
    std::memcpy(&e[18], &adate, 2);
    std::memcpy(&e[22], &wtime, 2);
    std::memcpy(&e[24], &wdate, 2);
    return e;
  };
  // Dates pack years since 1980 in bits 9-15, the month in 5-8 and the day in 0-4; times pack the
  // hour in 11-15, the minute in 5-10 and seconds halved in 0-4, so ORing in 0x1E turns the
  // seconds field into 30, or 60 seconds.
  const uint16_t goodDate = (44 << 9) | (7 << 5) | 8, goodTime = (9 << 11) | (10 << 5) | 2;
  struct Case {
    std::array<uint8_t, 32> e;
    bool ok;
  } cases[] = {
      {entry(goodTime, goodDate, goodDate, goodTime, goodDate), true},
      {entry(goodTime, 0, goodDate, goodTime, goodDate), false},                          // creation date 0
      {entry(goodTime, goodDate, (0 << 9) | (1 << 5) | 1, goodTime, goodDate), false},    // 1980
      {entry(goodTime, goodDate, goodDate, (9 << 11) | (60 << 5), goodDate), false},      // minute 60
      {entry(goodTime, goodDate, goodDate, goodTime, (44 << 9) | (13 << 5) | 1), false},  // month 13
      {entry((24 << 11), goodDate, goodDate, goodTime, goodDate), false},                 // hour 24
      {entry(goodTime | 0x1E, goodDate, goodDate, goodTime, goodDate), false},            // 60 seconds
  };
  for (const Case& k : cases) {
    // Both scanners apply the same range rules through their static functions.
    EXPECT_EQ(ScanFAT32::InFileTimeRange(k.e.data()), k.ok);
    EXPECT_EQ(ScanFAT16::InFileTimeRange(k.e.data()), k.ok);
  }
  // A null entry is rejected.
  EXPECT_FALSE(ScanFAT32::InFileTimeRange(nullptr));
}

}  // namespace
