// Gradients of colours at locations 0 to 1: linear along an angle (degrees,
// counter-clockwise from +x in the view's y-up space, the first colour where
// the line starts) or radial between two circles.
#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSColor.h"

using NSGradientDrawingOptions = NSUInteger;
inline constexpr NSGradientDrawingOptions NSGradientDrawsBeforeStartingLocation = 1 << 0;
inline constexpr NSGradientDrawingOptions NSGradientDrawsAfterEndingLocation = 1 << 1;

class QGradient;

class NSGradient : public NSObject {
 public:
  // nullptr when the lists differ in length or are empty.
  static std::shared_ptr<NSGradient> initWithColors_atLocations(std::vector<std::shared_ptr<NSColor>> colors,
                                                                std::vector<double> locations);
  static std::shared_ptr<NSGradient> initWithStartingColor_endingColor(std::shared_ptr<NSColor> start,
                                                                       std::shared_ptr<NSColor> end);

  NSInteger numberOfColorStops() const { return static_cast<NSInteger>(colors_.size()); }
  void drawInRect_angle(const NSRect& rect, double angle) const;
  void drawInBezierPath_angle(const NSBezierPath& path, double angle) const;
  void drawFromCenter_radius_toCenter_radius_options(NSPoint startCenter, double startRadius, NSPoint endCenter,
                                                     double endRadius, NSGradientDrawingOptions options) const;

 private:
  void Stops(QGradient& g) const;
  void FillLinear(const QPainterPath& path, const NSRect& box, double angle) const;
  std::vector<std::shared_ptr<NSColor>> colors_;
  std::vector<double> locations_;
};
