// NTFS cases beyond a plain deleted file, on images made by mkntfs and
// ntfs-3g (make_ntfs_hard_images.py): a quick-formatted volume whose old
// files are found and copied with their names and folders, a file whose
// runs continue in extension records, compressed and sparse files, and
// volumes whose MFT claims more than the device holds.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "filesystems/scanners/NSScanDelegate.h"
#include "filesystems/scanners/ScanNTFS.h"
#include "recovery/RecoveryTexts.h"
#include "recovery/ntfs/NSRecoverFileNTFS.h"
#include "tests/filesystems/fixtures/ntfs/NtfsFixture.h"
#include "tests/filesystems/helpers/ScanTesting.h"

namespace {

using zk::test::Collector;
using zk::test::Describe;

// Result of one recovery call. text starts as "not called" so a handler that never ran is not
// mistaken for success, which the tests below take to be nullopt.
struct Outcome {
  std::optional<std::string> text = "not called";
  std::vector<uint8_t> bytes;
};

// Recovers one model into target, with "/mnt/vol/" as the root. The handler's text overwrites the
// "not called" default. The target is read back only after the call returns, so bytes hold what
// recovery left on disk.
Outcome Recover(const std::shared_ptr<NSDeletedFileModel>& hit, const std::string& bsd, const std::string& target) {
  Outcome o;
  NSRecoverFileNTFS().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
      hit, bsd, "/mnt/vol/", 1, target, nullptr, [&](const std::optional<std::string>& t) { o.text = t; });
  o.bytes = ntfsfx::ReadFile(target);
  return o;
}

// A model that carries nothing but a file record number. Records found by walking the MFT, not by
// a scan, are recovered through it, so recovery has to work from the record number alone.
std::shared_ptr<NSDeletedFileModel> ByRecord(uint64_t n) {
  auto m = std::make_shared<NSDeletedFileModel>();
  m->setFileRecord(n);
  return m;
}

// Runs the formatted scan with a fresh Collector as delegate and returns that collector. The
// scanner comes from the caller so its own counters, such as FindFileCount, can still be read
// afterwards.
std::shared_ptr<Collector> Formatted(const std::string& bsd, ScanNTFS& scanner) {
  auto c = std::make_shared<Collector>();
  scanner.setDelegate(c);
  scanner.formattedScan(bsd);
  return c;
}

// The tree the generator wrote before the volume was formatted again.
struct QuickFile {
  // folder is the path as a hit reports it, with both slashes, e.g. "/docs/2023/"; "/" for the
  // root.
  std::string folder, name;
  uint64_t size;
};

// Rebuilds the expected file list from the dirs table: count files per folder, the first of size
// first, each next one 1537 bytes larger. Example: file 2 of docs/2023 is "file_02_docs_2023.dat"
// in "/docs/2023/", with size 5000 + 2 * 1537 = 8074.
std::vector<QuickFile> QuickTree() {
  struct Dir {
    const char* folder;
    int count;
    uint64_t first;
  };
  // 8 root files plus four folders of 16 each give 72 expected entries.
  const Dir dirs[] = {{"", 8, 100}, {"docs", 16, 700}, {"docs/2023", 16, 5000}, {"photos/trip", 16, 12000},
                      {"music", 16, 900}};
  std::vector<QuickFile> out;
  for (const Dir& d : dirs) {
    std::string flat = d.folder, shown = "/";
    // Slashes become underscores so the folder can sit inside a file name: "photos/trip" gives
    // "photos_trip".
    for (char& ch : flat) ch = ch == '/' ? '_' : ch;
    // Nested folders, each a path component of its own.
    if (*d.folder) shown += std::string(d.folder) + "/";
    for (int i = 0; i < d.count; ++i) {
      char name[96];
      // An empty folder means the root, whose files are named "file_NN_root.dat", e.g.
      // "file_00_root.dat" of 100 bytes.
      std::snprintf(name, sizeof name, "file_%02d_%s.dat", i, flat.empty() ? "root" : flat.c_str());
      out.push_back({shown, name, d.first + 1537u * uint64_t(i)});
    }
  }
  return out;
}

// --- Quick-formatted volume ----------------------------------------------------

