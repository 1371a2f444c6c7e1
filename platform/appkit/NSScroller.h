// Scrollers: a knob in a slot. The value runs from 0 (top or left) to 1
// (bottom or right); the knob proportion is the visible share of the
// content. Dragging the knob or clicking the slot sets the value and sends
// the action, as the user; setting the value from code sends nothing.
//
// A scroller taller than wide is vertical, else horizontal.
#pragma once

#include "platform/appkit/NSControl.h"

enum NSScrollerPart : NSUInteger {
  NSScrollerNoPart = 0,
  NSScrollerKnob = 2,
  NSScrollerKnobSlot = 6,
};

enum NSScrollerStyle : NSInteger {
  NSScrollerStyleLegacy = 0,
  NSScrollerStyleOverlay = 1,
};

enum NSScrollerKnobStyle : NSInteger {
  NSScrollerKnobStyleDefault = 0,
  NSScrollerKnobStyleDark = 1,
  NSScrollerKnobStyleLight = 2,
};

class NSScroller : public NSControl {
 public:
  explicit NSScroller(NSRect frame = {});

  // The width of a vertical scroller (the height of a horizontal one).
  static CGFloat scrollerWidth();

  float floatValue() const { return static_cast<float>(value_); }
  virtual void setFloatValue(float value);
  double doubleValue() const override { return value_; }
  void setDoubleValue(double value) override { setFloatValue(static_cast<float>(value)); }
  CGFloat knobProportion() const { return knobProportion_; }
  void setKnobProportion(CGFloat proportion);
  NSScrollerKnobStyle knobStyle() const { return knobStyle_; }
  void setKnobStyle(NSScrollerKnobStyle style);
  NSScrollerStyle scrollerStyle() const { return scrollerStyle_; }
  void setScrollerStyle(NSScrollerStyle style) { scrollerStyle_ = style; }
  bool isVertical() const { return frame().size.height >= frame().size.width; }

  // Drawing: the slot, then the knob.
  void drawRect(NSRect dirtyRect) override;
  virtual void drawKnob();
  virtual void drawKnobSlotInRect_highlight(NSRect slotRect, bool flag);
  virtual NSRect rectForPart(NSScrollerPart part);
  bool isFlipped() const override { return true; }

  void mouseDown(NSEvent* event) override;
  void mouseDragged(NSEvent* event) override;
  void mouseUp(NSEvent* event) override;

 private:
  void TrackTo(const NSPoint& local);
  double value_ = 0;
  CGFloat knobProportion_ = 1;
  NSScrollerKnobStyle knobStyle_ = NSScrollerKnobStyleDefault;
  NSScrollerStyle scrollerStyle_ = NSScrollerStyleOverlay;
  bool tracking_ = false;
  double grabOffset_ = 0;  // where in the knob the drag started
};
