// The overlay scroller's fade on the virtual clock, its hover, its
// mirroring of a scroll view, and the row views' selection colour.
#include <gtest/gtest.h>

#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "toolkit/ui/BDTableRowView.h"
#include "toolkit/ui/RMSecondaryScroller.h"

namespace {

TEST(OverlayScroller, ShowsOnEachChangeAndFadesSixTenthsAfterTheLast) {
  zktest::AppKitDriver driver;
  auto scroller = RMSecondaryScroller::initWithFrame(NSMakeRect(0, 0, 100, 200));
  EXPECT_EQ(scroller->frame(), NSMakeRect(100 - NSScroller::scrollerWidth(), 0, NSScroller::scrollerWidth(), 200));
  scroller->setFloatValue(0.2f);
  EXPECT_EQ(scroller->alphaValue(), 1.0);
  driver.Advance(0.3);
  scroller->setFloatValue(0.4f);  // restarts the wait
  driver.Advance(0.55);
  EXPECT_EQ(scroller->alphaValue(), 1.0);  // 0.85 s after the first change
  driver.Advance(0.1);                     // the fade has begun
  EXPECT_LT(scroller->alphaValue(), 1.0);
  EXPECT_GT(scroller->alphaValue(), 0.0);
  driver.Advance(0.3);
  EXPECT_EQ(scroller->alphaValue(), 0.0);
  driver.Advance(5);
  EXPECT_EQ(scroller->alphaValue(), 0.0);  // stays faded until the next change
  scroller->setFloatValue(0.5f);
  EXPECT_EQ(scroller->alphaValue(), 1.0);

  // The pointer entering inside the wait cancels the fade; leaving starts
  // a new wait of 0.6 s.
  driver.Advance(0.3);
  scroller->mouseEntered(nullptr);
  EXPECT_TRUE(scroller->hovered());
  driver.Advance(2);
  EXPECT_EQ(scroller->alphaValue(), 1.0);
  scroller->mouseExited(nullptr);
  driver.Advance(0.55);
  EXPECT_EQ(scroller->alphaValue(), 1.0);
  driver.Advance(0.4);
  EXPECT_EQ(scroller->alphaValue(), 0.0);
}

TEST(OverlayScroller, MirrorsAndDrivesTheObservedScrollView) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 300, 400), NSWindowStyleMaskBorderless);
  auto scroll = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 280, 400));
  scroll->setHasVerticalScroller(true);
  auto document = std::make_shared<NSView>(NSMakeRect(0, 0, 280, 1000));
  scroll->setDocumentView(document);
  window->contentView()->addSubview(scroll);
  auto mirror = RMSecondaryScroller::initWithFrame(NSMakeRect(0, 0, 300, 400));
  window->contentView()->addSubview(mirror);
  window->makeKeyAndOrderFront(nullptr);
  mirror->setObservedScrollView(scroll);
  EXPECT_TRUE(scroll->verticalScroller()->isHidden());
  EXPECT_EQ(mirror->knobProportion(), 0.5);
  // The value 0.5 of a 1000-point document in 400 points scrolls to 300.
  mirror->setFloatValue(0.5f);
  mirror->scrollValueChanged(mirror.get());
  EXPECT_EQ(scroll->contentView()->bounds().origin.y, 300);
  // Scrolling the view moves the mirror.
  scroll->contentView()->scrollToPoint({0, 600});
  EXPECT_NEAR(mirror->knobProportion(), 0.4, 1e-9);
  EXPECT_NEAR(mirror->doubleValue(), scroll->verticalScroller()->doubleValue(), 1e-6);
  mirror->setHideObservedScrollViewScrollers(true);
  EXPECT_EQ(scroll->verticalScroller()->alphaValue(), 0.0);
}

class OneRow : public NSObject, public NSTableViewDataSource, public NSTableViewDelegate {
 public:
  NSInteger numberOfRowsInTableView(NSTableView*) override { return 3; }
  CGFloat tableView_heightOfRow(NSTableView*, NSInteger) override { return 30; }
  std::shared_ptr<NSTableRowView> tableView_rowViewForRow(NSTableView*, NSInteger) override {
    return std::make_shared<BDTableRowView>();
  }
};

TEST(RowViews, SelectedRowsFillWithTheirColour) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 200, 120), NSWindowStyleMaskBorderless);
  auto scroll = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 200, 120));
  auto table = std::make_shared<NSTableView>();
  table->setHeaderView(nullptr);
  table->addTableColumn(NSTableColumn::initWithIdentifier("c"));
  scroll->setDocumentView(table);
  window->contentView()->addSubview(scroll);
  auto data = std::make_shared<OneRow>();
  table->setDataSource(data);
  table->setDelegate(data);
  window->makeKeyAndOrderFront(nullptr);
  table->selectRowIndexes_byExtendingSelection({1}, false);
  // Row 1 spans 32..64 from the top: 56..88 from the bottom of 120.
  EXPECT_EQ(driver.Pixel(*window, {100, 70}), QColor(0xc3, 0xd2, 0xdd));
  EXPECT_EQ(driver.Pixel(*window, {100, 100}), QColor(255, 255, 255));
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*window), "row_selection").empty());
}

}  // namespace
