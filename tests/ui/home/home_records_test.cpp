// Scan records from the home window: the cached record of a deep scan is
// offered for the same disk and mode and resumed 10 MiB past its offset,
// refused records are removed, records of another mode stay; going home
// from the scan page asks first; quitting from the scan page saves first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/NSTools.h"
#include "disk/NSDiskManager.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/JsonDiskSource.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "scan/ScanRecordFile.h"
#include "tests/app/app_testing.h"
#include "toolkit/LocalizedText.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/home/NSSelectScanModeView.h"

namespace {

class PageCalls : public NSHomeScanPage {
 public:
  explicit PageCalls(NSRect frame) : view_(std::make_shared<NSView>(frame)) {}
  std::shared_ptr<NSView> view() override { return view_; }
  void DeleteScanFile_ScanFileType(const std::shared_ptr<NSDiskModel>&, const std::vector<std::string>&) override {
    calls.push_back("deleted");
  }
  void FormattedScanDisk_ScanFileType(const std::shared_ptr<NSDiskModel>&, const std::vector<std::string>&) override {
    calls.push_back("formatted");
  }
  void DeepScanDisk_ScanFileType_StartPoint_EndPoint(const std::shared_ptr<NSDiskModel>&,
                                                     const std::vector<std::string>&, int64_t, int64_t) override {
    calls.push_back("deep");
  }
  void RecoveryFile() override {}
  bool isBackHome() override { return backHome; }
  void ClearData() override { calls.push_back("clear"); }
  void SaveScanData(std::function<void()> done) override {
    calls.push_back("save");
    if (saves) done();
  }
  void InputScanFile(const ScanRecordFile::Imported& record, int64_t point) override {
    calls.push_back("import " + std::to_string(record.mode) + " " + std::to_string(point));
  }
  bool backHome = true;
  bool saves = false;
  std::vector<std::string> calls;

 private:
  std::shared_ptr<NSView> view_;
};

// The record window's import: reads the offsets the record holds.
class RecordImports : public NSHomeRecordWindow {
 public:
  bool isOperation() override { return busy; }
  void InputScanFile(const std::string& path, std::function<void(const ScanRecordFile::Imported&)> done) override {
    paths.push_back(path);
    auto root = zk::ReadPlistDictionary(path);
    ASSERT_TRUE(root) << path;
    const zk::PlistValue* info = root->get("DiskInfo");
    ScanRecordFile::Imported record;
    record.mode = ScanRecordFile::ModeOfRecoveryType(info->get("RecoveryType")->stringValue().value_or(""));
    record.current = std::stoll(info->get("ScanCurrentPost")->stringValue().value_or("0"));
    done(record);
  }
  bool busy = false;
  std::vector<std::string> paths;
};

// What a record keeps of the disk, from the disk's own record.
class DiskOfModel : public ScanRecordDisk {
 public:
  explicit DiskOfModel(std::shared_ptr<NSDiskModel> m, std::string name = {}) : m_(std::move(m)), name_(name) {}
  std::optional<std::string> DAVolumeKind() const override { return m_->DAVolumeKind(); }
  std::string Name() const override { return name_.empty() ? m_->Name() : name_; }
  std::optional<uint64_t> DAMediaSize() const override { return m_->DAMediaSize(); }
  std::string DAMediaBSDName() const override { return m_->DAMediaBSDName().value_or(""); }
  uint64_t DAMediaBlockSize() const override { return 512; }
  std::string GetRootDir() const override { return "/"; }
  int32_t ReadState() const override { return m_->ReadState(); }

 private:
  std::shared_ptr<NSDiskModel> m_;
  std::string name_;
};

class HomeRecordsTest : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;
  std::shared_ptr<PageCalls> page;
  std::shared_ptr<RecordImports> imports = std::make_shared<RecordImports>();
  std::shared_ptr<NSHomeWindowController> home;

