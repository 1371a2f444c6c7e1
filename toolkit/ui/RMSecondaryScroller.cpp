/*
 * A scroller that fades out. Each setFloatValue shows it at full alpha and restarts a 0.6 s
 * one-shot timer, and when that fires, fadeOut steps alpha to 0 on a 1/60 s repeating timer.
 * Hovering holds back a pending fade until the pointer leaves. While it observes a scroll view,
 * bounds changes of that view's clip view copy its vertical scroller's value and knob here, and
 * scrollValueChanged scrolls the clip view in turn.
 */
#include "toolkit/ui/RMSecondaryScroller.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/dispatch/Clock.h"

namespace {
constexpr double kFadeDelay = 0.6;
constexpr double kAlphaDuration = 0.25;  // the implicit animation's length
constexpr double kAlphaStep = 1.0 / 60;
}  // namespace

RMSecondaryScroller::RMSecondaryScroller(NSRect frame) : NSScroller(frame) {}

RMSecondaryScroller::~RMSecondaryScroller() {
  if (fadeOutTimer_) fadeOutTimer_->invalidate();
  if (alphaTimer_) alphaTimer_->invalidate();
  // Ends the bounds-change observation registered under this object.
  NSNotificationCenter::defaultCenter()->removeObserver(this);
}

std::shared_ptr<RMSecondaryScroller> RMSecondaryScroller::initWithFrame(NSRect frame) {
  const CGFloat w = NSScroller::scrollerWidth();
  // A frame at x 0 that is 300 wide, with a 15-point scroller width, gives x 285 and width 15.
  return std::make_shared<RMSecondaryScroller>(
      NSMakeRect(frame.origin.x + frame.size.width - w, frame.origin.y, w, frame.size.height));
}

void RMSecondaryScroller::setObservedScrollView(const std::shared_ptr<NSScrollView>& scrollView) {
  auto center = NSNotificationCenter::defaultCenter();
  // Only one scroll view is observed at a time, so the old one's clip view stops reporting here.
  if (auto old = observed_.lock()) center->removeObserver_name_object(this, NSViewBoundsDidChangeNotification, old->contentView().get());
  observed_ = scrollView;
  if (!scrollView) return;
  scrollView->verticalScroller()->setHidden(true);
  std::weak_ptr<NSObject> weak = weak_from_this();
  center->addObserver_selector_name_object(
      this,
      [weak](const NSNotification& note) {
        if (auto self = std::static_pointer_cast<RMSecondaryScroller>(weak.lock()))
          self->observedScrollViewContentViewBoundsDidChangeNotification(note);
      },
      NSViewBoundsDidChangeNotification, scrollView->contentView().get());
  setWantsLayer(true);
  setKnobProportion(0.5);
  // This call goes through the override, so the scroller shows and its fade timer starts.
  setFloatValue(0.5);
  setKnobStyle(NSScrollerKnobStyleDefault);
  setEnabled(true);
  setTarget(shared_from_this());
  setAction(ZK_SEL(RMSecondaryScroller, scrollValueChanged));
  updateTrackingAreas();
}

void RMSecondaryScroller::setHideObservedScrollViewScrollers(bool hide) {
  hideObserved_ = hide;
  if (auto s = observed_.lock()) s->verticalScroller()->setAlphaValue(hide ? 0 : 1);
}

void RMSecondaryScroller::scrollValueChanged(NSObject*) {
  auto s = observed_.lock();
  if (!s || !s->documentView()) return;
  // A document 1000.4 high in a 300-high scroll view gives ceil(700.4) = 701, and value 0.5 then
  // scrolls to y 350.5.
  const double range = std::ceil(s->documentView()->frame().size.height - s->frame().size.height);
  const float value = floatValue();
  auto clip = s->contentView();
  clip->scrollToPoint({clip->bounds().origin.x, double(value) * range});
  // Lets the observed view update its own scrollers; the bounds change also comes back here
  // through the notification.
  s->reflectScrolledClipView(clip.get());
}

