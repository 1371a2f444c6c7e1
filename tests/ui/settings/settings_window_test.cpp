// The settings window in Chinese and Russian, its check boxes stored at
// once, restore defaults, and the close button.
#include <gtest/gtest.h>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "disk/NSKextManager.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/app_testing.h"
#include "ui/settings/NSSetWindow.h"

namespace {

// Fixture shared by the settings-window tests: every test gets its own AppRoot and driver, and the
// shared image, kext manager and settings window instances are reset around it so that no window
// or kernel-scan state carries over from one test to the next.
class SettingsWindowTest : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;

  void SetUp() override {
    NSImage::resetNamedImages();
    NSKextManager::resetSharedInstance();
    NSSetWindow::resetSharedInstance();
  }
  void TearDown() override {
    NSSetWindow::resetSharedInstance();
    NSKextManager::resetSharedInstance();
  }

  // Reads a setting back from the defaults file, not from memory.
  static bool Stored(const char* key) {
    NSUserDefaults::resetStandardUserDefaults();
    auto value = NSUserDefaults::standardUserDefaults()->objectForKey(key);
    // A key that is missing is reported as a non-fatal failure; the function still goes on and
    // compares the stored integer.
    EXPECT_TRUE(value) << key << " was not stored";
    // Only a stored integer of exactly 1 counts as on, so every other value reads as off.
    return NSUserDefaults::standardUserDefaults()->integerForKey(key) == 1;
  }

  // Builds the shared window or reuses it, shows it, then lets the driver process pending events
  // so that frames, titles and states are settled before they are checked.
  std::shared_ptr<NSSetWindow> Show() {
    auto w = NSSetWindow::shareInstance();
    w->showWindow(nullptr);
    driver.Process();
    return w;
  }
};

// Thumbnails are turned off before the window is built, so the thumbnail box must come up
// unchecked (Check_NO) while the kext box, which is left alone, comes up checked.
TEST_F(SettingsWindowTest, ChineseLayoutTextsAndStates) {
  root.SetEdition(0);  // the domestic edition always shows simplified Chinese
  NSLanguage::resetSharedInstance();
  Configuration::resetSharedInstance();
  ASSERT_EQ(NSLanguage::shareInstance()->Language(), 1);
  Configuration::shareInstance()->setIsShowThumbnail(false);
  auto w = Show();
  auto window = w->window();
  EXPECT_EQ(window->contentView()->frame().size, (NSSize{531, 325}));
  // A minimum content size equal to the maximum means the window cannot be resized.
  EXPECT_EQ(window->contentMinSize(), window->contentMaxSize());
  EXPECT_EQ(window->title(), "高级设置");
  EXPECT_FALSE(window->standardWindowButton(NSWindowCloseButton)->isHidden());
  EXPECT_TRUE(window->standardWindowButton(NSWindowMiniaturizeButton)->isHidden());
  EXPECT_TRUE(window->standardWindowButton(NSWindowZoomButton)->isHidden());
  EXPECT_EQ(window->backgroundColor()->hexString(), "EEF3F7");

  auto header = driver.Find<NSButton>(*w, "ScanTypeBt");
  EXPECT_EQ(header->title(), " 扫描设定");
  EXPECT_EQ(header->attributedTitle().uniformForegroundColor()->hexString(), "0889FA");
  // The expected y is written as 285 - 35, that is 250.
  EXPECT_EQ(header->frame(), NSMakeRect(5, 285 - 35, 117, 30));
  auto thumbs = driver.Find<NSButton>(*w, "ShowThumbnailBt");
  EXPECT_EQ(thumbs->title(), "扫描文件显示缩略图");
  EXPECT_EQ(thumbs->toolTip(), "扫描文件显示缩略图");
  EXPECT_EQ(thumbs->state(), NSControlStateValueOff);
  EXPECT_EQ(thumbs->image()->name(), "Check_NO");
  EXPECT_EQ(driver.Find<NSButton>(*w, "KextScanBt")->image()->name(), "Check_YES");
  EXPECT_EQ(driver.Find<NSButton>(*w, "OKBt")->title(), "确定");
  EXPECT_EQ(driver.Find<NSButton>(*w, "DefaultBt")->title(), "恢复默认值");

  const std::string shot = zktest::AppKitDriver::SavePNG(driver.Grab(*window), "settings_zh");
  EXPECT_FALSE(shot.empty());
}

// Language 6 gets 240 points of extra width, so every widened item is its base width plus 240:
// window content 531 + 240 = 771, content view 354 + 240 = 594, first check box 310 + 240 = 550,
// and the OK button is moved to x = 436 + 240 = 676.
TEST_F(SettingsWindowTest, RussianIsWiderAndItsHeaderHasNoLeadingSpace) {
  root.SetEdition(1);
  NSLanguage::resetSharedInstance();
  Configuration::resetSharedInstance();
  NSLanguage::shareInstance()->setLanguage(6);
  auto w = Show();
  auto window = w->window();
  EXPECT_EQ(window->contentView()->frame().size.width, 771);
  EXPECT_EQ(w->ContentView()->frame().size.width, 354 + 240);
  EXPECT_EQ(w->ScanOtherTypeBt()->frame().size.width, 310 + 240);
  EXPECT_EQ(w->OKBt()->frame().origin.x, 436 + 240);
  EXPECT_EQ(w->ScanTypeBt()->title(), "Поиск");
  EXPECT_EQ(window->title(), "Дополнительные настройки");
  const std::string shot = zktest::AppKitDriver::SavePNG(driver.Grab(*window), "settings_ru");
  EXPECT_FALSE(shot.empty());
}

