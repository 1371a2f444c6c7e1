// The scan driver and the recovery manager against the real scan service:
// scans of the fixture images end with the expected files in the trees and
// every file comes back byte for byte; deep scans find planted files with
// their exact lengths and survive the service's death.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "recovery/NSFileRecoveryManager.h"
#include "scan/NSScanDataManager.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "tests/filesystems/fixtures/ntfs/NtfsFixture.h"
#include "tests/filesystems/helpers/ScanTesting.h"
#include "tests/filesystems/helpers/TempDir.h"
#include "tests/scanservice/helpers/PlantedFiles.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "tests/scanservice/helpers/Waiting.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

using zk::test::Box;
using zk::test::Planted;
using zk::test::RunLoopUntil;
using zk::test::Settle;

// Passed as the file types of the deleted, formatted and service-death scans, so every category
// named here is asked for.
const std::vector<std::string> kAllCategories = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};
// Root handed to the driver, to ExpectHitsMatch and to RecoveryDiskInfo; the path tree's only top
// node is then expected to be "Volumes".
constexpr const char* kRoot = "/Volumes/FIX/";
// Only a hung service waits this long: every wait ends on its event.
constexpr double kHung = 180;

// The generator's name of a file, from what a scan reports (short names of
// deleted entries lost their first letter).
std::string SourceName(const std::string& name) {
  // Keys are names as a scan reports them, values the generator's names; a leading "_" marks a
  // short name that lost its first letter, so "_ello.txt" maps back to "hello.txt".
  static const std::map<std::string, std::string> kKnown = {
      {"inner file.dat", "OldDir/inner file.dat"},  {"gone note.txt", "Keep/gone note.txt"},
      {"Holiday Photo 2024.jpg", "Photos/Holiday Photo 2024.jpg"},
      {"照片 summer.png", "Photos/照片 summer.png"}, {"keep.bin", "Keep/keep.bin"},
      {"_OEXT", "NOEXT"},                           {"_ello.txt", "hello.txt"},
      {"_APA.BIN", "GAPA.BIN"},                     {"_APB.BIN", "GAPB.BIN"}};
  // A name missing from the table is already the generator's name and comes back unchanged.
  auto it = kKnown.find(name);
  return it == kKnown.end() ? name : it->second;
}

// Files whose clusters went to another file after they were deleted.
bool Overwritten(const std::string& source) {
  // For these names only the recovered length is checked, not the bytes; the NTFS branch passes
  // the reported name straight in, without SourceName.
  return source == "GAPA.BIN" || source == "GAPB.BIN" || source == "hole1" || source == "hole2";
}

