/*
 * Runs every fixture image (two FAT16, one FAT32, two exFAT) through its reader and recoverer. For
 * each image, Walk lists the entries in order, and each is checked against FatTree or ExFatTree by
 * index. Every non-folder is then recovered through Recover and compared with the generator's
 * pattern bytes, to a degree set by its Content kind. The second test recovers from the image
 * formatted again, using records taken from the original walk, and passes kFormattedScanMode.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "recovery/NSRecoverFileExFAT.h"
#include "recovery/NSRecoverFileFAT16.h"
#include "recovery/NSRecoverFileFAT32.h"
#include "tests/filesystems/helpers/FatFixtures.h"

namespace {

using namespace zk::test;
using zk::recovery::kNoRecoveryInfo;
using zk::recovery::kOpenFailed;
using zk::recovery::kReadFailed;

const std::string kRoot = "/Volumes/ZK/";

// Chooses which volume reader Walk opens and which recoverer Recover runs.
enum class Kind { Fat16, Fat32, ExFat };

struct Result {
  bool called = false;
  std::optional<std::string> text;
  std::vector<std::pair<uint64_t, uint64_t>> progress;
};

// One completion and one progress lambda serve all three recoverers. Reading r after the call
// relies on completion having run before the call returns.
Result Recover(Kind kind, const std::shared_ptr<NSDeletedFileModel>& rec, const std::string& bsd,
               const std::string& target, uint64_t mode = 1, const std::string& root = kRoot) {
  Result r;
  auto progress = [&](uint64_t t, uint64_t d) { r.progress.push_back({t, d}); };
  auto done = [&](const std::optional<std::string>& text) {
    EXPECT_FALSE(r.called) << "completion called twice";
    r.called = true;
    r.text = text;
  };
  switch (kind) {
    case Kind::Fat16:
      NSRecoverFileFAT16().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
          rec, bsd, root, mode, target, progress, done);
      break;
    case Kind::Fat32:
      NSRecoverFileFAT32().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
          rec, bsd, root, mode, target, progress, done);
      break;
    case Kind::ExFat:
      NSRecoverFileExFAT().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
          rec, bsd, root, mode, target, progress, done);
      break;
  }
  EXPECT_TRUE(r.called);
  return r;
}

// The tests compare found[i] with tree[i], so the walk order must match the table order.
std::vector<FoundEntry> Walk(Kind kind, const std::string& bsd) {
  switch (kind) {
    case Kind::Fat16: { CFATVolume v(bsd, L"/"); return WalkFat16(v); }
    case Kind::Fat32: { CFAT32Volume v(bsd, L"/"); return WalkFat32(v); }
    case Kind::ExFat: { CExFATVolume v(bsd, L"/"); return WalkExFat(v); }
  }
  // Reached only for a Kind outside the three cases.
  return {};
}

// What each image holds, as the readers report it.
enum class Content { Exact, Reused, Fragmented, Folder };
// A null time skips the time check; exFAT folders have none. pattern may differ from name when the
// reader reports a deleted FAT short name with its first character replaced by "_", as "_ello.txt"
// from "hello.txt".
struct Expected {
  const char* folder;
  const char* name;
  bool deleted;
  uint64_t size;
  const char* time;
  const char* pattern;  // the name the generator made the contents from
  Content content;
};

// The FAT table lists deleted short names as the FAT readers report them, starting with "_". The
// exFAT table keeps full names.
const std::vector<Expected>& FatTree() {
  static const std::vector<Expected> t = {
      {"/", "Photos", false, 0, "2023-11-14 22:13:00", "", Content::Folder},
      {"/Photos/", "Holiday Photo 2024.jpg", false, 20000, "2024-07-08 09:10:00", "Photos/Holiday Photo 2024.jpg", Content::Exact},
      {"/Photos/", "照片 summer.png", false, 7777, "2024-07-08 09:12:00", "Photos/照片 summer.png", Content::Exact},
      {"/", "OldDir", true, 0, "2023-11-14 22:13:00", "", Content::Folder},
      {"/OldDir/", "inner file.dat", true, 7000, "2021-11-12 13:14:00", "OldDir/inner file.dat", Content::Exact},
      {"/", "Keep", false, 0, "2023-11-14 22:13:00", "", Content::Folder},
      {"/Keep/", "keep.bin", false, 4096, "2022-01-02 03:04:00", "Keep/keep.bin", Content::Exact},
      {"/Keep/", "gone note.txt", true, 3000, "2022-01-02 03:06:00", "Keep/gone note.txt", Content::Exact},
      {"/", "live.txt", false, 5000, "2023-04-05 06:07:00", "live.txt", Content::Exact},
      {"/", "empty.txt", false, 0, "2023-04-05 06:08:00", "empty.txt", Content::Exact},
      {"/", "_OEXT", true, 2500, "2020-02-29 23:58:00", "NOEXT", Content::Exact},
      {"/", "_ello.txt", true, 1234, "2020-03-01 00:00:00", "hello.txt", Content::Exact},
      {"/", "Deleted Long Name Report.doc", true, 12000, "2019-12-31 23:59:00", "Deleted Long Name Report.doc", Content::Exact},
      {"/", "_APA.BIN", true, 6000, "2019-01-01 00:00:00", "GAPA.BIN", Content::Reused},
      {"/", "SPACER1.BIN", false, 6000, "2019-01-01 00:00:00", "SPACER1.BIN", Content::Exact},
      {"/", "_APB.BIN", true, 6000, "2019-01-01 00:00:00", "GAPB.BIN", Content::Reused},
      {"/", "SPACER2.BIN", false, 6000, "2019-01-01 00:00:00", "SPACER2.BIN", Content::Exact},
      {"/", "Fragmented Live.bin", false, 20000, "2018-05-06 07:08:00", "Fragmented Live.bin", Content::Exact},
      {"/", "Fragmented Gone.bin", true, 20000, "2018-05-06 07:09:00", "Fragmented Gone.bin", Content::Fragmented},
  };
  return t;
}

const std::vector<Expected>& ExFatTree() {
  static const std::vector<Expected> t = {
      {"/", "Photos", false, 0, nullptr, "", Content::Folder},
      {"/Photos/", "Holiday Photo 2024.jpg", false, 20000, "2024-07-08 09:10:00", "Photos/Holiday Photo 2024.jpg", Content::Exact},
      {"/Photos/", "照片 summer.png", false, 7777, "2024-07-08 09:12:00", "Photos/照片 summer.png", Content::Exact},
      {"/", "OldDir", true, 0, nullptr, "", Content::Folder},
      {"/OldDir/", "inner file.dat", true, 7000, "2021-11-12 13:14:00", "OldDir/inner file.dat", Content::Exact},
      {"/", "Keep", false, 0, nullptr, "", Content::Folder},
      {"/Keep/", "keep.bin", false, 4096, "2022-01-02 03:04:00", "Keep/keep.bin", Content::Exact},
      {"/Keep/", "gone note.txt", true, 3000, "2022-01-02 03:06:00", "Keep/gone note.txt", Content::Exact},
      {"/", "live.txt", false, 5000, "2023-04-05 06:07:00", "live.txt", Content::Exact},
      {"/", "empty.txt", false, 0, "2023-04-05 06:08:00", "empty.txt", Content::Exact},
      {"/", "NOEXT", true, 2500, "2020-02-29 23:58:00", "NOEXT", Content::Exact},
      {"/", "Deleted Long Name Report.doc", true, 12000, "2019-12-31 23:59:00", "Deleted Long Name Report.doc", Content::Exact},
      {"/", "GAPA.BIN", true, 6000, "2019-01-01 00:00:00", "GAPA.BIN", Content::Reused},
      {"/", "SPACER1.BIN", false, 6000, "2019-01-01 00:00:00", "SPACER1.BIN", Content::Exact},
      {"/", "GAPB.BIN", true, 6000, "2019-01-01 00:00:00", "GAPB.BIN", Content::Reused},
      {"/", "SPACER2.BIN", false, 6000, "2019-01-01 00:00:00", "SPACER2.BIN", Content::Exact},
      {"/", "Fragmented Live.bin", false, 20000, "2018-05-06 07:08:00", "Fragmented Live.bin", Content::Exact},
      {"/", "Fragmented Gone.bin", true, 20000, "2018-05-06 07:09:00", "Fragmented Gone.bin", Content::Fragmented},
  };
  return t;
}

struct Image {
  const char* name;
  Kind kind;
  uint32_t clusterSize;
};
// Each image name also picks its fixture; the formatted test adds "-formatted" to it.
const Image kImages[] = {{"fat16", Kind::Fat16, 2048}, {"fat16-4k", Kind::Fat16, 4096},
                         {"fat32", Kind::Fat32, 512}, {"exfat-4k", Kind::ExFat, 4096},
                         {"exfat-512", Kind::ExFat, 512}};

class FatRecovery : public ::testing::TestWithParam<Image> {
 protected:
  void TearDown() override { zk::RawDevice::ClearMap(); }
  // Both FAT16 images and the FAT32 image share one table; exFAT has its own.
  const std::vector<Expected>& Tree() const {
    return GetParam().kind == Kind::ExFat ? ExFatTree() : FatTree();
  }
  TempDir dir_;
};

TEST_P(FatRecovery, EveryFileComesBackByteForByte) {
  const Image& img = GetParam();
  const std::string bsd = MapFixture(dir_, img.name, "disk3s1");
  const auto found = Walk(img.kind, bsd);
  const auto& tree = Tree();
  // A count mismatch stops the test before indexing past either list.
  ASSERT_EQ(found.size(), tree.size());
  int n = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const Expected& want = tree[i];
    const FoundEntry& got = found[i];
    SCOPED_TRACE(std::string(img.name) + " " + want.folder + want.name);
    EXPECT_EQ(got.folder, want.folder);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.deleted, want.deleted);
    EXPECT_EQ(got.directory, want.content == Content::Folder);
    if (want.time) EXPECT_EQ(got.writeTime, want.time);
    // Folders are only checked as entries; nothing is recovered for them.
    if (want.content == Content::Folder) continue;
    EXPECT_EQ(got.size, want.size);

    // Each file gets its own target, since an existing target makes recovery fail.
    const std::string target = dir_ / ("out" + std::to_string(n++));
    const Result r = Recover(img.kind, got.Record(), bsd, target);
    const auto bytes = ReadFile(target);
    const auto expected = PatternBytes(want.pattern, want.size);
    switch (want.content) {
      case Content::Exact:
        EXPECT_EQ(r.text, std::nullopt);
        EXPECT_TRUE(bytes == expected) << "contents differ";
        // Only files with data are held to a final (size, size) report.
        if (want.size > 0) EXPECT_EQ(r.progress.back(), std::make_pair(want.size, want.size));
        break;
      case Content::Fragmented:
        // Deleted after it was written into a gap and on past a live file:
        // its chain is gone, and its pieces are the free clusters around the
        // live one, never the live file's bytes. Whether the live file took
        // clusters of its own cannot be told: the estimate counts the live
        // file's clusters it steps over (as many as its own) as lost.
        EXPECT_EQ(r.text, std::nullopt);
        // The estimate counts the live file's clusters it steps over as lost, which halves the
        // percent.
        EXPECT_EQ(got.percent, 50);
        EXPECT_TRUE(bytes == expected) << "contents differ";
        break;
      case Content::Reused:
        EXPECT_EQ(r.text, std::nullopt);
        // Its clusters were taken by other data, so only the recovered length is checked.
        EXPECT_EQ(bytes.size(), want.size);
        break;
      case Content::Folder:
        break;
    }
  }
}

TEST_P(FatRecovery, FormattedVolumeGivesBackContiguousFiles) {
  const Image& img = GetParam();
  const std::string before = MapFixture(dir_, img.name, "disk4s1");
  const std::string after = MapFixture(dir_, std::string(img.name) + "-formatted", "disk5s1");
  // The entries are gone from the new root; their records come from the scan.
  const auto found = Walk(img.kind, before);
  // The new root holds at most one entry, so recovery depends entirely on the records from the
  // original walk.
  EXPECT_LT(Walk(img.kind, after).size(), 2u);
  const auto& tree = Tree();
  ASSERT_EQ(found.size(), tree.size());
  int n = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const Expected& want = tree[i];
    // Only non-empty Exact files are recovered; Fragmented Live.bin is excluded as well.
    if (want.content != Content::Exact || want.size == 0) continue;
    if (std::string(want.name) == "Fragmented Live.bin") continue;
    SCOPED_TRACE(std::string(img.name) + " " + want.folder + want.name);
    auto rec = found[i].Record();
    rec->setDeleteMark(false);  // the formatted scan copies from the start cluster on
    const std::string target = dir_ / ("f" + std::to_string(n++));
    // kFormattedScanMode selects the formatted-volume recovery path.
    const Result r = Recover(img.kind, rec, after, target, zk::recovery::kFormattedScanMode);
    EXPECT_EQ(r.text, std::nullopt);
    EXPECT_TRUE(ReadFile(target) == PatternBytes(want.pattern, want.size));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, FatRecovery, ::testing::ValuesIn(kImages),
                         [](const auto& info) {
                           std::string s = info.param.name;
                           // Test parameter names allow only letters, digits and underscores, so
                           // "exfat-4k" becomes "exfat_4k".
                           for (auto& c : s) if (c == '-') c = '_';
                           return s;
                         });

}  // namespace
