// The home window's pages on a fixed list of disks: tiles in their
// sections, the column rule, Next through each read state with its alert,
// the mode defaults, the file types in their order, the range dialog and
// Scan landing on the scan page with the right call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/NSTools.h"
#include "disk/NSDiskManager.h"
#include "disk/NSKextManager.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/JsonDiskSource.h"
#include "platform/iokit/KextManager.h"
#include "tests/app/app_testing.h"
#include "tests/disk/disk_testing.h"
#include "toolkit/LocalizedText.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/home/NSKextWindow.h"
#include "ui/home/NSScanRangeSetWindow.h"

namespace {

// The scan page's calls as they arrive, on a real view of its own.
class RecordingScanPage : public NSHomeScanPage {
 public:
  explicit RecordingScanPage(NSRect frame) : view_(std::make_shared<NSView>(frame)) {}
  std::shared_ptr<NSView> view() override { return view_; }
  void DeleteScanFile_ScanFileType(const std::shared_ptr<NSDiskModel>& d, const std::vector<std::string>& t) override {
    Record("deleted", d, t);
  }
  void FormattedScanDisk_ScanFileType(const std::shared_ptr<NSDiskModel>& d,
                                      const std::vector<std::string>& t) override {
    Record("formatted", d, t);
  }
  void DeepScanDisk_ScanFileType_StartPoint_EndPoint(const std::shared_ptr<NSDiskModel>& d,
                                                     const std::vector<std::string>& t, int64_t s,
                                                     int64_t e) override {
    Record("deep " + std::to_string(s) + "-" + std::to_string(e), d, t);
  }
  void RecoveryFile() override { calls.push_back("recover"); }
  bool isBackHome() override { return backHome; }
  void ClearData() override { calls.push_back("clear"); }
  void SaveScanData(std::function<void()> done) override {
    calls.push_back("save");
    if (saves) done();
  }
  void InputScanFile(const ScanRecordFile::Imported& record, int64_t scanPoint) override {
    calls.push_back("import mode " + std::to_string(record.mode) + " at " + std::to_string(scanPoint));
  }
  bool backHome = true;
  bool saves = true;
  void Record(const std::string& kind, const std::shared_ptr<NSDiskModel>& d, const std::vector<std::string>& t) {
    std::string line = kind + " " + d->DAMediaBSDName().value_or("?");
    for (const auto& s : t) line += " " + s;
    calls.push_back(line);
  }
  std::vector<std::string> calls;

 private:
  std::shared_ptr<NSView> view_;
};

class HomeFlowTest : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;
  std::shared_ptr<RecordingScanPage> scanPage;
  std::string image;