// Unpacks a fixture with the zstd command line; -f lets the same Temp("fs.img") be written again,
// and `out` is returned whatever the status so it can go straight to MapImage.
std::string Decompress(const std::string& relative, const std::string& out) {
  const std::string src = std::string(ZK_SOURCE_DIR) + "/tests/filesystems/fixtures/" + relative + ".img.zst";
  const std::string cmd = "zstd -d -q -f '" + src + "' -o '" + out + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

// calls counts completion callbacks, and each test expects exactly one, or two after a stop; last
// holds the newest text, where no value means the scan ended without a failure text.
struct Ended {
  std::atomic<int> calls{0};
  std::optional<std::string> last;
};

// The handler keeps `ended` by reference, so each test declares it before the driver on the same
// frame.
std::shared_ptr<NSScanDataManager> NewDriver(Ended& ended) {
  auto d = NSScanDataManager::init();
  d->setHandlerScanComplete([&ended](const std::optional<std::string>& e) {
    ended.last = e;
    ++ended.calls;
  });
  return d;
}

// ---------------------------------------------------------------------------
// Deleted-file and formatted scans of the fixture images.

struct FsCase {
  // Fixture path, e.g. "fat32-formatted", which differs from `manifest` ("fat32"): both images
  // share one manifest row set, told apart by "formatted" or "deleted".
  const char* image;      // fixture path below tests/filesystems/fixtures
  const char* manifest;   // image name in the manifest
  // Prefix of scan_manifest.tsv below the fixtures folder: "" or "ntfs/".
  const char* manifestDir;
  // Kind and volume type go both to the scan call and to the recovery's disk info.
  const char* kind;
  const char* type;
  bool formatted;
  // Picks the NTFS content generators over PatternBytes when checking recovered bytes.
  bool ntfs;
  // The boot sector zeroed: the volume is read through its backup.
  bool lostBootSector = false;
};

// Gives each case a readable name; the suffix tells the repeated fat32 and exfat-4k cases apart.
void PrintTo(const FsCase& c, std::ostream* os) { *os << c.image << (c.lostBootSector ? " without boot sector" : ""); }

class FileSystemScan : public zk::test::ServiceFixture, public ::testing::WithParamInterface<FsCase> {};

TEST_P(FileSystemScan, EndsWithTheExpectedFilesInTheTreesAndRecoversEachByteForByte) {
  const FsCase& c = GetParam();
  const std::string bsd = "disk7s1";
  // Every case reuses the temp name fs.img; zstd -f overwrites it.
  const std::string image = Decompress(c.image, Temp("fs.img"));
  if (c.lostBootSector) {
    // Opened for reading and writing so the image is not truncated; the write lands at position 0
    // and zeroes sector 0.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(512, '\0');
    f.write(zeros.data(), std::streamsize(zeros.size()));
  }
  MapImage(bsd, image);
  Ended ended;
  auto driver = NewDriver(ended);
  // Counted by the handlers, which may outlive this frame.
  auto infos = std::make_shared<std::atomic<int>>(0), refreshes = std::make_shared<std::atomic<int>>(0);
  driver->setHandlerScanFileInfo([infos](const std::shared_ptr<NSFileData>&) { ++*infos; });
  driver->setHandlerScanRefresh([refreshes] { ++*refreshes; });
  if (c.formatted)
    driver->FormattedScanDisk_RootDir_Kind_VolumeType_ScanFileType(bsd, kRoot, c.kind, c.type, kAllCategories);
  else
    driver->DeleteScanFile_RootDir_Kind_VolumeType_ScanFileType(bsd, kRoot, c.kind, c.type, kAllCategories);
  // Waits for the completion callback; Settle then runs before any count is read.
  ASSERT_TRUE(RunLoopUntil([&] { return ended.calls > 0; }, kHung));
  Settle(driver);
  // Exactly one completion, and no failure text.
  EXPECT_EQ(ended.calls.load(), 1);
  EXPECT_FALSE(ended.last.has_value());
  EXPECT_TRUE(driver->isComplete());
  EXPECT_EQ(driver->EScanMode(), c.formatted ? zk::scan::kFormattedScan : zk::scan::kDeletedScan);

  const auto items = driver->AllScanFileList();
  std::vector<std::shared_ptr<NSDeletedFileModel>> hits;
  for (const auto& item : items) {
    // Every item from a deleted or formatted scan must carry a deleted-file record; the first
    // without one stops the test.
    ASSERT_TRUE(item->DeletedFile());
    hits.push_back(item->DeletedFile());
    // A formatted scan's hit carries its own mode to every reader of its bytes.
    EXPECT_EQ(item->ScanMode(), c.formatted ? zk::scan::kFormattedScan : zk::scan::kDeletedScan);
    EXPECT_EQ(item->FilePath(), item->DeletedFile()->Path());
    EXPECT_TRUE(item->TypeNode()) << item->FileName();
    EXPECT_TRUE(item->TimeNode()) << item->FileName();
    EXPECT_TRUE(item->PathNode()) << item->FileName();
  }
  // For the NTFS case this is fixtures/ntfs/scan_manifest.tsv, read for rows of "ntfs_s512_c4096"
  // under "deleted".
  const std::string manifest =
      std::string(ZK_SOURCE_DIR) + "/tests/filesystems/fixtures/" + c.manifestDir + "scan_manifest.tsv";
  zk::test::ExpectHitsMatch(hits, zk::test::LoadManifest(manifest, c.manifest, c.formatted ? "formatted" : "deleted"),
                            kRoot);
  // Every accepted file counts, whatever the scan.
  EXPECT_EQ(driver->AllFileNum(), static_cast<int64_t>(items.size()));
  // The file-info handler ran once per listed item.
  EXPECT_EQ(infos->load(), static_cast<int>(items.size()));
  EXPECT_GT(refreshes->load(), 0);
  // Each tree has one root whose file count matches the list.
  ASSERT_EQ(driver->TypeList().size(), 1u);
  EXPECT_EQ(driver->TypeList()[0]->ScanFileListNum(), items.size());
  ASSERT_EQ(driver->TimeList().size(), 1u);
  EXPECT_EQ(driver->TimeList()[0]->ScanFileListNum(), items.size());
  ASSERT_EQ(driver->PathList().size(), 1u);
  EXPECT_EQ(driver->PathList()[0]->Path(), "Volumes");

  auto manager = NSFileRecoveryManager::init();
  const RecoveryDiskInfo disk{bsd, kRoot, c.kind, c.type};
  int n = 0;
  for (const auto& item : items) {
    const auto hit = item->DeletedFile();
    // Targets out0, out1, … one per item, so a failed save leaves no earlier file to compare
    // against.
    const std::string target = Temp("out" + std::to_string(n++));
    // Starts as a value so the EXPECT below fails with "not called" if the save never reports; no
    // value means success.
    std::optional<std::string> text = "not called";
    manager->setHandler([&](const std::optional<std::string>& t) { text = t; });
    manager->SaveDeleteFile_DiskInfo_ScanMode_SavePath(hit, disk, item->ScanMode(), target);
    EXPECT_FALSE(text.has_value()) << zk::test::Describe(*hit) << ": " << text.value_or("");
    const auto got = zk::test::ReadFile(target);
    // An unknown size counts as 0.
    ASSERT_EQ(got.size(), hit->FileSize().value_or(0)) << zk::test::Describe(*hit);
    if (c.ntfs) {
      // The two sparse files are compared to their sparse content; every other file to Content by
      // name and length, unless its clusters were reused.
      const bool sparse = hit->FileName() == "gone_sparse.bin" || hit->FileName() == "sparse.bin";
      if (!Overwritten(hit->FileName()))
        EXPECT_TRUE(got == (sparse ? ntfsfx::SparseContent(hit->FileName()) : ntfsfx::Content(hit->FileName(), got.size())))
            << zk::test::Describe(*hit);
    } else {
      // Maps the reported, possibly shortened, name back to the name PatternBytes was generated
      // from.
      const std::string source = SourceName(hit->FileName());
      // Without a FAT a fragmented file comes back as the run from its
      // start; the deleted-file scan's fragmented file comes back whole.
      const bool fragmented =
          c.formatted && (source == "Fragmented Live.bin" || source == "Fragmented Gone.bin");
      if (!Overwritten(source) && !fragmented)
        EXPECT_TRUE(got == zk::test::PatternBytes(source, got.size())) << zk::test::Describe(*hit);
    }
  }
}

// Eight cases; the last field set is lostBootSector, so the sixth and seventh rerun fat32 and
// exfat-4k with sector 0 zeroed.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FileSystemScan,
    ::testing::Values(FsCase{"fat32", "fat32", "", "msdos", "MS-DOS (FAT32)", false, false},
                      FsCase{"fat32-formatted", "fat32", "", "msdos", "MS-DOS (FAT32)", true, false},
                      FsCase{"fat16", "fat16", "", "msdos", "MS-DOS (FAT16)", false, false},
                      FsCase{"exfat-4k", "exfat-4k", "", "exfat", "ExFAT", false, false},
                      FsCase{"exfat-512-formatted", "exfat-512", "", "exfat", "ExFAT", true, false},
                      FsCase{"fat32", "fat32", "", "msdos", "MS-DOS (FAT32)", false, false, true},
                      FsCase{"exfat-4k", "exfat-4k", "", "exfat", "ExFAT", false, false, true},
                      FsCase{"ntfs/ntfs_s512_c4096", "ntfs_s512_c4096", "ntfs/", "ntfs", "Windows_NTFS", false, true}));

