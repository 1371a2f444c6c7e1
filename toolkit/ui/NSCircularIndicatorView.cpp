/*
 * Draws a fraction as a pie or a ring, stacking up to three fills on each redraw: a background
 * disc, a sector for the fraction, and an inner disc that hollows the sector into a ring. Every
 * property is read and written under one shared mutex, and drawRect reads each through its getter.
 * Only setPercentage asks for a redraw.
 */
#include "toolkit/ui/NSCircularIndicatorView.h"

#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSGraphicsContext.h"

NSCircularIndicatorView::NSCircularIndicatorView(NSRect frame)
    : NSView(frame),
      indicatorColor_(NSColor::redColor()),
      backgroundColor_(NSColor::whiteColor()),
      backgroundColor2_(NSColor::whiteColor()) {
  setNeedsDisplay(true);
}

// Generates a locked getter and setter. `after` runs once the lock is released, so setNeedsDisplay
// is not called while mutex_ is held.
#define ZK_LOCKED_PROPERTY(Type, getter, setter, field, after) \
  Type NSCircularIndicatorView::getter() const {               \
    std::lock_guard<std::mutex> lock(mutex_);                  \
    return field;                                              \
  }                                                            \
  void NSCircularIndicatorView::setter(Type v) {               \
    {                                                          \
      std::lock_guard<std::mutex> lock(mutex_);                \
      field = std::move(v);                                    \
    }                                                          \
    after;                                                     \
  }

ZK_LOCKED_PROPERTY(std::shared_ptr<NSColor>, indicatorColor, setIndicatorColor, indicatorColor_, (void)0)
ZK_LOCKED_PROPERTY(std::shared_ptr<NSColor>, backgroundColor, setBackgroundColor, backgroundColor_, (void)0)
ZK_LOCKED_PROPERTY(std::shared_ptr<NSColor>, backgroundColor2, setBackgroundColor2, backgroundColor2_, (void)0)
ZK_LOCKED_PROPERTY(double, indicatorWidth, setIndicatorWidth, indicatorWidth_, (void)0)
ZK_LOCKED_PROPERTY(bool, clockwise, setClockwise, clockwise_, (void)0)
ZK_LOCKED_PROPERTY(double, percentage, setPercentage, percentage_, setNeedsDisplay(true))

std::map<std::string, std::any> NSCircularIndicatorView::stringAttr() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stringAttr_;
}
void NSCircularIndicatorView::setStringAttr(std::map<std::string, std::any> attr) {
  std::lock_guard<std::mutex> lock(mutex_);
  stringAttr_ = std::move(attr);
}

#undef ZK_LOCKED_PROPERTY

void NSCircularIndicatorView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  // The whole view: a partial redraw must not move the circle.
  const NSRect r = bounds();
  const double w = r.size.width, h = r.size.height;
  const double lw = indicatorWidth();
  const bool cw = clockwise();
  const NSPoint centre{w / 2, h / 2};
  // The radius follows the height only. With the default pie width of -1 it is h/2 + 1.
  const double radius = h / 2 - lw;
  NSColor::blackColor()->set();
  if (auto disc = backgroundColor2()) {
    auto path = NSBezierPath::bezierPath();
    path->moveToPoint({w, h});
    // 450 to 90 degrees is one full turn starting from twelve o'clock.
    path->appendBezierPathWithArcWithCenter_radius_startAngle_endAngle_clockwise(centre, radius, 450, 90, cw);
    disc->setFill();
    path->fill();
  }
  {
    auto path = NSBezierPath::bezierPath();
    path->moveToPoint(centre);
    path->appendBezierPathWithArcWithCenter_radius_startAngle_endAngle_clockwise(centre, radius, 450,
                                                                                  450 - 360 * percentage(), cw);
    if (auto c = indicatorColor()) {
      c->setFill();
      path->fill();
    }
  }
  // The inner disc has radius h/2 − 1.5·lw, leaving a ring lw/2 wide. For h 40 and lw 4 the sector
  // radius is 16 and the inner radius 14.
  if (lw >= 0) {
    auto path = NSBezierPath::bezierPath();
    path->moveToPoint(centre);
    path->appendBezierPathWithArcWithCenter_radius_startAngle_endAngle_clockwise(centre, h / 2 - 1.5 * lw, 450, 90,
                                                                                  cw);
    if (auto c = backgroundColor()) {
      c->setFill();
      path->fill();
    }
  }
}