TEST(NtfsQuickFormatted, EveryOldFileComesBackWithItsNameFolderAndBytes) {
  const std::string bsd = ntfsfx::MapImage(ntfsfx::Unpack("ntfs_quickformat"), "hard-quick");
  ScanNTFS scanner;
  auto c = Formatted(bsd, scanner);
  // The scan must complete exactly once and report no failure.
  EXPECT_EQ(c->completes, 1);
  EXPECT_TRUE(c->failures.empty());
  // Hits are indexed by name, so a name reported twice fails the test instead of silently
  // replacing the first hit.
  std::map<std::string, std::shared_ptr<NSDeletedFileModel>> byName;
  for (const auto& h : c->hits) {
    EXPECT_TRUE(byName.emplace(h->FileName(), h).second) << "twice: " << Describe(*h);
  }
  ntfsfx::TempDir dir;
  int n = 0;
  // Each expected file must be found with its folder, size and a nonzero start cluster. Its
  // recovered bytes must match the generated content.
  for (const QuickFile& f : QuickTree()) {
    auto it = byName.find(f.name);
    ASSERT_NE(it, byName.end()) << f.name;
    const auto& hit = it->second;
    EXPECT_EQ(hit->Path(), f.folder) << f.name;
    EXPECT_EQ(hit->FileSize().value_or(0), f.size) << f.name;
    EXPECT_NE(hit->StartCluster(), 0u);
    // Each file is recovered to its own target (q0, q1, …) so no recovery overwrites an earlier
    // one.
    const Outcome o = Recover(hit, bsd, dir.path() + "/q" + std::to_string(n++));
    EXPECT_EQ(o.text, std::nullopt) << f.name;
    EXPECT_TRUE(o.bytes == ntfsfx::Content(f.name, f.size)) << f.name;
  }
  // The filler was a file of the old volume too; nothing of the new one is.
  ASSERT_TRUE(byName.count("filler.bin"));
  // 60u << 20 is 62914560 bytes, i.e. 60 MiB.
  EXPECT_EQ(byName["filler.bin"]->FileSize().value_or(0), 60u << 20);
  // 72 tree files plus the filler is 73. Any extra hit, for instance a file of the new volume,
  // makes this fail.
  EXPECT_EQ(c->hits.size(), QuickTree().size() + 1);
  EXPECT_EQ(scanner.FindFileCount(), c->hits.size());
}

TEST(NtfsQuickFormatted, ARecordWithABrokenFixupOrHeaderIsLeftOutAndTheRestFound) {
  // The image gets patched, so the test works on a writable copy of it.
  const std::string path = ntfsfx::WritableCopy("ntfs_quickformat", "quick-damaged");
  const std::string bsd = ntfsfx::MapImage(path, "hard-quick-damaged");
  std::map<std::string, uint64_t> where;
  {
    ScanNTFS scanner;
    auto first = Formatted(bsd, scanner);
    for (const auto& h : first->hits) where[h->FileName()] = h->StartCluster();
  }
  ASSERT_TRUE(where.count("file_03_docs.dat") && where.count("file_04_docs.dat") && where.count("file_05_docs.dat"));
  const uint8_t bad = 0x77;
  // 0x03F8 (1016), little-endian, is written as the offset of the first attribute.
  const uint8_t far[2] = {0xF8, 0x03};
  // A stride end that no longer holds the sequence number; a first attribute
  // past the record; an update-sequence array whose count does not fit.
  ASSERT_TRUE(ntfsfx::PatchFile(path, where["file_03_docs.dat"] + 510, &bad, 1));
  ASSERT_TRUE(ntfsfx::PatchFile(path, where["file_04_docs.dat"] + 0x14, far, 2));
  ASSERT_TRUE(ntfsfx::PatchFile(path, where["file_05_docs.dat"] + 0x06, &bad, 1));
  ScanNTFS scanner;
  auto c = Formatted(bsd, scanner);
  std::set<std::string> names;
  for (const auto& h : c->hits) names.insert(h->FileName());
  // Each of the three damaged records is dropped by itself: a neighbouring record in the same
  // folder is still found.
  EXPECT_FALSE(names.count("file_03_docs.dat"));
  EXPECT_FALSE(names.count("file_04_docs.dat"));
  EXPECT_FALSE(names.count("file_05_docs.dat"));
  EXPECT_TRUE(names.count("file_06_docs.dat"));
  // 73 hits on the undamaged image, less the three damaged records, leaves 70.
  EXPECT_EQ(names.size(), QuickTree().size() + 1 - 3);
}

