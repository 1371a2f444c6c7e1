// Paths in the current view's coordinates: rounded rectangles, ovals, lines
// and arcs; fill, stroke and clip through the current graphics context.
#pragma once

#include <QPainterPath>
#include <memory>

#include "platform/appkit/AppKitTypes.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSObject.h"

class NSBezierPath : public NSObject {
 public:
  static std::shared_ptr<NSBezierPath> bezierPath();
  static std::shared_ptr<NSBezierPath> bezierPathWithRect(const NSRect& r);
  static std::shared_ptr<NSBezierPath> bezierPathWithOvalInRect(const NSRect& r);
  static std::shared_ptr<NSBezierPath> bezierPathWithRoundedRect_xRadius_yRadius(const NSRect& r, CGFloat rx,
                                                                                 CGFloat ry);

  void moveToPoint(const NSPoint& p);
  void lineToPoint(const NSPoint& p);
  void closePath();
  // Degrees, counter-clockwise from +x (in a view that is not flipped).
  void appendBezierPathWithArcWithCenter_radius_startAngle_endAngle_clockwise(const NSPoint& c, CGFloat r,
                                                                              CGFloat start, CGFloat end,
                                                                              bool clockwise);
  void setLineWidth(CGFloat w) { lineWidth_ = w; }
  CGFloat lineWidth() const { return lineWidth_; }

  void fill() const;
  void stroke() const;
  // Limits further drawing of the current view (not its subviews).
  void addClip() const;
  bool containsPoint(const NSPoint& p) const;
  NSRect bounds() const;

  const QPainterPath& path() const { return path_; }

 private:
  QPainterPath path_;
  CGFloat lineWidth_ = 1.0;
};

// A shadow as the views cast it (painted by the superview, behind the view).
class NSShadow : public NSObject {
 public:
  NSSize shadowOffset() const { return offset_; }
  void setShadowOffset(NSSize s) { offset_ = s; }
  CGFloat shadowBlurRadius() const { return blur_; }
  void setShadowBlurRadius(CGFloat r) { blur_ = r; }
  std::shared_ptr<NSColor> shadowColor() const { return color_; }
  void setShadowColor(std::shared_ptr<NSColor> c) { color_ = std::move(c); }

 private:
  NSSize offset_{0, -3};
  CGFloat blur_ = 0;
  std::shared_ptr<NSColor> color_;
};
