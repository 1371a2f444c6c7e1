/*
 * Draws either a bar filled in proportion to the value between min_ and max_, or a twelve-spoke
 * spinner. startAnimation schedules a repeating main-run-loop timer that advances step_ and
 * repaints, drawRect uses step_ to pick the darkest spoke, and stopAnimation invalidates and drops
 * the timer. Each setter stores its value and marks the view for redraw.
 */
#include "platform/appkit/NSProgressIndicator.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/dispatch/NSTimer.h"

NSProgressIndicator::~NSProgressIndicator() {
  if (timer_) timer_->invalidate();
}

void NSProgressIndicator::setStyle(NSProgressIndicatorStyle s) {
  style_ = s;
  setNeedsDisplay(true);
}
void NSProgressIndicator::setMinValue(double v) {
  min_ = v;
  setNeedsDisplay(true);
}
void NSProgressIndicator::setMaxValue(double v) {
  max_ = v;
  setNeedsDisplay(true);
}
void NSProgressIndicator::setDoubleValue(double v) {
  // A NaN or infinite value falls back to min_, which draws as an empty bar.
  value_ = std::isfinite(v) ? v : min_;
  setNeedsDisplay(true);
}
void NSProgressIndicator::setIndeterminate(bool on) {
  indeterminate_ = on;
  setNeedsDisplay(true);
}
void NSProgressIndicator::setDisplayedWhenStopped(bool on) {
  displayedWhenStopped_ = on;
  setNeedsDisplay(true);
}

void NSProgressIndicator::startAnimation(NSObject*) {
  // Without this early return, a second start would schedule a second timer.
  if (animating_) return;
  animating_ = true;
  std::weak_ptr<NSObject> weak = weak_from_this();
  // Twelve ticks a second over twelve spokes makes one turn per second. The block holds only a
  // weak reference, so the timer does not keep the indicator alive, and it invalidates itself once
  // the indicator is gone.
  timer_ = NSTimer::timerWithTimeInterval_repeats_block(1.0 / 12, true, [weak](NSTimer& t) {
    auto self = std::static_pointer_cast<NSProgressIndicator>(weak.lock());
    if (!self) {
      t.invalidate();
      return;
    }
    self->step_++;
    self->widget()->update();
  });
  NSRunLoop::mainRunLoop()->addTimer_forMode(timer_, NSRunLoopCommonModes);
  setNeedsDisplay(true);
}

void NSProgressIndicator::stopAnimation(NSObject*) {
  animating_ = false;
  if (timer_) timer_->invalidate();
  timer_.reset();
  setNeedsDisplay(true);
}

void NSProgressIndicator::drawRect(NSRect) {
  auto* c = NSGraphicsContext::currentContext();
  if (!c || !c->painter()) return;
  const NSRect b = bounds();
  QPainter* p = c->painter();
  if (style_ == NSProgressIndicatorStyleSpinning) {
    if (!animating_ && !displayedWhenStopped_) return;
    p->save();
    p->setTransform(QTransform());
    const QRectF r = c->toWidget(b);
    const double side = std::min(r.width(), r.height());
    p->translate(r.center());
    p->setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < 12; ++i) {
      // age is how many steps ago spoke i led, kept in 0..11 even when step_ - i is negative. With
      // step_ 5, spoke 5 has age 0 (alpha 220) and spoke 6 has age 11 (alpha 40).
      const int age = ((step_ - i) % 12 + 12) % 12;
      QColor spoke(0, 0, 0, int(40 + 180 * (11 - age) / 11.0));
      QPen pen(spoke, std::max(1.5, side / 12), Qt::SolidLine, Qt::RoundCap);
      p->setPen(pen);
      p->save();
      p->rotate(i * 30.0);
      p->drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
      p->restore();
    }
    p->restore();
    return;
  }
  const NSRect track = NSMakeRect(0, b.size.height / 2 - 3, b.size.width, 6);
  NSColor(0.87, 0.87, 0.87, 1).setFill();
  NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(track, 3, 3)->fill();
  const double span = max_ - min_;
  // With min 0, max 100 and value 25 on a 200-point view, k is 0.25 and the fill is 50 points
  // wide. An empty or inverted range gives no fill.
  const double k = span > 0 ? std::clamp((value_ - min_) / span, 0.0, 1.0) : 0.0;
  if (k > 0) {
    NSColor(0.03, 0.54, 0.98, 1).setFill();
    NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(NSMakeRect(0, track.origin.y, b.size.width * k, 6), 3, 3)
        ->fill();
  }
}
