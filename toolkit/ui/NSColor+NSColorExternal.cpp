/*
 * Parses six-digit hex colours. Trimmed, upper-cased text of exactly six characters gives three
 * channels, pair by pair; anything else gives white.
 */
#include "toolkit/ui/NSColor+NSColorExternal.h"

#include <cctype>
#include <string>

namespace NSColorExternal {
namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Only upper-case letters are matched; ColorHex upper-cases first, so lower-case input still
  // parses.
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::shared_ptr<NSColor> ColorHex(std::string_view hex) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t a = 0, b = hex.size();
  while (a < b && blank(hex[a])) ++a;
  while (b > a && blank(hex[b - 1])) --b;
  std::string text(hex.substr(a, b - a));
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (text.size() != 6) return NSColor::whiteColor();
  float channel[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = HexDigit(text[size_t(2 * i)]);
    const int lo = HexDigit(text[size_t(2 * i + 1)]);
    // Example: "c3d2dd" gives C3 = 195, D2 = 210 and DD = 221, each divided by 255. A pair with
    // any bad digit gives 0.
    const int v = (hi < 0 || lo < 0) ? 0 : hi * 16 + lo;
    channel[i] = static_cast<float>(v) / 255.0f;
  }
  return NSColor::colorWithRed_green_blue_alpha(channel[0], channel[1], channel[2], 1.0);
}

}  // namespace NSColorExternal