using ScanService = zk::test::ServiceFixture;

// The service is killed right after the scan starts; the scan must still end once, without failure
// text, with its connection and timer gone.
TEST_F(ScanService, ADeletedFileScanWhoseServiceDiesEnds) {
  const std::string bsd = "disk7s2";
  MapImage(bsd, Decompress("fat32", Temp("fs.img")));
  Ended ended;
  auto driver = NewDriver(ended);
  driver->DeleteScanFile_RootDir_Kind_VolumeType_ScanFileType(bsd, kRoot, "msdos", "MS-DOS (FAT32)", kAllCategories);
  const pid_t pid = ServicePid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(RunLoopUntil([&] { return ended.calls > 0; }, kHung));
  EXPECT_TRUE(driver->isComplete());
  EXPECT_FALSE(driver->connectionToService());
  EXPECT_FALSE(driver->ScanningCommunicationTimer());
  EXPECT_FALSE(ended.last.has_value());
  // No poll goes on after the end.
  NSRunLoop::mainRunLoop()->runForTimeInterval(2.5);
  EXPECT_EQ(ended.calls.load(), 1);
}

// A fat32 image announced as "hfs" has no scanner, so the scan ends with the failure text expected
// below.
TEST_F(ScanService, AVolumeKindWithoutAScannerEndsWithTheFailureText) {
  const std::string bsd = "disk7s3";
  MapImage(bsd, Decompress("fat32", Temp("fs.img")));
  Ended ended;
  auto driver = NewDriver(ended);
  driver->DeleteScanFile_RootDir_Kind_VolumeType_ScanFileType(bsd, kRoot, "hfs", "Mac OS Extended", kAllCategories);
  ASSERT_TRUE(RunLoopUntil([&] { return ended.calls > 0; }, kHung));
  EXPECT_EQ(ended.last, std::optional<std::string>("无法访问磁盘"));
}

