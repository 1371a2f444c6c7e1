// The home window and the windows it opens, in every interface language
// and at two widths: each title, label and button text drawn whole inside
// its frame, none running under another. A picture of each window in each
// language goes to the shots folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <filesystem>
#include <fstream>

#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "disk/NSDiskManager.h"
#include "disk/NSKextManager.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/appkit/testing/LayoutCheck.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/JsonDiskSource.h"
#include "tests/app/app_testing.h"
#include "ui/home/NSGuideWindowController.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/home/NSKextWindow.h"
#include "ui/home/NSScanRangeSetWindow.h"
#include "ui/home/NSSelectScanDiskScrollView.h"
#include "ui/home/NSSelectScanDiskView.h"
#include "ui/home/NSDiskItemView.h"
#include "ui/home/NSWindowsAbout.h"

namespace {

// A scan page that reports a found and a ticked count, as a scan does.
class CountingScanPage : public NSHomeScanPage {
 public:
  explicit CountingScanPage(NSRect frame) : view_(std::make_shared<NSView>(frame)) {}
  std::shared_ptr<NSView> view() override { return view_; }
  void DeleteScanFile_ScanFileType(const std::shared_ptr<NSDiskModel>&, const std::vector<std::string>&) override {}
  void FormattedScanDisk_ScanFileType(const std::shared_ptr<NSDiskModel>&, const std::vector<std::string>&) override {}
  void DeepScanDisk_ScanFileType_StartPoint_EndPoint(const std::shared_ptr<NSDiskModel>&,
                                                     const std::vector<std::string>&, int64_t, int64_t) override {}
  void RecoveryFile() override {}
  bool isBackHome() override { return true; }
  void ClearData() override {}
  // Calls done at once, so any step that waits for a save goes on without delay.
  void SaveScanData(std::function<void()> done) override { done(); }
  void InputScanFile(const ScanRecordFile::Imported&, int64_t) override {}
  // Keeps the handlers the home window passes, so the test can later feed them counts as a running
  // scan would.
  void setHandlers(Handlers h) override { handlers = std::move(h); }
  Handlers handlers;

 private:
  std::shared_ptr<NSView> view_;
};

// Each test opens home windows against three fixed disk entries, with every shared instance reset
// before and after.
class HomeLayout : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;
  std::shared_ptr<CountingScanPage> scanPage;

  // The resets come before any window is built, so each test starts with language 0, no cached
  // images and fresh disk, disk-access, range and about instances.
  void SetUp() override {
    root.SetEdition(1);
    NSLanguage::resetSharedInstance();
    NSLanguage::shareInstance()->setLanguage(0);
    NSImage::resetNamedImages();
    NSDiskManager::resetSharedInstance();
    NSKextWindow::resetSharedInstance();
    NSScanRangeSetWindow::resetSharedInstance();
    NSWindowsAbout::resetSharedInstance();
    // The longest names a tile shows: a whole disk and a named volume.
    std::ofstream(root.path() + "/disks.json") << R"J([
      {"BSDName": "disk2", "Description": {"DAMediaName": "SanDisk Extreme Pro USB", "DAMediaSize": 256000000000,
       "DAMediaWhole": true}},
      {"BSDName": "disk2s1", "WholeBSDName": "disk2", "Description": {"DAVolumeKind": "msdos",
       "DAVolumeType": "MS-DOS (FAT32)", "DAVolumeName": "PHOTOS 2024", "DAMediaSize": 255999000000}},
      {"BSDName": "disk3s1", "WholeBSDName": "disk3", "Description": {"DAVolumeKind": "exfat",
       "DAVolumeName": "Card", "DAMediaSize": 64000000000}}
    ])J";
    // Tiles then come only from the JSON entries written above; TearDown puts the default sources
    // back.
    DASetDiskSources({std::make_shared<zk::JsonDiskSource>(root.path() + "/disks.json")});
    // The maker captures this fixture and stores each page it makes, so scanPage always points at
    // the latest page the home window created.
    NSHomeWindowController::SetScanPageMaker([this](NSRect frame) {
      scanPage = std::make_shared<CountingScanPage>(frame);
      return scanPage;
    });
  }
  void TearDown() override {
    // Cleared first, since the maker's lambda holds this fixture, which does not outlive the test.
    NSHomeWindowController::SetScanPageMaker(nullptr);
    NSKextWindow::resetSharedInstance();
    NSScanRangeSetWindow::resetSharedInstance();
    NSWindowsAbout::resetSharedInstance();
    NSDiskManager::resetSharedInstance();
    DAUseDefaultDiskSources();
  }

  // Width 0 leaves the size out of the label, giving e.g. "guide in <folder>"; at 1400 it reads
  // "home-page2 in <folder> at 1400".
  void Check(NSWindow& window, const std::string& name, int64_t language, double width = 0) {
    driver.Process();
    const std::string folder = NSLanguage::FolderForIndex(language);
    const std::string where = name + " in " + folder + (width ? " at " + std::to_string(int(width)) : "");
    // The image is dropped; the grab only forces a redraw so frames are laid out before the check.
    driver.Grab(window);  // a redraw runs the layout pass
    zktest::ExpectLayoutFits(window, where);
    // Saved only for width 0 or 1000; the file name has no width, so the 1400 pass would otherwise
    // overwrite the 1000 pictures.
    if (width <= 1000) zktest::AppKitDriver::SavePNG(driver.Grab(window), "layout-" + name + "-" + folder);
  }
};

