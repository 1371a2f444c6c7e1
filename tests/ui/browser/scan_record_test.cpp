// Scan records of the scan page: a deep scan keeps its cache record (in a
// file named by one safe component) and the record reads back through the
// record window with its offsets; saving a record from the page; a save
// whose write fails says so and runs nothing after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/NSTools.h"
#include "disk/NSDiskManager.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "scan/NSPreViewFileListManager.h"
#include "scan/ScanRecordFile.h"
#include "tests/scanservice/helpers/PlantedFiles.h"
#include "tests/ui/browser/helpers/BrowserTesting.h"
#include "ui/browser/NSIOScanFileRecordWindow.h"
#include "ui/browser/NSRecvoeryFileWindow.h"
#include "ui/browser/NSScanFileView.h"
#include "ui/browser/NSScanPageForHome.h"

namespace {

namespace fs = std::filesystem;
using zk::test::Planted;

// Fixture for the scan-record tests. Each test starts with fresh record-window and disk-manager
// singletons, so handlers and disk lists set by an earlier test never reach the next one.
class ScanRecord : public zk::test::ScanPageFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    NSIOScanFileRecordWindow::resetSharedInstance();
    NSDiskManager::resetSharedInstance();
    OpenScanPage();
  }
  void TearDown() override {
    // The page's data is cleared and pending events are processed before the page is released.
    // Queued work from the scan therefore runs while the page and window still exist.
    page_->ClearData();
    driver().Process();
    NSIOScanFileRecordWindow::resetSharedInstance();
    page_.reset();
    window_->orderOut(nullptr);
    NSDiskManager::resetSharedInstance();
    BrowserFixture::TearDown();
  }

  // A deep scan of a raw image with four planted files, to its end.
  std::vector<Planted> DeepScan(const std::shared_ptr<NSDiskModel>& disk, uint64_t size) {
    // Absolute offsets are 1050112, 16773120, 20972032 and 31457280 bytes. All are multiples of
    // 512 and lie inside the 48 MiB (50331648-byte) image the tests use.
    const std::vector<Planted> planted = {{"jpg", 1048576 + 1536, zk::test::MakeJpeg(1, 300000)},
                                          {"png", (16u << 20) - 4096, zk::test::MakePng(2, 120000)},
                                          {"pdf", (20u << 20) + 512, zk::test::MakePdf(3)},
                                          {"zip", 30u << 20, zk::test::MakeZip(4, 50000)}};
    EXPECT_TRUE(zk::test::WriteImage(Temp("raw.img"), size, planted));
    // A disk model without a BSD name maps the image under an empty name.
    MapImage(disk->DAMediaBSDName().value_or(""), Temp("raw.img"));
    // The range runs from 0 to the full image size, so all four planted files lie inside the
    // scanned span.
    page_->DeepScanDisk_ScanFileType_StartPoint_EndPoint(disk, {"IMAGE", "DOCUMENT", "PACKAGE"}, 0, size);
    // Waits until ends_ turns positive. Callers that scan twice must reset ends_ first, or this
    // returns at once.
    EXPECT_TRUE(Pump([&] { return ends_ > 0; })) << "the deep scan did not end";
    // The record is flushed before returning, so the file read by the caller is complete.
    page_->FlushScanRecord();
    return planted;
  }

};

