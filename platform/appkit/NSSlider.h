// A slider over Qt's. Dragging, clicking the track and keys send the
// action (at once when continuous, else when the knob is let go);
// setDoubleValue never does.
#pragma once

#include "platform/appkit/NSControl.h"

class QSlider;

class NSSlider : public NSControl {
 public:
  explicit NSSlider(NSRect frame = {});

  double minValue() const { return min_; }
  void setMinValue(double v);
  double maxValue() const { return max_; }
  void setMaxValue(double v);
  double doubleValue() const override { return value_; }
  void setDoubleValue(double v) override;
  std::string stringValue() const override;
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool on) { continuous_ = on; }
  void setEnabled(bool enabled) override;

  QSlider* slider() const { return slider_; }
  QWidget* focusProxyWidget() const override;
  bool acceptsFirstResponder() const override { return true; }

 protected:
  void sizeDidChange() override;

 private:
  static constexpr int kSteps = 10000;
  void Sync();
  void UserMoved(int position);
  QSlider* slider_;
  double min_ = 0;
  double max_ = 1;
  double value_ = 0;
  bool continuous_ = true;
};
