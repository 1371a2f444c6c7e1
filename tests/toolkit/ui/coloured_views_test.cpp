// Colours from hex texts, the coloured view and button, flat buttons and
// their title colours, labels and key equivalents, image helpers.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLineEdit>

#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSButtonColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSImage+NSImageExpansion.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "toolkit/ui/NSViewColor.h"

namespace {

using NSColorExternal::ColorHex;

// ColorHex trims surrounding whitespace, accepts either letter case and needs exactly six
// characters. A leading "#", five or seven characters, or an empty text give opaque white. Six
// characters that don't read as hex give 0 for each unreadable pair instead of white.
TEST(ColouredViews, ColorHexTrimsUpperCasesAndFallsBackToWhite) {
  struct Case {
    const char* text;
    int r, g, b;
  } cases[] = {
      {"eef3f7", 238, 243, 247}, {" eef3f7\n", 238, 243, 247}, {"EEF3F7", 238, 243, 247},
      {"0889fa", 8, 137, 250},   {"#eef3f7", 255, 255, 255},   {"", 255, 255, 255},
      {"eef3f", 255, 255, 255},  {"eef3f70", 255, 255, 255},   {"\teef3f7\r\n", 238, 243, 247},
      {"zz0000", 0, 0, 0},  // six characters that do not read: each such pair is 0
  };
  for (const auto& c : cases) {
    auto color = ColorHex(c.text);
    // Components are compared as fractions of 255, e.g. 0x89 = 137 gives 137/255.
    EXPECT_FLOAT_EQ(color->redComponent(), float(c.r) / 255.0f) << c.text;
    EXPECT_FLOAT_EQ(color->greenComponent(), float(c.g) / 255.0f) << c.text;
    EXPECT_FLOAT_EQ(color->blueComponent(), float(c.b) / 255.0f) << c.text;
    // Every case is fully opaque, including the white fallback.
    EXPECT_EQ(color->alphaComponent(), 1.0) << c.text;
  }
}

// The card spans 10..109 on both axes with corner radius 15. Its corner pixels at (10,10) and
// (109,109) fall outside the rounded clip and show the white window. Edge midpoints such as
// (60,10) lie inside the clip.
TEST(ColouredViews, ViewColorFillsInsideItsRoundedClipOnly) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 120, 120), NSWindowStyleMaskBorderless);
  window->setBackgroundColor(NSColor::whiteColor());
  auto card = std::make_shared<NSViewColor>(NSMakeRect(10, 10, 100, 100));
  card->setBackgroundColor(ColorHex("0889fa"));
  card->setCornerRadius(15);
  // With no background colour and no radius, the plain view paints nothing over the window.
  auto plain = std::make_shared<NSViewColor>(NSMakeRect(0, 0, 10, 10));  // no colour, no radius
  window->contentView()->addSubview(card);
  window->contentView()->addSubview(plain);
  window->makeKeyAndOrderFront(nullptr);
  // The grab is also written out as a PNG, and only a non-empty result from SavePNG is checked.
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*window), "coloured_view").empty());
  const QColor blue(8, 137, 250), white(255, 255, 255);
  EXPECT_EQ(driver.Pixel(*window, {60, 60}), blue);     // the centre is the colour
  EXPECT_EQ(driver.Pixel(*window, {10, 10}), white);    // the corners are left empty
  EXPECT_EQ(driver.Pixel(*window, {109, 109}), white);
  EXPECT_EQ(driver.Pixel(*window, {60, 10}), blue);     // edges between corners are filled
  EXPECT_EQ(driver.Pixel(*window, {5, 5}), QColor(255, 255, 255));   // the plain view draws nothing
  window->orderOut(nullptr);
}

// Records in log when a mouseDown reaches the window controller through the responder chain.
class ClickCounter : public NSWindowController {
 public:
  ClickCounter() : NSWindowController("ClickCounter") {}
  void mouseDown(NSEvent*) override { log += "controller "; }
  std::string log;
};

// NSViewColor's mouseDown first passes the event up the chain to the controller and then runs
// handlerMouseDown. The log "controller block " shows both the order and that the block got a
// non-null event.
TEST(ColouredViews, ViewColorMouseDownRunsTheChainThenItsBlock) {
  zktest::AppKitDriver driver;
  auto controller = std::make_shared<ClickCounter>();
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 120, 120), NSWindowStyleMaskBorderless);
  controller->setWindow(window);
  auto strip = std::make_shared<NSViewColor>(NSMakeRect(0, 0, 120, 40));
  // The block captures controller by reference, which is valid because controller lives until the
  // test ends.
  strip->handlerMouseDown = [&](NSEvent* e) { controller->log += e ? "block " : "block(nil) "; };
  window->contentView()->addSubview(strip);
  window->makeKeyAndOrderFront(nullptr);
  driver.Click(*strip);
  EXPECT_EQ(controller->log, "controller block ");
  window->orderOut(nullptr);
}

