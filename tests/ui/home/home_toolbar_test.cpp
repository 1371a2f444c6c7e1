// The home window's bars: the tool bar's buttons on their images with
// widths from their titles (first layout and after a language change), the
// two counter lines of the scan tool bar, the logo and name group, and the
// disk page taking dragged files.
#include <gtest/gtest.h>

#include <fstream>

#include "app/NSLanguage.h"
#include "disk/NSDiskManager.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/JsonDiskSource.h"
#include "tests/app/app_testing.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "ui/home/NSHomeWindowController.h"

namespace {

// Frames are stored as doubles from float text widths.
#define EXPECT_POINTS_EQ(a, b) EXPECT_NEAR((a), (b), 0.001)

class HomeToolbarTest : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;
  std::shared_ptr<NSHomeWindowController> home;

  void Open(int64_t language) {
    root.SetEdition(1);
    NSLanguage::resetSharedInstance();
    NSLanguage::shareInstance()->setLanguage(language);
    NSImage::resetNamedImages();
    NSDiskManager::resetSharedInstance();
    std::ofstream(root.path() + "/disks.json") << "[]";
    DASetDiskSources({std::make_shared<zk::JsonDiskSource>(root.path() + "/disks.json")});
    home = std::make_shared<NSHomeWindowController>();
    home->showWindow(nullptr);
    driver.Process();
  }
  void TearDown() override {
    NSDiskManager::resetSharedInstance();
    DAUseDefaultDiskSources();
  }
  static double W16(const std::string& title) { return NSString_MyExtensions::WidthForString(title, 16) + 10 + 32; }
  static bool SameColour(const std::shared_ptr<NSColor>& a, const std::shared_ptr<NSColor>& b) {
    return a && b && a->toQColor() == b->toQColor();
  }
};

TEST_F(HomeToolbarTest, ButtonsStandOnTheirImagesSizedByTheirTitles) {
  Open(0);
  // The three large buttons share one place on the blue face, white 18-point
  // titles.
  const struct {
    std::shared_ptr<NSButton> button;
    const char* key;
  } big[] = {{home->NextBt(), "NextBt"}, {home->ScanBt(), "ScanBt"}, {home->RecvoeryBt(), "RecoveryBt"}};
  for (const auto& b : big) {
    EXPECT_EQ(b.button->frame(), NSMakeRect(1000 - 170, 10, 160, 50)) << b.key;
    EXPECT_EQ(b.button->title(), LocalizedText(b.key));
    EXPECT_EQ(b.button->image(), NSImage::imageNamed("RecoveryBt")) << b.key;
    ASSERT_TRUE(b.button->image());
    EXPECT_EQ(b.button->font()->pointSize(), 18);
    EXPECT_TRUE(SameColour(b.button->attributedTitle().attributesAtIndex(0).foregroundColor, NSColor::whiteColor()));
  }
  EXPECT_EQ(home->NextBt()->title(), "Next");
  // The small ones: image left of the title, 32 high, 16-point blue titles.
  const struct {
    std::shared_ptr<NSButton> button;
    const char* key;
    const char* image;
  } small[] = {{home->InputScanBt(), "导入扫描记录", "InputScanBt"},
               {home->BackSelectScanDiskBt(), "BackBt", "BackBt"},
               {home->BackSelectScanModeBt(), "BackBt", "BackBt"},
               {home->ScanRangeBt(), "扫描范围设置", "ScanRange"},
               {home->BackHomeBt(), "BackHomeBt", "BackHomeBt"},
               {home->SaveScanBt(), "SaveScanBt", "SaveScanBt"}};
  for (const auto& b : small) {
    SCOPED_TRACE(b.key);
    EXPECT_EQ(b.button->title(), LocalizedText(b.key));
    EXPECT_NE(b.button->title(), b.key);  // every table has the key
    ASSERT_TRUE(b.button->image());
    EXPECT_EQ(b.button->image(), NSImage::imageNamed(b.image));
    EXPECT_EQ(b.button->imagePosition(), NSImageLeft);
    EXPECT_EQ(b.button->frame().size.height, 32);
    EXPECT_EQ(b.button->frame().origin.y, 19);
    EXPECT_TRUE(SameColour(b.button->attributedTitle().attributesAtIndex(0).foregroundColor,
                           NSColor::fromHexString("6aa1d4")));
  }
  EXPECT_NEAR(home->InputScanBt()->frame().size.width, W16(home->InputScanBt()->title()), 0.001);
  EXPECT_POINTS_EQ(home->ScanRangeBt()->frame().origin.x, NSMaxX(home->BackSelectScanModeBt()->frame()) + 20);
  // The way home: measured in its own 16 points (so the title shows whole),
  // its title as tool tip and cut in the middle only when it still does not
  // fit; Save 20 points after it in the first layout.
  auto backHome = home->BackHomeBt();
  EXPECT_POINTS_EQ(backHome->frame().size.width,
                   NSString_MyExtensions::WidthForString(backHome->title(), 16) + 20 + 32);
  EXPECT_EQ(backHome->toolTip(), backHome->title());
  EXPECT_EQ(backHome->lineBreakMode(), NSLineBreakByTruncatingMiddle);
  EXPECT_POINTS_EQ(home->SaveScanBt()->frame().origin.x, NSMaxX(backHome->frame()) + 20);

  // A language change lays the titles out again; Save now 10 points after
  // the way home.
  NSLanguage::shareInstance()->setLanguage(1);
  home->UpdateLanguage();
  EXPECT_EQ(home->NextBt()->title(), "下一步");
  EXPECT_EQ(backHome->title(), "返回首页");
  EXPECT_EQ(backHome->toolTip(), "返回首页");
  EXPECT_POINTS_EQ(backHome->frame().size.width, NSString_MyExtensions::WidthForString("返回首页", 16) + 20 + 32);
  EXPECT_POINTS_EQ(home->SaveScanBt()->frame().origin.x, NSMaxX(backHome->frame()) + 10);
  EXPECT_POINTS_EQ(home->InputScanBt()->frame().size.width, W16("导入扫描记录"));
  EXPECT_POINTS_EQ(home->BackSelectScanDiskBt()->frame().size.width,
                   NSString_MyExtensions::WidthForString("上一步", 16) + 32 + 10);
  EXPECT_POINTS_EQ(home->ScanRangeBt()->frame().origin.x, NSMaxX(home->BackSelectScanModeBt()->frame()) + 20);
  EXPECT_TRUE(SameColour(home->ScanBt()->attributedTitle().attributesAtIndex(0).foregroundColor,
                         NSColor::whiteColor()));
  driver.SavePNG(driver.Grab(*home->window()), "home_toolbar_zh");
}