  void SetUp() override {
    root.SetEdition(0);
    NSLanguage::resetSharedInstance();
    NSLanguage::shareInstance();
    NSImage::resetNamedImages();
    NSDiskManager::resetSharedInstance();
    const std::string image = root.path() + "/fat32.img";
    ASSERT_EQ(std::system(("zstd -d -q -f '" + std::string(ZK_SOURCE_DIR) +
                           "/tests/filesystems/fixtures/fat32.img.zst' -o '" + image + "'")
                              .c_str()),
              0);
    // A volume label that would leave the cache folder if used as a path.
    std::ofstream(root.path() + "/disks.json") << R"J([{"BSDName": "disk2s1", "WholeBSDName": "disk2",
      "Description": {"DAVolumeKind": "msdos", "DAVolumeName": "../CARD", "DAMediaSize": 41943040},
      "Image": "fat32.img"}])J";
    DASetDiskSources({std::make_shared<zk::JsonDiskSource>(root.path() + "/disks.json")});
    NSHomeWindowController::SetScanPageMaker([this](NSRect frame) {
      page = std::make_shared<PageCalls>(frame);
      return page;
    });
    NSHomeWindowController::SetRecordWindow(imports);
    home = std::make_shared<NSHomeWindowController>();
    home->showWindow(nullptr);
    driver.Process();
    auto tiles = home->SelectScanDiskScrollView()->SelectScanDiskView()->DevicePartitionItem();
    ASSERT_EQ(tiles.size(), 1u);
    driver.Click(*tiles[0]->SelectBt());
  }
  void TearDown() override {
    NSHomeWindowController::SetScanPageMaker(nullptr);
    NSHomeWindowController::SetRecordWindow(nullptr);
    NSDiskManager::resetSharedInstance();
    DAUseDefaultDiskSources();
  }

  // Writes the disk's cached record as the scan page does during a scan.
  std::string WriteCache(zk::scan::ScanMode mode, int64_t current, const std::string& recordedName = {}) {
    ScanRecordFile::Parameters p;
    p.mode = mode;
    p.current = current;
    p.categories = {"IMAGE"};
    const DiskOfModel disk(home->ScanDiskModel(), recordedName);
    if (recordedName.empty()) {
      EXPECT_EQ(ScanRecordFile::WriteCache({}, disk, p), ScanRecordFile::WriteResult::Written);
    } else {
      EXPECT_EQ(ScanRecordFile::Write(Cache(), {}, disk, p), ScanRecordFile::WriteResult::Written);
    }
    return Cache();
  }
  std::string Cache() const { return ScanRecordFile::CachePath(home->ScanDiskModel()->Name()); }

  // Next, answering the offer when one is expected (an unexpected alert
  // fails the test); the question's text.
  std::string Next(std::optional<NSModalResponse> answer) {
    auto asked = std::make_shared<std::string>();
    if (answer) {
      driver.AnswerAlert([asked, a = *answer](NSAlert& alert) {
        *asked = alert.informativeText();
        return a;
      });
    }
    driver.Click(*home->NextBt());
    driver.Advance(0.35);  // the pages slide
    EXPECT_EQ(driver.UnusedAnswers(), 0u);
    return *asked;
  }
  // From the disk page (where this disk, which offers modes, is never asked
  // about a record) to the mode page with the deep scan chosen, then Next.
  std::string DeepNext(std::optional<NSModalResponse> answer) {
    if (home->eScanViewType() == 0) EXPECT_EQ(Next(std::nullopt), "");
    EXPECT_EQ(home->eScanViewType(), 1);
    driver.Click(*home->SelectScanModeView()->card(1).button);
    driver.Advance(0.35);  // the pages slide
    return Next(answer);
  }
};

TEST_F(HomeRecordsTest, CachedDeepScanIsResumedTenMebibytesOn) {
  const std::string cache = WriteCache(zk::scan::kDeepScan, 5000);
  // One file inside the cache folder, whatever the label says.
  EXPECT_EQ(std::filesystem::path(cache).parent_path(), zk::paths::AppCacheFolder());
  EXPECT_EQ(DeepNext(NSAlertFirstButtonReturn), LocalizedText("IsContinue"));
  driver.Process();
  ASSERT_EQ(imports->paths, std::vector<std::string>{cache});
  EXPECT_EQ(home->eScanViewType(), 3);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->calls, std::vector<std::string>{"import 1 " + std::to_string(5000 + 10485760)});
  EXPECT_TRUE(zk::FileExists(cache));
  EXPECT_TRUE(home->SelectScanDiskScrollView()->isHidden());
  EXPECT_TRUE(home->BackHomeBt()->isHidden());
}

TEST_F(HomeRecordsTest, ScanningAgainRemovesTheRecordAndGoesOn) {
  const std::string cache = WriteCache(zk::scan::kDeepScan, 5000);
  EXPECT_EQ(DeepNext(NSAlertSecondButtonReturn), LocalizedText("IsContinue"));
  EXPECT_FALSE(zk::FileExists(cache));
  EXPECT_EQ(home->eScanViewType(), 2);
  EXPECT_TRUE(imports->paths.empty());
}

TEST_F(HomeRecordsTest, AFinishedDeepScanIsNeverOfferedAndNoRecordInterruptsTheDiskPage) {
  // A deep scan that reached the disk's end: nothing to continue, on any
  // page; its record stays for an import.
  ScanRecordFile::Parameters p;
  p.mode = zk::scan::kDeepScan;
  p.start = 0;
  p.end = 41943040;
  p.current = 41943040;
  p.categories = {"IMAGE"};
  ASSERT_EQ(ScanRecordFile::WriteCache({}, DiskOfModel(home->ScanDiskModel()), p),
            ScanRecordFile::WriteResult::Written);
  EXPECT_EQ(DeepNext(std::nullopt), "");
  EXPECT_EQ(home->eScanViewType(), 2);
  EXPECT_TRUE(zk::FileExists(Cache()));
  EXPECT_TRUE(imports->paths.empty());

  // An unfinished one is asked about only once the deep scan is chosen: a
  // quick scan of the same disk goes on without a question.
  driver.Click(*home->BackSelectScanModeBt());
  driver.Advance(0.35);
  driver.Click(*home->BackSelectScanDiskBt());
  driver.Advance(0.35);  // the pages slide
  WriteCache(zk::scan::kDeepScan, 5000);
  EXPECT_EQ(Next(std::nullopt), "");
  driver.Click(*home->SelectScanModeView()->card(0).button);
  driver.Advance(0.35);  // the pages slide
  EXPECT_EQ(Next(std::nullopt), "");
  EXPECT_EQ(home->eScanViewType(), 2);
  EXPECT_TRUE(zk::FileExists(Cache()));
}

