/*
 * Draws a row in two steps: the background colour, if one is set, over the dirty area, then the
 * selection fill while the row is selected and the style isn't None. The setters mark the view for
 * redisplay, and setSelected skips an unchanged state.
 */
#include "platform/appkit/NSTableRowView.h"

#include "platform/appkit/NSGraphicsContext.h"

NSTableRowView::NSTableRowView(NSRect frame) : NSView(frame) {}

void NSTableRowView::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  setNeedsDisplay(true);
}

void NSTableRowView::setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle style) {
  style_ = style;
  setNeedsDisplay(true);
}

void NSTableRowView::setBackgroundColor(std::shared_ptr<NSColor> color) {
  background_ = std::move(color);
  setNeedsDisplay(true);
}

void NSTableRowView::drawRect(NSRect dirtyRect) {
  drawBackgroundInRect(dirtyRect);
  if (selected_ && style_ != NSTableViewSelectionHighlightStyleNone) drawSelectionInRect(dirtyRect);
}

void NSTableRowView::drawBackgroundInRect(NSRect dirtyRect) {
  if (!background_) return;
  background_->setFill();
  NSRectFill(dirtyRect);
}

void NSTableRowView::drawSelectionInRect(NSRect dirtyRect) {
  // The selection fills the whole dirty area and so covers the background beneath it.
  NSColor(0.0, 0.39, 0.88, 1).setFill();
  NSRectFill(dirtyRect);
}