// ---------------------------------------------------------------------------
// Deep scans.

std::vector<Planted> PlantSet(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  // Always four files in the order jpg, png, pdf, zip, at the four offsets given.
  return {Planted{"jpg", a, zk::test::MakeJpeg(1, 300000)}, Planted{"png", b, zk::test::MakePng(2, 120000)},
          Planted{"pdf", c, zk::test::MakePdf(3)}, Planted{"zip", d, zk::test::MakeZip(4, 50000)}};
}

// Every planted file found once, with its offset, length and extension, and
// named in the order found.
void ExpectPlantedFound(const std::shared_ptr<NSScanDataManager>& driver, const std::vector<Planted>& planted) {
  // One item per planted file, each found at a distinct position Base()+Offset().
  const auto items = driver->AllScanFileList();
  ASSERT_EQ(items.size(), planted.size());
  std::set<uint64_t> seen;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto r = items[i]->DeepScanFile();
    ASSERT_TRUE(r);
    const uint64_t at = r->Base() + r->Offset();
    EXPECT_TRUE(seen.insert(at).second) << "found twice at " << at;
    bool matched = false;
    for (const auto& p : planted) {
      // A hit must sit exactly at a planted offset and match its length and extension.
      if (p.offset != at) continue;
      matched = true;
      EXPECT_EQ(r->FileSize(), p.data.size()) << p.ext;
      EXPECT_EQ(r->Extname(), p.ext);
    }
    EXPECT_TRUE(matched) << "unexpected hit at " << at;
    EXPECT_EQ(items[i]->ScanMode(), zk::scan::kDeepScan);
    // Deep-scan names are numbered from 1 in list order: item i gets number i+1.
    EXPECT_EQ(items[i]->FileName(), NSString_MyExtensions::CreateFileName("." + r->Extname(), int64_t(i + 1)));
    const bool international = NSLanguage::shareInstance()->International() != 0;
    // The folder part depends on the interface language: English or Chinese root, then the
    // extension.
    EXPECT_EQ(items[i]->FilePath(), std::string(international ? "/All Files/" : "/所有路径/") + r->Extname());
  }
}

