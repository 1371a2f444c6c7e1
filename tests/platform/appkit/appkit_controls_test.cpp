// Controls: only the user sends actions; three-state cycling; the close box
// whose action was replaced; key equivalents of fields; long titles, line
// ends in labels, image views' alignment and frame style.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSlider>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/NSWindowController.h"
#include "platform/appkit/testing/AppKitDriver.h"

namespace {

// Records a button's state when the action arrives, so the tests see the state after the user's
// change.
class Target : public NSObject {
 public:
  void Fired(NSObject* sender) {
    ++count;
    if (auto* b = dynamic_cast<NSButton*>(sender)) states.push_back(b->state());
  }
  int count = 0;
  std::vector<NSControlStateValue> states;
};

// A titled, closable 300 x 200 window holding the given views; the destructor hides it so windows
// from earlier cases don't stay on screen.
struct Screen {
  std::shared_ptr<NSWindow> window = NSWindow::windowWithContentRect_styleMask(
      NSMakeRect(50, 50, 300, 200), NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  explicit Screen(const std::vector<std::shared_ptr<NSView>>& views) {
    for (auto& v : views) window->contentView()->addSubview(v);
    window->makeKeyAndOrderFront(nullptr);
  }
  ~Screen() { window->orderOut(nullptr); }
};

TEST(AppKitControls, OnlyTheUserSendsActions) {
  zktest::AppKitDriver driver;
  auto target = std::make_shared<Target>();
  auto button = std::make_shared<NSButton>(NSMakeRect(10, 10, 80, 28));
  button->setButtonType(NSButtonTypeSwitch);
  button->setTitle("Box");
  button->setTarget(target);
  button->setAction(ZK_SEL(Target, Fired));
  auto field = std::make_shared<NSTextField>(NSMakeRect(10, 50, 150, 24));
  field->setTarget(target);
  field->setAction(ZK_SEL(Target, Fired));
  auto slider = std::make_shared<NSSlider>(NSMakeRect(10, 90, 150, 20));
  slider->setTarget(target);
  slider->setAction(ZK_SEL(Target, Fired));
  Screen screen({button, field, slider});
  driver.Process();

  // From code: nothing is sent.
  button->setState(NSControlStateValueOn);
  field->setStringValue("typed by code");
  slider->setDoubleValue(0.5);
  driver.Process();
  EXPECT_EQ(target->count, 0);
  EXPECT_EQ(slider->doubleValue(), 0.5);

  // By the user: one action each, after the change.
  driver.Click(*button);
  EXPECT_EQ(target->count, 1);
  // The switch was set On by code; the click turns it Off before the action runs.
  EXPECT_EQ(target->states, std::vector<NSControlStateValue>{NSControlStateValueOff});
  // Typed text goes after the existing value, and the action waits for Return.
  driver.Type(*field, "abc");
  EXPECT_EQ(target->count, 1);  // not per keystroke
  driver.Key(*field, Qt::Key_Return);
  EXPECT_EQ(target->count, 2);
  EXPECT_EQ(field->stringValue(), "typed by codeabc");
  // PageUp raises the value and sends one action.
  driver.Key(*slider, Qt::Key_PageUp);
  EXPECT_EQ(target->count, 3);
  EXPECT_GT(slider->doubleValue(), 0.5);

  // A disabled control sends nothing; a target that has gone is not called.
  button->setEnabled(false);
  driver.Click(*button);
  // The disabled button ignores the click, so the count stays 3.
  EXPECT_EQ(target->count, 3);
}

TEST(AppKitControls, ClicksCycleStatesAsAllowed) {
  zktest::AppKitDriver driver;
  struct Case {
    bool allowsMixed;
    NSControlStateValue start;
    std::vector<NSControlStateValue> afterClicks;
  } cases[] = {
      {true, NSControlStateValueOn, {NSControlStateValueOff, NSControlStateValueMixed, NSControlStateValueOn}},
      {true, NSControlStateValueOff, {NSControlStateValueMixed, NSControlStateValueOn, NSControlStateValueOff}},
      {false, NSControlStateValueOff, {NSControlStateValueOn, NSControlStateValueOff, NSControlStateValueOn}},
  };
  // With mixed allowed the cycle is On, Off, Mixed, On; without it, On and Off alternate. Each
  // case gets a fresh button and window.
  for (const auto& c : cases) {
    auto target = std::make_shared<Target>();
    auto button = std::make_shared<NSButton>(NSMakeRect(10, 10, 80, 28));
    button->setButtonType(NSButtonTypeMomentaryPushIn);  // image buttons cycle too
    button->setAllowsMixedState(c.allowsMixed);
    button->setState(c.start);
    button->setTarget(target);
    button->setAction(ZK_SEL(Target, Fired));
    Screen screen({button});
    for (size_t i = 0; i < c.afterClicks.size(); ++i) driver.Click(*button);
    EXPECT_EQ(target->states, c.afterClicks) << c.allowsMixed << " from " << c.start;
  }
  // A mixed state the button does not allow is taken as on.
  auto plain = std::make_shared<NSButton>();
  // A default button reads a mixed state back as On, per the check below.
  plain->setState(NSControlStateValueMixed);
  EXPECT_EQ(plain->state(), NSControlStateValueOn);
}

class Closer : public NSWindowController {
 public:
  Closer() : NSWindowController("Closer") {}
  void CloseEvent(NSObject*) { ++closes; }
  int closes = 0;
};

class WillClose : public NSWindowDelegate {
 public:
  void windowWillClose(NSWindow*) override { ++count; }
  int count = 0;
};

TEST(AppKitControls, AReplacedCloseBoxRunsItsActionInsteadOfClosing) {
  zktest::AppKitDriver driver;
  auto controller = std::make_shared<Closer>();
  Screen screen({});
  controller->setWindow(screen.window);
  auto delegate = std::make_shared<WillClose>();
  screen.window->setDelegate(delegate);
  auto box = screen.window->standardWindowButton(NSWindowCloseButton);
  ASSERT_TRUE(box);
  box->setTarget(controller);
  box->setAction(ZK_SEL(Closer, CloseEvent));

  // The retargeted box runs CloseEvent and the window stays visible.
  driver.Click(*box);
  EXPECT_EQ(controller->closes, 1);
  EXPECT_TRUE(screen.window->isVisible());
  // The desktop's close request goes the same way.
  screen.window->widget()->close();
  driver.Process();
  EXPECT_EQ(controller->closes, 2);
  EXPECT_TRUE(screen.window->isVisible());
  EXPECT_EQ(delegate->count, 0);

  // A box left as it was closes (hides) the window.
  box->setTarget(screen.window);
  // Pointing the box at the window's performClose hides the window and tells the delegate once.
  box->setAction(ZK_SEL(NSWindow, performClose));
  driver.Click(*box);
  EXPECT_FALSE(screen.window->isVisible());
  EXPECT_EQ(delegate->count, 1);
}

TEST(AppKitControls, HiddenMinimiseAndZoomAndWindowLooks) {
  zktest::AppKitDriver driver;
  Screen screen({});
  auto& w = *screen.window;
  w.standardWindowButton(NSWindowMiniaturizeButton)->setHidden(true);
  w.standardWindowButton(NSWindowZoomButton)->setHidden(true);
  w.setTitlebarAppearsTransparent(true);
  w.setBackgroundColor(NSColor::fromHexString("EEF3F7"));
  // Equal minimum and maximum fix the size, so the widget's limits match.
  w.setContentSize({571, 325});
  w.setContentMinSize({571, 325});
  w.setContentMaxSize({571, 325});
  driver.Process();
  EXPECT_EQ(w.contentView()->frame().size, (NSSize{571, 325}));
  // The frame is the content plus the title bar height.
  EXPECT_EQ(w.frame().size, (NSSize{571, 325 + NSWindow::kTitleBarHeight}));
  EXPECT_EQ(w.widget()->minimumSize(), w.widget()->maximumSize());
  // The transparent strip shows the window's colour.
  const QImage shot = driver.Grab(w);
  // Row 3 lies in the title bar strip, which must show the window's background colour.
  EXPECT_EQ(shot.pixelColor(300, 3), QColor(0xEE, 0xF3, 0xF7));
  EXPECT_TRUE(w.isKeyWindow());
  EXPECT_TRUE(w.isMainWindow());
}

TEST(AppKitControls, NilTargetActionsReachTheFirstResponder) {
  zktest::AppKitDriver driver;
  auto field = std::make_shared<NSTextField>(NSMakeRect(10, 10, 150, 24));
  Screen screen({field});
  field->setStringValue("hello");
  ASSERT_TRUE(screen.window->makeFirstResponder(field));
  field->lineEdit()->selectAll();
  EXPECT_EQ(screen.window->firstResponder(), field);
  // With a nil target the action goes to the first responder: cut empties the field and paste
  // brings the text back.
  EXPECT_TRUE(NSApp()->sendAction_to_from(ZK_SEL(NSTextField, cut), nullptr, nullptr));
  EXPECT_EQ(field->stringValue(), "");
  EXPECT_TRUE(NSApp()->sendAction_to_from(ZK_SEL(NSTextField, paste), nullptr, nullptr));
  EXPECT_EQ(field->stringValue(), "hello");
  // Ending editing leaves nobody to take the action.
  screen.window->makeFirstResponder(nullptr);
  // With no first responder the action finds no receiver and returns false.
  EXPECT_FALSE(NSApp()->sendAction_to_from(ZK_SEL(NSTextField, paste), nullptr, nullptr));
}

}  // namespace

namespace {

// Pixels that differ from the background in a rectangle of a grab.
int Ink(const QImage& shot, const QRect& area, QColor background) {
  // QRect's right and bottom are inclusive, so every edge pixel is counted; pixels must match the
  // background exactly to count as empty.
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (shot.pixelColor(x, y) != background) ++n;
  return n;
}

}  // namespace

TEST(AppKitControls, ALongTitleIsCutAndTheTickBoxAndImageStay) {
  zktest::AppKitDriver driver;
  const std::string title = "Ελληνικό τραγούδι της ημέρας με πολύ μακρύ όνομα.mp3";
  auto ticked = std::make_shared<NSButton>(NSMakeRect(0, 100, 120, 15));
  auto plain = std::make_shared<NSButton>(NSMakeRect(0, 60, 120, 15));
  for (auto& b : {ticked, plain}) {
    b->setButtonType(NSButtonTypeSwitch);
    b->setLineBreakMode(NSLineBreakByTruncatingMiddle);
    b->setTitle(title);
  }
  ticked->setState(NSControlStateValueOn);
  Screen screen({ticked, plain});
  screen.window->setBackgroundColor(NSColor::whiteColor());
  driver.Process();
  const QImage a = driver.Grab(*ticked), b = driver.Grab(*plain);
  // The top-right pixel of the ticked grab is taken as the background.
  const QColor ground = a.pixelColor(a.width() - 1, 0);
  // The box is drawn at its own size at the left, ticked or not; the title
  // follows it.
  const QRect box(0, 0, 14, a.height() - 1);
  EXPECT_GT(Ink(a, box, ground), 20);
  EXPECT_GT(Ink(b, box, ground), 20);
  // The ticked and plain boxes must differ.
  EXPECT_NE(a.copy(box), b.copy(box));
  // Columns 30 to 109 must carry the cut title's ink.
  EXPECT_GT(Ink(a, QRect(30, 0, 80, a.height() - 1), ground), 20);
  driver.SavePNG(driver.Grab(*screen.window), "appkit_long_checkbox_titles");
}

TEST(AppKitControls, LineEndsInAWrappingLabelStartNewLines) {
  zktest::AppKitDriver driver;
  auto joined = std::make_shared<NSTextField>(NSMakeRect(0, 0, 140, 60));
  auto lines = std::make_shared<NSTextField>(NSMakeRect(150, 0, 140, 60));
  for (auto& f : {joined, lines}) {
    f->setEditable(false);
    f->setBordered(false);
    f->setBezeled(false);
    f->setDrawsBackground(false);
    f->setLineBreakMode(NSLineBreakByWordWrapping);
  }
  joined->setStringValue("a.txt");
  lines->setStringValue("a.txt\nb.txt\r\nc.txt");
  Screen screen({joined, lines});
  screen.window->setBackgroundColor(NSColor::whiteColor());
  driver.Process();
  const QImage one = driver.Grab(*joined), three = driver.Grab(*lines);
  // The bottom-right pixel is taken as the background.
  const QColor ground = one.pixelColor(139, 59);
  // One name per line: ink below the first line only where the text has
  // line ends, and the first line the same in both.
  const int lineHeight = 17;
  // A single name leaves no ink below row 17.
  EXPECT_EQ(Ink(one, QRect(0, lineHeight, 140, 40), ground), 0);
  // The second name fills rows 17 to 33; the third starts at row 2 * 17 + 2 = 36.
  EXPECT_GT(Ink(three, QRect(0, lineHeight, 140, lineHeight), ground), 10);
  EXPECT_GT(Ink(three, QRect(0, 2 * lineHeight + 2, 140, 60 - 2 * lineHeight - 3), ground), 10);
  // The top 12 rows match, so "\n" and "\r\n" both break the line without changing the first one.
  EXPECT_EQ(one.copy(0, 0, 140, 12), three.copy(0, 0, 140, 12));
}

TEST(AppKitControls, ImageViewsPlaceTheImageByAlignmentInsideTheirFrameStyle) {
  zktest::AppKitDriver driver;
  QImage red(20, 10, QImage::Format_ARGB32);
  red.fill(Qt::red);
  auto view = std::make_shared<NSImageView>(NSMakeRect(10, 10, 100, 50));
  view->setImage(NSImage::imageWithQImage(red));
  view->setImageScaling(NSImageScaleNone);
  // Bottom-left origin: "top" is the high y.
  const struct {
    NSImageAlignment alignment;
    double x, y;
  } cases[] = {{NSImageAlignCenter, 40, 20},  {NSImageAlignTop, 40, 40},    {NSImageAlignTopLeft, 0, 40},
               {NSImageAlignTopRight, 80, 40}, {NSImageAlignLeft, 0, 20},   {NSImageAlignBottom, 40, 0},
               {NSImageAlignBottomLeft, 0, 0}, {NSImageAlignBottomRight, 80, 0}, {NSImageAlignRight, 80, 20}};
  for (const auto& c : cases) {
    view->setImageAlignment(c.alignment);
    EXPECT_EQ(view->imageAlignment(), c.alignment);
    EXPECT_EQ(view->imageRect(), NSMakeRect(c.x, c.y, 20, 10)) << int(c.alignment);
  }
  // A frame style keeps the image inside its border, and draws the border.
  view->setImageAlignment(NSImageAlignBottomLeft);
  view->setImageFrameStyle(NSImageFrameGrayBezel);
  EXPECT_EQ(view->imageFrameStyle(), NSImageFrameGrayBezel);
  // The gray bezel insets the image by 3 on each side, so bottom-left alignment puts it at (3, 3).
  EXPECT_EQ(view->imageRect(), NSMakeRect(3, 3, 20, 10));
  auto none = std::make_shared<NSImageView>(NSMakeRect(150, 10, 100, 50));
  Screen screen({view, none});
  screen.window->setBackgroundColor(NSColor::whiteColor());
  driver.Process();
  const QImage framed = driver.Grab(*view), plain = driver.Grab(*none);
  EXPECT_NE(framed.pixelColor(0, 25), plain.pixelColor(0, 25));  // the bezel's left edge
  // Grabs have a top-left origin, so row 44 lies inside the image's rows 36 to 46 and column 5
  // inside 3 to 22.
  EXPECT_EQ(framed.pixelColor(5, 49 - 5), QColor(Qt::red));     // the image, bottom left inside the bezel
  for (auto style : {NSImageFramePhoto, NSImageFrameGroove, NSImageFrameButton}) {
    view->setImageFrameStyle(style);
    // Each of these styles has a positive inset, and the bottom-left image sits exactly at that
    // inset.
    EXPECT_GT(view->frameInset(), 0) << int(style);
    EXPECT_EQ(view->imageRect().origin, (NSPoint{view->frameInset(), view->frameInset()}));
  }
}