  void SetUp() override {
    root.SetEdition(0);
    NSLanguage::resetSharedInstance();
    NSLanguage::shareInstance();
    NSImage::resetNamedImages();
    NSDiskManager::resetSharedInstance();
    NSKextManager::resetSharedInstance();
    NSKextWindow::resetSharedInstance();
    NSScanRangeSetWindow::resetSharedInstance();
    NSTools::shareInstance()->setNSipState(2);  // SIP on: a refused APFS disk needs the extension
    image = root.path() + "/fat32.img";
    const std::string cmd = "zstd -d -q -f '" + std::string(ZK_SOURCE_DIR) +
                            "/tests/filesystems/fixtures/fat32.img.zst' -o '" + image + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const uint64_t size = std::filesystem::file_size(image);
    // A whole disk reported before its two volumes, a volume the system
    // will not open (NTFS: read state 4) and a protected one (APFS: 3).
    std::ofstream(root.path() + "/disks.json") << R"J([
      {"BSDName": "disk2", "Description": {"DAMediaName": "USB Stick", "DAMediaSize": )J" << size * 2 << R"J(,
       "DAMediaWhole": true}, "Image": "fat32.img"},
      {"BSDName": "disk2s1", "WholeBSDName": "disk2", "Description": {"DAVolumeKind": "msdos",
       "DAVolumeType": "MS-DOS (FAT32)", "DAVolumeName": "PHOTOS", "DAMediaSize": )J" << size << R"J(},
       "Image": "fat32.img"},
      {"BSDName": "disk2s2", "WholeBSDName": "disk2", "Description": {"DAVolumeKind": "msdos",
       "DAVolumeName": "WORK", "DAMediaSize": )J" << size << R"J(}, "Image": "fat32.img"},
      {"BSDName": "disk3s1", "WholeBSDName": "disk3", "Description": {"DAVolumeKind": "ntfs",
       "DAVolumeName": "WINDOWS", "DAMediaSize": 1000000000}, "Image": "fat32.img", "RawRefused": true},
      {"BSDName": "disk4s1", "WholeBSDName": "disk4", "Description": {"DAVolumeKind": "apfs",
       "DAVolumeName": "Macintosh HD", "DAMediaSize": 1000000000}, "Image": "fat32.img", "RawRefused": true}
    ])J";
    DASetDiskSources({std::make_shared<zk::JsonDiskSource>(root.path() + "/disks.json")});
    NSHomeWindowController::SetScanPageMaker([this](NSRect frame) {
      scanPage = std::make_shared<RecordingScanPage>(frame);
      return scanPage;
    });
  }
  void TearDown() override {
    NSHomeWindowController::SetScanPageMaker(nullptr);
    NSDiskManager::resetSharedInstance();
    DAUseDefaultDiskSources();
    zk::KextManagerSetLoadPolicy(zk::KextLoadPolicy::Allowed);
  }

  std::shared_ptr<NSHomeWindowController> Show() {
    auto home = std::make_shared<NSHomeWindowController>();
    home->showWindow(nullptr);
    driver.Process();
    driver.Advance(0.1);
    return home;
  }

  std::shared_ptr<NSDiskItemView> Tile(NSHomeWindowController& home, const std::string& bsd) {
    auto page = home.SelectScanDiskScrollView()->SelectScanDiskView();
    for (const auto* list : {&page->DevicePartitionItem(), &page->DeviceDiskItem()})
      for (const auto& t : *list)
        if (t->DiskModel()->DAMediaBSDName() == bsd || t->DiskModel()->Name() == bsd) return t;
    std::string names;
    for (const auto& t : page->DevicePartitionItem()) names += t->DiskModel()->DAMediaBSDName().value_or("?") + " ";
    ADD_FAILURE() << "no tile for " << bsd << " among " << names;
    return std::make_shared<NSDiskItemView>();
  }

  // Clicks Next and answers the sheet it shows; the sheet's text.
  std::string NextWithSheet(NSHomeWindowController& home, NSModalResponse answer = NSAlertFirstButtonReturn) {
    std::string text;
    driver.AnswerAlert([&](NSAlert& alert) {
      text = alert.informativeText();
      return answer;
    });
    driver.Click(*home.NextBt());
    driver.Process();
    EXPECT_EQ(driver.UnusedAnswers(), 0u);
    return text;
  }
};

TEST(DiskPageColumns, AtLeastOneColumnAtAnyWidth) {
  const struct {
    double width;
    int columns;
  } cases[] = {{550, 2}, {549, 1}, {280, 1}, {279, 1}, {100, 1}, {0, 1}, {820, 3}, {819, 2}};
  for (const auto& c : cases) EXPECT_EQ(NSSelectScanDiskView::ColumnsForWidth(c.width), c.columns) << c.width;
}

TEST(DiskTileText, KindSixBlanksAndSizes) {
  auto volume = std::make_shared<NSDiskModel>();
  volume->setDAVolumeKind("apfs");
  volume->setDAMediaSize(500068036608ULL);
  volume->setMediaFreeSize(123456789012ULL);
  EXPECT_EQ(NSDiskItemView::KindLine(*volume), "APFS      123.46GB/500.07GB");
  volume->setMediaFreeSize(std::nullopt);
  volume->setDAMediaSize(1000);
  EXPECT_EQ(NSDiskItemView::KindLine(*volume), "APFS      1000.00byte");
  volume->setDAVolumeKind("msdos");
  volume->setDAMediaSize(1001);
  EXPECT_EQ(NSDiskItemView::KindLine(*volume), "MSDOS      1.00KB");
}