void RMSecondaryScroller::observedScrollViewContentViewBoundsDidChangeNotification(const NSNotification&) {
  auto s = observed_.lock();
  if (!s) return;
  auto v = s->verticalScroller();
  setKnobProportion(v->knobProportion());
  // Each change therefore shows this scroller again and restarts its fade.
  setFloatValue(v->floatValue());
}

void RMSecondaryScroller::StopAlphaAnimation() {
  if (alphaTimer_) alphaTimer_->invalidate();
  alphaTimer_.reset();
}

void RMSecondaryScroller::ScheduleFade() {
  std::weak_ptr<NSObject> weak = weak_from_this();
  // This assigns over fadeOutTimer_ without invalidating it, so callers invalidate or clear the
  // old timer first.
  fadeOutTimer_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(kFadeDelay, false, [weak](NSTimer&) {
    if (auto self = std::static_pointer_cast<RMSecondaryScroller>(weak.lock())) self->fadeOut();
  });
}

void RMSecondaryScroller::setFloatValue(float value) {
  NSScroller::setFloatValue(value);
  StopAlphaAnimation();
  setAlphaValue(1.0);
  if (fadeOutTimer_) fadeOutTimer_->invalidate();
  ScheduleFade();
}

// The fade is linear from the current alpha: starting at 1, at 0.1 s t is 0.4 and alpha is 0.6.
void RMSecondaryScroller::fadeOut() {
  if (fadeOutTimer_) fadeOutTimer_->invalidate();
  StopAlphaAnimation();
  alphaFrom_ = alphaValue();
  alphaStart_ = zk::Clock::NowSeconds();
  std::weak_ptr<NSObject> weak = weak_from_this();
  alphaTimer_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(kAlphaStep, true, [weak](NSTimer& timer) {
    auto self = std::static_pointer_cast<RMSecondaryScroller>(weak.lock());
    if (!self) return timer.invalidate();
    const double t = std::clamp((zk::Clock::NowSeconds() - self->alphaStart_) / kAlphaDuration, 0.0, 1.0);
    self->setAlphaValue(self->alphaFrom_ * (1 - t));
    if (t >= 1) self->StopAlphaAnimation();
  });
}

void RMSecondaryScroller::mouseEntered(NSEvent*) {
  if (fadeOutTimer_) {
    fadeOutTimer_->invalidate();
    fadeOutTimer_.reset();
    // Only the pending 0.6 s wait is held back; a fade already running goes on.
    fadingOutDelayed_ = true;
  }
  hovered_ = true;
  widget()->update();
}

void RMSecondaryScroller::mouseExited(NSEvent*) {
  if (fadingOutDelayed_) {
    ScheduleFade();
    fadingOutDelayed_ = false;
  }
  hovered_ = false;
  widget()->update();
}

void RMSecondaryScroller::updateTrackingAreas() {
  // The old area is replaced so that after a resize one area covers the new bounds.
  if (trackingArea_) removeTrackingArea(trackingArea_);
  trackingArea_ = std::make_shared<NSTrackingArea>(bounds(), NSTrackingMouseEnteredAndExited | NSTrackingActiveAlways,
                                                   weak_as<NSResponder>());
  addTrackingArea(trackingArea_);
}

void RMSecondaryScroller::drawKnob() {
  NSScroller::drawKnob();
  // Drawing the knob a second time over itself darkens it while the pointer is over it.
  if (hovered_) NSScroller::drawKnob();
}

void RMSecondaryScroller::drawKnobSlotInRect_highlight(NSRect, bool) {
  NSColor::windowBackgroundColor()->setFill();
  // This fills the whole frame from (0, 0) rather than slotRect and ignores the highlight flag;
  // the knob is then drawn here.
  NSRectFill(NSMakeRect(0, 0, frame().size.width, frame().size.height));
  drawKnob();
}
