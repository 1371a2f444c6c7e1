/*
 * Steps an animation's progress from 0 to 1, either all at once in a loop inside startAnimation or
 * by a repeating timer at kFrameRate that reads the clock. Subclasses hook in through Started,
 * Stepped and Finished. NSViewAnimation turns its dictionaries into Parts at each start and then
 * interpolates frames and alpha from them.
 */
#include "platform/appkit/NSAnimation.h"

#include <algorithm>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NSTimer.h"

namespace {

// t = 0.5 gives 0.25 for EaseIn, 0.75 for EaseOut, and 0.5 for EaseInOut and Linear.
double Curve(NSAnimationCurve curve, double t) {
  t = std::clamp(t, 0.0, 1.0);
  switch (curve) {
    case NSAnimationLinear: return t;
    case NSAnimationEaseIn: return t * t;
    case NSAnimationEaseOut: return t * (2 - t);
    case NSAnimationEaseInOut: return t * t * (3 - 2 * t);
  }
  return t;
}

NSRect Mix(const NSRect& a, const NSRect& b, double k) {
  // With k = 0.5, x going from 0 to 100 gives 50.
  auto lerp = [k](double x, double y) { return x + (y - x) * k; };
  return NSMakeRect(lerp(a.origin.x, b.origin.x), lerp(a.origin.y, b.origin.y), lerp(a.size.width, b.size.width),
                    lerp(a.size.height, b.size.height));
}

}  // namespace

NSAnimation::~NSAnimation() {
  if (timer_) timer_->invalidate();
}

double NSAnimation::currentValue() const { return Curve(curve_, progress_); }

void NSAnimation::startAnimation() {
  // Starting an animation that is already running does nothing and does not reset its progress.
  if (running_) return;
  running_ = true;
  progress_ = 0;
  startedAt_ = zk::Clock::NowSeconds();
  Started();
  Stepped(0);
  // A zero duration takes this path even when the animation is nonblocking.
  if (mode_ == NSAnimationBlocking || duration_ <= 0) {
    // Every step in order, then the end: what the user sees once it returns.
    const int steps = static_cast<int>(duration_ * kFrameRate);
    for (int i = 1; i < steps && running_; ++i) {
      progress_ = double(i) / steps;
      Stepped(currentValue());
    }
    if (running_) End(true);
    return;
  }
  // The timer holds the animation until it ends.
  auto self = std::static_pointer_cast<NSAnimation>(shared_from_this());
  // The timer's block holds the animation strongly until End invalidates the timer.
  timer_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0 / kFrameRate, true,
                                                                 [self](NSTimer&) { self->Tick(); });
}

void NSAnimation::Tick() {
  if (!running_) return;
  const double elapsed = zk::Clock::NowSeconds() - startedAt_;
  // Progress comes from the clock, not from counting ticks, so late ticks skip ahead. duration_ is
  // above zero here, because zero took the blocking path.
  progress_ = std::clamp(elapsed / duration_, 0.0, 1.0);
  if (progress_ >= 1.0) {
    End(true);
    return;
  }
  Stepped(currentValue());
}

void NSAnimation::End(bool completed) {
  running_ = false;
  if (auto t = std::move(timer_)) t->invalidate();
  // The animation holds itself while Finished and the delegate run, since invalidating the timer
  // may drop the last strong reference.
  auto keep = shared_from_this();
  if (completed) {
    progress_ = 1.0;
    Stepped(1.0);
    Finished();
  }
  if (auto d = delegate()) {
    if (completed) d->animationDidEnd(this);
    else d->animationDidStop(this);
  }
}

void NSAnimation::stopAnimation() {
  if (running_) End(false);
}

NSViewAnimation::NSViewAnimation(std::vector<NSViewAnimationDictionary> viewAnimations)
    : NSAnimation(0.5, NSAnimationEaseInOut), dictionaries_(std::move(viewAnimations)) {}

void NSViewAnimation::setViewAnimations(std::vector<NSViewAnimationDictionary> animations) {
  dictionaries_ = std::move(animations);
}

void NSViewAnimation::Started() {
  // Parts are rebuilt at each start, so setViewAnimations called during a run only takes effect at
  // the next start.
  parts_.clear();
  for (const auto& d : dictionaries_) {
    Part part;
    if (auto it = d.find(NSViewAnimationTargetKey); it != d.end()) {
      // The target must be exactly a std::shared_ptr<NSView>; any other type fails the any_cast
      // and the entry is skipped.
      if (auto* v = std::any_cast<std::shared_ptr<NSView>>(&it->second)) part.view = *v;
    }
    if (!part.view) continue;  // only views are animated here
    if (auto it = d.find(NSViewAnimationStartFrameKey); it != d.end())
      if (auto* r = std::any_cast<NSRect>(&it->second)) part.start = *r;
    if (auto it = d.find(NSViewAnimationEndFrameKey); it != d.end())
      if (auto* r = std::any_cast<NSRect>(&it->second)) part.end = *r;
    if (auto it = d.find(NSViewAnimationEffectKey); it != d.end()) {
      std::string effect;
      // Any string other than the two effect names leaves the effect at None.
      if (auto* e = std::any_cast<std::string>(&it->second)) effect = *e;
      else if (auto* c = std::any_cast<const char*>(&it->second); c && *c) effect = *c;
      const std::string* e = &effect;
      if (e && *e == NSViewAnimationFadeInEffect) part.effect = Part::FadeIn;
      if (e && *e == NSViewAnimationFadeOutEffect) part.effect = Part::FadeOut;
    }
    if (part.start) part.view->setFrame(*part.start);
    // from is the view's frame after the optional start frame has been applied.
    part.from = part.view->frame();
    if (part.effect == Part::FadeIn) {
      // A fade-in on a view that is already visible keeps its alpha. Because Stepped takes the
      // maximum, alpha 0.8 holds until the value passes 0.8.
      if (part.view->isHidden()) {
        part.view->setAlphaValue(0);
        part.view->setHidden(false);
      }
    }
    parts_.push_back(std::move(part));
  }
}

void NSViewAnimation::Stepped(double value) {
  for (auto& part : parts_) {
    if (part.end) part.view->setFrame(Mix(part.from, *part.end, value));
    if (part.effect == Part::FadeIn) part.view->setAlphaValue(std::max(part.view->alphaValue(), value));
    // A fade-out always runs down from 1, whatever alpha the view had.
    if (part.effect == Part::FadeOut) part.view->setAlphaValue(1.0 - value);
  }
}

void NSViewAnimation::Finished() {
  for (auto& part : parts_) {
    if (part.end) part.view->setFrame(*part.end);
    if (part.effect == Part::FadeOut) part.view->setHidden(true);
    // Alpha goes back to 1 after either effect.
    if (part.effect != Part::None) part.view->setAlphaValue(1.0);
  }
  parts_.clear();
}