TEST_F(HomeFlowTest, TilesInTheirSectionsAndTheWholeDiskAfterItsVolume) {
  auto home = Show();
  auto page = home->SelectScanDiskScrollView()->SelectScanDiskView();
  ASSERT_EQ(page->DevicePartitionItem().size(), 4u);
  // One tile for the disk with two volumes; none for disks without a shown
  // whole-disk record.
  ASSERT_EQ(page->DeviceDiskItem().size(), 1u);
  auto disk = page->DeviceDiskItem()[0];
  EXPECT_EQ(disk->DiskModel()->DAMediaBSDName(), "disk2");
  EXPECT_EQ(disk->IconName(), "Disk_Icon");
  EXPECT_EQ(driver.Text(*disk->DiskName()), "USB Stick");
  auto photos = Tile(*home, "disk2s1");
  EXPECT_EQ(driver.Text(*photos->DiskName()), "PHOTOS");
  EXPECT_EQ(photos->IconName(), "Disk_Logic_Icon");
  // 960 wide card, page 940 wide: three columns from x 10, rows 70 apart
  // from y 50; the disks header 40 below the last row.
  EXPECT_EQ(page->DevicePartitionItem()[0]->frame(), NSMakeRect(10, 50, 260, 60));
  EXPECT_EQ(page->DevicePartitionItem()[2]->frame(), NSMakeRect(550, 50, 260, 60));
  EXPECT_EQ(page->DevicePartitionItem()[3]->frame(), NSMakeRect(10, 120, 260, 60));
  EXPECT_EQ(page->DeviceDiskView()->frame().origin.y, 120 + 60 + 40);
  driver.SavePNG(driver.Grab(*home->window()), "home_disks_zh");

  // Choosing the whole disk colours its volumes' names.
  driver.Click(*disk->SelectBt());
  driver.Process();
  EXPECT_EQ(home->ScanDiskModel(), disk->DiskModel());
  EXPECT_EQ(page->SelectDiskItemView(), disk);
  // Collapsing the volumes hides them and lifts the disks header.
  driver.Click(*page->DevicePartitionShowBt());
  driver.Process();
  EXPECT_TRUE(photos->isHidden());
  EXPECT_EQ(page->DeviceDiskView()->frame().origin.y, 35 + 40);
}

TEST_F(HomeFlowTest, AReadableDiskWithoutAFileSystemShowsUnderDevicesAndGoesStraightToTheDeepScan) {
  // Whole disks and images with no volume the system knows: the readable
  // one is offered, the one that cannot be opened is not.
  const uint64_t size = std::filesystem::file_size(image);
  std::ofstream(root.path() + "/disks.json") << R"J([
    {"BSDName": "disk5", "Description": {"DAMediaName": "RAW CARD", "DAMediaSize": )J" << size << R"J(,
     "DAMediaWhole": true}, "Image": "fat32.img"},
    {"BSDName": "disk6", "Description": {"DAMediaName": "DEAD", "DAMediaSize": )J" << size << R"J(,
     "DAMediaWhole": true}, "Image": "fat32.img", "RawRefused": true}
  ])J";
  DASetDiskSources({std::make_shared<zk::JsonDiskSource>(root.path() + "/disks.json")});
  auto home = Show();
  auto page = home->SelectScanDiskScrollView()->SelectScanDiskView();
  auto shown = [&] {
    std::vector<std::string> names;
    for (const auto& t : page->DeviceDiskItem()) names.push_back(t->DiskModel()->DAMediaBSDName().value_or("?"));
    return names;
  };
  EXPECT_TRUE(page->DevicePartitionItem().empty());
  EXPECT_EQ(shown(), std::vector<std::string>{"disk5"});
  // The refresh button lists it again.
  driver.Click(*page->RefreshBt());
  driver.Process();
  EXPECT_EQ(shown(), std::vector<std::string>{"disk5"});

  // It offers no file-system scans: Next leads to the deep scan's types.
  driver.Click(*page->DeviceDiskItem()[0]->SelectBt());
  driver.Click(*home->NextBt());
  driver.Advance(0.3);
  EXPECT_EQ(home->eScanViewType(), 2);
  EXPECT_EQ(home->ScanMode(), 1);
}

