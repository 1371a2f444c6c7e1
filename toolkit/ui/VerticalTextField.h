// A text field whose text sits in the middle of its height: its cell
// centres the line of its font in whatever frame it is given, for drawing
// and editing alike.
#pragma once

#include <memory>

#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSTextField.h"

class VerticalTextFieldCell {
 public:
  explicit VerticalTextFieldCell(std::shared_ptr<NSFont> font = nullptr) : font_(std::move(font)) {}
  std::shared_ptr<NSFont> font() const { return font_; }
  void setFont(std::shared_ptr<NSFont> font) { font_ = std::move(font); }

  // The frame inset by 2 points left and right and, top and bottom, by
  // half of what the font's line leaves free (rounded down).
  NSRect adjustedFrameToVerticallyCenterText(NSRect frame) const;
  // The base drawing rectangle `base` taller than the cell's size: moved up
  // by half the difference and given the cell's height; else unchanged.
  static NSRect drawingRectForBounds(NSRect base, NSSize cellSize);

 private:
  std::shared_ptr<NSFont> font_;
};

class VerticalTextField : public NSTextField {
 public:
  explicit VerticalTextField(NSRect frame = {});
  VerticalTextFieldCell& cell() { return *cell_; }
  const VerticalTextFieldCell& cell() const { return *cell_; }
  // A new cell, centring in the field's font.
  void customizedTextField();
  void setFont(std::shared_ptr<NSFont> font) override;
  NSRect textFrameForBounds(NSRect bounds) const override;

 private:
  std::unique_ptr<VerticalTextFieldCell> cell_;
};