// NSButtonColor keeps an inner button, Bt, inset 5 points on the left and right at full height. A
// width of 100 gives an inner frame of x 5 and width 90, and 200 gives 190.
TEST(ColouredViews, ButtonColorKeepsItsInnerButtonFiveInFromEachSide) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 300, 100), NSWindowStyleMaskBorderless);
  auto button = std::make_shared<NSButtonColor>(NSMakeRect(10, 10, 100, 30));
  button->setBackgroundColor(ColorHex("0889fa"));
  button->setCornerRadius(5);
  window->contentView()->addSubview(button);
  window->makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(button->Bt()->frame(), NSMakeRect(5, 0, 90, 30));
  EXPECT_EQ(button->Bt()->bezelStyle(), NSBezelStyleRegularSquare);
  EXPECT_EQ(button->Bt()->lineBreakMode(), NSLineBreakByTruncatingMiddle);
  button->setFrameSize({200, 30});
  // The inner frame is recomputed only at the next draw, so the grab must come before the check.
  driver.Grab(*window);  // the next draw lays the inner button out
  EXPECT_EQ(button->Bt()->frame(), NSMakeRect(5, 0, 190, 30));

  // setTitle also copies the title into the inner button's tooltip.
  button->setTitle("Recover");
  EXPECT_EQ(button->Bt()->toolTip(), "Recover");
  // setTextColor recolours the current title. A later setTitle replaces it with a title that has
  // no foreground colour.
  button->setTextColor(NSColor::whiteColor());
  EXPECT_EQ(button->Bt()->attributedTitle().uniformForegroundColor()->hexString(), "FFFFFF");
  button->setTitle("Recover again");  // a later title is in the default colour
  EXPECT_EQ(button->Bt()->attributedTitle().uniformForegroundColor(), nullptr);
  window->orderOut(nullptr);
}

TEST(ColouredViews, FlatButtonFactories) {
  zktest::AppKitDriver driver;
  // CreateColor_Color_Radius gives a borderless recessed momentary push-in button with an empty
  // title. Its layer carries the colour and corner radius and masks to its bounds.
  auto flat = ButtonTextColor::CreateColor_Color_Radius(NSMakeRect(0, 0, 80, 30), ColorHex("cfe7fc"), 3);
  EXPECT_EQ(flat->bezelStyle(), NSBezelStyleRecessed);
  EXPECT_EQ(flat->buttonType(), NSButtonTypeMomentaryPushIn);
  EXPECT_FALSE(flat->isBordered());
  EXPECT_EQ(flat->title(), "");
  ASSERT_NE(flat->layer(), nullptr);
  EXPECT_EQ(flat->layer()->backgroundColor()->hexString(), "CFE7FC");
  EXPECT_EQ(flat->layer()->cornerRadius(), 3);
  EXPECT_TRUE(flat->layer()->masksToBounds());
  // With a null image, CreateImage_Image still gives a regular square button that scales its image
  // on each axis independently.
  auto area = ButtonTextColor::CreateImage_Image(NSMakeRect(0, 0, 80, 30), nullptr);  // an invisible click area
  EXPECT_EQ(area->bezelStyle(), NSBezelStyleRegularSquare);
  EXPECT_EQ(area->imageScaling(), NSImageScaleAxesIndependently);
  EXPECT_EQ(area->image(), nullptr);
}

class Pasteboard : public NSObject {};

// After Install, Command+C and Command+V in a focused text field are handled, and
// performKeyEquivalent returns true. Shift or Control combinations return false and stay with the
// field. With no field focused, the base class returns false.
TEST(ColouredViews, CommandCAndVWorkInFieldsOtherCombinationsGoToTheField) {
  zktest::AppKitDriver driver;
  NSTextFieldExpansion::Install();
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 300, 100), NSWindowStyleMaskBorderless);
  auto source = std::make_shared<NSTextField>(NSMakeRect(10, 10, 120, 24));
  auto target = std::make_shared<NSTextField>(NSMakeRect(150, 10, 120, 24));
  // CreateLabel gives a text field that is not editable and draws no background.
  auto label = NSTextFieldExpansion::CreateLabel(NSMakeRect(10, 50, 120, 24));
  EXPECT_FALSE(label->isEditable());
  EXPECT_FALSE(label->drawsBackground());
  window->contentView()->addSubview(source);
  window->contentView()->addSubview(target);
  window->contentView()->addSubview(label);
  window->makeKeyAndOrderFront(nullptr);
  source->setStringValue("copied text");
  window->makeFirstResponder(source);
  // Selecting all through the underlying QLineEdit makes Command+C copy the whole text.
  source->lineEdit()->selectAll();
  auto key = [&](const std::string& c, NSEventModifierFlags flags) {
    // Both the characters and the characters ignoring modifiers are c. The lambda returns whether
    // the window consumed the key equivalent.
    auto e = NSEvent::keyEvent(NSEventTypeKeyDown, flags, c, c, 0, window);
    return window->performKeyEquivalent(e.get());
  };
  EXPECT_TRUE(key("c", NSEventModifierFlagCommand));
  window->makeFirstResponder(target);
  EXPECT_FALSE(key("v", NSEventModifierFlagCommand | NSEventModifierFlagShift));  // left to the field
  EXPECT_FALSE(key("v", NSEventModifierFlagControl));
  // Neither unhandled combination pasted anything.
  EXPECT_EQ(target->stringValue(), "");
  EXPECT_TRUE(key("v", NSEventModifierFlagCommand));
  EXPECT_EQ(target->stringValue(), "copied text");
  // Not in a field: left to the base class.
  window->makeFirstResponder(nullptr);
  EXPECT_FALSE(key("c", NSEventModifierFlagCommand));
  // Clearing the NSTextField key-equivalent hook leaves later tests with no hook set.
  NSTextField::setKeyEquivalentHook(nullptr);
  window->orderOut(nullptr);
}