// The progress callback sets the stop flag on its second call. The scan must still report
// completion exactly once.
TEST(NtfsQuickFormatted, StopEndsTheWalkAndStillCompletes) {
  const std::string bsd = ntfsfx::MapImage(ntfsfx::Unpack("ntfs_quickformat"), "hard-quick-stop");
  ScanNTFS scanner;
  auto c = std::make_shared<Collector>();
  int calls = 0;
  c->onProgress = [&](uint64_t, uint64_t) {
    if (++calls == 2) scanner.setIsStop(true);
  };
  scanner.setDelegate(c);
  scanner.formattedScan(bsd);
  EXPECT_EQ(c->completes, 1);
  EXPECT_EQ(calls, 2);  // no block is read after the stop
  // Stopping early must leave some of the 72 files unfound.
  EXPECT_LT(c->hits.size(), QuickTree().size());
}

// --- Attribute lists -------------------------------------------------------------

// Record numbers of scattered.bin and gone_scattered.bin: both have an
// attribute list; the deleted one lost its name to ntfs-3g, so it is the
// deleted base record with an attribute list.
struct Scattered {
  // -1 means not found. Tests assert both are at least 16 before using them.
  int64_t live = -1, gone = -1;
};

// live is found by name. gone is the first record from 16 up that parses, is deleted, has an
// attribute list and has base record 0, i.e. it is a base record itself and not an extension. The
// walk stops at the first match, so with several such records the lowest number wins.
Scattered FindScattered(CNTFSVolume& v) {
  Scattered s;
  s.live = ntfsfx::FindRecord(v, L"scattered.bin", false, v.GetRecordCount());
  CMftRecord r(&v);
  for (uint64_t n = 16; n < v.GetRecordCount(); ++n) {
    r.SetAttrMask(CMftRecord::kMaskDataName);
    if (r.ReadRecord(n) && r.ParseAttrs() && r.IsDeleted() && r.HasAttrList() && r.GetBaseRecord() == 0) {
      s.gone = int64_t(n);
      break;
    }
  }
  return s;
}

constexpr uint64_t kScatteredSize = 1500000;

TEST(NtfsAttributeList, RunsAndNameInExtensionRecordsAreFollowedByteForByte) {
  const std::string bsd = ntfsfx::MapImage(ntfsfx::Unpack("ntfs_attrlist"), "hard-alist");
  CNTFSVolume v(bsd.c_str(), L"/mnt/vol/");
  const Scattered s = FindScattered(v);
  ASSERT_GE(s.live, 16) << "the name lives in an extension record";
  ASSERT_GE(s.gone, 16);
  {
    CMftRecord r(&v);
    r.SetAttrMask(CMftRecord::kMaskData);
    ASSERT_TRUE(r.ReadRecord(uint64_t(s.live)) && r.ParseAttrs());
    ASSERT_TRUE(r.HasAttrList());
    auto* data = dynamic_cast<CNonResidentAttr*>(r.FindData(nullptr));
    ASSERT_NE(data, nullptr);
    // The base record's piece ends early; the rest came from extensions.
    const uint64_t clusters = (kScatteredSize + v.GetClusterSize() - 1) / v.GetClusterSize();
    // kLastVcn + 1 is the number of clusters the base record's piece maps. It being smaller than
    // the file proves the runs continue in extension records.
    EXPECT_LT(data->GetHeader().U64(ntfs::attr::kLastVcn) + 1, clusters);
    uint64_t mapped = 0;
    // Once the pieces are merged, the run lengths must add up to exactly the file's clusters, and
    // the run list must report itself complete.
    data->GetDataRuns().ForEach([&](DataRunEntry* run) { mapped += run->clusterCount; });
    EXPECT_EQ(mapped, clusters);
    EXPECT_TRUE(data->IsRunListComplete());
  }
  ntfsfx::TempDir dir;
  // Both files are recovered by record number alone, the live one and the deleted one, and must
  // come back identical to the generated text.
  for (const auto& [n, name] : {std::pair{s.live, "scattered.bin"}, std::pair{s.gone, "gone_scattered.bin"}}) {
    const Outcome o = Recover(ByRecord(uint64_t(n)), bsd, dir.path() + "/" + name);
    EXPECT_EQ(o.text, std::nullopt) << name;
    ASSERT_EQ(o.bytes.size(), kScatteredSize) << name;
    EXPECT_TRUE(o.bytes == ntfsfx::Text(name, kScatteredSize)) << name;
  }
}

