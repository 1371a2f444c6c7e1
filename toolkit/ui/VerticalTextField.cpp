/*
 * The field keeps a VerticalTextFieldCell that holds its font. textFrameForBounds asks the cell
 * for a frame that centres one line of that font, and setFont keeps the cell's font in step.
 */
#include "toolkit/ui/VerticalTextField.h"

#include <cmath>

NSRect VerticalTextFieldCell::adjustedFrameToVerticallyCenterText(NSRect frame) const {
  const float line = font_ ? std::ceil(static_cast<float>(font_->boundingRectForFont().size.height)) : 0.0f;
  // Height 30 with a line of ceil(17.3) = 18 gives dy 6 and an 18-high frame. A frame shorter than
  // the line gets a negative dy and grows to the line's height. With no font, the inset is half
  // the height, leaving at most 1 point.
  const int dy = static_cast<int>(std::floor((frame.size.height - line) / 2));
  return NSInsetRect(frame, 2, dy);
}

NSRect VerticalTextFieldCell::drawingRectForBounds(NSRect base, NSSize cellSize) {
  if (base.size.height <= cellSize.height) return base;
  NSRect r = base;
  // Bottom-left origin: moving the text up keeps its top half the
  // difference below the top edge.
  r.origin.y += (base.size.height - cellSize.height) / 2;
  r.size.height = cellSize.height;
  return r;
}

VerticalTextField::VerticalTextField(NSRect frame) : NSTextField(frame) { customizedTextField(); }

void VerticalTextField::customizedTextField() {
  cell_ = std::make_unique<VerticalTextFieldCell>(font());
  sizeDidChange();
  setNeedsDisplay(true);
}

void VerticalTextField::setFont(std::shared_ptr<NSFont> font) {
  NSTextField::setFont(font);
  if (cell_) cell_->setFont(std::move(font));
  sizeDidChange();
}

NSRect VerticalTextField::textFrameForBounds(NSRect bounds) const {
  return cell_ ? cell_->adjustedFrameToVerticallyCenterText(bounds) : bounds;
}