TEST_F(HomeToolbarTest, CounterLinesAreEmptyUntilAReportThenShowCountAndRedFigures) {
  Open(0);
  auto found = home->ScanFileNumTitle();
  auto ticked = home->SelectRecoveryFileNumTitle();
  EXPECT_EQ(found->stringValue(), "");
  EXPECT_EQ(ticked->stringValue(), "");
  EXPECT_EQ(found->frame(), NSMakeRect(820 - 350, 42, 350, 18));
  EXPECT_EQ(ticked->frame(), NSMakeRect(820 - 350, 14, 350, 18));
  EXPECT_TRUE(found->font()->isBold());
  EXPECT_EQ(found->font()->pointSize(), 13);

  // Scan resets both counters and writes both lines (and, off the type
  // page, does nothing more).
  home->ScanBtEvent(nullptr);
  driver.Process();
  EXPECT_EQ(found->stringValue(), "Files found: 0");
  EXPECT_EQ(ticked->stringValue(), "Selected: 0 files, total: " + NSString_MyExtensions::byte(0));

  NSLanguage::shareInstance()->setLanguage(1);
  home->UpdateLanguage();
  EXPECT_EQ(found->stringValue(), "已扫描到文件: 0");
  const NSAttributedString& line = ticked->attributedStringValue();
  const std::string text = line.string();
  EXPECT_EQ(text, "已勾选: 0个，合计: " + NSString_MyExtensions::byte(0));
  // "已勾选: " is 5 UTF-16 units, then the count, then "个，合计: " (6).
  auto colourAt = [&](NSUInteger i) { return line.attributesAtIndex(i).foregroundColor; };
  EXPECT_TRUE(SameColour(colourAt(0), NSColor::blackColor()));
  EXPECT_TRUE(SameColour(colourAt(5), NSColor::redColor()));
  EXPECT_TRUE(SameColour(colourAt(6), NSColor::blackColor()));
  EXPECT_TRUE(SameColour(colourAt(12), NSColor::redColor()));
  EXPECT_TRUE(SameColour(colourAt(line.length() - 1), NSColor::redColor()));
}

TEST_F(HomeToolbarTest, LogoAndNameGroupIsAsWideAsTheName) {
  Open(0);
  const std::string name = driver.Text(*home->AppName());
  ASSERT_FALSE(name.empty());
  const double t = NSString_MyExtensions::WidthForString(name, 17) + 10;
  const double g = 26 + t + 20;
  EXPECT_EQ(home->AppInfoView()->frame(), NSMakeRect((1000 - g) * 0.5, 10, g, 30));
  EXPECT_EQ(home->AppName()->frame(), NSMakeRect(36, 0, t, 26));
  EXPECT_EQ(home->AppName()->font()->pointSize(), 17);
  auto logo = driver.Find<NSImageView>(*home, "AppLogo");
  EXPECT_EQ(logo->frame(), NSMakeRect(5, 2, 26, 26));
  ASSERT_TRUE(logo->image());
  EXPECT_EQ(logo->image(), NSImage::imageNamed("DataRecoveryLogo"));
  const QColor grey = home->AppName()->textColor()->toQColor();
  EXPECT_EQ(grey, QColor(120, 120, 120));
  driver.SavePNG(driver.Grab(*home->NavView()), "home_nav_strip");
}

