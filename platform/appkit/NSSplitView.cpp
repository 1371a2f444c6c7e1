/*
 * Lays out subviews in a row (vertical dividers) or a column, with dividers between them. Divider
 * positions are never stored: PositionOfDivider sums subview lengths and divider thicknesses.
 * adjustSubviews shares the room in proportion to current lengths. A drag picks a divider with
 * DividerAt, keeps the grab offset, and calls setPosition_ofDividerAtIndex, which resizes only the
 * two neighbours within the limits from Constrain and posts the will and did notifications around
 * the change.
 */
#include "platform/appkit/NSSplitView.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/appkit/NSGraphicsContext.h"

void NSSplitViewDelegate::splitView_resizeSubviewsWithOldSize(NSSplitView* splitView, NSSize) {
  // Without its own handling, a delegate gets the proportional relayout.
  splitView->adjustSubviews();
}

// Seeded from the frame so the first resize reports a real old size.
NSSplitView::NSSplitView(NSRect frame) : NSView(frame), lastSize_(frame.size) {}

void NSSplitView::setVertical(bool vertical) {
  vertical_ = vertical;
  adjustSubviews();
}

void NSSplitView::setDividerStyle(NSSplitViewDividerStyle style) {
  style_ = style;
  adjustSubviews();
}

CGFloat NSSplitView::dividerThickness() const {
  switch (style_) {
    case NSSplitViewDividerStyleThin: return 1;
    case NSSplitViewDividerStylePaneSplitter: return 10;
    default: return 9;
  }
}

void NSSplitView::addArrangedSubview(const std::shared_ptr<NSView>& view) {
  addSubview(view);
  adjustSubviews();
}

// The length axis runs left to right for vertical dividers and top to
// bottom for horizontal ones.
CGFloat NSSplitView::Along(NSPoint p) const { return vertical_ ? p.x : frame().size.height - p.y; }
CGFloat NSSplitView::Length(const NSView& v) const { return vertical_ ? v.frame().size.width : v.frame().size.height; }
CGFloat NSSplitView::Total() const { return vertical_ ? frame().size.width : frame().size.height; }

void NSSplitView::SetLength(NSView& v, CGFloat length, CGFloat at) {
  const NSSize s = frame().size;
  length = std::max(0.0, length);
  // Horizontal splits stack from the top, so y is flipped into bottom-left coordinates.
  if (vertical_) v.setFrame(NSMakeRect(at, 0, length, s.height));
  else v.setFrame(NSMakeRect(0, s.height - at - length, s.width, length));  // bottom-left coordinates
}

void NSSplitView::Post(const char* name, bool will) {
  // The delegate hears first, then every observer through the notification center.
  NSNotification note{name, this, {}};
  if (auto d = delegate()) {
    if (will) d->splitViewWillResizeSubviews(note);
    else d->splitViewDidResizeSubviews(note);
  }
  NSNotificationCenter::defaultCenter()->postNotification(note);
}

void NSSplitView::adjustSubviews() {
  const auto views = subviews();
  if (views.empty()) return;
  // Example: a 300-point total, two 100-point views and a thin divider give room 299. The first
  // view gets round(149.5) = 150 and the next starts at 151.
  const CGFloat room = std::max(0.0, Total() - dividerThickness() * CGFloat(views.size() - 1));
  CGFloat sum = 0;
  for (auto& v : views) sum += Length(*v);
  CGFloat at = 0;
  for (size_t i = 0; i < views.size(); ++i) {
    // If every view has zero length, the room is split evenly.
    CGFloat length = sum > 0 ? Length(*views[i]) * room / sum : room / CGFloat(views.size());
    // The last view takes the remainder (here 149), so rounding never leaves a gap or overflow.
    if (i + 1 == views.size()) length = std::max(0.0, Total() - at);  // the last one takes what is left
    SetLength(*views[i], std::round(length), at);
    at += std::round(length) + dividerThickness();
  }
  setNeedsDisplay(true);
}

CGFloat NSSplitView::PositionOfDivider(NSInteger index) const {
  const auto& views = subviews();
  // An index with no subview after it has no divider and yields 0.
  if (index < 0 || size_t(index) + 1 >= views.size()) return 0;
  CGFloat at = 0;
  for (NSInteger i = 0; i <= index; ++i) at += Length(*views[size_t(i)]) + (i < index ? dividerThickness() : 0);
  return at;
}

