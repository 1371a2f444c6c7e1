// The vertically centred text field: the cell's centred frame (the 17 in 30
// case), the drawing rectangle, and the text landing in the middle of a real
// field, for the label and the editor alike.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <cmath>

#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "toolkit/ui/VerticalTextField.h"

namespace {

TEST(VerticalTextField, TheCellCentresTheFontsLineInTheFrame) {
  // A font whose line is 17 points high (after rounding up) in a frame 30
  // high: inset 2 at the sides and 6 at top and bottom.
  std::shared_ptr<NSFont> seventeen;
  for (const char* family : {"", "DejaVu Sans", "DejaVu Serif", "Noto Sans CJK SC"})
    for (double size = 6; size <= 24 && !seventeen; size += 0.5) {
      auto font = *family ? NSFont::fontWithName_size(family, size) : NSFont::systemFontOfSize(size);
      if (std::ceil(float(font->boundingRectForFont().size.height)) == 17) seventeen = font;
    }
  ASSERT_TRUE(seventeen) << "no font here has a 17-point line";
  VerticalTextFieldCell cell(seventeen);
  EXPECT_EQ(cell.adjustedFrameToVerticallyCenterText(NSMakeRect(0, 0, 100, 30)), NSMakeRect(2, 6, 96, 18));
  EXPECT_EQ(cell.adjustedFrameToVerticallyCenterText(NSMakeRect(10, 20, 100, 31)), NSMakeRect(12, 27, 96, 17));
  // No font: the line counts 0 high.
  EXPECT_EQ(VerticalTextFieldCell().adjustedFrameToVerticallyCenterText(NSMakeRect(0, 0, 50, 20)),
            NSMakeRect(2, 10, 46, 0));
  // The drawing rectangle: a taller base is moved up by half the difference.
  EXPECT_EQ(VerticalTextFieldCell::drawingRectForBounds(NSMakeRect(0, 0, 80, 30), {80, 18}),
            NSMakeRect(0, 6, 80, 18));
  EXPECT_EQ(VerticalTextFieldCell::drawingRectForBounds(NSMakeRect(0, 0, 80, 16), {80, 18}),
            NSMakeRect(0, 0, 80, 16));
}

// The rows of a grab that hold ink (anything not white).
std::pair<int, int> InkRows(const QImage& shot) {
  int top = -1, bottom = -1;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (shot.pixelColor(x, y) != QColor(Qt::white)) {
        if (top < 0) top = y;
        bottom = y;
        break;
      }
  return {top, bottom};
}

TEST(VerticalTextField, TextSitsInTheMiddleOfATallField) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(50, 50, 300, 200), NSWindowStyleMaskTitled);
  auto centred = std::make_shared<VerticalTextField>(NSMakeRect(10, 100, 200, 60));
  auto plain = std::make_shared<NSTextField>(NSMakeRect(10, 20, 200, 60));
  for (auto f : std::initializer_list<std::shared_ptr<NSTextField>>{centred, plain}) {
    f->setEditable(false);
    f->setBezeled(false);
    f->setBackgroundColor(NSColor::whiteColor());
    f->setFont(NSFont::systemFontOfSize(17));
    f->setStringValue("Mg");
    window->contentView()->addSubview(f);
  }
  window->makeKeyAndOrderFront(nullptr);
  driver.Process();
  const auto [top, bottom] = InkRows(driver.Grab(*centred));
  ASSERT_GE(top, 0);
  const int above = top, below = 59 - bottom;
  EXPECT_LE(std::abs(above - below), 8) << above << " above, " << below << " below";
  EXPECT_GT(above, 12);
  // A plain field puts the line at its top.
  EXPECT_LT(InkRows(driver.Grab(*plain)).first, 8);
  driver.SavePNG(driver.Grab(*window), "vertical_text_field");

  // Editing happens in the same centred frame.
  centred->setEditable(true);
  driver.Process();
  ASSERT_TRUE(centred->lineEdit());
  const QRect edit = centred->lineEdit()->geometry();
  const NSRect expected = centred->cell().adjustedFrameToVerticallyCenterText(centred->bounds());
  EXPECT_EQ(edit.height(), int(expected.size.height));
  EXPECT_EQ(edit.top(), int(60 - NSMaxY(expected)));
  EXPECT_EQ(edit.left(), 2);
  window->orderOut(nullptr);
}

}  // namespace