TEST_F(HomeFlowTest, ResizingLaysTheRegionsOutAgain) {
  auto home = Show();
  home->window()->setContentSize(NSMakeSize(1200, 800));
  driver.Process();
  EXPECT_EQ(home->View_W(), 1200);
  EXPECT_EQ(home->NavView()->frame(), NSMakeRect(0, 800 - 45, 1200, 45));
  EXPECT_EQ(home->MenuView()->frame().origin.x, 1200 - 50);
  EXPECT_EQ(home->ContentView()->frame(), NSMakeRect(10, 70, 1180, 800 - 70 - 45));
  EXPECT_EQ(home->NextBt()->frame(), NSMakeRect(1200 - 170, 10, 160, 50));
  EXPECT_EQ(home->SelectScanDiskToolView()->frame().size.width, 1200 - 180);
  EXPECT_EQ(home->SelectScanDiskScrollView()->frame(), NSMakeRect(10, 10, 1160, 800 - 115 - 20));
  // Four tiles in a row now.
  auto page = home->SelectScanDiskScrollView()->SelectScanDiskView();
  EXPECT_EQ(page->DevicePartitionItem()[3]->frame().origin, NSMakePoint(820, 50));
}

TEST_F(HomeFlowTest, NextThroughEachReadState) {
  auto home = Show();
  EXPECT_EQ(NextWithSheet(*home), "请先选择要恢复的磁盘");
  EXPECT_EQ(home->eScanViewType(), 0);

  // Read state 4: the system will not open the NTFS volume.
  driver.Click(*Tile(*home, "disk3s1")->SelectBt());
  ASSERT_EQ(home->ScanDiskModel()->ReadState(), 4);
  EXPECT_EQ(NextWithSheet(*home), LocalizedText("ConnectError"));
  EXPECT_EQ(home->eScanViewType(), 0);

  // Read state 2.
  home->ScanDiskModel()->setReadState(2);
  EXPECT_EQ(NextWithSheet(*home), LocalizedText("ReadDataErr"));

  // Read state 3, the extension refused by the system's policy: the help
  // window, no sheet.
  driver.Click(*Tile(*home, "Macintosh HD")->SelectBt());
  ASSERT_EQ(home->ScanDiskModel()->ReadState(), 3);
  zktest::InstallKextBundle();
  zk::KextManagerSetLoadPolicy(zk::KextLoadPolicy::RefusedBySystemPolicy);
  driver.Click(*home->NextBt());
  driver.Process();
  auto help = NSKextWindow::shareInstance();
  ASSERT_TRUE(help->isWindowLoaded());
  EXPECT_TRUE(help->window()->isVisible());
  EXPECT_EQ(help->screenshotName(), "KextAuthorization");
  driver.SavePNG(driver.Grab(*help->window()), "kext_help_zh");
  EXPECT_EQ(home->eScanViewType(), 0);

  // Read state 3 with another failure: the SIP sheet, cancelled.
  NSKextManager::resetSharedInstance();
  zk::KextManagerSetLoadPolicy(zk::KextLoadPolicy::Failed);
  EXPECT_EQ(NextWithSheet(*home, NSAlertSecondButtonReturn), LocalizedText("HighSierraTitle"));
  EXPECT_EQ(home->eScanViewType(), 0);

  // Read state 3, the extension loads: an APFS volume offers only the deep
  // scan, so straight on to the file types.
  NSKextManager::resetSharedInstance();
  zk::KextManagerSetLoadPolicy(zk::KextLoadPolicy::Allowed);
  EXPECT_EQ(home->ScanObject()->ScanDisk(), home->ScanDiskModel()) << "the request holds the chosen disk";
  driver.Click(*home->NextBt());
  driver.Advance(0.35);  // the pages slide
  EXPECT_EQ(home->eScanViewType(), 2);
  EXPECT_EQ(home->ScanMode(), 1);
  EXPECT_EQ(home->ScanObject()->ScanMode(), 1) << "the deep-scan-only road stores the mode in the request";
  EXPECT_TRUE(home->SelectScanFileTypeView()->Steps().image[1]->isHidden());  // no mode step

  // Back from there returns to the disks; a readable volume goes on too.
  driver.Click(*home->BackSelectScanModeBt());
  driver.Advance(0.35);
  EXPECT_EQ(home->eScanViewType(), 0);
  EXPECT_FALSE(home->NextBt()->isHidden());
  driver.Click(*Tile(*home, "disk2s1")->SelectBt());
  ASSERT_EQ(home->ScanDiskModel()->ReadState(), 1);
  driver.Click(*home->NextBt());
  driver.Process();
  EXPECT_EQ(home->eScanViewType(), 1);
}

