// Colours: red, green, blue and alpha from 0 to 1 (sRGB). Immutable; shared
// as std::shared_ptr<NSColor>, where nullptr is "no colour".
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSObject.h"

class QColor;

class NSColor : public NSObject {
 public:
  NSColor(double r, double g, double b, double a) : r_(r), g_(g), b_(b), a_(a) {}

  static std::shared_ptr<NSColor> colorWithRed_green_blue_alpha(double r, double g, double b, double a);
  static std::shared_ptr<NSColor> colorWithSRGBRed_green_blue_alpha(double r, double g, double b, double a);
  static std::shared_ptr<NSColor> colorWithCalibratedRed_green_blue_alpha(double r, double g, double b, double a);
  static std::shared_ptr<NSColor> colorWithCalibratedWhite_alpha(double white, double a);
  static std::shared_ptr<NSColor> colorWithWhite_alpha(double white, double a);

  static std::shared_ptr<NSColor> whiteColor();
  static std::shared_ptr<NSColor> blackColor();
  static std::shared_ptr<NSColor> redColor();
  static std::shared_ptr<NSColor> greenColor();
  static std::shared_ptr<NSColor> grayColor();
  static std::shared_ptr<NSColor> clearColor();
  static std::shared_ptr<NSColor> labelColor();
  static std::shared_ptr<NSColor> windowBackgroundColor();
  static std::shared_ptr<NSColor> controlAccentColor();

  double redComponent() const { return r_; }
  double greenComponent() const { return g_; }
  double blueComponent() const { return b_; }
  double alphaComponent() const { return a_; }
  std::shared_ptr<NSColor> colorWithAlphaComponent(double a) const;

  // Makes this the fill and stroke colour of the current graphics context.
  void set() const;
  void setFill() const;
  void setStroke() const;

  // "RRGGBB" (upper case) of the channels rounded to 0..255, and back.
  std::string hexString() const;
  // nullptr unless exactly six hexadecimal digits (no "#").
  static std::shared_ptr<NSColor> fromHexString(const std::string& hex);

  QColor toQColor() const;
  static std::shared_ptr<NSColor> fromQColor(const QColor& c);

  bool operator==(const NSColor& o) const { return r_ == o.r_ && g_ == o.g_ && b_ == o.b_ && a_ == o.a_; }

 private:
  double r_, g_, b_, a_;
};