TEST_F(ScanRecord, ADeepScanKeepsItsCacheRecordAndItReadsBackWithItsOffsets) {
  const uint64_t size = 48u << 20;
  // A volume name that would leave the cache folder if used as a path.
  auto disk = Disk("disk8", "msdos", "MS-DOS (FAT32)", "../../Card/..");
  disk->setDAMediaSize(size);
  disk->setReadState(1);
  const auto planted = DeepScan(disk, size);

  const std::string path = page_->SaveScanRecordPath();
  // The cache file sits directly in the cache folder, even though the volume name holds ".."
  // components.
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(zk::paths::AppCacheFolder()));
  ASSERT_TRUE(fs::is_regular_file(path)) << path;
  auto record = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(record);
  const auto* info = record->get("DiskInfo");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get("RecoveryType")->string(), "E_Scan_Depth");
  // Only the file name is made safe; the record keeps the volume name exactly as reported.
  EXPECT_EQ(info->get("MediaName")->string(), "../../Card/..");
  EXPECT_EQ(info->get("StartScanPoint")->string(), "0");
  // Scan points are stored as decimal strings, here "0" and "50331648".
  EXPECT_EQ(info->get("EndScanPoint")->string(), std::to_string(size));
  EXPECT_EQ(record->get("ScanData")->array().size(), planted.size());
  EXPECT_EQ(record->get("Version")->string(), "300");

  // The record window reads it back: the same hits at the same offsets.
  NSDiskManager::shareInstance()->setAllDiskList({disk});
  auto records = NSIOScanFileRecordWindow::shareInstance();
  std::optional<NSIOScanFileRecordWindow::FileList> files;
  int64_t mode = -1, current = -1, start = -1, end = -1;
  std::shared_ptr<NSDiskModel> got;
  // The handler receives ten arguments. The test keeps the list, mode, disk and the three scan
  // points, and ignores the three unnamed ones.
  records->handlerInputData = [&](const auto& list, const auto& types, const auto&, const auto&, const auto&,
                                  int64_t m, const auto& d, int64_t c, int64_t s, int64_t e) {
    files = list;
    EXPECT_FALSE(types.empty());
    mode = m, current = c, start = s, end = e;
    got = d;
  };
  records->showWindow(nullptr);
  records->InputScanFile(path);
  // Reading runs in the background. isOperation is true straight after the call and false once the
  // handler has delivered the list.
  EXPECT_TRUE(records->isOperation());
  ASSERT_TRUE(Pump([&] { return files.has_value(); }));
  EXPECT_FALSE(records->isOperation());
  EXPECT_EQ(records->lProgressMax(), int64_t(planted.size()));
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, int64_t(size));
  // The current scan point must equal the record's ScanCurrentPost, parsed as a signed 64-bit
  // number.
  EXPECT_EQ(current, std::stoll(info->get("ScanCurrentPost")->string()));
  EXPECT_EQ(got, disk);
  ASSERT_EQ(files->size(), planted.size());
  std::set<uint64_t> offsets;
  for (const auto& f : *files) {
    auto deep = f->DeepScanFile();
    ASSERT_TRUE(deep);
    // A hit's disk offset is Base plus Offset, and that sum is what is compared with the planted
    // offset.
    offsets.insert(deep->Base() + deep->Offset());
    bool sized = false;
    // A hit counts only if both its offset and its size match one planted file. The
    // distinct-offset check after the loop then rules out one file being found twice while another
    // is missed.
    for (const auto& p : planted) sized |= p.offset == deep->Base() + deep->Offset() && p.data.size() == deep->FileSize();
    EXPECT_TRUE(sized) << f->FileName();
  }
  EXPECT_EQ(offsets.size(), planted.size());

  // The same record through what the home window holds: imported, then
  // shown on the page; a record whose scan reached its end only shows.
  NSRecordWindowForHome home;
  std::optional<ScanRecordFile::Imported> imported;
  home.InputScanFile(path, [&](const ScanRecordFile::Imported& r) { imported = r; });
  ASSERT_TRUE(Pump([&] { return imported.has_value(); }));
  NSScanPageForHome shown(page_);
  // ends_ is reset so the pump below waits for the import's own end, not the deep scan that
  // already ended.
  ends_ = 0;
  // The import is handed its end as the scan point, so the page treats the scan as finished and
  // only shows the files.
  shown.InputScanFile(*imported, imported->end);
  ASSERT_TRUE(Pump([&] { return ends_ > 0; }));
  EXPECT_EQ(page_->ScanDataManager()->AllScanFileList().size(), planted.size());
  EXPECT_TRUE(page_->isBackHome()) << "an imported record needs no saving";
  EXPECT_EQ(page_->ScanDiskModel(), disk);

  // Nothing runs: Recover goes straight to the folder layout, without
  // asking to pause a scan.
  EXPECT_TRUE(page_->ScanDataManager()->isComplete());
  NSPreViewFileListManager::shareInstance()->AddSelectFileList(page_->ScanDataManager()->AllScanFileList());
  // The answer is queued before RecoveryFile shows the alert, and it cancels the layout step. The
  // pump on the next lines confirms the queued answer was consumed.
  driver().AnswerAlert(NSAlertSecondButtonReturn);  // the layout alert: cancel
  const size_t before = driver().Shown().size();
  page_->RecoveryFile();
  ASSERT_TRUE(Pump([&] { return driver().UnusedAnswers() == 0; }));
  ASSERT_EQ(driver().Shown().size(), before + 1);
  // The last shown alert must not carry the pause-scan text, because no scan is running.
  EXPECT_EQ(driver().Shown().back().find(LocalizedText("RecoverWhenScanning")), std::string::npos);
  EXPECT_NE(driver().Shown().back().find(
                LocalizedFormat("CreateChildFileTitle", uint64_t(page_->ScanDataManager()->AllScanFileList().size()))),
            std::string::npos);
}

TEST_F(ScanRecord, AnotherScanOfTheSameDiskAppendsToItsCacheRecordAndKeepsItsDiskInfo) {
  const uint64_t size = 48u << 20;
  auto disk = Disk("disk8", "msdos", "MS-DOS (FAT32)", "CARD");
  disk->setDAMediaSize(size);
  DeepScan(disk, size);
  const std::string path = page_->SaveScanRecordPath();
  auto first = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(first);
  // ends_ is reset so the second DeepScan waits for its own end.
  ends_ = 0;
  DeepScan(disk, size);
  auto second = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(second);
  // The same disk gives the same cache path. The second scan appends its four hits to the first
  // four, so the count is eight, while ScanFileType stays as first written.
  EXPECT_EQ(second->get("ScanData")->array().size(), 2 * first->get("ScanData")->array().size());
  EXPECT_EQ(*second->get("DiskInfo")->get("ScanFileType"), *first->get("DiskInfo")->get("ScanFileType"));

  // A deleted-file scan afterwards adds nothing to the deep scan's record.
  ends_ = 0;
  // This volume is a different partition with the same volume name. Its deleted-file scan must
  // leave the deep scan's record length unchanged.
  MapImage("disk8s9", Decompress("fat32", Temp("fs.img")));
  page_->DeleteScanFile_ScanFileType(Disk("disk8s9", "msdos", "MS-DOS (FAT32)", "CARD"), zk::test::kAllCategories);
  ASSERT_TRUE(Pump([&] { return ends_ > 0; }));
  page_->FlushScanRecord();
  auto third = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->get("ScanData")->array().size(), second->get("ScanData")->array().size());
}

