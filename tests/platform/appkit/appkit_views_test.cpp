// Views: frames and flipped coordinates, hit testing, the responder chain,
// the layout pass that runs before painting, and fills over what lies
// beneath.
#include <gtest/gtest.h>

#include <QWidget>

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/NSWindowController.h"
#include "platform/appkit/testing/AppKitDriver.h"

namespace {

class FlippedView : public NSView {
 public:
  using NSView::NSView;
  bool isFlipped() const override { return true; }
};

std::shared_ptr<NSView> MakeView(bool flipped, NSRect frame) {
  if (flipped) return std::make_shared<FlippedView>(frame);
  return std::make_shared<NSView>(frame);
}

TEST(AppKitViews, FramesBecomeQtGeometryPerParentAndFollowParentHeight) {
  zktest::AppKitDriver driver;
  struct Case {
    bool parentFlipped;
    NSRect child;
    QRect atHeight200;
    QRect atHeight300;  // after the parent grows; the child keeps its frame
  } cases[] = {
      // A bottom-left parent: y counts from the bottom, so the child keeps
      // its distance to the bottom edge when the parent grows.
      {false, NSMakeRect(10, 20, 50, 30), QRect(10, 150, 50, 30), QRect(10, 250, 50, 30)},
      {false, NSMakeRect(0, 0, 100, 200), QRect(0, 0, 100, 200), QRect(0, 100, 100, 200)},
      // A flipped parent: y counts from the top, and the child stays put.
      {true, NSMakeRect(10, 20, 50, 30), QRect(10, 20, 50, 30), QRect(10, 20, 50, 30)},
      // Fractions round to whole pixels without gaps between neighbours.
      {false, NSMakeRect(10.4, 20.6, 49.2, 29.8), QRect(10, 150, 50, 29), QRect(10, 250, 50, 29)},
  };
  for (const auto& c : cases) {
    auto parent = MakeView(c.parentFlipped, NSMakeRect(0, 0, 100, 200));
    auto child = std::make_shared<NSView>(c.child);
    parent->addSubview(child);
    EXPECT_EQ(child->widget()->geometry(), c.atHeight200) << c.parentFlipped << " " << c.child.origin.y;
    parent->setFrameSize({100, 300});
    EXPECT_EQ(child->widget()->geometry(), c.atHeight300) << c.parentFlipped << " " << c.child.origin.y;
    EXPECT_EQ(child->frame(), c.child);
  }
}

TEST(AppKitViews, HitTestingFindsTheDeepestTopmostVisibleView) {
  zktest::AppKitDriver driver;
  auto root = std::make_shared<NSView>(NSMakeRect(0, 0, 200, 200));
  auto left = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 200));
  auto flipped = MakeView(true, NSMakeRect(100, 0, 100, 200));
  auto inFlipped = std::make_shared<NSView>(NSMakeRect(0, 0, 50, 50));  // top-left of the flipped view
  auto over = std::make_shared<NSView>(NSMakeRect(50, 50, 100, 100));   // added last: on top
  auto hidden = std::make_shared<NSView>(NSMakeRect(0, 150, 50, 50));
  root->addSubview(left);
  root->addSubview(flipped);
  flipped->addSubview(inFlipped);
  root->addSubview(over);
  left->addSubview(hidden);
  hidden->setHidden(true);
  struct Case {
    NSPoint point;  // in root's superview coordinates (root sits at 0,0)
    NSView* expected;
  } cases[] = {
      {{10, 10}, left.get()},        {{60, 60}, over.get()},      {{149, 149}, over.get()},
      {{150, 150}, flipped.get()},   {{120, 190}, inFlipped.get()},  // near the top: inside the flipped child
      {{120, 10}, flipped.get()},    {{10, 170}, left.get()},     // the hidden view takes nothing
      {{250, 10}, nullptr},          {{200, 10}, nullptr},        // the far edge is outside
  };
  for (const auto& c : cases) {
    auto hit = root->hitTest(c.point);
    EXPECT_EQ(hit.get(), c.expected) << c.point.x << "," << c.point.y;
  }
  // Conversions agree with the hit test.
  EXPECT_EQ(inFlipped->convertPoint_fromView({120, 190}, root.get()).x, 20);
  EXPECT_EQ(inFlipped->convertPoint_fromView({120, 190}, root.get()).y, 40);
  EXPECT_EQ(inFlipped->convertPoint_toView({20, 40}, root.get()), (NSPoint{120, 190}));
}

class RecordingController : public NSWindowController {
 public:
  RecordingController() : NSWindowController("RecordingController") {}
  void mouseDown(NSEvent* event) override { downs.push_back(event->locationInWindow()); }
  std::vector<NSPoint> downs;
};

class SwallowingView : public NSView {
 public:
  using NSView::NSView;
  void mouseDown(NSEvent*) override { ++count; }
  int count = 0;
};

TEST(AppKitViews, UnhandledClicksTravelUpToTheWindowController) {
  zktest::AppKitDriver driver;
  auto controller = std::make_shared<RecordingController>();
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(100, 100, 300, 200),
                                                          NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  controller->setWindow(window);
  auto card = std::make_shared<NSView>(NSMakeRect(20, 20, 200, 100));
  auto inner = std::make_shared<NSView>(NSMakeRect(10, 10, 50, 50));
  auto swallow = std::make_shared<SwallowingView>(NSMakeRect(100, 10, 50, 50));
  window->contentView()->addSubview(card);
  card->addSubview(inner);
  card->addSubview(swallow);
  window->makeKeyAndOrderFront(nullptr);
  driver.Process();

  driver.Click(*inner, {5, 5});
  ASSERT_EQ(controller->downs.size(), 1u);
  EXPECT_EQ(controller->downs[0], (NSPoint{35, 35}));  // window content coordinates
  driver.Click(*swallow);
  EXPECT_EQ(swallow->count, 1);
  EXPECT_EQ(controller->downs.size(), 1u);  // a view that handles the click ends the chain
  window->orderOut(nullptr);
}

