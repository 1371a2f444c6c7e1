/*
 * Drives the FAT16, FAT32 and exFAT recoverers through their failure paths. These cover missing
 * record, BSD name or root; an existing target; volumes of the wrong type; a device cut off
 * mid-file; corrupted FAT chains. The file also checks per-cluster progress and the in-memory
 * GetData calls. Each test maps fixture images as BSD devices through the FatFixtures helpers,
 * finds entries with Find, and turns them into records for the templated Recover. TearDown clears
 * the device map between tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recovery/NSRecoverFileExFAT.h"
#include "recovery/NSRecoverFileFAT16.h"
#include "recovery/NSRecoverFileFAT32.h"
#include "recovery/RecoveryTarget.h"
#include "tests/filesystems/helpers/FatFixtures.h"

namespace {

using namespace zk::test;
using zk::recovery::kNoRecoveryInfo;
using zk::recovery::kOpenFailed;
using zk::recovery::kReadFailed;

// Root directory passed to every recovery; an empty root makes the recoverer report
// kNoRecoveryInfo.
const std::string kRoot = "/Volumes/ZK/";

// Counts completions instead of flagging them, so Recover can require exactly one.
struct Result {
  int calls = 0;
  std::optional<std::string> text;
  std::vector<std::pair<uint64_t, uint64_t>> progress;
};

// Builds a temporary recoverer of the given type and recovers with mode 1 and kRoot unless told
// otherwise. Reading r after the call relies on the completion having run synchronously.
template <typename Recoverer>
Result Recover(const std::shared_ptr<NSDeletedFileModel>& rec, const std::string& bsd,
           const std::string& target, uint64_t mode = 1, const std::string& root = kRoot) {
  Result r;
  Recoverer().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
      rec, bsd, root, mode, target, [&](uint64_t t, uint64_t d) { r.progress.push_back({t, d}); },
      [&](const std::optional<std::string>& text) {
        ++r.calls;
        r.text = text;
      });
  EXPECT_EQ(r.calls, 1);
  return r;
}

const std::optional<std::string> kRead = std::string(kReadFailed);

class FatRecoveryFailures : public ::testing::Test {
 protected:
  void TearDown() override { zk::RawDevice::ClearMap(); }
  // Returns the first entry with that name. A miss is recorded as a failure, and an empty entry is
  // returned so the test continues.
  FoundEntry Find(const std::vector<FoundEntry>& es, const std::string& name) {
    for (const auto& e : es)
      if (e.name == name) return e;
    ADD_FAILURE() << "no entry " << name;
    return {};
  }
  TempDir dir_;
};

TEST_F(FatRecoveryFailures, MissingInformationAndExistingTargets) {
  const std::string bsd = MapFixture(dir_, "fat16", "disk2s1");
  CFATVolume v(bsd, L"/");
  const auto live = Find(WalkFat16(v), "live.txt");
  const std::optional<std::string> noInfo = std::string(kNoRecoveryInfo);
  // A null record, an empty BSD name (next line) and an empty root (the line after) each give
  // kNoRecoveryInfo without creating the target.
  EXPECT_EQ(Recover<NSRecoverFileFAT16>(nullptr, bsd, dir_ / "a").text, noInfo);
  EXPECT_EQ(Recover<NSRecoverFileFAT16>(live.Record(), "", dir_ / "a").text, noInfo);
  EXPECT_EQ(Recover<NSRecoverFileFAT16>(live.Record(), bsd, dir_ / "a", 1, "").text, noInfo);
  EXPECT_FALSE(Exists(dir_ / "a"));

  WriteFile(dir_ / "taken", {9, 9, 9});
  // The FAT32 and exFAT recoverers refuse this FAT16 volume with kReadFailed elsewhere. Their
  // kOpenFailed here shows the taken target is detected first, and it keeps its bytes.
  for (auto* run : {&Recover<NSRecoverFileFAT16>, &Recover<NSRecoverFileFAT32>, &Recover<NSRecoverFileExFAT>}) {
    EXPECT_EQ((*run)(live.Record(), bsd, dir_ / "taken", 1, kRoot).text,
              std::optional<std::string>(kOpenFailed));
    EXPECT_EQ(ReadFile(dir_ / "taken"), (std::vector<uint8_t>{9, 9, 9}));
  }
}

TEST_F(FatRecoveryFailures, VolumesThatDoNotOpen) {
  // FAT12 is refused by the FAT16 reader; a FAT16 volume by the others.
  const std::string fat12 = MapFixture(dir_, "fat12", "disk6s1");
  // A hand-built record: 5000 bytes from cluster 2, with recovery percent 100.
  auto rec = std::make_shared<NSDeletedFileModel>();
  rec->setFileSize(5000);
  rec->setStartCluster(2);
  rec->setPerRecoverSuccess(100);
  EXPECT_EQ(Recover<NSRecoverFileFAT16>(rec, fat12, dir_ / "f12").text, kRead);
  // Unlike the truncated and cut-off copies, a refused volume leaves the created target behind,
  // empty.
  EXPECT_EQ(ReadFile(dir_ / "f12").size(), 0u);  // the empty target stays

  const std::string fat16 = MapFixture(dir_, "fat16", "disk7s1");
  EXPECT_EQ(Recover<NSRecoverFileFAT32>(rec, fat16, dir_ / "x32").text, kRead);
  EXPECT_EQ(Recover<NSRecoverFileExFAT>(rec, fat16, dir_ / "xex").text, kRead);
  // disk404 is not mapped at all.
  EXPECT_EQ(Recover<NSRecoverFileFAT16>(rec, "disk404", dir_ / "none").text, kRead);
}

TEST_F(FatRecoveryFailures, TruncatedImageAndUnreadableClusters) {
  const std::string img = Fixture(dir_, "fat16");
  zk::RawDevice::Map("disk8s1", {img, 0, 0, 0});
  CFATVolume whole("disk8s1", L"/");
  const auto entries = WalkFat16(whole);
  const auto report = Find(entries, "Deleted Long Name Report.doc");
  const auto frag = Find(entries, "Fragmented Live.bin");
  // The device ends in the middle of both files.
  const uint64_t cut = whole.DataOffset() + uint64_t(report.start - 2) * whole.ClusterSize() + 4096;
  // The same image is mapped again, cut off at that byte.
  zk::RawDevice::Map("disk9s1", {img, 0, cut, 0});

  for (const auto& e : {report, frag}) {
    for (int64_t percent : {int64_t(100), int64_t(0)}) {  // list copy, contiguous copy
      auto rec = e.Record();
      rec->setPerRecoverSuccess(percent);
      const std::string target = dir_ / (e.name + std::to_string(percent));
      const Result r = Recover<NSRecoverFileFAT16>(rec, "disk9s1", target);
      EXPECT_EQ(r.text, kRead) << e.name << " " << percent;
      // A file that failed is not left behind in part, under any name.
      EXPECT_FALSE(zk::test::Exists(target)) << e.name << " " << percent;
    }
  }
  // rfind(prefix, 0) returns 0 only for names that begin with the partial-file prefix. No leftover
  // partial file may remain.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_NE(entry.path().filename().string().rfind(zk::recovery::RecoveryTarget::kPartialPrefix, 0), 0u)
        << entry.path();
}

TEST_F(FatRecoveryFailures, BrokenChainsFailPromptly) {
  const std::string img = Fixture(dir_, "fat16");
  zk::RawDevice::Map("disk10s1", {img, 0, 0, 0});
  FoundEntry live, frag;
  uint64_t fat = 0;
  {
    CFATVolume v("disk10s1", L"/");
    const auto es = WalkFat16(v);
    live = Find(es, "live.txt");
    frag = Find(es, "Fragmented Live.bin");
    fat = v.FirstFatOffset();
  }
  // A live file whose chain is longer or shorter than its size.
  for (uint64_t size : {live.size * 2, uint64_t(100)}) {
    auto rec = live.Record();
    rec->setFileSize(size);
    EXPECT_EQ(Recover<NSRecoverFileFAT16>(rec, "disk10s1", dir_ / ("m" + std::to_string(size))).text, kRead);
  }
  // A cycle: the last cluster of LIVE.TXT points back to its first.
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t last = live.start + 2;  // 5000 bytes in 2 KiB clusters
    // FAT16 entries are 2 bytes each, so the entry for cluster c sits at fat + 2 * c.
    f.seekp(std::streamoff(fat + 2 * last));
    // The entry is written low byte first; the stream closes at the end of the block, which
    // flushes the write before recovery.
    const char back[2] = {char(live.start), char(live.start >> 8)};
    f.write(back, 2);
  }
  // Both return: the walk is bounded by the volume.
  EXPECT_EQ(Recover<NSRecoverFileFAT16>(live.Record(), "disk10s1", dir_ / "cycle").text, kRead);
  {
    CFATVolume v("disk10s1", L"/");
    std::vector<uint32_t> list;
    EXPECT_FALSE(v.GetFileClusterList(live.start, list, 0));  // no size: bounded by the volume
  }
  // The cycled copy fails but leaves its target present and empty.
  EXPECT_EQ(ReadFile(dir_ / "cycle").size(), 0u);

  // A start cluster the volume does not have, and a file larger than the volume.
  auto beyond = frag.Record();
  // A start cluster far past any cluster the volume has.
  beyond->setStartCluster(0x7FFFFFFF);
  EXPECT_EQ(Recover<NSRecoverFileFAT16>(beyond, "disk10s1", dir_ / "beyond").text, kRead);
  beyond->setStartCluster(frag.start);
  // A 1 TiB file marked deleted cannot fit the volume and fails.
  beyond->setFileSize(uint64_t(1) << 40);
  beyond->setDeleteMark(true);
  EXPECT_EQ(Recover<NSRecoverFileFAT16>(beyond, "disk10s1", dir_ / "huge").text, kRead);
}

TEST_F(FatRecoveryFailures, ProgressPerClusterAndDataInMemory) {
  const std::string bsd = MapFixture(dir_, "fat16", "disk11s1");
  CFATVolume v(bsd, L"/");
  const auto report = Find(WalkFat16(v), "Deleted Long Name Report.doc");
  const uint64_t k = v.ClusterSize();
  auto rec = report.Record();
  // A size of 3 * k + 1 spans four clusters. Progress comes once per cluster with no initial
  // (total, 0) report, and the last report is the final byte.
  rec->setFileSize(3 * k + 1);
  const Result r = Recover<NSRecoverFileFAT16>(rec, bsd, dir_ / "p");
  EXPECT_EQ(r.text, std::nullopt);
  const std::vector<std::pair<uint64_t, uint64_t>> want = {
      {3 * k + 1, k}, {3 * k + 1, 2 * k}, {3 * k + 1, 3 * k}, {3 * k + 1, 3 * k + 1}};
  EXPECT_EQ(r.progress, want);

  const auto pattern = PatternBytes("Deleted Long Name Report.doc", 12000);
  // A final size of 0 returns the whole 12000-byte file; 100 returns only its first 100 bytes.
  auto all = NSRecoverFileFAT16().GetData_BSDName_RootDir_ScanModel_FileSize(report.Record(), bsd, kRoot, 1, 0);
  ASSERT_TRUE(all);
  EXPECT_TRUE(*all == pattern);
  auto head = NSRecoverFileFAT16().GetData_BSDName_RootDir_ScanModel_FileSize(report.Record(), bsd, kRoot, 1, 100);
  ASSERT_TRUE(head);
  EXPECT_TRUE(std::equal(head->begin(), head->end(), pattern.begin()));
  EXPECT_EQ(head->size(), 100u);
  // A null record, or a FAT32 recoverer on this FAT16 volume, yields no data.
  EXPECT_FALSE(NSRecoverFileFAT16().GetData_BSDName_RootDir_ScanModel_FileSize(nullptr, bsd, kRoot, 1, 0));
  EXPECT_FALSE(NSRecoverFileFAT32().GetData_BSDName_RootDir_ScanModel_FileSize(report.Record(), bsd, kRoot, 1, 0));

  const std::string ex = MapFixture(dir_, "exfat-4k", "disk12s1");
  CExFATVolume xv(ex, L"/");
  const auto exLive = Find(WalkExFat(xv), "Fragmented Live.bin");
  // exFAT takes the Type variant of GetData, again returning the whole 20000-byte file for a size
  // of 0.
  auto exData = NSRecoverFileExFAT().GetData_BSDName_RootDir_Type_FileSize(exLive.Record(), ex, kRoot, 1, 0);
  ASSERT_TRUE(exData);
  EXPECT_TRUE(*exData == PatternBytes("Fragmented Live.bin", 20000));
}

}  // namespace