TEST_F(ScanService, DeepScanFindsPlantedFilesWithExactLengthsAndTheyRecoverByteForByte) {
  const std::string bsd = "disk8";
  // The PNG straddles the carver's 16 MiB read block.
  const auto planted = PlantSet(1048576 + 1536, (16u << 20) - 4096, (20u << 20) + 512, 30u << 20);
  const uint64_t size = 48u << 20;
  ASSERT_TRUE(zk::test::WriteImage(Temp("raw.img"), size, planted));
  MapImage(bsd, Temp("raw.img"));
  Ended ended;
  auto driver = NewDriver(ended);
  // Kept by the handler, which may outlive this frame.
  struct Told {
    std::mutex lock;
    std::vector<std::pair<int64_t, int64_t>> progress;
    std::vector<float> maxima;
  };
  // Shared with the handler so what it records outlives this frame; the mutex guards it against
  // the readers below.
  auto told = std::make_shared<Told>();
  driver->setHandlerScanProgress([told](int64_t cur, int64_t total, float, float maximum) {
    std::lock_guard<std::mutex> g(told->lock);
    told->progress.emplace_back(cur, total);
    told->maxima.push_back(maximum);
  });
  driver->DeepScan_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_EndPoint(
      bsd, "/", 512, 512, {"IMAGE", "DOCUMENT"}, 0, size);
  ASSERT_TRUE(RunLoopUntil([&] { return ended.calls > 0; }, kHung));
  Settle(driver);
  EXPECT_FALSE(ended.last.has_value());
  ExpectPlantedFound(driver, planted);
  {
    std::lock_guard<std::mutex> g(told->lock);
    ASSERT_FALSE(told->progress.empty());
    // Every progress report carries the whole image size as its total and 100 as its maximum.
    for (const auto& [cur, total] : told->progress) EXPECT_EQ(total, static_cast<int64_t>(size));
    for (const float maximum : told->maxima) EXPECT_EQ(maximum, 100.0f);
  }

  auto manager = NSFileRecoveryManager::init();
  for (const auto& item : driver->AllScanFileList()) {
    const auto r = item->DeepScanFile();
    Box<std::optional<std::string>> done;
    manager->setHandler([&](const std::optional<std::string>& t) { done.Set(t); });
    const std::string target = Temp(item->FileName());
    manager->SaveDeepFile_SavePath(r, target);
    // The save reports through the handler; no text means success, and the written file must equal
    // the planted bytes.
    ASSERT_TRUE(done.Wait());
    EXPECT_FALSE(done.Get().has_value());
    for (const auto& p : planted)
      if (p.offset == r->Base() + r->Offset()) EXPECT_TRUE(zk::test::ReadFile(target) == p.data) << p.ext;
  }

  // The preview and thumbnail clients' operations on the same hits.
  auto connection = NSXPCConnection::initWithServiceName(kZemvokDiskScanServiceName);
  connection->resume();
  auto proxy = RemoteObjectProxy(connection);
  // Registers the connection under the name given, with isSaveLog false, before the thumbnail and
  // data calls.
  proxy->XPCTypeName_isSaveLog(std::string("缩略图服务"), false);
  for (const auto& item : driver->AllScanFileList()) {
    const auto r = item->DeepScanFile();
    const Planted* p = nullptr;
    for (const auto& x : planted)
      if (x.offset == r->Base() + r->Offset()) p = &x;
    ASSERT_TRUE(p);
    Box<std::pair<ZemvokDiskScanProtocol::Data, ZemvokDiskScanProtocol::Text>> thumb;
    proxy->DeepScanFileThumbnai_FileName_handler(r->JsonData(), item->FileName(),
                                                 [&](auto d, const auto& t) { thumb.Set({std::move(d), t}); });
    ASSERT_TRUE(thumb.Wait());
    Box<ZemvokDiskScanProtocol::Data> data;
    proxy->DeepScanFileData_handler(r->JsonData(), [&](auto d) { data.Set(std::move(d)); });
    ASSERT_TRUE(data.Wait());
    ASSERT_TRUE(data.Get().has_value());
    EXPECT_TRUE(*data.Get() == p->data) << p->ext;
    // For pictures the thumbnail call returns the file's own bytes; for the zip no bytes but its
    // entry list; for the pdf neither.
    if (p->ext == "jpg" || p->ext == "png") {
      ASSERT_TRUE(thumb.Get().first.has_value()) << p->ext;
      EXPECT_TRUE(*thumb.Get().first == p->data);
    } else if (p->ext == "zip") {
      EXPECT_FALSE(thumb.Get().first.has_value());
      EXPECT_EQ(thumb.Get().second, std::optional<std::string>("notes/a.txt\nb.bin\n"));
    } else {
      EXPECT_FALSE(thumb.Get().first.has_value());
      EXPECT_FALSE(thumb.Get().second.has_value());
    }
  }
}

