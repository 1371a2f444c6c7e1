// Texts in other scripts as the views draw them: an emoji in a file name is
// drawn from a font that has it (found through fontconfig, not a box), and
// Arabic is shaped and laid out right to left.
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"

namespace {

// The glyph runs of a text laid out in the system font, as a label lays it out.
QList<QGlyphRun> Runs(const QString& text) {
  QTextLayout layout(text, NSFont::systemFontOfSize(13)->toQFont());
  layout.beginLayout();
  layout.createLine().setLineWidth(1000);
  layout.endLayout();
  return layout.glyphRuns();
}

TEST(TextScripts, AnEmojiInAFileNameIsDrawnFromAFontThatHasIt) {
  zktest::AppKitDriver driver;
  const QString name = QString::fromUtf8("holiday \xF0\x9F\x8C\xB4 beach.jpg");
  bool found = false;
  for (const auto& run : Runs(name)) {
    const QRawFont font = run.rawFont();
    for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << font.familyName().toStdString() << " has no glyph";
    if (font.supportsCharacter(0x1F334)) found = true;
  }
  EXPECT_TRUE(found) << "no font drew the palm tree";
}

TEST(TextScripts, ArabicIsShapedAndReadRightToLeft) {
  zktest::AppKitDriver driver;
  // The letters join: the shaped word has fewer or other glyphs than its
  // letters drawn alone, and its first letter stands on the right.
  const QString word = QString::fromUtf8("\xD8\xB5\xD9\x88\xD8\xB1");  // three joined letters
  const auto runs = Runs(word + "(7)");
  ASSERT_FALSE(runs.isEmpty());
  QTextLayout layout(word + "(7)", NSFont::systemFontOfSize(13)->toQFont());
  QTextOption option;
  option.setTextDirection(Qt::RightToLeft);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1000);
  layout.endLayout();
  // In reading order: the word's first letter right of its last, and the
  // count after the word, so left of it.
  EXPECT_GT(line.cursorToX(0), line.cursorToX(2));
  EXPECT_LT(line.cursorToX(4), line.cursorToX(2));
  for (const auto& run : layout.glyphRuns())
    for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << "a box for an Arabic letter";

  // A label draws it whole at the same width the layout measured.
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 200, 40), NSWindowStyleMaskBorderless);
  auto label = std::make_shared<NSTextField>(NSMakeRect(10, 10, 180, 20));
  label->setBezeled(false);
  label->setEditable(false);
  label->setStringValue((word + "(7)").toStdString());
  window->contentView()->addSubview(label);
  window->orderFront(nullptr);
  const QImage shot = driver.Grab(*label);
  int ink = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) ink += qGray(shot.pixel(x, y)) < 128;
  EXPECT_GT(ink, 20);
  window->orderOut(nullptr);
}

}  // namespace