TEST_F(HomeToolbarTest, DiskPageOffersALinkForDraggedFilesOnly) {
  Open(0);
  auto page = home->SelectScanDiskScrollView();
  const auto& types = page->registeredDraggedTypes();
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0], NSFilenamesPboardType);
  NSDraggingInfo files(std::make_shared<NSPasteboard>(std::vector<std::string>{"/tmp/a b.dat"}, ""));
  NSDraggingInfo text(std::make_shared<NSPasteboard>(std::vector<std::string>{}, "hello"));
  EXPECT_EQ(page->draggingEntered(&files), NSDragOperationLink);
  EXPECT_EQ(page->draggingEntered(&text), NSDragOperationNone);
  EXPECT_EQ(files.draggingPasteboard()->URL(), "file:///tmp/a%20b.dat");
  EXPECT_TRUE(page->prepareForDragOperation(&files));
  EXPECT_FALSE(page->performDragOperation(&files));  // a drop changes nothing
  // The page is painted white, square.
  EXPECT_EQ(page->cornerRadius(), 0);
  const NSRect f = page->convertRect_toView(page->bounds(), nullptr);
  EXPECT_EQ(driver.Pixel(*home->window(), NSMakePoint(NSMaxX(f) - 3, NSMinY(f) + 3)), QColor(Qt::white));
}

TEST_F(HomeToolbarTest, PagesSlideAndFadeOnTheVirtualClockAndAClickMidwayTurnsBack) {
  Open(0);
  auto disk = home->SelectScanDiskScrollView();
  auto types = home->SelectScanFileTypeView();
  auto diskBar = home->SelectScanDiskToolView();
  auto typesBar = home->SelectScanFileToolView();
  const double CW = home->ContentView()->frame().size.width, TW = home->ToolView()->frame().size.width;
  EXPECT_EQ(types->frame().origin.x, -CW);  // waiting out of sight
  EXPECT_TRUE(types->isHidden());

  home->setEScanViewType(2);
  // At the start: the leaving page where it was, the coming one at the
  // right edge, shown but transparent; no large button.
  EXPECT_EQ(disk->frame().origin.x, 10);
  EXPECT_EQ(types->frame().origin.x, CW);
  EXPECT_EQ(typesBar->frame().origin.x, TW);
  EXPECT_FALSE(types->isHidden());
  EXPECT_NEAR(types->alphaValue(), 0, 0.01);
  for (auto& b : {home->NextBt(), home->ScanBt(), home->RecvoeryBt()}) EXPECT_TRUE(b->isHidden());

  driver.Advance(0.15);  // about half way (the animation steps at its frame rate)
  EXPECT_NEAR(disk->frame().origin.x, 10 + (-CW - 10) * 0.5, CW * 0.1);
  EXPECT_NEAR(types->frame().origin.x, CW + (10 - CW) * 0.5, CW * 0.1);
  EXPECT_NEAR(diskBar->frame().origin.x, -TW * 0.5, TW * 0.1);
  EXPECT_NEAR(types->alphaValue(), 0.5, 0.15);
  EXPECT_NEAR(disk->alphaValue(), 0.5, 0.15);
  EXPECT_FALSE(disk->isHidden());
  driver.SavePNG(driver.Grab(*home->window()), "home_slide_half_way");

  driver.Advance(0.2);  // the end
  EXPECT_EQ(disk->frame().origin.x, -CW);
  EXPECT_TRUE(disk->isHidden());
  EXPECT_TRUE(diskBar->isHidden());
  EXPECT_EQ(types->frame().origin.x, 10);
  EXPECT_EQ(typesBar->frame().origin.x, 0);
  EXPECT_EQ(types->alphaValue(), 1);
  EXPECT_FALSE(home->ScanBt()->isHidden());
  EXPECT_TRUE(home->NextBt()->isHidden());

  // Forward again, and Back clicked while the pages are still moving: the
  // way back wins, the earlier slide's end hides nothing.
  home->setEScanViewType(0);  // back to the disks (slides the other way)
  driver.Advance(0.4);
  home->setEScanViewType(2);
  driver.Advance(0.1);
  driver.Click(*home->BackSelectScanModeBt());  // no disk chosen: back to the disks
  driver.Process();
  EXPECT_EQ(home->eScanViewType(), 0);
  driver.Advance(0.5);
  EXPECT_FALSE(disk->isHidden());
  EXPECT_EQ(disk->frame().origin.x, 10);
  EXPECT_EQ(disk->alphaValue(), 1);
  EXPECT_FALSE(diskBar->isHidden());
  EXPECT_EQ(diskBar->frame().origin.x, 0);
  EXPECT_TRUE(types->isHidden());
  EXPECT_EQ(types->frame().origin.x, CW);  // left towards the right
  EXPECT_FALSE(home->NextBt()->isHidden());
  EXPECT_TRUE(home->ScanBt()->isHidden());
}

}  // namespace