// The service reads slowly here, so the scan is still on when it is killed.
class SlowDeepScan : public zk::test::ServiceFixture {
 protected:
  void SetUp() override {
    // Same read limit as MultiCoreDeepScan, slowing the 256 MiB image enough for a kill mid-scan.
    serviceArguments_ = {"--deep-read-limit", "16"};
    ServiceFixture::SetUp();
  }
};

TEST_F(SlowDeepScan, KillingTheServiceMidDeepScanGoesOnFromTheLastOffsetInTheStateTheUserLeft) {
  const std::string bsd = "disk9";
  const uint64_t size = 256u << 20;
  const auto planted = PlantSet(1u << 20, 40u << 20, 100u << 20, 200u << 20);
  ASSERT_TRUE(zk::test::WriteImage(Temp("big.img"), size, planted));
  MapImage(bsd, Temp("big.img"));
  Ended ended;
  auto driver = NewDriver(ended);
  driver->DeepScan_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_EndPoint(
      bsd, "/", 512, 512, {"IMAGE", "DOCUMENT"}, 0, size);
  // Waits for the first offset the driver keeps; the restarted scan must never fall back behind
  // it.
  ASSERT_TRUE(RunLoopUntil([&] { return driver->OffsetPoint() > 0; }, kHung));
  const int64_t reached = driver->OffsetPoint();
  ASSERT_LT(reached, static_cast<int64_t>(size));
  driver->setIsPause(true);
  const pid_t first = ServicePid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // A new pid with a connection means the driver restarted the service on its own.
  ASSERT_TRUE(RunLoopUntil([&] { return ServicePid() != first && driver->connectionToService(); }, kHung));
  // The new process got the deep scan from the last offset, then the pause:
  // two polls later it has not finished.
  NSRunLoop::mainRunLoop()->runForTimeInterval(7.0);
  EXPECT_FALSE(driver->isComplete());
  EXPECT_GE(driver->OffsetPoint(), reached);
  EXPECT_LT(driver->OffsetPoint(), static_cast<int64_t>(size));
  EXPECT_EQ(ended.calls.load(), 0);
  driver->setIsPause(false);
  ASSERT_TRUE(RunLoopUntil([&] { return ended.calls > 0; }, kHung));
  Settle(driver);
  EXPECT_TRUE(driver->isComplete());
  ExpectPlantedFound(driver, planted);
}

