// Texts with runs of attributes (foreground colour, font). Ranges count
// UTF-16 units, as the platform's do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSFont.h"

struct NSRange {
  NSUInteger location = 0;
  NSUInteger length = 0;
};
inline NSRange NSMakeRange(NSUInteger loc, NSUInteger len) { return {loc, len}; }

struct NSTextAttributes {
  std::shared_ptr<NSColor> foregroundColor;
  std::shared_ptr<NSFont> font;
};

class NSAttributedString {
 public:
  struct Run {
    NSRange range;
    NSTextAttributes attributes;
  };

  NSAttributedString() = default;
  explicit NSAttributedString(std::string text, NSTextAttributes attributes = {});

  const std::string& string() const { return text_; }
  NSUInteger length() const { return length_; }
  const std::vector<Run>& runs() const { return runs_; }

  // Sets the colour over the range (clipped to the text).
  void addForegroundColor(std::shared_ptr<NSColor> color, NSRange range);
  void addFont(std::shared_ptr<NSFont> font, NSRange range);
  // The attributes in force at a UTF-16 position (later runs win).
  NSTextAttributes attributesAtIndex(NSUInteger index) const;
  // The colour of the whole text when one run covers it all, else nullptr.
  std::shared_ptr<NSColor> uniformForegroundColor() const;

 private:
  std::string text_;
  NSUInteger length_ = 0;
  std::vector<Run> runs_;
};
