/*
 * The look-following fills pick their colours through NSViewIsAqua. The rounded fills share
 * NSRoundedFillView::drawRect, which asks each subclass's FillColor for its colour. Components
 * come in as 0 to 255 and are divided by 255, by Calibrated in the calibrated space or by Device.
 */
#include "toolkit/ui/NSViewBackgrounds.h"

#include "platform/appkit/NSAppearance.h"
#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSGraphicsContext.h"

namespace {

std::shared_ptr<NSColor> Calibrated(double r, double g, double b, double a) {
  return NSColor::colorWithCalibratedRed_green_blue_alpha(r / 255, g / 255, b / 255, a);
}
std::shared_ptr<NSColor> Device(double r, double g, double b, double a) {
  return NSColor::colorWithRed_green_blue_alpha(r / 255, g / 255, b / 255, a);
}

void Fill(const std::shared_ptr<NSColor>& color, const NSRect& r) {
  color->setFill();
  NSRectFill(r);
}

}  // namespace

// This is an exact name match, so any other appearance name counts as dark.
bool NSViewIsAqua(const NSView& view) { return view.effectiveAppearance()->name() == NSAppearanceNameAqua; }

void NSWhiteAquaDark::drawRect(NSRect dirty) {
  NSView::drawRect(dirty);
  // Only the dirty rectangle is filled, so other parts keep what was drawn before.
  Fill(NSViewIsAqua(*this) ? NSColor::whiteColor() : Device(33, 34, 35, 1), dirty);
}

void NSGrayAquaDark::drawRect(NSRect dirty) {
  NSView::drawRect(dirty);
  Fill(NSViewIsAqua(*this) ? Calibrated(245, 245, 245, 1) : Calibrated(30, 32, 35, 1), dirty);
}

void NSLightGreyDark::drawRect(NSRect dirty) {
  NSView::drawRect(dirty);
  // The light blue is the same in both looks; only alpha changes, 0.9 in the light look and 0.4 in
  // the dark.
  Fill(Calibrated(225, 249, 254, NSViewIsAqua(*this) ? 0.9 : 0.4), dirty);
}

void NSRoundedFillView::drawRect(NSRect dirty) {
  NSView::drawRect(dirty);
  auto color = FillColor();
  if (!color) return;
  auto path = NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(bounds(), 1, 1);
  path->setLineWidth(1);
  color->setFill();
  path->fill();
}

std::shared_ptr<NSColor> NSViewTransparent::FillColor() const {
  // Alpha 0 in the light look leaves the fill invisible, while the dark look gets an opaque (33,
  // 34, 35).
  return NSViewIsAqua(*this) ? Calibrated(211, 239, 255, 0) : Device(33, 34, 35, 1);
}
std::shared_ptr<NSColor> NSViewWhiteColor::FillColor() const { return NSColor::whiteColor(); }
std::shared_ptr<NSColor> NSViewBlueColor::FillColor() const { return Calibrated(211, 239, 255, 1); }
std::shared_ptr<NSColor> NSViewBlue2Color::FillColor() const { return Calibrated(255, 249, 230, 1); }
std::shared_ptr<NSColor> NSViewBlue3Color::FillColor() const { return Calibrated(238, 238, 238, 1); }
std::shared_ptr<NSColor> NSViewBlackAColor::FillColor() const { return NSColor::colorWithWhite_alpha(0, 0.5); }

// This skips NSView::drawRect and ignores the dirty rectangle.
void WhiteView::drawRect(NSRect) { Fill(NSColor::whiteColor(), bounds()); }
