// The four scanners on the committed fixture images: their hits equal the
// manifests the fixture scripts wrote, and every hit comes back through the
// recoverers, byte for byte where its data survived.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "filesystems/scanners/ScanExFAT.h"
#include "filesystems/scanners/ScanFAT16.h"
#include "filesystems/scanners/ScanFAT32.h"
#include "filesystems/scanners/ScanNTFS.h"
#include "recovery/NSRecoverFileExFAT.h"
#include "recovery/NSRecoverFileFAT16.h"
#include "recovery/NSRecoverFileFAT32.h"
#include "recovery/ntfs/CBitmapDataManager.h"
#include "recovery/ntfs/NSRecoverFileNTFS.h"
#include "tests/filesystems/fixtures/ntfs/NtfsFixture.h"
#include "tests/filesystems/helpers/FatFixtures.h"
#include "tests/filesystems/helpers/ScanTesting.h"

namespace {

using namespace zk::test;

// Root path handed to the FAT scanners and recoverers and to ExpectHitsMatch, so reported paths
// are checked below it; the NTFS tests use "/mnt/vol/" instead.
const std::string kRoot = "/Volumes/ZK/";
// Mode numbers passed to the recoverers; kFormattedMode is used only for the second recovery of a
// formatted scan's hit, whose output must equal the first.
constexpr uint64_t kDeletedMode = 1;
constexpr uint64_t kFormattedMode = 2;

// Sets TZ to UTC once, before any test runs, so every time conversion in the scanners and helpers
// sees the same zone on every host.
class FixedZone : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
// The initializer runs during static initialization, which registers the environment before the
// tests run; googletest owns the object from then on, and the pointer itself is never read.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new FixedZone);

// The folder is empty or ends with a slash: "ntfs/" gives the source dir plus
// /tests/filesystems/fixtures/ntfs/scan_manifest.tsv.
std::string ManifestOf(const std::string& folder) {
  return std::string(ZK_SOURCE_DIR) + "/tests/filesystems/fixtures/" + folder + "scan_manifest.tsv";
}

// The generator's name of a file (its path below the root), from what a
// scanner reports: short names of deleted entries lost their first letter.
std::string SourceName(const std::string& folder, const std::string& name) {
  // Keyed by the reported name alone, so the folder argument plays no part; a reported "_ello.txt"
  // maps to "hello.txt" and "keep.bin" to "Keep/keep.bin".
  static const std::map<std::string, std::string> kKnown = {
      {"inner file.dat", "OldDir/inner file.dat"},
      {"gone note.txt", "Keep/gone note.txt"},
      {"Holiday Photo 2024.jpg", "Photos/Holiday Photo 2024.jpg"},
      {"照片 summer.png", "Photos/照片 summer.png"},
      {"keep.bin", "Keep/keep.bin"},
      {"_OEXT", "NOEXT"},
      {"_ello.txt", "hello.txt"},
      {"_APA.BIN", "GAPA.BIN"},
      {"_APB.BIN", "GAPB.BIN"}};
  (void)folder;
  // A name not in the table is taken as the generator's name unchanged, e.g. "Fragmented
  // Gone.bin".
  auto it = kKnown.find(name);
  return it == kKnown.end() ? name : it->second;
}

// Files whose clusters the generator gave to another file after deleting
// them: they come back with their size, not with their old bytes.
bool Overwritten(const std::string& source) {
  // The FAT test passes the generator's name, the NTFS test the bare file name; callers still
  // check such a hit's size, and only the byte comparison is skipped.
  return source == "GAPA.BIN" || source == "GAPB.BIN" || source == "hole1" || source == "hole2";
}

// Chooses which scanner and which recoverer class a FatScan instance drives.
enum class Kind { Fat16, Fat32, ExFat };

// image is the fixture's base name; it also keys the manifest rows, and the formatted variant's
// image adds "-formatted" to it.
struct FatCase {
  const char* image;
  Kind kind;
};

// googletest calls this to print the parameter in failure output, showing the image name instead
// of the struct's raw bytes.
void PrintTo(const FatCase& c, std::ostream* os) { *os << c.image; }

// Parameter: which image and filesystem, and whether to run the formatted scan (true) or the
// deleted-file scan (false).
class FatScan : public ::testing::TestWithParam<std::tuple<FatCase, bool>> {
 protected:
  // The generic lambda lets one body drive three unrelated scanner classes that share method
  // names; the hits are read right after the call, so this relies on the scan making every
  // delegate call before it returns.
  std::vector<std::shared_ptr<NSDeletedFileModel>> Scan(const std::string& bsd, bool formatted,
                                                        const std::shared_ptr<Collector>& c_holder) {
    const Kind kind = std::get<0>(GetParam()).kind;
    auto run = [&](auto& scanner) {
      scanner.setDelegate(c_holder);
      // The formatted scan takes no second argument; the deleted-file scan passes std::nullopt for
      // it.
      if (formatted)
        scanner.formattedScan_ScanPath(bsd, kRoot);
      else
        scanner.scan_ScanPath_RootDir(bsd, std::nullopt, kRoot);
    };
    if (kind == Kind::Fat16) {
      ScanFAT16 s;
      run(s);
    } else if (kind == Kind::Fat32) {
      ScanFAT32 s;
      run(s);
    } else {
      ScanExFAT s;
      run(s);
    }
    return c_holder->hits;
  }

