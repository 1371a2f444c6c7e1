/*
 * Draws a column header in two layers. Draw fills the background, darker when highlighted, and
 * paints a 1-point separator on the right edge inset 4 points top and bottom, plus a 1-point line
 * along the bottom edge of the flipped frame. It then calls drawInteriorWithFrame_inView for the
 * title, so a subclass that replaces only the interior keeps the frame drawing.
 */
#include "platform/appkit/NSTableHeaderCell.h"

#include <QFont>

#include "platform/appkit/NSGraphicsContext.h"

NSTableHeaderCell::NSTableHeaderCell() : font_(NSFont::systemFontOfSize(11)) {}

void NSTableHeaderCell::setFont(std::shared_ptr<NSFont> font) {
  // A null font is ignored and the current one kept.
  if (font) font_ = std::move(font);
}

void NSTableHeaderCell::Draw(bool highlighted, NSRect f, NSView* view) {
  if (highlighted) NSColor(0.9, 0.9, 0.9, 1).setFill();
  else NSColor(0.97, 0.97, 0.97, 1).setFill();
  NSRectFill(f);
  NSColor(0.8, 0.8, 0.8, 1).setFill();
  NSRectFill(NSMakeRect(NSMaxX(f) - 1, f.origin.y + 4, 1, std::max(0.0, f.size.height - 8)));
  NSRectFill(NSMakeRect(f.origin.x, NSMaxY(f) - 1, f.size.width, 1));
  drawInteriorWithFrame_inView(f, view);
}

void NSTableHeaderCell::drawWithFrame_inView(NSRect f, NSView* view) { Draw(false, f, view); }

void NSTableHeaderCell::highlight_withFrame_inView(bool flag, NSRect f, NSView* view) { Draw(flag, f, view); }

void NSTableHeaderCell::drawInteriorWithFrame_inView(NSRect f, NSView*) {
  auto* context = NSGraphicsContext::currentContext();
  // The title is skipped without a drawing context or when it is empty.
  if (!context || !context->isDrawing() || title_.empty()) return;
  // The title is inset 5 points on each side.
  context->drawText(title_, font_->toQFont(), NSColor(0.2, 0.2, 0.2, 1),
                    NSMakeRect(f.origin.x + 5, f.origin.y, std::max(0.0, f.size.width - 10), f.size.height),
                    Qt::AlignLeft | Qt::AlignVCenter);
}