TEST_F(ScanRecord, SavingFromThePageWritesTheRecordAndMarksThePageSaved) {
  const std::string bsd = "disk6s1";
  MapImage(bsd, Decompress("fat32", Temp("fs.img")));
  auto disk = Disk(bsd, "msdos", "MS-DOS (FAT32)");
  page_->DeleteScanFile_ScanFileType(disk, zk::test::kAllCategories);
  ASSERT_TRUE(Pump([&] { return ends_ > 0; }));
  ASSERT_FALSE(page_->isBackHome());
  const std::string target = NSTools::DesktopPath() + "/FIX.dat";
  ASSERT_TRUE(NSRecvoeryFileWindow::CheckFolder(NSTools::DesktopPath()));
  int blocks = 0;
  // Both answers are queued in call order: the save panel gets the target path, then the
  // confirmation alert is acknowledged.
  driver().AnswerPanel({target});
  driver().AnswerAlert(NSAlertFirstButtonReturn);  // "saved"
  // The callback runs once the save finishes; blocks counts how many times it ran.
  page_->SaveScanData([&] { ++blocks; });
  ASSERT_TRUE(Pump([&] { return blocks > 0; }));
  EXPECT_TRUE(page_->isSaveScan());
  EXPECT_TRUE(page_->isBackHome());
  auto record = zk::ReadPlistDictionary(target);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->get("ScanData")->array().size(), page_->ScanDataManager()->AllScanFileList().size());
  // A deleted-file scan is recorded with the E_Scan_File type, unlike the deep scan's
  // E_Scan_Depth.
  EXPECT_EQ(record->get("DiskInfo")->get("RecoveryType")->string(), "E_Scan_File");
  EXPECT_EQ(driver().Shown().back(), "alert:|" + LocalizedFormat("扫描记录已成功保存到该路径下(%@)", target));
}

TEST_F(ScanRecord, ASaveWhoseWriteFailsShowsAFailureAndRunsNothingAfterIt) {
  const std::string bsd = "disk6s1";
  MapImage(bsd, Decompress("fat32", Temp("fs.img")));
  auto disk = Disk(bsd, "msdos", "MS-DOS (FAT32)");
  page_->DeleteScanFile_ScanFileType(disk, zk::test::kAllCategories);
  ASSERT_TRUE(Pump([&] { return ends_ > 0; }));
  auto records = NSIOScanFileRecordWindow::shareInstance();
  int completions = 0;
  records->handlerComplete = [&] { ++completions; };
  // The parent folder does not exist, so the write to this path fails.
  const std::string target = Temp("no such folder/FIX.dat");
  driver().AnswerAlert(NSAlertFirstButtonReturn);
  records->showWindow(nullptr);
  records->SaveScanFileInfo_DiskModel_ScanMode_SavePath_CurrentScanPost_StartScanPoint_EndScanPoint_ScanType(
      page_->ScanDataManager()->AllScanFileList(), disk, zk::scan::kDeletedScan, target, 0, 0, 0, zk::test::kAllCategories);
  // The test waits both for the failure alert to consume its answer and for the save operation to
  // end.
  ASSERT_TRUE(Pump([&] { return driver().UnusedAnswers() == 0 && !records->isOperation(); }));
  EXPECT_EQ(driver().Shown().back(), "alert:|" + LocalizedFormat("SaveScanRecordFailed", target));
  // A failed write must not call handlerComplete.
  EXPECT_EQ(completions, 0);
  EXPECT_FALSE(fs::exists(target));

  // An empty list is refused before anything is written.
  driver().AnswerAlert(NSAlertFirstButtonReturn);
  // Both the file list and the type list are empty. The refusal comes before any write, so no file
  // appears at empty.dat.
  records->SaveScanFileInfo_DiskModel_ScanMode_SavePath_CurrentScanPost_StartScanPoint_EndScanPoint_ScanType(
      {}, disk, zk::scan::kDeletedScan, Temp("empty.dat"), 0, 0, 0, {});
  ASSERT_TRUE(Pump([&] { return driver().UnusedAnswers() == 0; }));
  EXPECT_EQ(driver().Shown().back(), "alert:|" + LocalizedText("保存失败，没有找到扫描的文件"));
  EXPECT_FALSE(fs::exists(Temp("empty.dat")));
  EXPECT_FALSE(records->isOperation());
}

}  // namespace