  // Returns std::nullopt when the handler reports success; the "not called" text stays if the
  // recoverer never invokes the handler, so that case counts as a failure too. No progress handler
  // is given.
  std::optional<std::string> Recover(const std::shared_ptr<NSDeletedFileModel>& hit, const std::string& bsd,
                                     uint64_t mode, const std::string& target) {
    std::optional<std::string> text = "not called";
    auto done = [&](const std::optional<std::string>& t) { text = t; };
    switch (std::get<0>(GetParam()).kind) {
      case Kind::Fat16:
        NSRecoverFileFAT16().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
            hit, bsd, kRoot, mode, target, nullptr, done);
        break;
      case Kind::Fat32:
        NSRecoverFileFAT32().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
            hit, bsd, kRoot, mode, target, nullptr, done);
        break;
      case Kind::ExFat:
        NSRecoverFileExFAT().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
            hit, bsd, kRoot, mode, target, nullptr, done);
        break;
    }
    return text;
  }
};

// Maps the image, scans it, requires exactly one completion, no failures and hits equal to a
// non-empty manifest, then recovers each hit and compares its size and, where the data survived,
// its content.
TEST_P(FatScan, HitsEqualTheManifestAndRecoverByteForByte) {
  const auto& [fc, formatted] = GetParam();
  // For example {"fat16-4k", true} maps the image "fat16-4k-formatted", while the manifest is
  // still looked up under "fat16-4k" in its "formatted" section.
  const std::string image = std::string(fc.image) + (formatted ? "-formatted" : "");
  TempDir dir;
  const std::string bsd = MapFixture(dir, image, "scan-" + image);
  auto c_holder = std::make_shared<Collector>();
  Collector& c = *c_holder;
  const auto hits = Scan(bsd, formatted, c_holder);
  EXPECT_EQ(c.completes, 1);
  EXPECT_TRUE(c.failures.empty());
  const auto manifest = LoadManifest(ManifestOf(""), fc.image, formatted ? "formatted" : "deleted");
  // An empty manifest would let the hit comparison pass with nothing checked.
  ASSERT_FALSE(manifest.empty());
  ExpectHitsMatch(hits, manifest, kRoot);

  // Each hit uses one output file, or two after a formatted scan, so n gives every recovery its
  // own path.
  int n = 0;
  for (const auto& hit : hits) {
    // Every window hands the recoverer the file's own mode (1 for the hits of
    // both scans); the scan driver's mode number (2 for a formatted scan)
    // must read the same bytes.
    const std::string target = dir / ("out" + std::to_string(n++));
    const auto text = Recover(hit, bsd, kDeletedMode, target);
    EXPECT_FALSE(text.has_value()) << Describe(*hit) << ": " << text.value_or("");
    // Turns the short name a deleted entry kept back into the generator's name, which PatternBytes
    // and Overwritten are keyed by.
    const std::string source = SourceName(hit->Path(), hit->FileName());
    const auto got = ReadFile(target);
    if (formatted) {
      const std::string again = dir / ("out" + std::to_string(n++));
      EXPECT_FALSE(Recover(hit, bsd, kFormattedMode, again).has_value()) << Describe(*hit);
      EXPECT_TRUE(ReadFile(again) == got) << Describe(*hit);
    }
    // A hit without a size counts as 0 bytes; the ASSERT ends the test at the first wrong size,
    // before any content compare.
    ASSERT_EQ(got.size(), hit->FileSize().value_or(0)) << Describe(*hit);
    // A formatted scan has no chain: a file that was fragmented comes back
    // as the run from its first cluster. The deleted-file scan's fragmented
    // file comes back whole: its pieces are the free clusters around the
    // live file written between them.
    const bool fragmented = formatted && (source == "Fragmented Live.bin" || source == "Fragmented Gone.bin");
    // PatternBytes rebuilds the generator's content from the name and length, so only files whose
    // clusters still hold their own data are compared.
    if (!Overwritten(source) && !fragmented)
      EXPECT_TRUE(got == PatternBytes(source, got.size())) << Describe(*hit);
  }
}

