// Collection views (flow layout, items from builders reused by identifier,
// batch insertion) and split views bounded by their delegate.
#include <gtest/gtest.h>

#include <QTest>
#include <set>

#include "platform/appkit/NSCollectionView.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSSplitView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"

namespace {

// Counts viewDidLoad over all Thumb items, that is, how many were built; the collection test
// resets it first.
int gLoaded = 0;

// Counts its own appear and reuse calls; loadView gives it a layer-backed, rounded, coloured view.
class Thumb : public NSCollectionViewItem {
 public:
  NSInteger index = -1;
  int reused = 0;
  int appeared = 0;
  void viewDidLoad() override { ++gLoaded; }
  void viewWillAppear() override { ++appeared; }
  void prepareForReuse() override { ++reused; }
  void loadView() override {
    auto v = std::make_shared<NSView>();
    v->setWantsLayer(true);
    v->layer()->setBackgroundColor(NSColor::colorWithRed_green_blue_alpha(0.3, 0.55, 0.9, 1));
    v->layer()->setCornerRadius(6);
    setView(v);
  }
};

class FakeGrid : public NSObject, public NSCollectionViewDataSource {
 public:
  NSInteger count = 0;
  NSInteger numberOfItemsInSection_calls = 0;
  // count is read at each call, so raising it before a batch insert keeps the data source in step.
  NSInteger collectionView_numberOfItemsInSection(NSCollectionView*, NSInteger) override { return count; }
  std::shared_ptr<NSCollectionViewItem> collectionView_itemForRepresentedObjectAtIndexPath(
      NSCollectionView* view, const NSIndexPath& path) override {
    // The item comes from the registered builder or the reuse pool by identifier; the cast holds
    // because the only builder registered for that identifier makes Thumb items.
    auto item = std::static_pointer_cast<Thumb>(view->makeItemWithIdentifier_forIndexPath("NSFileThumbPreViewCell", path));
    item->index = path.item;
    return item;
  }
};

TEST(AppKitCollections, FlowLayoutShowsOnlyVisibleItemsAndReusesThem) {
  zktest::AppKitDriver driver;
  gLoaded = 0;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskBorderless);
  auto scroll = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 400, 300));
  scroll->setHasVerticalScroller(true);
  auto grid = std::make_shared<NSCollectionView>();
  auto layout = std::make_shared<NSCollectionViewFlowLayout>();
  layout->setItemSize({120, 120});
  layout->setMinimumLineSpacing(5);
  layout->setMinimumInteritemSpacing(5);
  // Insets are 5 at the top, left and bottom and 0 at the right.
  layout->setSectionInset(NSEdgeInsetsMake(5, 5, 5, 0));
  grid->setCollectionViewLayout(layout);
  grid->registerClass_forItemWithIdentifier([] { return std::make_shared<Thumb>(); }, "NSFileThumbPreViewCell");
  scroll->setDocumentView(grid);
  window->contentView()->addSubview(scroll);
  auto data = std::make_shared<FakeGrid>();
  data->count = 1000;
  grid->setDataSource(data);
  window->makeKeyAndOrderFront(nullptr);
  grid->reloadData();

  // 400 wide: 3 items a row (5 + 3 * 120 + 2 * 5 = 375); 334 rows.
  EXPECT_EQ(layout->collectionViewContentSize(), NSMakeSize(400, 5 + 334 * 120 + 333 * 5 + 5));
  EXPECT_EQ(grid->frame().size.height, 5 + 334 * 120 + 333 * 5 + 5);
  // Item 4 is row 1, column 1: x = y = 5 + 120 + 5 = 130.
  EXPECT_EQ(grid->FrameOfItemAtIndex(4), NSMakeRect(130, 130, 120, 120));
  // 300 high: rows 0, 1 and 2 (from 255) show.
  auto visible = grid->indexPathsForVisibleItems();
  // Rows start at 5, 130 and 255; the next starts at 380, past 300, so items 0 to 8 show.
  EXPECT_EQ(visible.size(), 9u);
  EXPECT_EQ(visible.rbegin()->item, 8);
  auto item4 = std::static_pointer_cast<Thumb>(grid->itemAtIndexPath({0, 4}));
  ASSERT_TRUE(item4);
  EXPECT_EQ(item4->index, 4);
  EXPECT_EQ(item4->view()->frame(), NSMakeRect(130, 130, 120, 120));
  EXPECT_EQ(item4->appeared, 1);
  // Only the nine visible items have been built.
  EXPECT_EQ(gLoaded, 9);
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*window), "collection").empty());

  // Scrolling to the end and back makes hardly any new item.
  int posts = 0;
  auto observer = NSNotificationCenter::defaultCenter()->addObserverForName_object_queue_usingBlock(
      NSViewBoundsDidChangeNotification, scroll->contentView().get(), nullptr, [&](const NSNotification&) { ++posts; });
  // About 41755 / 200 steps, each posting a bounds change, so well over 100 posts.
  for (double y = 0; y < grid->frame().size.height; y += 200) scroll->contentView()->scrollToPoint({0, y});
  scroll->contentView()->scrollToPoint({0, 0});
  EXPECT_GT(posts, 100);
  NSNotificationCenter::defaultCenter()->removeObserver(observer);
  // Items leaving the view go to the pool and are reused, so scrolling builds at most six more and
  // the pool stays at 16 or fewer.
  EXPECT_LE(gLoaded, 9 + 6);
  EXPECT_LE(grid->PooledItemCount(), 16u);
  EXPECT_EQ(std::static_pointer_cast<Thumb>(grid->itemAtIndexPath({0, 0}))->index, 0);

  // A batch of new items at the end: nothing visible is remade, and the
  // layout grows once.
  const int loaded = gLoaded;
  item4 = std::static_pointer_cast<Thumb>(grid->itemAtIndexPath({0, 4}));
  // The data source must report 1003 before the insert, or the counts would disagree.
  data->count = 1003;
  grid->performBatchUpdates_completionHandler(
      [&] { grid->insertItemsAtIndexPaths({{0, 1000}, {0, 1001}, {0, 1002}}); }, nullptr);
  EXPECT_EQ(grid->numberOfItemsInSection(0), 1003);
  EXPECT_EQ(gLoaded, loaded);
  // 1003 items need 335 rows: 5 + 40200 + 1670 + 5 = 41880.
  EXPECT_EQ(grid->frame().size.height, 5 + 335 * 120 + 334 * 5 + 5);
  // The visible item 4 is the same object, not remade.
  EXPECT_EQ(grid->itemAtIndexPath({0, 4}), item4);
}

