/*
 * Builds immutable sRGB colours; every factory goes through colorWithRed_green_blue_alpha, which
 * clamps each channel to 0..1 and turns NaN or infinity into 0. Named colours, white levels and
 * alpha variants all feed into it. set, setFill and setStroke hand the colour to the current
 * NSGraphicsContext when there is one. The hex and QColor conversions go through the same clamp.
 */
#include "platform/appkit/NSColor.h"

#include <QColor>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/appkit/NSGraphicsContext.h"

namespace {
// Non-finite input becomes 0 rather than reaching std::clamp.
double Clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }
// Rounds to the nearest byte: 0.5 gives 128.
int Byte(double v) { return static_cast<int>(std::lround(Clamp01(v) * 255.0)); }
}  // namespace

std::shared_ptr<NSColor> NSColor::colorWithRed_green_blue_alpha(double r, double g, double b, double a) {
  return std::make_shared<NSColor>(Clamp01(r), Clamp01(g), Clamp01(b), Clamp01(a));
}
std::shared_ptr<NSColor> NSColor::colorWithSRGBRed_green_blue_alpha(double r, double g, double b, double a) {
  // The sRGB and calibrated variants are the same as the plain factory here.
  return colorWithRed_green_blue_alpha(r, g, b, a);
}
std::shared_ptr<NSColor> NSColor::colorWithCalibratedRed_green_blue_alpha(double r, double g, double b, double a) {
  return colorWithRed_green_blue_alpha(r, g, b, a);
}
std::shared_ptr<NSColor> NSColor::colorWithCalibratedWhite_alpha(double white, double a) {
  // A white level becomes equal red, green and blue.
  return colorWithRed_green_blue_alpha(white, white, white, a);
}
std::shared_ptr<NSColor> NSColor::colorWithWhite_alpha(double white, double a) {
  return colorWithRed_green_blue_alpha(white, white, white, a);
}

std::shared_ptr<NSColor> NSColor::whiteColor() { return colorWithRed_green_blue_alpha(1, 1, 1, 1); }
std::shared_ptr<NSColor> NSColor::blackColor() { return colorWithRed_green_blue_alpha(0, 0, 0, 1); }
std::shared_ptr<NSColor> NSColor::redColor() { return colorWithRed_green_blue_alpha(1, 0, 0, 1); }
std::shared_ptr<NSColor> NSColor::greenColor() { return colorWithRed_green_blue_alpha(0, 1, 0, 1); }
std::shared_ptr<NSColor> NSColor::grayColor() { return colorWithRed_green_blue_alpha(0.5, 0.5, 0.5, 1); }
std::shared_ptr<NSColor> NSColor::clearColor() { return colorWithRed_green_blue_alpha(0, 0, 0, 0); }
std::shared_ptr<NSColor> NSColor::labelColor() { return colorWithRed_green_blue_alpha(0, 0, 0, 0.85); }
std::shared_ptr<NSColor> NSColor::windowBackgroundColor() {
  return colorWithRed_green_blue_alpha(236 / 255.0, 236 / 255.0, 236 / 255.0, 1);
}
std::shared_ptr<NSColor> NSColor::controlAccentColor() {
  return colorWithRed_green_blue_alpha(0 / 255.0, 122 / 255.0, 255 / 255.0, 1);
}

std::shared_ptr<NSColor> NSColor::colorWithAlphaComponent(double a) const {
  // Keeps red, green and blue; the new alpha is clamped like any other.
  return colorWithRed_green_blue_alpha(r_, g_, b_, a);
}

void NSColor::set() const {
  // Without a current context nothing happens.
  if (auto* c = NSGraphicsContext::currentContext()) {
    c->setFillColor(*this);
    c->setStrokeColor(*this);
  }
}
void NSColor::setFill() const {
  if (auto* c = NSGraphicsContext::currentContext()) c->setFillColor(*this);
}
void NSColor::setStroke() const {
  if (auto* c = NSGraphicsContext::currentContext()) c->setStrokeColor(*this);
}

std::string NSColor::hexString() const {
  char buf[8];
  // Alpha is left out; the buffer holds six digits and the terminator.
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", Byte(r_), Byte(g_), Byte(b_));
  return buf;
}

std::shared_ptr<NSColor> NSColor::fromHexString(const std::string& hex) {
  // Exact length six, so a '#' prefix, a three-digit form or surrounding spaces give nullptr.
  if (hex.size() != 6) return nullptr;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    int n = 0;
    for (int j = 0; j < 2; ++j) {
      const char ch = hex[size_t(i * 2 + j)];
      if (!std::isxdigit(static_cast<unsigned char>(ch))) return nullptr;
      // Digits give 0..9 and letters of either case 10..15; "7F" gives 7*16 + 15 = 127.
      n = n * 16 + (std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::toupper(ch) - 'A' + 10);
    }
    v[i] = n;
  }
  // Alpha is always 1.
  return colorWithRed_green_blue_alpha(v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, 1);
}

QColor NSColor::toQColor() const { return QColor::fromRgbF(float(r_), float(g_), float(b_), float(a_)); }

std::shared_ptr<NSColor> NSColor::fromQColor(const QColor& c) {
  return colorWithRed_green_blue_alpha(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}