// The service dies once, after a progress reply has told a position past the
// first planted file and before the file reply that carries that file.
class DeepScanDyingBetweenReplies : public zk::test::ServiceFixture {
 protected:
  // First planted file, at 1 MiB: the service dies once a progress reply has passed it.
  static constexpr uint64_t kFirst = 1u << 20;
  void SetUp() override {
    ServiceFixture::SetUp();
    auto arguments = Arguments();
    // The marker file is created on death, and --once keeps the restarted service alive; the dying
    // binary replaces the registration the base SetUp made.
    arguments.insert(arguments.end(), {"--die-past", std::to_string(kFirst), "--once", Died()});
    zk::xpc::XPCServiceLauncher::Shared().Register(
        kZemvokDiskScanServiceName, std::string(ZK_BINARY_DIR) + "/tests/scanservice/zk_scan_dies_between_replies",
        arguments);
  }
  std::string Died() const { return root_->path() + "/died"; }
};

TEST_F(DeepScanDyingBetweenReplies, TheScanGoesOnFromThePositionWhoseFilesCameInAndLosesNoHit) {
  const std::string bsd = "disk13";
  const uint64_t size = 16u << 20;
  const auto planted = PlantSet(kFirst, 6u << 20, 9u << 20, 12u << 20);
  ASSERT_TRUE(zk::test::WriteImage(Temp("dies.img"), size, planted));
  MapImage(bsd, Temp("dies.img"));
  Ended ended;
  auto driver = NewDriver(ended);
  // The page records every position it is told as the offset to go on
  // from: each must come after the files found before it. What the handlers
  // record is theirs: they may run after this frame is gone.
  struct Seen {
    std::mutex lock;
    std::set<uint64_t> held;
    std::vector<std::string> ahead;
  };
  auto seen = std::make_shared<Seen>();
  driver->setHandlerScanFileInfo([seen](const std::shared_ptr<NSFileData>& file) {
    std::lock_guard<std::mutex> g(seen->lock);
    // Records the position of each deep-scan file delivered to the page.
    if (auto r = file->DeepScanFile()) seen->held.insert(r->Base() + r->Offset());
  });
  // Any progress position past a planted file not yet delivered is noted as a position told too
  // early.
  driver->setHandlerScanProgress([seen, planted](int64_t current, int64_t, float, float) {
    std::lock_guard<std::mutex> g(seen->lock);
    for (const auto& p : planted)
      if (p.offset < static_cast<uint64_t>(current) && !seen->held.count(p.offset))
        seen->ahead.push_back(std::to_string(current) + " told before the file at " + std::to_string(p.offset));
  });
  driver->DeepScan_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_EndPoint(
      bsd, "/", 512, 512, {"IMAGE", "DOCUMENT"}, 0, size);
  ASSERT_TRUE(RunLoopUntil([&] { return ended.calls > 0; }, kHung));
  Settle(driver);
  EXPECT_FALSE(ended.last.has_value());
  EXPECT_TRUE(std::filesystem::exists(Died())) << "the service never died between the replies";
  // The restarted scan ran to the end of the image.
  EXPECT_EQ(driver->OffsetPoint(), static_cast<int64_t>(size));
  ExpectPlantedFound(driver, planted);
  std::lock_guard<std::mutex> g(seen->lock);
  // The message, and so front(), is only evaluated when the expectation fails, i.e. when the list
  // is not empty.
  EXPECT_TRUE(seen->ahead.empty()) << seen->ahead.front();
}

