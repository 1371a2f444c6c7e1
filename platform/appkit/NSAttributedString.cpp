/*
 * Keeps the text with its UTF-16 length and a list of attribute runs in the order they were added.
 * Lookups walk the whole list, so where runs overlap the one added later overrides the earlier
 * one.
 */
#include "platform/appkit/NSAttributedString.h"

#include <algorithm>

#include "platform/foundation/Text.h"

NSAttributedString::NSAttributedString(std::string text, NSTextAttributes attributes)
    : text_(std::move(text)), length_(zk::Utf16Length(text_)) {
  // An empty text, or attributes with neither colour nor font, adds no run, so runs() stays empty.
  if (length_ && (attributes.foregroundColor || attributes.font)) runs_.push_back({{0, length_}, attributes});
}

void NSAttributedString::addForegroundColor(std::shared_ptr<NSColor> color, NSRange range) {
  // A range starting at or past the end is dropped, and one running past the end is cut: with
  // length 5, range {3, 10} becomes {3, 2}.
  if (range.location >= length_) return;
  range.length = std::min(range.length, length_ - range.location);
  runs_.push_back({range, {std::move(color), nullptr}});
}

void NSAttributedString::addFont(std::shared_ptr<NSFont> font, NSRange range) {
  if (range.location >= length_) return;
  range.length = std::min(range.length, length_ - range.location);
  runs_.push_back({range, {nullptr, std::move(font)}});
}

NSTextAttributes NSAttributedString::attributesAtIndex(NSUInteger index) const {
  NSTextAttributes out;
  for (const auto& run : runs_) {
    if (index < run.range.location || index >= run.range.location + run.range.length) continue;
    if (run.attributes.foregroundColor) out.foregroundColor = run.attributes.foregroundColor;
    if (run.attributes.font) out.font = run.attributes.font;
  }
  return out;
}

std::shared_ptr<NSColor> NSAttributedString::uniformForegroundColor() const {
  std::shared_ptr<NSColor> found;
  for (const auto& run : runs_) {
    // Only a run spanning exactly 0..length counts, and the last such run wins; partial runs in
    // between do not stop it being reported.
    if (run.attributes.foregroundColor && run.range.location == 0 && run.range.length == length_)
      found = run.attributes.foregroundColor;
  }
  return found;
}
