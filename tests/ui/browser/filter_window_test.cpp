// The filter dialog: the highlight follows the stored kinds, one choice per
// grid, confirm and reset hand the kinds on, "> 5GB" has a kind of its own
// that the list manager filters by, and the layout follows the language.
#include <gtest/gtest.h>

#include "app/NSLanguage.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "scan/NSPreViewFileListManager.h"
#include "tests/app/app_testing.h"
#include "toolkit/LocalizedText.h"
#include "ui/browser/NSFilterWindow.h"

namespace {

// Each test starts from a fresh shared dialog in language 1, the language whose layout is 570 wide
// and whose time label ends in ":".
class FilterWindow : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;

  void SetUp() override {
    NSImage::resetNamedImages();
    // Without this reset a dialog left by an earlier test would come back with that test's kinds
    // and handler.
    NSFilterWindow::resetSharedInstance();
    NSLanguage::shareInstance()->setLanguage(1);
  }
  void TearDown() override { NSFilterWindow::resetSharedInstance(); }

  // As the scan page opens it.
  std::shared_ptr<NSFilterWindow> Open(int64_t size, int64_t time) {
    // Kinds are stored before UpdateLanguage and showWindow, so the dialog is built and shown with
    // them; Process then runs pending window work before anything is checked.
    auto w = NSFilterWindow::shareInstance();
    w->setEFilterTime(time);
    w->setEFilterSize(size);
    w->UpdateLanguage();
    w->showWindow(nullptr);
    // Each Open replaces the handler, but every handler appends to the same calls, so reopening
    // within a test keeps earlier entries (the reset test reads calls[1]).
    w->handler = [this](int64_t s, int64_t t) { calls.push_back({s, t}); };
    driver.Process();
    return w;
  }
  // The indexes of the highlighted buttons of a grid.
  static std::vector<int> Chosen(const std::array<std::shared_ptr<NSButton>, 9>& grid) {
    std::vector<int> out;
    // Indexes come out in ascending order; a grid keeping its rule yields exactly one.
    for (int i = 0; i < 9; ++i)
      if (NSFilterWindow::IsChosen(*grid[size_t(i)])) out.push_back(i);
    return out;
  }

  std::vector<std::pair<int64_t, int64_t>> calls;
};

TEST_F(FilterWindow, TheStoredKindsChooseTheHighlightAndConfirmHandsThemOn) {
  struct Case {
    int64_t size, time;
    int sizeButton, timeButton;
  };
  // Kinds no choice stores fall back to "any".
  const Case cases[] = {{4, 5, 3, 5}, {9, 8, 8, 8}, {1, 12, 0, 0}, {0, 0, 0, 0}, {-3, -1, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.time));
    // The shared dialog is rebuilt for each case, so index 0 of calls is always this case's
    // confirm.
    NSFilterWindow::resetSharedInstance();
    calls.clear();
    auto w = Open(c.size, c.time);
    EXPECT_EQ(Chosen(w->SizeButtons()), std::vector<int>{c.sizeButton});
    EXPECT_EQ(Chosen(w->TimeButtons()), std::vector<int>{c.timeButton});
    driver.Click(*w->OKFilterBt());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(c.size, c.time));
    EXPECT_FALSE(w->window()->isVisible());
  }
}

TEST_F(FilterWindow, ChoicesKeepOneHighlightPerGridAndAbove5GBHasItsOwnKind) {
  auto w = Open(0, 0);
  // Clicking 2 and then 8 in the size grid leaves only 8 lit. Size button 8 maps to kind 9, the ">
  // 5GB" code, and time button 1 maps to time kind 1.
  driver.Click(*w->SizeButtons()[2]);
  driver.Click(*w->SizeButtons()[8]);
  driver.Click(*w->TimeButtons()[3]);
  driver.Click(*w->TimeButtons()[1]);
  EXPECT_EQ(Chosen(w->SizeButtons()), std::vector<int>{8});
  EXPECT_EQ(Chosen(w->TimeButtons()), std::vector<int>{1});
  EXPECT_TRUE(calls.empty()) << "nothing reaches the list before confirm";
  driver.Click(*w->OKFilterBt());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(int64_t{9}, int64_t{1}));
  EXPECT_EQ(calls[0].first, NSPreViewFileListManager::SizeFilterCode("> 5GB"));
  // The same dialog opened again shows the kinds the user left.
  w = Open(9, 1);
  EXPECT_EQ(Chosen(w->SizeButtons()), std::vector<int>{8});
}