// Expected extra width for each language index; indices outside 0 to 11 (12 and 10001) must give
// 0.
TEST_F(SettingsWindowTest, ExtraWidthPerLanguage) {
  const std::pair<int64_t, double> table[] = {{0, 40},  {1, 0},   {2, 0},   {3, 100}, {4, 0},  {5, 90},  {6, 240},
                                              {7, 50},  {8, 260}, {9, 240}, {10, 260}, {11, 140}, {12, 0}, {10001, 0}};
  for (const auto& [language, g] : table) EXPECT_EQ(NSSetWindow::ExtraWidth(language), g) << language;
}

// Each box starts checked. One click must store 0 at once and show Check_NO, and a second click
// must store 1 and show Check_YES. Because Stored reads the defaults file again, this proves each
// click is written right away and not when the window closes.
TEST_F(SettingsWindowTest, ClickedBoxesAreStoredAtOnce) {
  auto w = Show();
  struct Box {
    const char* property;
    const char* key;
  } boxes[] = {{"ScanOtherTypeBt", "isScanOtherType"},
               {"ShowThumbnailBt", "isShowThumbnail"},
               {"KextScanBt", "KextScan"},
               {"ScanSaveRecordBt", "isScanSaveRecord"}};
  for (const auto& b : boxes) {
    auto box = driver.Find<NSButton>(*w, b.property);
    driver.Click(*box);
    EXPECT_FALSE(Stored(b.key)) << b.property;
    EXPECT_EQ(box->image()->name(), "Check_NO");
    driver.Click(*box);  // twice: as it was, stored again
    EXPECT_TRUE(Stored(b.key)) << b.property;
    EXPECT_EQ(box->image()->name(), "Check_YES");
  }
  // The configuration object must agree with the stored value after the last click.
  EXPECT_TRUE(Configuration::shareInstance()->isScanSaveRecord());
}

// Unchecks all four boxes and confirms that kernel scan is stored as off. Restore defaults must
// then store all four as 1, show them On with Check_YES, and leave the kext manager's scan
// switched on.
TEST_F(SettingsWindowTest, RestoreDefaultsTurnsAllFourOnKernelScanIncluded) {
  auto w = Show();
  for (const char* p : {"ScanOtherTypeBt", "ShowThumbnailBt", "KextScanBt", "ScanSaveRecordBt"})
    driver.Click(*driver.Find<NSButton>(*w, p));
  EXPECT_FALSE(Stored("KextScan"));
  driver.Click(*driver.Find<NSButton>(*w, "DefaultBt"));
  for (const char* key : {"isScanOtherType", "isShowThumbnail", "KextScan", "isScanSaveRecord"})
    EXPECT_TRUE(Stored(key)) << key;
  for (const char* p : {"ScanOtherTypeBt", "ShowThumbnailBt", "KextScanBt", "ScanSaveRecordBt"}) {
    auto box = driver.Find<NSButton>(*w, p);
    EXPECT_EQ(box->state(), NSControlStateValueOn);
    EXPECT_EQ(box->image()->name(), "Check_YES");
  }
  EXPECT_TRUE(NSKextManager::shareInstance()->isKextScan());
}

// OK only hides the window: it stays loaded, and showing the shared instance again brings back the
// very same window object.
TEST_F(SettingsWindowTest, OkHidesTheWindowAndShowingAgainBringsTheSameOne) {
  auto w = Show();
  auto window = w->window();
  driver.Click(*driver.Find<NSButton>(*w, "OKBt"));
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(w->isWindowLoaded());
  NSSetWindow::shareInstance()->showWindow(nullptr);
  EXPECT_EQ(NSSetWindow::shareInstance()->window(), window);
  EXPECT_TRUE(window->isVisible());
}

// Escape closes the window as its close box does, from wherever the
// keyboard is in it; what was clicked before stays stored, as every change
// is stored at once.
TEST_F(SettingsWindowTest, EscapeClosesTheWindowAndKeepsWhatWasStored) {
  // Each case pairs a language with the view that has the keyboard when Escape is sent, plus the
  // name of its screenshot.
  const struct {
    int64_t language;
    const char* focus;  // the view that has the keyboard when Escape comes
    const char* shot;
  } cases[] = {
      {0, "ShowThumbnailBt", "settings_escape_en"},
      {6, "OKBt", "settings_escape_ru"},
      {7, "DefaultBt", "settings_escape_ar"},
  };
  root.SetEdition(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // Resetting the window, language and configuration instances makes every case build a new
    // window in its own language, with thumbnails on.
    NSSetWindow::resetSharedInstance();
    NSLanguage::resetSharedInstance();
    Configuration::resetSharedInstance();
    NSLanguage::shareInstance()->setLanguage(c.language);
    Configuration::shareInstance()->setIsShowThumbnail(true);
    auto w = Show();
    auto window = w->window();
    window->makeKeyAndOrderFront(nullptr);
    // The box starts on, so this click stores it as off; the ASSERT stops the case if that was not
    // written.
    driver.Click(*driver.Find<NSButton>(*w, "ShowThumbnailBt"));
    ASSERT_FALSE(Stored("isShowThumbnail"));
    EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*window), c.shot).empty());
    driver.Key(*driver.Find<NSView>(*w, c.focus), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // Closing with Escape must not undo or rewrite a change that was already stored.
    EXPECT_FALSE(Stored("isShowThumbnail"));
    // Shown again: the same window, with the state it was left in.
    NSSetWindow::shareInstance()->showWindow(nullptr);
    driver.Process();
    EXPECT_EQ(NSSetWindow::shareInstance()->window(), window);
    EXPECT_TRUE(window->isVisible());
    // The box still shows Off because the same window object is shown again with its state
    // unchanged.
    EXPECT_EQ(w->ShowThumbnailBt()->state(), NSControlStateValueOff);
  }
}

}  // namespace