TEST_F(HomeFlowTest, ModesTypesRangeAndScanOnTheScanPage) {
  auto home = Show();
  driver.Click(*Tile(*home, "disk2s1")->SelectBt());
  EXPECT_EQ(home->ScanObject(), home->ScanObject());
  EXPECT_EQ(home->ScanObject()->ScanDisk(), home->ScanDiskModel());
  driver.Click(*home->NextBt());
  driver.Process();
  ASSERT_EQ(home->eScanViewType(), 1);
  // The large button comes back when the slide has ended.
  EXPECT_TRUE(home->NextBt()->isHidden());
  driver.Advance(0.35);
  EXPECT_FALSE(home->NextBt()->isHidden());

  auto modes = home->SelectScanModeView();
  EXPECT_EQ(modes->SelectMode(), 0);  // a FAT volume offers the deleted-file scan first
  EXPECT_FALSE(modes->DeleteScanView()->isHidden());
  EXPECT_EQ(modes->card(0).markName, "Select");
  EXPECT_EQ(modes->card(1).markName, "NoSelect");
  driver.SavePNG(driver.Grab(*home->window()), "home_modes_zh");
  driver.Click(*modes->card(1).button);
  EXPECT_EQ(modes->SelectMode(), 1);
  EXPECT_EQ(modes->card(1).markName, "Select");

  EXPECT_EQ(home->ScanObject()->ScanMode(), 0);
  driver.Click(*home->NextBt());
  driver.Advance(0.35);
  ASSERT_EQ(home->eScanViewType(), 2);
  EXPECT_EQ(home->ScanMode(), 1);
  EXPECT_EQ(home->ScanObject()->ScanMode(), 1) << "the mode page's Next stores the mode in the request";
  EXPECT_FALSE(home->ScanRangeBt()->isHidden());  // deep scan only
  EXPECT_FALSE(home->ScanBt()->isHidden());
  const int64_t size = static_cast<int64_t>(home->ScanDiskModel()->DAMediaSize().value_or(0));
  EXPECT_EQ(home->DeepScanEndPoint(), size);
  auto types = home->SelectScanFileTypeView();
  EXPECT_EQ(types->FileTypeArray(),
            (std::vector<std::string>{"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"}));
  driver.SavePNG(driver.Grab(*home->window()), "home_types_zh");

  // All off, then Video and Image in click order; the all-types mark
  // follows the six.
  driver.Click(*types->AllTypeItemView()->SelectBt());
  EXPECT_TRUE(types->FileTypeArray().empty());
  home->NextBtEvent(nullptr);  // the button is hidden here; the action does nothing
  EXPECT_EQ(home->eScanViewType(), 2);
  std::string text;
  driver.AnswerAlert([&](NSAlert& a) {
    text = a.informativeText();
    return NSAlertFirstButtonReturn;
  });
  driver.Click(*home->ScanBt());
  driver.Process();
  EXPECT_EQ(text, LocalizedText("SelectRecoverType"));
  EXPECT_EQ(home->eScanViewType(), 2);
  driver.Click(*types->Item(4)->SelectBt());
  driver.Click(*types->Item(1)->SelectBt());
  EXPECT_EQ(types->FileTypeArray(), (std::vector<std::string>{"VIDEO", "IMAGE"}));
  EXPECT_FALSE(types->AllTypeItemView()->isSelect());

  // The range dialog: a typed end beyond the disk stays at the disk's end;
  // a huge number saturates instead of wrapping round to a small one.
  driver.Click(*home->ScanRangeBt());
  driver.Process();
  auto range = NSScanRangeSetWindow::shareInstance();
  ASSERT_TRUE(range->window()->isVisible());
  range->StartPointInput()->setStringValue("1");
  range->StartPointInputEvent(nullptr);
  range->EndPointInput()->setStringValue("99999999999999");
  range->EndPointInputEvent(nullptr);
  EXPECT_EQ(range->lMaxProgress(), static_cast<uint64_t>(size));
  driver.SavePNG(driver.Grab(*range->window()), "range_zh");
  driver.Click(*range->OKBt());
  driver.Process();
  EXPECT_EQ(home->DeepScanStartPoint(), 1000000);
  EXPECT_EQ(home->DeepScanEndPoint(), size);

  driver.Click(*home->ScanBt());
  driver.Advance(0.35);
  EXPECT_EQ(home->eScanViewType(), 3);
  ASSERT_TRUE(scanPage);
  ASSERT_EQ(scanPage->calls.size(), 1u);
  EXPECT_EQ(scanPage->calls[0], "deep 1000000-" + std::to_string(size) + " disk2s1 VIDEO IMAGE");
  EXPECT_FALSE(scanPage->view()->isHidden());
  EXPECT_EQ(scanPage->view()->frame().origin.x, 5);
  EXPECT_FALSE(home->RecvoeryBt()->isHidden());
  EXPECT_TRUE(home->BackHomeBt()->isHidden());
  driver.Click(*home->RecvoeryBt());
  EXPECT_EQ(scanPage->calls.back(), "recover");
}