TEST(ColouredViews, CompressionAimsAtTheSizeInOnePass) {
  zktest::AppKitDriver driver;
  // CompressionFactor divides the aim in KB, times 1000, by the byte count: 100 * 1000 / 400000 =
  // 0.25. An aim larger than the data gives 500 * 1000 / 100000 = 5, left above 1.
  EXPECT_FLOAT_EQ(NSImageExpansion::CompressionFactor(100, 400000), 0.25f);
  EXPECT_FLOAT_EQ(NSImageExpansion::CompressionFactor(500, 100000), 5.0f);  // not clamped
  // WithColor_Size fills an image of the given point size with one colour.
  auto swatch = NSImageExpansion::WithColor_Size(ColorHex("c3d2dd"), {64, 48});
  EXPECT_EQ(swatch->size(), (NSSize{64, 48}));
  EXPECT_EQ(swatch->qimage().pixelColor(10, 10), QColor(0xc3, 0xd2, 0xdd));
  const auto png = swatch->representationUsingType("png");
  // CompressImgData_toAimKB re-encodes the PNG as JPEG, recognised by its leading FF D8 bytes.
  // Missing data or bytes that don't decode as an image give no result.
  auto jpeg = NSImageExpansion::CompressImgData_toAimKB(png, 1);
  ASSERT_TRUE(jpeg);
  ASSERT_GE(jpeg->size(), 2u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);  // a JPEG
  EXPECT_FALSE(NSImageExpansion::CompressImgData_toAimKB(std::nullopt, 10));
  EXPECT_FALSE(NSImageExpansion::CompressImgData_toAimKB(std::vector<uint8_t>{1, 2, 3}, 10));
}

TEST(ColouredViews, TextMeasuring) {
  zktest::AppKitDriver driver;
  using namespace NSString_MyExtensions;
  // WidthForString measures in the system font: an empty text measures 0, and size 0 means the
  // standard size. The measuring box is 600 points wide, so 300 'W's can't exceed 600.
  EXPECT_EQ(WidthForString("", 13), 0.0f);
  const float one = WidthForString("Recover", 13);
  const float two = WidthForString("Recover Recover", 13);
  EXPECT_GT(one, 20.0f);
  EXPECT_GT(two, one * 1.8f);
  EXPECT_GT(WidthForString("Recover", 26), one * 1.6f);      // scales with the font size
  EXPECT_GT(WidthForString("恢复文件", 13), 4 * 13 * 0.8f);   // CJK glyphs are about one em wide
  // This confirms the font has a glyph for U+6062, so the CJK width check measures real glyphs
  // rather than fallback boxes.
  EXPECT_TRUE(QFontMetricsF(NSFont::systemFontOfSize(13)->toQFont()).inFont(QChar(0x6062)));
  EXPECT_LE(WidthForString(std::string(300, 'W'), 13), 600.0f);  // the box is 600 points wide
  EXPECT_EQ(WidthForString("Recover", 0), WidthForString("Recover", 13));  // 0: the standard size

  const std::string long_text = "the quick brown fox jumps over the lazy dog again and again";
  // At 10000 points the text fits on one line. At 80 it wraps to more than three lines, and
  // WidthForString_MaxWidth never exceeds the 80-point limit.
  const float single = HeightForString_Width(long_text, 13, 10000);
  const float wrapped = HeightForString_Width(long_text, 13, 80);
  EXPECT_GT(single, 10.0f);
  EXPECT_GT(wrapped, single * 3);
  EXPECT_LE(WidthForString_MaxWidth(long_text, 13, 80), 80.0f);
  EXPECT_GT(WidthForString_MaxWidth("ab", 13, 80), 0.0f);
}

}  // namespace
