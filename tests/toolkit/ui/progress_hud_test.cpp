// Toasts, busy messages and the one-button alerts.
#include <gtest/gtest.h>

#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/dispatch/Clock.h"
#include "tests/platform/foundation_testing.h"
#include "toolkit/ui/NSProgressHUD.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"

namespace {

// Each test gets a hermetic resource root, a virtual clock scope and a driver, and one 600×400
// borderless window that is key and shown before the test body runs.
class HudTest : public ::testing::Test {
 protected:
  zktest::HermeticRoot root;
  zk::VirtualTimeScope time;
  zktest::AppKitDriver driver;
  std::shared_ptr<NSWindow> window;

  void SetUp() override {
    root.InstallResources();
    window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(100, 100, 600, 400), NSWindowStyleMaskBorderless);
    // The red channel of this background, 0.93, is what the toast test uses to check the overlay's
    // dimming, so the two values must change together.
    window->setBackgroundColor(NSColor::colorWithRed_green_blue_alpha(0.93, 0.95, 0.97, 1));
    window->makeKeyAndOrderFront(nullptr);
    // Pending work is flushed here so the window is already key when a test shows a HUD with no
    // window given.
    driver.Process();
  }
  void TearDown() override { window->orderOut(nullptr); }

  // Finds the first NSProgressHUDView among the content view's direct subviews and returns nullptr
  // when there is none, so tests use it both to reach the overlay and to ask whether one is still
  // up.
  std::shared_ptr<NSProgressHUDView> Overlay() const {
    for (auto& v : window->contentView()->subviews())
      if (auto o = std::dynamic_pointer_cast<NSProgressHUDView>(v)) return o;
    return nullptr;
  }
};

TEST_F(HudTest, AToastIsCentredAndGoesAfterTwoSeconds) {
  const std::string text = "已恢复 12 个文件";
  NSProgressHUD::ShowInfo_Window(text, nullptr);  // nil: the key window
  auto overlay = Overlay();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->frame(), NSMakeRect(0, 0, 600, 400));
  auto box = std::dynamic_pointer_cast<NSViewColor>(overlay->subviews().front());
  ASSERT_TRUE(box);
  // The expected box is the text's width at 17 points, capped at 400, plus 30, with 40 more around
  // it, centred in 600×400; for example, text 150 wide gives w = 180, a box 220 wide at x = (600 −
  // 220) / 2 = 190.
  const double w = NSString_MyExtensions::WidthForString_MaxWidth(text, 17, 400) + 30;
  const double h = NSString_MyExtensions::HeightForString_Width(text, 17, 400);
  EXPECT_DOUBLE_EQ(box->frame().size.width, w + 40);
  EXPECT_DOUBLE_EQ(box->frame().origin.x, (600 - (w + 40)) / 2);
  EXPECT_DOUBLE_EQ(box->frame().origin.y, (400 - (h + 40)) / 2);
  const QImage shot = driver.Grab(*window);
  const std::string path = zktest::AppKitDriver::SavePNG(shot, "toast_cjk");
  EXPECT_FALSE(path.empty());
  // The overlay dims the window by a fifth; the box is F5F5F5.
  const QColor dim = driver.Pixel(*window, {5, 5});
  // 0.93 × 255 × 0.8 ≈ 189.7, so the int is 189; the tolerance of 3 absorbs the renderer's
  // rounding.
  EXPECT_NEAR(dim.red(), int(0.93 * 255 * 0.8), 3);
  // Four points in from the box's left edge at height 200 is inside the box.
  EXPECT_EQ(driver.Pixel(*window, {box->frame().origin.x + 4, 200}), QColor(0xF5, 0xF5, 0xF5));

  // Still up at 1.9 s and gone at 2.1 s, so the toast's lifetime lies between the two.
  driver.Advance(1.9);
  EXPECT_TRUE(Overlay());
  driver.Advance(0.2);
  EXPECT_FALSE(Overlay());
}