TEST_F(FilterWindow, ResetHandsOnNothingFilteredAndTheCloseBoxHandsOnNothing) {
  auto w = Open(0, 0);
  // Reset hands on (0,0) even when nothing was chosen.
  driver.Click(*w->RetFilterBt());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(int64_t{0}, int64_t{0}));
  w = Open(5, 2);
  driver.Click(*w->SizeButtons()[4]);
  driver.Click(*w->RetFilterBt());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], std::make_pair(int64_t{0}, int64_t{0}));
  // Reset also moves both highlights back to button 0.
  EXPECT_EQ(Chosen(w->SizeButtons()), std::vector<int>{0});
  EXPECT_EQ(Chosen(w->TimeButtons()), std::vector<int>{0});
  w = Open(3, 3);
  driver.Click(*w->SizeButtons()[6]);
  // The close box calls no handler, so calls stays at 2.
  driver.Click(*w->window()->standardWindowButton(NSWindowCloseButton));
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_FALSE(w->window()->isVisible());
  // Size button 6 maps to kind 7; the choice stays stored though it was never handed on.
  EXPECT_EQ(w->eFilterSize(), 7);
}

// A single day is said in the singular, more days in the plural.
TEST_F(FilterWindow, TheDayTitlesReadRightInEachLanguage) {
  struct Case {
    int64_t language;
    const char *one, *three, *older;
  };
  const Case cases[] = {{0, "< 1 day", "< 3 days", "> 90 days"},     {1, "< 1天", "< 3天", "> 90天"},
                        {5, "< 1 Tag", "< 3 Tage", "> 90 Tage"},     {9, "< 1 día", "< 3 días", "> 90 días"},
                        {10, "< 1 jour", "< 3 jours", "> 90 jours"}, {8, "< 1 dia", "< 3 dias", "> 90 dias"}};
  // One open dialog serves every language; UpdateLanguage alone must retitle the buttons without
  // reopening.
  auto w = Open(0, 0);
  for (const auto& c : cases) {
    NSLanguage::shareInstance()->setLanguage(c.language);
    w->UpdateLanguage();
    EXPECT_EQ(w->TimeButtons()[1]->title(), c.one) << c.language;
    EXPECT_EQ(w->TimeButtons()[2]->title(), c.three) << c.language;
    EXPECT_EQ(w->TimeButtons()[8]->title(), c.older) << c.language;
  }
}

TEST_F(FilterWindow, TheLayoutFollowsTheLanguage) {
  auto w = Open(4, 5);
  EXPECT_EQ(w->window()->contentView()->frame().size, (NSSize{570, 430}));
  EXPECT_EQ(w->FilterTimeTitle()->stringValue(), LocalizedText("修改时间") + ":");
  const double x0 = w->SizeButtons()[0]->frame().origin.x;
  EXPECT_EQ(x0, 120);
  // Three columns 10 apart, rows 40 apart, the first row 6 below the label.
  EXPECT_EQ(w->SizeButtons()[2]->frame().origin.x, 120 + 2 * 140);
  EXPECT_EQ(w->TimeButtons()[0]->frame().origin.y, w->FilterTimeTitle()->frame().origin.y - 6);
  // With three buttons per row, index 6 starts the third row: 6 + 2 × 40 = 86 below the label.
  EXPECT_EQ(w->TimeButtons()[6]->frame().origin.y, w->FilterTimeTitle()->frame().origin.y - 86);
  zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "filter-dialog-zh-Hans");

  NSLanguage::shareInstance()->setLanguage(6);
  w->UpdateLanguage();
  // Process lets the relayout from UpdateLanguage take effect before sizes are read.
  driver.Process();
  EXPECT_EQ(w->window()->contentView()->frame().size, (NSSize{650, 430}));
  EXPECT_EQ(w->SizeButtons()[0]->frame().origin.x, x0 + 80);
  // With the content view widened by 80 to 650, the reset button ends 10 short of the right edge,
  // at 640.
  EXPECT_EQ(w->RetFilterBt()->frame().origin.x + w->RetFilterBt()->frame().size.width, 640);
  zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "filter-dialog-ru");
  NSLanguage::shareInstance()->setLanguage(7);
  w->UpdateLanguage();
  // In language 7 the time label carries no trailing ":".
  EXPECT_EQ(w->FilterTimeTitle()->stringValue(), LocalizedText("修改时间"));
}

}  // namespace