// Five images times both scan kinds gives ten test instances.
INSTANTIATE_TEST_SUITE_P(
    Images, FatScan,
    ::testing::Combine(::testing::Values(FatCase{"fat16", Kind::Fat16}, FatCase{"fat16-4k", Kind::Fat16},
                                         FatCase{"fat32", Kind::Fat32}, FatCase{"exfat-4k", Kind::ExFat},
                                         FatCase{"exfat-512", Kind::ExFat}),
                       ::testing::Bool()));

// --- NTFS -------------------------------------------------------------------

std::vector<uint8_t> NtfsContent(const std::string& name, uint64_t size) {
  // The two sparse files get their content from a separate generator that takes no size; every
  // other name gets Content(name, size).
  if (name == "gone_sparse.bin" || name == "sparse.bin") return ntfsfx::SparseContent(name);
  return ntfsfx::Content(name, size);
}

// Always recovers with the deleted mode under the NTFS root; as in Recover, std::nullopt means
// success and "not called" remains if the handler never runs.
std::optional<std::string> RecoverNtfs(const std::shared_ptr<NSDeletedFileModel>& hit, const std::string& bsd,
                                       const std::string& target) {
  std::optional<std::string> text = "not called";
  NSRecoverFileNTFS().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
      hit, bsd, "/mnt/vol/", kDeletedMode, target, nullptr,
      [&](const std::optional<std::string>& t) { text = t; });
  return text;
}

// Installs an estimator that computes the free percentage from the volume's bitmap with
// CBitmapDataManager; only the deleted-file scan test sets it, and the formatted-scan test expects
// its hits to carry kNoEstimate.
void UseBitmapEstimate(ScanNTFS& scanner) {
  scanner.setFreePercentEstimator(
      [](CNTFSVolume* v, CNtfsAttr* a) { return CBitmapDataManager().GetFreePercent(v, a); });
}

// One instance per image that ntfsfx::Images() lists.
class NtfsScan : public ::testing::TestWithParam<ntfsfx::ImageInfo> {};