TEST_F(ScanService, StopEndsADeepScanEarly) {
  const std::string bsd = "disk10";
  const uint64_t size = 256u << 20;
  ASSERT_TRUE(zk::test::WriteImage(Temp("big.img"), size, PlantSet(1u << 20, 40u << 20, 100u << 20, 200u << 20)));
  MapImage(bsd, Temp("big.img"));
  Ended ended;
  auto driver = NewDriver(ended);
  driver->DeepScan_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_EndPoint(bsd, "/", 512, 512,
                                                                                         {"IMAGE"}, 0, size);
  // Paused before the service connects, so the scan cannot finish before the stop.
  driver->setIsPause(true);
  ASSERT_TRUE(RunLoopUntil([&] { return driver->connectionToService() != nullptr; }, kHung));
  driver->setIsStop(true);
  // The second completion comes once the driver is complete; the offset stays short of the image
  // end.
  EXPECT_EQ(ended.calls.load(), 1);  // the stop itself reports the end at once
  ASSERT_TRUE(RunLoopUntil([&] { return driver->isComplete(); }, kHung));
  ASSERT_TRUE(RunLoopUntil([&] { return ended.calls == 2; }, kHung));
  EXPECT_LT(driver->OffsetPoint(), static_cast<int64_t>(size));
  EXPECT_FALSE(driver->ScanningCommunicationTimer());
}

TEST_F(ScanService, AnImportAtTheEndOfItsRangeEndsAtOnceOtherwiseItGoesOnFromItsPosition) {
  const std::string bsd = "disk11";
  // One file before the imported position and one after it.
  const std::vector<Planted> planted = {Planted{"png", 512, zk::test::MakePng(5, 100)},
                                        Planted{"png", 1024, zk::test::MakePng(6, 100)}};
  // One PNG at 512, before the imported position 1000, and one at 1024, after it.
  ASSERT_TRUE(zk::test::WriteImage(Temp("small.img"), 1u << 20, planted));
  MapImage(bsd, Temp("small.img"));
  {
    Ended ended;
    auto driver = NewDriver(ended);
    // Position 1000, end 1512: completion is reported during the call itself, and no service
    // connection is made.
    driver->InputScanFile_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_ScanPoint_StartPoint_EndPoint_AllFileList_TypeList_PathList_TimeList(
        bsd, "/", 512, 512, {"IMAGE"}, 1000, 0, 1512, {}, {}, {}, {});
    EXPECT_EQ(ended.calls.load(), 1);
    EXPECT_FALSE(ended.last.has_value());
    NSRunLoop::mainRunLoop()->runForTimeInterval(0.2);
    EXPECT_FALSE(driver->connectionToService());
  }
  Ended ended;
  auto driver = NewDriver(ended);
  // One byte more of range (end 1513): the call returns without completing and the scan runs from
  // 1000.
  driver->InputScanFile_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_ScanPoint_StartPoint_EndPoint_AllFileList_TypeList_PathList_TimeList(
      bsd, "/", 512, 512, {"IMAGE"}, 1000, 0, 1513, {}, {}, {}, {});
  EXPECT_EQ(ended.calls.load(), 0);
  ASSERT_TRUE(RunLoopUntil([&] { return ended.calls > 0; }, kHung));
  Settle(driver);
  // The scan ends at its end point, and only the PNG at 1024 is found; the one at 512 lies before
  // the position.
  EXPECT_EQ(driver->OffsetPoint(), 1513);
  const auto items = driver->AllScanFileList();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->DeepScanFile()->Base() + items[0]->DeepScanFile()->Offset(), 1024u);
  EXPECT_EQ(items[0]->DeepScanFile()->FileSize(), planted[1].data.size());

  // The service dying after the end neither restarts the scan nor ends it again.
  ASSERT_EQ(::kill(ServicePid(), SIGKILL), 0);
  ASSERT_TRUE(RunLoopUntil([&] { return !driver->connectionToService(); }, kHung));
  NSRunLoop::mainRunLoop()->runForTimeInterval(1.0);
  EXPECT_FALSE(driver->connectionToService());
  EXPECT_EQ(ended.calls.load(), 1);
}

}  // namespace