TEST(RangeDialog, MegabytesSaturateAndTypedValuesAreChecked) {
  const struct {
    int64_t mb;
    int64_t bytes;
  } cases[] = {{0, 0},
               {250, 250000000},
               {-1, -1000000},
               {INT64_MAX, INT64_MAX},
               {INT64_MAX / 1000000 + 1, INT64_MAX},
               {INT64_MIN, INT64_MIN}};
  for (const auto& c : cases) EXPECT_EQ(NSScanRangeSetWindow::BytesFromMegabytes(c.mb), c.bytes) << c.mb;
  EXPECT_EQ(NSScanRangeSetWindow::MB(1000000000), "1000");
  EXPECT_EQ(NSScanRangeSetWindow::MB(999999), "0");
}

TEST_F(HomeFlowTest, RangeDialogRefusesAStartAfterTheEndAndAnEndBeforeTheStart) {
  auto range = NSScanRangeSetWindow::shareInstance();
  range->showWindow(nullptr);
  range->SetProgressMin(0);
  range->SetProgressMax(1000000000);
  EXPECT_EQ(driver.Text(*range->EndPointText()), "1000 MB");
  std::vector<std::string> said;
  auto answer = [&](NSAlert& a) {
    said.push_back(a.informativeText());
    return NSAlertFirstButtonReturn;
  };
  driver.AnswerAlert(answer);
  range->StartPointInput()->setStringValue("2000");
  range->StartPointInputEvent(nullptr);
  EXPECT_EQ(range->lMinProgress(), 0u);
  EXPECT_EQ(driver.Text(*range->StartPointInput()), "0");
  range->StartPointInput()->setStringValue("250");
  range->StartPointInputEvent(nullptr);
  EXPECT_EQ(range->lMinProgress(), 250000000u);
  EXPECT_EQ(range->Preigress()->fLeftValue(), 25);
  // Moving the left thumb to 50 sets the start to half the total.
  range->SliderMoved(50, 100);
  EXPECT_EQ(range->lMinProgress(), 500000000u);
  EXPECT_EQ(driver.Text(*range->StartPointText()), "500 MB");
  EXPECT_EQ(driver.Text(*range->StartPointInput()), "500");
  driver.AnswerAlert(answer);
  range->EndPointInput()->setStringValue("-5");
  range->EndPointInputEvent(nullptr);
  EXPECT_EQ(range->lMaxProgress(), 1000000000u);
  EXPECT_EQ(said, (std::vector<std::string>{"设置失败，范围大于最大范围", "设置失败，范围小于最小范围"}));
  int64_t got[2] = {-1, -1};
  range->sethandler([&](int64_t s, int64_t e) {
    got[0] = s;
    got[1] = e;
  });
  driver.Click(*range->CancelBt());
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 1000000000);
}

}  // namespace
