// Fonts in points (one point is one device-independent pixel), and text
// measuring over Qt's font metrics.
//
// The system font is a sans face with CJK glyphs (Noto Sans CJK, installed
// with fonts-noto-cjk), falling back to DejaVu Sans. Fonts need the
// application object; the first use makes it (NSApplication).
#pragma once

#include <QFont>
#include <memory>
#include <string>
#include <string_view>

#include "platform/appkit/AppKitTypes.h"
#include "platform/appkit/NSObject.h"

class NSFont : public NSObject {
 public:
  static std::shared_ptr<NSFont> systemFontOfSize(CGFloat size);
  static std::shared_ptr<NSFont> boldSystemFontOfSize(CGFloat size);
  static std::shared_ptr<NSFont> fontWithName_size(const std::string& name, CGFloat size);
  static std::shared_ptr<NSFont> userFontOfSize(CGFloat size);
  // The standard size of controls' text.
  static CGFloat systemFontSize() { return 13; }

  CGFloat pointSize() const { return size_; }
  bool isBold() const { return bold_; }
  const std::string& familyName() const { return family_; }
  // Ascender + descender + leading, in points.
  NSRect boundingRectForFont() const;

  QFont toQFont() const;

  NSFont(std::string family, CGFloat size, bool bold) : family_(std::move(family)), size_(size), bold_(bold) {}

 private:
  std::string family_;
  CGFloat size_;
  bool bold_;
};

// Options of boundingRectWithSize.
using NSStringDrawingOptions = NSUInteger;
inline constexpr NSStringDrawingOptions NSStringDrawingTruncatesLastVisibleLine = 1 << 5;
inline constexpr NSStringDrawingOptions NSStringDrawingUsesLineFragmentOrigin = 1 << 0;
inline constexpr NSStringDrawingOptions NSStringDrawingUsesFontLeading = 1 << 1;
inline constexpr NSStringDrawingOptions NSStringDrawingUsesDeviceMetrics = 1 << 3;

// The size the text takes in the font, wrapped at words (else anywhere) to
// the given width when the options ask for line fragments; a single line
// otherwise. Widths are those of the longest line.
NSSize NSStringBoundingSize(std::string_view text, const NSFont& font, NSSize box, NSStringDrawingOptions options);