CGFloat NSSplitView::Constrain(CGFloat position, NSInteger index) {
  const auto& views = subviews();
  // The neighbours bound it first: from the start of the subview before to
  // the end of the subview after.
  const CGFloat lo = index > 0 ? PositionOfDivider(index - 1) + dividerThickness() : 0;
  // Example: three 100-point views with 9-point dividers put divider 1 at 209. It may move from
  // 109 to 309, where the right view shrinks to zero.
  const CGFloat hi = PositionOfDivider(index) + dividerThickness() + Length(*views[size_t(index) + 1]) - dividerThickness();
  CGFloat minimum = lo, maximum = hi;
  if (auto d = delegate()) {
    minimum = d->splitView_constrainMinCoordinate_ofSubviewAt(this, lo, index);
    maximum = d->splitView_constrainMaxCoordinate_ofSubviewAt(this, hi, index);
  }
  // The delegate can only narrow the range set by the neighbours, never widen it.
  minimum = std::max(minimum, lo);
  maximum = std::min(maximum, hi);
  // An inverted delegate range collapses to its minimum.
  if (maximum < minimum) maximum = minimum;
  return std::clamp(position, minimum, maximum);
}

void NSSplitView::setPosition_ofDividerAtIndex(CGFloat position, NSInteger index) {
  const auto views = subviews();
  if (index < 0 || size_t(index) + 1 >= views.size() || !std::isfinite(position)) return;
  const CGFloat p = std::round(Constrain(position, index));
  const CGFloat before = PositionOfDivider(index);
  // An unchanged position posts no notifications.
  if (p == before) return;
  Post(NSSplitViewWillResizeSubviewsNotification, true);
  auto& left = *views[size_t(index)];
  auto& right = *views[size_t(index) + 1];
  // The left view's start and the right view's end stay fixed, so the two lengths always sum to
  // the same total.
  const CGFloat leftStart = before - Length(left);
  const CGFloat rightEnd = before + dividerThickness() + Length(right);
  SetLength(left, p - leftStart, leftStart);
  SetLength(right, rightEnd - p - dividerThickness(), p + dividerThickness());
  setNeedsDisplay(true);
  Post(NSSplitViewDidResizeSubviewsNotification, false);
}

void NSSplitView::sizeDidChange() {
  const NSSize old = lastSize_;
  // Updated before the delegate runs, so a nested resize compares against the new size.
  lastSize_ = frame().size;
  if (subviews().empty()) return;
  Post(NSSplitViewWillResizeSubviewsNotification, true);
  if (auto d = delegate()) d->splitView_resizeSubviewsWithOldSize(this, old);
  else adjustSubviews();
  Post(NSSplitViewDidResizeSubviewsNotification, false);
}

NSInteger NSSplitView::DividerAt(CGFloat along) const {
  const auto& views = subviews();
  // Thin dividers get a few points of grip on each side.
  const CGFloat slack = dividerThickness() < 5 ? 3 : 0;
  for (size_t i = 0; i + 1 < views.size(); ++i) {
    const CGFloat p = PositionOfDivider(NSInteger(i));
    if (along >= p - slack && along < p + dividerThickness() + slack) return NSInteger(i);
  }
  return -1;
}

void NSSplitView::mouseDown(NSEvent* event) {
  const CGFloat along = Along(convertPoint_fromView(event->locationInWindow(), nullptr));
  dragging_ = DividerAt(along);
  // A press off every divider falls through to NSView's handling.
  if (dragging_ < 0) return NSView::mouseDown(event);
  // The offset stops the divider jumping so that its edge meets the pointer.
  grab_ = along - PositionOfDivider(dragging_);
}

void NSSplitView::mouseDragged(NSEvent* event) {
  if (dragging_ < 0) return NSView::mouseDragged(event);
  // The drag goes through the same constraints and notifications as a call from code.
  setPosition_ofDividerAtIndex(Along(convertPoint_fromView(event->locationInWindow(), nullptr)) - grab_, dragging_);
}

void NSSplitView::mouseUp(NSEvent* event) {
  if (dragging_ < 0) return NSView::mouseUp(event);
  // Resets to -1, so later drags without a new press on a divider fall through again.
  dragging_ = -1;
}

void NSSplitView::drawRect(NSRect) {
  const auto& views = subviews();
  NSColor(0.85, 0.85, 0.85, 1).setFill();
  for (size_t i = 0; i + 1 < views.size(); ++i) {
    const CGFloat p = PositionOfDivider(NSInteger(i));
    // Each divider is a grey band in the gap between two subviews, flipped like SetLength for
    // horizontal splits.
    if (vertical_) NSRectFill(NSMakeRect(p, 0, dividerThickness(), frame().size.height));
    else NSRectFill(NSMakeRect(0, frame().size.height - p - dividerThickness(), frame().size.width, dividerThickness()));
  }
}