TEST_F(HomeLayout, TheHomeWindowItsPagesAndToolBarsFitInEveryLanguage) {
  auto home = std::make_shared<NSHomeWindowController>();
  home->showWindow(nullptr);
  driver.Process();
  driver.Advance(0.1);
  // Null here means showing the window and one tick never made the scan page.
  ASSERT_TRUE(scanPage);
  const auto& tiles = home->SelectScanDiskScrollView()->SelectScanDiskView()->DevicePartitionItem();
  ASSERT_FALSE(tiles.empty());
  // Giving the window a disk lets pages 1 to 3 be reached.
  home->setScanDiskModel(tiles.front()->DiskModel());
  // The first layout, before any language change: the scan page's tool bar.
  for (int64_t page : {1, 2, 3}) {
    // Stepping through pages 1 to 3 once, before any language change, lays out the scan page's
    // tool bar in its first state.
    home->setEScanViewType(page);
    driver.Advance(0.5);
  }
  Check(*home->window(), "home-page3-first", 0);
  // 1000 is the narrowest the window gets.
  for (double width : {1000.0, 1400.0}) {
    home->window()->setContentSize(NSMakeSize(width, 680));
    // ResizeView is called by hand after the new content size so the pages follow it before the
    // languages are checked.
    home->ResizeView();
    // Twelve languages, indices 0 to 11, each at both widths.
    for (int64_t language = 0; language < 12; ++language) {
      NSLanguage::shareInstance()->setLanguage(language);
      home->UpdateLanguage();
      // Large numbers give the counting labels their longest text in each language.
      scanPage->handlers.scanFileNum(123456);
      scanPage->handlers.selectFileNum(98765, 987654321);
      // Each page as the user reaches it, with its tool bar and large button.
      for (int64_t page : {0, 1, 2, 3}) {
        home->setEScanViewType(page);
        driver.Advance(0.5);
        Check(*home->window(), "home-page" + std::to_string(page), language, width);
      }
    }
  }
}

// The guide is built anew each language; the other three are shared instances, re-localised
// through UpdateLanguage after showing and hidden again before the next language.
TEST_F(HomeLayout, TheGuideAboutRangeAndDiskAccessWindowsFitInEveryLanguage) {
  for (int64_t language = 0; language < 12; ++language) {
    NSLanguage::shareInstance()->setLanguage(language);

    auto guide = std::make_shared<NSGuideWindowController>();
    guide->showWindow(nullptr);
    Check(*guide->window(), "guide", language);
    guide->window()->orderOut(nullptr);

    auto about = NSWindowsAbout::shareInstance();
    about->Show(nullptr);
    about->UpdateLanguage();
    Check(*about->window(), "about", language);
    about->window()->orderOut(nullptr);

    auto range = NSScanRangeSetWindow::shareInstance();
    range->showWindow(nullptr);
    // The same size as the whole disk in the JSON, so the range window shows a full-size disk's
    // figures.
    range->SetProgressMax(256000000000);
    range->UpdateLanguage();
    Check(*range->window(), "range", language);
    range->window()->orderOut(nullptr);

    auto kext = NSKextWindow::shareInstance();
    kext->showWindow(nullptr);
    kext->UpdateLanguage();
    Check(*kext->window(), "disk-access", language);
    kext->window()->orderOut(nullptr);
  }
}

TEST_F(HomeLayout, TheMenuStripAndItsLanguageMenuFitInEveryLanguage) {
  auto home = std::make_shared<NSHomeWindowController>();
  home->showWindow(nullptr);
  driver.Process();
  auto strip = home->MenuView();
  ASSERT_TRUE(strip);
  for (int64_t language = 0; language < 12; ++language) {
    // Chosen from the strip itself, as the user switches.
    strip->ChooseLanguage(language);
    const std::string folder = NSLanguage::FolderForIndex(language);
    QMenu* menu = strip->PopUpBt()->OpenMenu();
    ASSERT_TRUE(menu);
    driver.Process();
    zktest::ExpectMenuFits(*menu, "menu in " + folder);
    zktest::AppKitDriver::SavePNG(menu->grab().toImage(), "layout-menu-main-" + folder);
    QMenu* languages = nullptr;
    // Every non-separator entry needs an icon; the visible entry with a submenu is taken as the
    // language menu and popped up at its top-right corner, the last such entry winning if there
    // are several.
    for (QAction* action : menu->actions()) {
      // Each entry carries its icon, the one opening the language menu too.
      if (!action->isSeparator()) EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
      if (action->menu() && action->isVisible()) {
        languages = action->menu();
        languages->popup(menu->mapToGlobal(menu->actionGeometry(action).topRight()));
      }
    }
    ASSERT_TRUE(languages) << folder;
    driver.Process();
    // The language menu must hold 13 actions in every language.
    EXPECT_EQ(languages->actions().size(), 13) << folder;
    zktest::ExpectMenuFits(*languages, "language menu in " + folder);
    zktest::AppKitDriver::SavePNG(languages->grab().toImage(), "layout-menu-language-" + folder);
    // The submenu closes before its parent, and events are processed so the next language begins
    // with no menu open.
    languages->close();
    menu->close();
    driver.Process();
  }
}

}  // namespace
