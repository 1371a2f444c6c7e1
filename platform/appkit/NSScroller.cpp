/*
 * A scroller keeps a value and a knob proportion, both clamped to 0..1. rectForPart turns them
 * into the knob's frame, drawRect paints the slot and then that knob, and the mouse handlers turn
 * a pointer position back into a value through TrackTo and send the action. Coordinates are
 * flipped, so value 0 puts the knob at the top or left.
 */
#include "platform/appkit/NSScroller.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSGraphicsContext.h"

namespace {
constexpr CGFloat kMinKnobLength = 18;
constexpr CGFloat kKnobInset = 3;

// NaN or infinity becomes 0, so a bad division never reaches the layout.
double Clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }
}  // namespace

NSScroller::NSScroller(NSRect frame) : NSControl(frame) {}

CGFloat NSScroller::scrollerWidth() { return 15; }

void NSScroller::setFloatValue(float value) {
  value_ = Clamp01(value);
  widget()->update();
}

void NSScroller::setKnobProportion(CGFloat proportion) {
  knobProportion_ = Clamp01(proportion);
  widget()->update();
}

void NSScroller::setKnobStyle(NSScrollerKnobStyle style) {
  knobStyle_ = style;
  widget()->update();
}

NSRect NSScroller::rectForPart(NSScrollerPart part) {
  const NSRect b = NSMakeRect(0, 0, frame().size.width, frame().size.height);
  if (part == NSScrollerKnobSlot) return b;
  if (part != NSScrollerKnob) return NSZeroRect;
  const bool vertical = isVertical();
  const CGFloat length = vertical ? b.size.height : b.size.width;
  const CGFloat thickness = vertical ? b.size.width : b.size.height;
  // A proportion of 1 means everything is visible, so there is no knob. mouseDown ignores clicks
  // in that case too.
  if (knobProportion_ >= 1 || length <= 0) return NSZeroRect;
  // Example: a length of 200 with proportion 0.05 would give a 10-point knob, which is raised to
  // 18. Value 0.5 then places it at (200 - 18) * 0.5 = 91.
  const CGFloat knob = std::min(length, std::max(kMinKnobLength, length * knobProportion_));
  const CGFloat at = (length - knob) * value_;
  // The 3-point inset on each side leaves a 15-point scroller with a 9-point-wide knob.
  if (vertical) return NSMakeRect(kKnobInset, at, std::max(0.0, thickness - 2 * kKnobInset), knob);
  return NSMakeRect(at, kKnobInset, knob, std::max(0.0, thickness - 2 * kKnobInset));
}

void NSScroller::drawKnobSlotInRect_highlight(NSRect slotRect, bool) {
  // Overlay scrollers draw only the knob over the content.
  if (scrollerStyle_ == NSScrollerStyleOverlay) return;  // overlay scrollers have no slot
  NSColor(0.98, 0.98, 0.98, 1).setFill();
  NSRectFill(slotRect);
}

void NSScroller::drawKnob() {
  const NSRect r = rectForPart(NSScrollerKnob);
  if (NSIsEmptyRect(r)) return;
  const double radius = std::min(r.size.width, r.size.height) / 2;
  if (knobStyle_ == NSScrollerKnobStyleLight) NSColor(1, 1, 1, 0.6).setFill();
  else NSColor(0, 0, 0, 0.45).setFill();
  NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(r, radius, radius)->fill();
}

void NSScroller::drawRect(NSRect) {
  drawKnobSlotInRect_highlight(rectForPart(NSScrollerKnobSlot), false);
  drawKnob();
}

void NSScroller::TrackTo(const NSPoint& local) {
  const NSRect knob = rectForPart(NSScrollerKnob);
  const bool vertical = isVertical();
  const CGFloat length = vertical ? frame().size.height : frame().size.width;
  const CGFloat knobLength = vertical ? knob.size.height : knob.size.width;
  if (length <= knobLength) return;
  const CGFloat at = (vertical ? local.y : local.x) - grabOffset_;
  // Example: length 200, knob 40, grab offset 20 and a pointer at 120 put the knob start at 100,
  // giving a value of 100 / 160 = 0.625.
  const double v = Clamp01(at / (length - knobLength));
  // No action is sent when the drag did not change the value.
  if (v == value_) return;
  setFloatValue(static_cast<float>(v));
  SendAction();
}

void NSScroller::mouseDown(NSEvent* event) {
  if (!isEnabled() || knobProportion_ >= 1) return;
  const NSPoint local = convertPoint_fromView(event->locationInWindow(), nullptr);
  const NSRect knob = rectForPart(NSScrollerKnob);
  const bool vertical = isVertical();
  if (NSPointInRect(local, knob)) {
    // Remembering where the knob was grabbed keeps that spot under the pointer for the rest of the
    // drag.
    grabOffset_ = vertical ? local.y - knob.origin.y : local.x - knob.origin.x;
  } else {
    // A click in the slot centres the knob there and drags from the middle.
    grabOffset_ = (vertical ? knob.size.height : knob.size.width) / 2;
    // Example: a slot click with a 40-point knob centres the knob on the pointer, so a click at
    // 120 on a 200-point scroller gives (120 - 20) / 160 = 0.625.
    TrackTo(local);
  }
  tracking_ = true;
}

void NSScroller::mouseDragged(NSEvent* event) {
  if (!tracking_) return;
  TrackTo(convertPoint_fromView(event->locationInWindow(), nullptr));
}

// Later drags are ignored until the next mouseDown.
void NSScroller::mouseUp(NSEvent*) { tracking_ = false; }