TEST(NtfsAttributeList, AnExtensionRecordOfAnotherBaseIsNotTaken) {
  const std::string path = ntfsfx::WritableCopy("ntfs_attrlist", "alist-foreign");
  const std::string bsd = ntfsfx::MapImage(path, "hard-alist-foreign");
  // extPos stays 0 when no extension record is found; the assert after the block catches that.
  uint64_t live = 0, extPos = 0;
  {
    CNTFSVolume v(bsd.c_str(), L"/");
    live = uint64_t(FindScattered(v).live);
    ASSERT_GE(live, 16u);
    // The extension record holding the data piece: found by its base field.
    CMftRecord r(&v);
    auto* mft = dynamic_cast<CNonResidentAttr*>(v.GetMftData());
    ASSERT_NE(mft, nullptr);
    // The last extension record: it holds the end of the runs.
    for (uint64_t n = 16; n < v.GetRecordCount(); ++n) {
      r.SetAttrMask(CMftRecord::kMaskData);
      // Only the base field is needed, so the record is not parsed. The loop does not break, so
      // the last matching record wins.
      if (r.ReadRecord(n) && r.GetBaseRecord() == live) {
        // Record positions through the MFT's runs.
        const uint64_t byte = n * v.GetFileRecordSize();
        mft->GetDataRuns().ForEach([&](DataRunEntry* run) {
          const uint64_t from = run->startVcn * v.GetClusterSize(), len = run->clusterCount * v.GetClusterSize();
          if (byte >= from && byte < from + len) extPos = uint64_t(run->startLcn) * v.GetClusterSize() + byte - from;
        });
      }
    }
  }
  ASSERT_NE(extPos, 0u);
  const uint8_t other = 0x11;  // base record number now points elsewhere
  // Offset 0x20 of a record header is the base-record reference. Only its low byte is overwritten.
  ASSERT_TRUE(ntfsfx::PatchFile(path, extPos + 0x20, &other, 1));
  // If the low byte were already 0x11 the patch would change nothing and the test would prove
  // nothing.
  ASSERT_NE(live & 0xFF, other);
  ntfsfx::TempDir dir;
  const Outcome o = Recover(ByRecord(live), bsd, dir.path() + "/x");
  // Recovery must refuse with the read-failed text rather than take a data piece from a record
  // that names another base.
  EXPECT_EQ(o.text, std::optional<std::string>(zk::recovery::kReadFailed));
}

// --- Compressed and sparse files -----------------------------------------------