TEST_P(NtfsScan, DeletedFilesEqualTheManifestAndRecoverByteForByte) {
  // The image is unpacked first and then mapped under a name that starts with "scan-".
  const std::string bsd =
      ntfsfx::MapImage(ntfsfx::Unpack(GetParam().name), std::string("scan-") + GetParam().name);
  auto c_holder = std::make_shared<Collector>();
  Collector& c = *c_holder;
  ScanNTFS scanner;
  UseBitmapEstimate(scanner);
  scanner.setDelegate(c_holder);
  scanner.scan_ScanPath_RootDir(bsd, std::nullopt, "/mnt/vol/");
  EXPECT_EQ(c.completes, 1);
  ExpectHitsMatch(c.hits, LoadManifest(ManifestOf("ntfs/"), GetParam().name, "deleted"), "/mnt/vol/");
  // The scanner's own count must agree with the number of hits it delivered.
  EXPECT_EQ(scanner.FindFileCount(), c.hits.size());
  TempDir dir;
  int n = 0;
  for (const auto& hit : c.hits) {
    EXPECT_FALSE(hit->DeleteMark());
    // NTFS keeps its own system files in the first 16 MFT records, so a hit below 16 would be a
    // metafile.
    EXPECT_GE(hit->FileRecord(), 16u);
    const std::string target = dir / ("n" + std::to_string(n++));
    EXPECT_FALSE(RecoverNtfs(hit, bsd, target).has_value()) << Describe(*hit);
    const auto got = ReadFile(target);
    ASSERT_EQ(got.size(), hit->FileSize().value_or(0));
    // Overwritten gets the bare file name here, without going through SourceName.
    if (!Overwritten(hit->FileName()))
      EXPECT_TRUE(got == NtfsContent(hit->FileName(), got.size())) << Describe(*hit);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsScan, ::testing::ValuesIn(ntfsfx::Images()));

TEST(NtfsFormattedScan, FindsTheOldFilesAfterTheNewMftAndRecoversThem) {
  const std::string bsd = ntfsfx::MapImage(ntfsfx::Unpack("ntfs_formatted"), "scan-ntfs-formatted");
  auto c_holder = std::make_shared<Collector>();
  Collector& c = *c_holder;
  ScanNTFS scanner;
  scanner.setDelegate(c_holder);
  scanner.formattedScan(bsd);
  EXPECT_EQ(c.completes, 1);
  // Opens the mapped image directly to read the new MFT's record count: every hit must lie at or
  // past that record number, outside the records the new MFT holds.
  CNTFSVolume volume(bsd.c_str(), L"/");
  const uint64_t count = volume.GetRecordCount();
  // The big folder's files were made first and lie just after the new MFT.
  std::set<std::string> names;
  for (const auto& hit : c.hits) {
    names.insert(hit->FileName());
    EXPECT_GE(hit->FileRecord(), count);
    // No estimator was installed on this scanner, so every hit carries the no-estimate marker.
    EXPECT_EQ(hit->PerRecoverSuccess(), NSDeletedFileModel::kNoEstimate);
    // rfind at position 0 is a prefix test: every "entry_with_a_longer_name_" hit must sit in
    // "/many/".
    if (hit->FileName().rfind("entry_with_a_longer_name_", 0) == 0) EXPECT_EQ(hit->Path(), "/many/");
  }
  // Spot checks: the first and last entries of the many-file folder (000 and 159) plus three other
  // names.
  for (const char* expected : {"entry_with_a_longer_name_000.txt", "entry_with_a_longer_name_159.txt",
                               "big.bin", "small.txt", "leaf.txt"}) {
    EXPECT_TRUE(names.count(expected)) << expected;
  }
  EXPECT_EQ(scanner.FindFileCount(), c.hits.size());
  TempDir dir;
  int n = 0;
  for (const auto& hit : c.hits) {
    const std::string target = dir / ("f" + std::to_string(n++));
    EXPECT_FALSE(RecoverNtfs(hit, bsd, target).has_value()) << Describe(*hit);
    const auto got = ReadFile(target);
    // These two must still recover without error, but their bytes are not compared.
    if (hit->FileName() == "filler.bin" || hit->FileName() == "frag.bin") continue;
    // The expected bytes come from the generator at the size the hit reports, so a wrong size
    // fails here too.
    EXPECT_TRUE(got == NtfsContent(hit->FileName(), hit->FileSize().value_or(0))) << Describe(*hit);
  }
}

TEST(NtfsRecycleBin, HeldHitsGetTheirFormerNamesAndTheRecycleFolder) {
  const std::string bsd = ntfsfx::MapImage(ntfsfx::Unpack("ntfs_recycle"), "scan-ntfs-recycle");
  auto c_holder = std::make_shared<Collector>();
  Collector& c = *c_holder;
  ScanNTFS scanner;
  scanner.setDelegate(c_holder);
  scanner.scan_ScanPath_RootDir(bsd, std::nullopt, "/mnt/vol/");
  ASSERT_EQ(c.completes, 1);
  std::map<std::string, std::shared_ptr<NSDeletedFileModel>> byName;
  // Keyed by name, so duplicate hits would collapse in this map; the second scan's check counts
  // the raw hits instead.
  for (const auto& h : c.hits) byName[h->FileName()] = h;
  // Two information files taught the names (Vista and Windows 10 layouts);
  // the 545-byte one taught nothing; information files are never hits.
  ASSERT_EQ(byName.size(), 3u);
  // A name learned from an information file comes with the path "回收站" and the size that file
  // recorded.
  ASSERT_TRUE(byName.count("report.docx"));
  EXPECT_EQ(byName["report.docx"]->Path(), "回收站");
  EXPECT_EQ(byName["report.docx"]->FileSize(), 5000u);
  ASSERT_TRUE(byName.count("notes v2.txt"));
  EXPECT_EQ(byName["notes v2.txt"]->Path(), "回收站");
  // The broken entry keeps its on-disk $R name and its real path under $RECYCLE.BIN.
  ASSERT_TRUE(byName.count("$RBROKEN.bin"));
  EXPECT_EQ(byName["$RBROKEN.bin"]->Path(),
            "/mnt/vol/$RECYCLE.BIN/S-1-5-21-1004336348-1177238915-682003330-1001/");
  // Held hits come last, after the scan's other hits.
  EXPECT_EQ(c.hits.size(), scanner.FindFileCount());
  TempDir dir;
  const std::string target = dir / "report";
  EXPECT_FALSE(RecoverNtfs(byName["report.docx"], bsd, target).has_value());
  // The expected bytes are those the generator wrote under the on-disk name "$RAB12CD.docx".
  EXPECT_TRUE(ReadFile(target) == ntfsfx::Content("$RAB12CD.docx", 5000));

  // A second scan reports the same three, not six.
  auto again_holder = std::make_shared<Collector>();
  Collector& again = *again_holder;
  // The same scanner object is reused with a fresh collector, so held hits must not carry over
  // from the first scan.
  scanner.setDelegate(again_holder);
  scanner.scan_ScanPath_RootDir(bsd, std::nullopt, "/mnt/vol/");
  EXPECT_EQ(again.hits.size(), 3u);
}

TEST(NtfsRecycleBin, AStopInTheRecordLoopStillDeliversTheHeldHits) {
  const std::string bsd = ntfsfx::MapImage(ntfsfx::Unpack("ntfs_recycle"), "stop-ntfs-recycle");
  ScanNTFS scanner;
  auto c = std::make_shared<Collector>();
  // kept.txt was written after the recycle bin's files: its record comes later.
  c->onProgress = [&scanner, seen = c.get()](uint64_t, uint64_t) {
    // This relies on Collector recording the progress entry before calling onProgress; seen is a
    // raw pointer because capturing c would make the collector own itself.
    if (seen->progress.back().path == "kept.txt") scanner.setIsStop(true);
  };
  scanner.setDelegate(c);
  scanner.scan_ScanPath_RootDir(bsd, std::nullopt, "/mnt/vol/");
  // Even after the stop, the scan must complete once and still deliver the three held hits.
  EXPECT_TRUE(scanner.isStop());
  EXPECT_EQ(c->progress.back().path, "kept.txt");
  EXPECT_EQ(c->completes, 1);
  EXPECT_EQ(c->hits.size(), 3u);
}

}  // namespace
