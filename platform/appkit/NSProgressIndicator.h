// Progress: a bar between a minimum and a maximum, or a spinner that turns
// while animating (on a run-loop timer, so tests drive it with the clock).
#pragma once

#include <memory>

#include "platform/appkit/NSView.h"

class NSTimer;

class NSProgressIndicator : public NSView {
 public:
  explicit NSProgressIndicator(NSRect frame = {}) : NSView(frame) {}
  ~NSProgressIndicator() override;

  NSProgressIndicatorStyle style() const { return style_; }
  void setStyle(NSProgressIndicatorStyle s);
  double minValue() const { return min_; }
  void setMinValue(double v);
  double maxValue() const { return max_; }
  void setMaxValue(double v);
  double doubleValue() const { return value_; }
  void setDoubleValue(double v);
  bool isIndeterminate() const { return indeterminate_; }
  void setIndeterminate(bool on);
  bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
  void setDisplayedWhenStopped(bool on);

  void startAnimation(NSObject* sender);
  void stopAnimation(NSObject* sender);
  bool isAnimating() const { return animating_; }
  // Steps of the spinner so far (twelve make a turn).
  int animationStep() const { return step_; }

  void drawRect(NSRect dirtyRect) override;

 private:
  NSProgressIndicatorStyle style_ = NSProgressIndicatorStyleBar;
  double min_ = 0;
  double max_ = 100;
  double value_ = 0;
  bool indeterminate_ = true;
  bool displayedWhenStopped_ = true;
  bool animating_ = false;
  int step_ = 0;
  std::shared_ptr<NSTimer> timer_;
};