TEST(NtfsCompressed, DeletedCompressedFilesComeBackByteForByte) {
  const std::string bsd = ntfsfx::MapImage(ntfsfx::Unpack("ntfs_compressed"), "hard-compressed");
  auto c = std::make_shared<Collector>();
  ScanNTFS scanner;
  scanner.setDelegate(c);
  // A normal scan, not the formatted one: no scan path, root "/mnt/vol/".
  scanner.scan_ScanPath_RootDir(bsd, std::nullopt, "/mnt/vol/");
  EXPECT_EQ(c->completes, 1);
  struct Want {
    uint64_t size;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> holes = ntfsfx::Text("holes.txt", 600000);
  // holes.txt is expected to read as zeros over bytes 150000 to 419999, the range that is sparse
  // on the volume.
  std::fill(holes.begin() + 150000, holes.begin() + 420000, 0);
  std::map<std::string, Want> want = {
      {"notes.txt", {300000, ntfsfx::Text("notes.txt", 300000)}},
      {"small.txt", {3000, ntfsfx::Text("small.txt", 3000)}},
      {"noise.bin", {140000, ntfsfx::Content("noise.bin", 140000)}},  // stored units
      {"holes.txt", {600000, holes}},                                  // units that are all sparse
      {"odd.txt", {65536 + 4097, ntfsfx::Text("odd.txt", 65536 + 4097)}},
  };
  ntfsfx::TempDir dir;
  std::set<std::string> seen;
  for (const auto& hit : c->hits) {
    auto it = want.find(hit->FileName());
    // A hit with any other name fails the test, and the size check after the loop requires all
    // five, so exactly these deleted files are reported.
    ASSERT_NE(it, want.end()) << Describe(*hit);
    seen.insert(hit->FileName());
    EXPECT_EQ(hit->Path(), "/mnt/vol/packed/");
    const Outcome o = Recover(hit, bsd, dir.path() + "/" + hit->FileName());
    EXPECT_EQ(o.text, std::nullopt) << Describe(*hit);
    EXPECT_TRUE(o.bytes == it->second.bytes) << Describe(*hit);
  }
  EXPECT_EQ(seen.size(), want.size());
}

TEST(NtfsCompressed, DamagedChunksAreRefused) {
  // Two 4096-byte output units, zero-filled.
  std::vector<uint8_t> out(4096 * 2);
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    bool ok;
  };
  const std::vector<Case> cases = {
      // Compressed chunk: tag 0x08, three literals "abc", then a back
      // reference of offset 3, length 3 -> "abcabc".
      {"back reference", {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x00, 0x20}, true},
      {"reference before the start", {0x02, 0xB0, 0x01, 0x00, 0x00}, false},
      {"offset past the output", {0x03, 0xB0, 0x02, 'a', 0x00, 0x70}, false},
      {"chunk longer than the input", {0xFF, 0xBF, 'a'}, false},
      {"stored chunk", {0x02, 0x30, 'x', 'y', 'z'}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the return value is checked here. The decoded output of the first case is checked after
    // the loop.
    EXPECT_EQ(CNonResidentAttr::DecompressLznt1(c.in.data(), c.in.size(), out.data(), out.size()), c.ok);
  }
  // The first case is decoded again because the later cases also wrote into out. The seventh
  // compared byte must be zero, so nothing but the six decoded bytes is expected at the start.
  ASSERT_TRUE(CNonResidentAttr::DecompressLznt1(cases[0].in.data(), cases[0].in.size(), out.data(), out.size()));
  EXPECT_EQ(std::string(out.begin(), out.begin() + 7), std::string("abcabc\0", 7));
}

// --- What the MFT claims against what the device holds ---------------------------

// Byte position of an attribute of record 0 ($MFT) in an image.
uint64_t MftAttrPos(const std::string& bsd, uint32_t type) {
  // Opens its own volume and reads record 0 ($MFT). It walks the attributes from the offset stored
  // at 0x14, stepping by each length at +4, until the 0xFFFFFFFF end marker or until fewer than 8
  // bytes remain. Adding the MFT offset gives an image position because record 0 is the MFT's
  // first record. Returns 0 when the type is absent.
  CNTFSVolume v(bsd.c_str(), L"/");
  CMftRecord r(&v);
  if (!r.ReadRecord(0)) return 0;
  const ntfs::ByteView rec(r.GetBuffer(), r.GetRecordSize());
  for (std::size_t off = rec.U16(0x14); rec.Has(off, 8) && rec.U32(off) != 0xFFFFFFFF; off += rec.U32(off + 4)) {
    if (rec.U32(off) == type) return v.GetMftOffset() + off;
  }
  return 0;
}

TEST(NtfsGeometry, ARecordCountFromAHugeDataSizeIsBoundByTheRunsAndTheDevice) {
  const std::string path = ntfsfx::WritableCopy("ntfs_s512_c512", "mft-huge");
  const std::string bsd = ntfsfx::MapImage(path, "hard-mft-huge");
  uint64_t before = 0;
  {
    CNTFSVolume v(bsd.c_str(), L"/");
    before = v.GetRecordCount();
  }
  ASSERT_GT(before, 64u);
  // 0x80 is the data attribute, whose data size sits at offset 0x30 of a non-resident header.
  const uint64_t data = MftAttrPos(bsd, 0x80);
  ASSERT_NE(data, 0u);
  const uint8_t huge[8] = {0, 0, 0, 0, 0, 0, 0x04, 0};  // 2^50
  ASSERT_TRUE(ntfsfx::PatchFile(path, data + 0x30, huge, 8));
  CNTFSVolume v(bsd.c_str(), L"/");
  // The record count must not follow the inflated data size; it stays what the runs and the device
  // allow.
  EXPECT_EQ(v.GetRecordCount(), before);
  auto c = std::make_shared<Collector>();
  ScanNTFS scanner;
  scanner.setDelegate(c);
  scanner.scan_ScanPath_RootDir(bsd, std::nullopt, "/mnt/vol/");
  EXPECT_EQ(c->completes, 1);
  EXPECT_EQ(c->hits.size(), 7u);  // the manifest's deleted files
}

TEST(NtfsGeometry, AnMftPastTheDeviceEndsBothScansWithTheFailureText) {
  const std::string path = ntfsfx::WritableCopy("ntfs_s512_c512", "mft-far");
  const std::string bsd = ntfsfx::MapImage(path, "hard-mft-far");
  const uint8_t far[8] = {0, 0, 0, 0x10, 0, 0, 0, 0};  // cluster 2^28, far past 16 MiB
  // Offset 0x30 of the boot sector holds the cluster where the MFT starts.
  ASSERT_TRUE(ntfsfx::PatchFile(path, 0x30, far, 8));
  // Both scan kinds must end with exactly one failure, carrying the scan failure text, and no
  // hits.
  for (bool formatted : {false, true}) {
    auto c = std::make_shared<Collector>();
    ScanNTFS scanner;
    scanner.setDelegate(c);
    if (formatted) scanner.formattedScan(bsd);
    else scanner.scan_ScanPath_RootDir(bsd, std::nullopt, "/mnt/vol/");
    ASSERT_EQ(c->failures.size(), 1u);
    EXPECT_EQ(c->failures[0], kScanFailureText);
    EXPECT_TRUE(c->hits.empty());
  }
}

TEST(NtfsGeometry, BytesPastTheInitializedSizeReadAsZeros) {
  const std::string path = ntfsfx::WritableCopy("ntfs_s512_c4096", "init-size");
  const std::string bsd = ntfsfx::MapImage(path, "hard-init-size");
  int64_t big = -1;
  uint64_t initPos = 0;
  {
    CNTFSVolume v(bsd.c_str(), L"/");
    big = ntfsfx::FindRecord(v, L"gone_big.bin", true);
    ASSERT_GE(big, 16);
    CMftRecord r(&v);
    r.SetAttrMask(CMftRecord::kMaskData);
    ASSERT_TRUE(r.ReadRecord(uint64_t(big)) && r.ParseAttrs());
    CNtfsAttr* data = r.FindData(nullptr);
    ASSERT_NE(data, nullptr);
    // gone_big.bin's record lies in the MFT's first run.
    initPos = v.GetMftOffset() + uint64_t(big) * v.GetFileRecordSize() +
              uint64_t(data->GetHeader().data() - r.GetBuffer()) + 0x38;
  }
  const uint8_t init[8] = {0x10, 0x27, 0, 0, 0, 0, 0, 0};  // 10000
  ASSERT_TRUE(ntfsfx::PatchFile(path, initPos, init, 8));
  ntfsfx::TempDir dir;
  const Outcome o = Recover(ByRecord(uint64_t(big)), bsd, dir.path() + "/init");
  EXPECT_EQ(o.text, std::nullopt);
  std::vector<uint8_t> want = ntfsfx::Content("gone_big.bin", 90000);
  // The file keeps its 90000-byte size. Only the first 10000 bytes come from disk; the other 80000
  // must read as zeros.
  std::fill(want.begin() + 10000, want.end(), 0);
  EXPECT_TRUE(o.bytes == want);
}

}  // namespace