TEST_F(HomeRecordsTest, RecordsOfAnotherModeStayAndOfAnotherDiskGo) {
  // A deleted-file record is not offered from the disk page, and stays.
  std::string cache = WriteCache(zk::scan::kDeletedScan, 0);
  EXPECT_EQ(Next(std::nullopt), "");
  EXPECT_EQ(home->eScanViewType(), 1);
  EXPECT_TRUE(zk::FileExists(cache));
  // On the mode page, with the deleted-file scan chosen, it is.
  EXPECT_EQ(Next(NSAlertSecondButtonReturn), LocalizedText("IsContinue"));
  EXPECT_EQ(home->eScanViewType(), 2);

  // A record under this disk's name that names another medium is removed
  // without asking.
  driver.Click(*home->BackSelectScanModeBt());
  driver.Advance(0.35);
  driver.Click(*home->BackSelectScanDiskBt());
  driver.Advance(0.35);  // the pages slide
  cache = WriteCache(zk::scan::kDeepScan, 0, "OTHER");
  EXPECT_EQ(DeepNext(std::nullopt), "");
  EXPECT_FALSE(zk::FileExists(cache));
  EXPECT_EQ(home->eScanViewType(), 2);
}

TEST_F(HomeRecordsTest, ABusyRecordWindowStopsTheOffer) {
  const std::string cache = WriteCache(zk::scan::kDeepScan, 0);
  imports->busy = true;
  EXPECT_EQ(DeepNext(NSAlertFirstButtonReturn), LocalizedText("正在导入中..."));
  EXPECT_EQ(home->eScanViewType(), 1);
  EXPECT_TRUE(zk::FileExists(cache));
}

TEST_F(HomeRecordsTest, GoingHomeAndQuittingFromTheScanPageAskFirst) {
  WriteCache(zk::scan::kDeepScan, 0);
  DeepNext(NSAlertFirstButtonReturn);
  driver.Process();
  ASSERT_EQ(home->eScanViewType(), 3);
  page->calls.clear();
  home->BackHomeBt()->setHidden(false);  // the scan page shows it when its import has ended
  page->backHome = false;

  const struct {
    NSModalResponse answer;
    bool saves;
    std::vector<std::string> calls;
    int64_t page;
  } cases[] = {
      {NSAlertThirdButtonReturn, true, {}, 3},                       // cancel
      {NSAlertFirstButtonReturn, false, {"save"}, 3},                // save not written yet
      {NSAlertFirstButtonReturn, true, {"save", "clear"}, 0},        // saved, then home
  };
  for (const auto& c : cases) {
    page->calls.clear();
    page->saves = c.saves;
    std::string asked;
    driver.AnswerAlert([&](NSAlert& a) {
      asked = a.informativeText();
      return c.answer;
    });
    driver.Click(*home->BackHomeBt());
    driver.Process();
    EXPECT_EQ(asked, LocalizedText("是否将扫描记录保存后并且返回"));
    EXPECT_EQ(page->calls, c.calls) << c.answer;
    EXPECT_EQ(home->eScanViewType(), c.page) << c.answer;
  }
  // Home at once: the disk page and Next are back.
  EXPECT_FALSE(home->SelectScanDiskScrollView()->isHidden());
  EXPECT_FALSE(home->NextBt()->isHidden());

  // Quitting from the scan page: cancel stays; save waits for the write.
  DeepNext(NSAlertFirstButtonReturn);
  driver.Process();
  ASSERT_EQ(home->eScanViewType(), 3);
  page->saves = false;
  for (NSModalResponse answer : {NSAlertThirdButtonReturn, NSAlertFirstButtonReturn}) {
    page->calls.clear();
    std::string asked;
    driver.AnswerAlert([&](NSAlert& a) {
      asked = a.informativeText();
      return answer;
    });
    home->QuitApp();
    driver.Process();
    EXPECT_EQ(asked, LocalizedText("是否将扫描记录保存后并且退出程序"));
    EXPECT_EQ(page->calls, answer == NSAlertFirstButtonReturn ? std::vector<std::string>{"save"}
                                                              : std::vector<std::string>{});
  }
}

}  // namespace
