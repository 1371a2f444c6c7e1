/*
 * Wraps a QSlider whose integer range 0..kSteps stands for min_..max_. value_ is the source of
 * truth. Sync maps it onto a slider position with signals blocked, and user moves come back
 * through UserMoved, which maps the position to a value and sends the action.
 */
#include "platform/appkit/NSSlider.h"

#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>

#include "platform/foundation/Format.h"

NSSlider::NSSlider(NSRect frame) : NSControl(frame) {
  slider_ = new QSlider(Qt::Horizontal, widget());
  slider_->setRange(0, kSteps);
  slider_->setFocusPolicy(Qt::TabFocus);
  // Programmatic changes are made with the signals blocked, so every change
  // that reaches here is the user's.
  QObject::connect(slider_, &QSlider::valueChanged, slider_, [this](int position) { UserMoved(position); });
  QObject::connect(slider_, &QSlider::sliderReleased, slider_, [this] {
    // A non-continuous slider sends its single action when the knob is let go.
    if (!continuous_) SendAction();
  });
  sizeDidChange();
  slider_->show();
}

void NSSlider::UserMoved(int position) {
  // Example: min 0, max 1 and position 2500 give 0.25.
  value_ = min_ + (max_ - min_) * position / double(kSteps);
  // A drag of a non-continuous slider sends nothing here. Track clicks and keys still send, since
  // the knob is not held down.
  if (continuous_ || !slider_->isSliderDown()) SendAction();
}

void NSSlider::Sync() {
  const double span = max_ - min_;
  const double k = span > 0 ? std::clamp((value_ - min_) / span, 0.0, 1.0) : 0.0;
  QSignalBlocker block(slider_);
  slider_->setValue(int(std::lround(k * kSteps)));
}

void NSSlider::setMinValue(double v) {
  min_ = v;
  Sync();
}
void NSSlider::setMaxValue(double v) {
  max_ = v;
  Sync();
}
void NSSlider::setDoubleValue(double v) {
  // The min/max pair lets a reversed range clamp correctly. A non-finite value falls back to min_.
  value_ = std::isfinite(v) ? std::clamp(v, std::min(min_, max_), std::max(min_, max_)) : min_;
  Sync();
}
std::string NSSlider::stringValue() const { return zk::Format("%g", value_); }
void NSSlider::setEnabled(bool enabled) {
  NSControl::setEnabled(enabled);
  slider_->setEnabled(enabled);
}
// The QSlider fills the whole host widget.
void NSSlider::sizeDidChange() { slider_->setGeometry(0, 0, widget()->width(), widget()->height()); }

QWidget* NSSlider::focusProxyWidget() const { return slider_; }