// A view that lays its child out inside drawRect, as many windows do.
class LayoutInDraw : public NSView {
 public:
  using NSView::NSView;
  std::shared_ptr<NSView> child = std::make_shared<NSView>();
  int draws = 0;
  void drawRect(NSRect) override {
    ++draws;
    child->setFrame(NSMakeRect(10, bounds().size.height - 40, bounds().size.width - 20, 30));
    child->setWantsLayer(true);
    child->layer()->setBackgroundColor(NSColor::colorWithRed_green_blue_alpha(0, 0, 1, 1));
  }
};

TEST(AppKitViews, DrawTimeLayoutIsInPlaceBeforeThePaint) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 200, 100), NSWindowStyleMaskBorderless);
  auto page = std::make_shared<LayoutInDraw>(NSMakeRect(0, 0, 200, 100));
  page->addSubview(page->child);
  window->contentView()->addSubview(page);
  window->makeKeyAndOrderFront(nullptr);
  const QImage shot = driver.Grab(*window);
  EXPECT_EQ(page->child->frame(), NSMakeRect(10, 60, 180, 30));
  // The child's blue is where the layout put it in the very first picture.
  EXPECT_EQ(shot.pixelColor(100, 25), QColor(0, 0, 255));
  EXPECT_NE(shot.pixelColor(100, 60), QColor(0, 0, 255));

  // A resize marks the page: the next paint re-runs its layout.
  page->setFrameSize({300, 100});
  window->setContentSize({300, 100});
  driver.Grab(*window);
  EXPECT_EQ(page->child->frame().size.width, 280);
  window->orderOut(nullptr);
}

class TranslucentFill : public NSView {
 public:
  using NSView::NSView;
  void drawRect(NSRect) override {
    NSColor::colorWithRed_green_blue_alpha(0, 0, 0, 0.2)->set();
    NSRectFillUsingOperation(bounds(), NSCompositingOperationCopy);
  }
};

TEST(AppKitViews, CopyFillsDimWhatLiesBeneathInsteadOfCuttingThrough) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskBorderless);
  window->setBackgroundColor(NSColor::colorWithRed_green_blue_alpha(1, 0, 0, 1));
  auto overlay = std::make_shared<TranslucentFill>(NSMakeRect(0, 0, 100, 100));
  window->contentView()->addSubview(overlay);
  window->makeKeyAndOrderFront(nullptr);
  const QColor c = driver.Pixel(*window, {50, 50});
  EXPECT_NEAR(c.red(), 204, 2);  // 80 % of the red below shows through
  EXPECT_EQ(c.green(), 0);
  EXPECT_EQ(c.alpha(), 255);
  window->orderOut(nullptr);
}

class CardShadow : public NSView {
 public:
  using NSView::NSView;
  void drawRect(NSRect) override {
    NSColor::whiteColor()->set();
    NSRectFill(bounds());
  }
};

TEST(AppKitViews, ShadowsArePaintedByTheParentOutsideTheCard) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskBorderless);
  window->setBackgroundColor(NSColor::whiteColor());
  auto card = std::make_shared<CardShadow>(NSMakeRect(30, 30, 40, 40));
  auto shadow = std::make_shared<NSShadow>();
  shadow->setShadowOffset({0, 0});
  shadow->setShadowBlurRadius(3);
  shadow->setShadowColor(NSColor::colorWithRed_green_blue_alpha(0, 0, 0, 1));
  card->setShadow(shadow);
  window->contentView()->addSubview(card);
  window->makeKeyAndOrderFront(nullptr);
  EXPECT_LT(driver.Pixel(*window, {29, 50}).red(), 250);  // dark just outside the card
  EXPECT_EQ(driver.Pixel(*window, {50, 50}), QColor(255, 255, 255));  // the card covers its shadow
  EXPECT_EQ(driver.Pixel(*window, {5, 5}), QColor(255, 255, 255));     // far away: nothing
  EXPECT_EQ(card->widget()->graphicsEffect(), nullptr);                // no offscreen effect
  window->orderOut(nullptr);
}

class Hover : public NSResponder {
 public:
  void mouseEntered(NSEvent*) override { log += "in "; }
  void mouseExited(NSEvent*) override { log += "out "; }
  std::string log;
};

TEST(AppKitViews, TrackingAreasReportEnteringAndLeaving) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskBorderless);
  auto view = std::make_shared<NSView>(NSMakeRect(10, 10, 50, 50));
  auto owner = std::make_shared<Hover>();
  view->addTrackingArea(std::make_shared<NSTrackingArea>(NSMakeRect(0, 0, 50, 50),
                                                         NSTrackingMouseEnteredAndExited | NSTrackingActiveAlways,
                                                         owner));
  window->contentView()->addSubview(view);
  window->makeKeyAndOrderFront(nullptr);
  driver.Process();
  const NSPoint inside{25, 25};
  view->TrackMouse(&inside);
  view->TrackMouse(&inside);
  view->TrackMouse(nullptr);
  EXPECT_EQ(owner->log, "in out ");
  window->orderOut(nullptr);
}

}  // namespace