TEST_F(HudTest, ALongToastWrapsAtFourHundredPoints) {
  const std::string text(120, 'x');
  NSProgressHUD::ShowInfo_Window(std::string("word ") + text + " " + text, window);
  auto box = Overlay()->subviews().front();
  // The cap is 400 for the text, plus 30, plus the 40 of padding.
  EXPECT_LE(box->frame().size.width, 400 + 30 + 40);
  EXPECT_GT(box->frame().size.height, 17 * 2);
  // The clock is run past the toast's lifetime so its timer fires inside this test.
  driver.Advance(2.0);
}

// Counts the mouse-downs that reach the window's controller, which shows whether a click got past
// the overlay.
class Clicks : public NSWindowController {
 public:
  Clicks() : NSWindowController("Clicks") {}
  void mouseDown(NSEvent*) override { ++count; }
  int count = 0;
};

TEST_F(HudTest, ABusyMessageTakesEveryClickUntilHidden) {
  auto controller = std::make_shared<Clicks>();
  controller->setWindow(window);
  auto below = std::make_shared<NSView>(NSMakeRect(0, 0, 600, 400));
  window->contentView()->addSubview(below);
  auto hud = NSProgressHUD::ShowMessage_Window("正在加载", window);
  EXPECT_TRUE(hud->LoadAnimation()->isAnimating());
  EXPECT_FALSE(hud->LoadAnimation()->isHidden());
  EXPECT_EQ(hud->LoadAnimation()->frame().origin.x, 20);
  EXPECT_EQ(hud->Title()->frame().origin.x, 60);
  driver.Click(*below, {10, 10});
  EXPECT_EQ(controller->count, 0);  // the overlay swallowed it
  driver.Advance(10);               // no timer: still up
  EXPECT_TRUE(Overlay());
  hud->Hidden();
  EXPECT_FALSE(Overlay());
  EXPECT_FALSE(hud->LoadAnimation()->isAnimating());
  // Once the HUD is hidden, the same click reaches the controller.
  driver.Click(*below, {10, 10});
  EXPECT_EQ(controller->count, 1);
}

TEST_F(HudTest, NoWindowShowsNothing) {
  // With the only window ordered out there is no key window for a nil-window toast to land on.
  window->orderOut(nullptr);
  NSProgressHUD::ShowInfo_Window("nobody sees this", nullptr);
  EXPECT_FALSE(Overlay());  // not laid on the window that was key before
  // 2.5 s is past the toast's lifetime, so a removal timer left from the call would have fired
  // before the window comes back.
  driver.Advance(2.5);
  window->makeKeyAndOrderFront(nullptr);
  driver.Process();
  EXPECT_FALSE(Overlay());
  EXPECT_TRUE(window->contentView()->subviews().empty());
}

// Each AnswerAlert call is made before the alert it answers; the first one also inspects the plain
// alert that ShowAlert raises.
TEST_F(HudTest, AlertsHaveOneLocalisedOkAnswering1000) {
  driver.AnswerAlert([](NSAlert& a) {
    EXPECT_EQ(a.messageText(), "");
    EXPECT_EQ(a.informativeText(), "磁盘空间不足");
    EXPECT_EQ(a.alertStyle(), NSAlertStyleWarning);
    EXPECT_EQ(a.buttons().size(), 1u);
    EXPECT_EQ(a.buttons()[0]->title(), "确定");
    return NSAlertFirstButtonReturn;
  });
  NSProgressHUD::ShowAlert("磁盘空间不足");

  std::vector<NSModalResponse> answers;
  // This answer goes to the sheet; the handler then receives NSAlertFirstButtonReturn, which
  // AppKit defines as 1000.
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  NSProgressHUD::ShowAlert_window_handler("sheet", window, [&](NSModalResponse r) { answers.push_back(r); });
  driver.AnswerAlert([](NSAlert& a) {
    EXPECT_EQ(a.messageText(), "Title");  // the title shows twice
    EXPECT_EQ(a.informativeText(), "Title");
    return NSAlertFirstButtonReturn;
  });
  NSProgressHUD::ShowAlertTitle_window_handler("Title", window, nullptr);  // no handler: just closes
  // Processing lets the sheets finish and their handlers run before the answers are checked.
  driver.Process();
  EXPECT_EQ(answers, std::vector<NSModalResponse>{1000});
  EXPECT_FALSE(window->hasAttachedSheet());
}

}  // namespace