class Limits : public NSObject, public NSSplitViewDelegate {
 public:
  int willResize = 0;
  // Every divider is bounded to the range 0 to 600.
  CGFloat splitView_constrainMinCoordinate_ofSubviewAt(NSSplitView*, CGFloat, NSInteger) override { return 0; }
  CGFloat splitView_constrainMaxCoordinate_ofSubviewAt(NSSplitView*, CGFloat, NSInteger) override { return 600; }
  void splitView_resizeSubviewsWithOldSize(NSSplitView* split, NSSize) override {
    // The left pane keeps its width.
    const CGFloat left = split->subviews()[0]->frame().size.width;
    split->adjustSubviews();
    split->setPosition_ofDividerAtIndex(left, 0);
  }
  void splitViewWillResizeSubviews(const NSNotification&) override { ++willResize; }
};

TEST(AppKitSplitViews, TheDividerStaysInsideTheDelegatesLimits) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 1000, 400), NSWindowStyleMaskBorderless);
  auto split = std::make_shared<NSSplitView>(NSMakeRect(0, 0, 1000, 400));
  split->setVertical(true);
  split->setDividerStyle(NSSplitViewDividerStyleThin);
  auto left = std::make_shared<NSView>(NSMakeRect(0, 0, 200, 400));
  auto right = std::make_shared<NSView>(NSMakeRect(0, 0, 799, 400));
  split->addArrangedSubview(left);
  split->addArrangedSubview(right);
  auto limits = std::make_shared<Limits>();
  split->setDelegate(limits);
  window->contentView()->addSubview(split);
  window->makeKeyAndOrderFront(nullptr);
  // With a thin divider of 1, the right pane starts at the left width plus 1.
  EXPECT_EQ(split->dividerThickness(), 1);

  struct Case {
    CGFloat wanted, width;
  } cases[] = {{300, 300}, {900, 600}, {-50, 0}, {600, 600}, {450.4, 450}};
  for (const auto& c : cases) {
    split->setPosition_ofDividerAtIndex(c.wanted, 0);
    EXPECT_EQ(left->frame().size.width, c.width) << c.wanted;
    EXPECT_EQ(right->frame().origin.x, c.width + 1) << c.wanted;
    EXPECT_EQ(right->frame().size.width, 1000 - c.width - 1) << c.wanted;
  }
  // A drag of the divider as the user: stopped at 600.
  const int before = limits->willResize;
  // One drag from x 450 to 700 with a real press, move and release on the widget.
  for (auto [from, to] : {std::pair{450.0, 700.0}}) {
    QTest::mousePress(split->widget(), Qt::LeftButton, {}, QPoint(int(from), 200));
    QTest::mouseMove(split->widget(), QPoint(int(to), 200));
    QTest::mouseRelease(split->widget(), Qt::LeftButton, {}, QPoint(int(to), 200));
  }
  EXPECT_EQ(left->frame().size.width, 600);
  EXPECT_GT(limits->willResize, before);
  // A resize keeps the left pane's width and tells the delegate first.
  split->setPosition_ofDividerAtIndex(250, 0);
  const int beforeResize = limits->willResize;
  split->setFrameSize({800, 400});
  EXPECT_EQ(left->frame().size.width, 250);
  // The right pane gets 800 - 250 - 1 = 549.
  EXPECT_EQ(right->frame().size.width, 800 - 251);
  EXPECT_GT(limits->willResize, beforeResize);
}

}  // namespace
