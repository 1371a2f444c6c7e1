// A plain container view with a fill colour, rounded corners and a
// mouse-down block.
#pragma once

#include <functional>
#include <memory>

#include "platform/appkit/NSView.h"

class NSViewColor : public NSView {
 public:
  explicit NSViewColor(NSRect frame = {}) : NSView(frame) {}

  // Gets the event after the base class has passed it up the chain.
  std::function<void(NSEvent*)> handlerMouseDown;
  // nil: no fill. The setters ask for no redraw.
  std::shared_ptr<NSColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<NSColor> c) { backgroundColor_ = std::move(c); }
  // 0 or less: square corners.
  float cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(float r) { cornerRadius_ = r; }
  bool Flipped() const { return Flipped_; }
  void setFlipped(bool f) { Flipped_ = f; }

  bool isFlipped() const override { return Flipped_; }
  void drawRect(NSRect dirtyRect) override;
  void mouseDown(NSEvent* event) override;
  CGFloat shadowCornerRadius() const override;

 private:
  std::shared_ptr<NSColor> backgroundColor_;
  float cornerRadius_ = 0;
  bool Flipped_ = false;
};

// The fill both coloured views use: clip to the rounded bounds when the
// radius is above 0, then fill the bounds.
void NSColoredViewFill(const NSView& view, const std::shared_ptr<NSColor>& color, float cornerRadius);
