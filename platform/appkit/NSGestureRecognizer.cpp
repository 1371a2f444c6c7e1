/*
 * The view drives pan recognition. DeliverToGestures hands each event to every attached
 * recogniser, and its HandleEvent updates points kept in window coordinates and moves the state
 * through Transition, which fires the target's action. Views hold their recognisers strongly,
 * while each recogniser points back to its view weakly.
 */
#include "platform/appkit/NSGestureRecognizer.h"

#include <algorithm>

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSView.h"

void NSGestureRecognizer::setEnabled(bool on) {
  enabled_ = on;
  // Disabling during a pan first reports Cancelled to the target, then resets to Possible without
  // sending another action.
  if (!on && (state_ == NSGestureRecognizerStateBegan || state_ == NSGestureRecognizerStateChanged))
    Transition(NSGestureRecognizerStateCancelled);
  if (!on) state_ = NSGestureRecognizerStatePossible;
}

NSPoint NSGestureRecognizer::locationInView(const NSView* view) const {
  return view ? view->convertPoint_fromView(location_, nullptr) : location_;
}

void NSGestureRecognizer::Transition(NSGestureRecognizerState state) {
  state_ = state;
  if (state == NSGestureRecognizerStatePossible || state == NSGestureRecognizerStateFailed || !action_) return;
  // Holds a strong reference while the action runs, so the recogniser stays alive even if the
  // action removes it from its view; this needs the recogniser to be owned by a shared_ptr
  // already.
  auto keep = shared_from_this();
  if (auto t = target_.lock()) NSApplication::sharedApplication()->sendAction_to_from(action_, t.get(), this);
}

NSPoint NSPanGestureRecognizer::translationInView(const NSView* view) const {
  // With no view, the difference stays in window axes: a start of (10,10) and a current point of
  // (30,5) give (20,-5).
  if (!view) return {location_.x - start_.x, location_.y - start_.y};
  const NSPoint a = view->convertPoint_fromView(start_, nullptr);
  const NSPoint b = view->convertPoint_fromView(location_, nullptr);
  return {b.x - a.x, b.y - a.y};
}

void NSPanGestureRecognizer::setTranslation_inView(NSPoint translation, const NSView* view) {
  // Move the start so that the current point reads as the translation.
  NSPoint now = view ? view->convertPoint_fromView(location_, nullptr) : location_;
  NSPoint start{now.x - translation.x, now.y - translation.y};
  start_ = view ? view->convertPoint_toView(start, nullptr) : start;
}

bool NSPanGestureRecognizer::HandleEvent(NSEvent* event) {
  if (!isEnabled()) return false;
  // Taken from the state before this event, so the first drag reports Began and later drags report
  // Changed.
  const bool active = state() == NSGestureRecognizerStateBegan || state() == NSGestureRecognizerStateChanged;
  switch (event->type()) {
    case NSEventTypeLeftMouseDown:
      pressed_ = true;
      start_ = location_ = event->locationInWindow();
      Transition(NSGestureRecognizerStatePossible);
      // The press is left to the view as well, so a plain click still reaches it.
      return false;
    case NSEventTypeLeftMouseDragged:
      if (!pressed_) return false;
      location_ = event->locationInWindow();
      Transition(active ? NSGestureRecognizerStateChanged : NSGestureRecognizerStateBegan);
      return true;
    case NSEventTypeLeftMouseUp:
      pressed_ = false;
      if (!active) return false;
      location_ = event->locationInWindow();
      Transition(NSGestureRecognizerStateEnded);
      // Ended sends the action; the return to Possible is silent and readies the recogniser for
      // the next press.
      Transition(NSGestureRecognizerStatePossible);
      return true;
    default: return false;
  }
}

// The view's side.

void NSView::addGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer) {
  if (!recognizer || std::find(gestures_.begin(), gestures_.end(), recognizer) != gestures_.end()) return;
  if (auto old = recognizer->view()) old->removeGestureRecognizer(recognizer);
  recognizer->view_ = std::static_pointer_cast<NSView>(shared_from_this());
  gestures_.push_back(recognizer);
}

void NSView::removeGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer) {
  auto it = std::find(gestures_.begin(), gestures_.end(), recognizer);
  if (it == gestures_.end()) return;
  (*it)->view_.reset();
  gestures_.erase(it);
}

bool NSView::DeliverToGestures(NSEvent* event) {
  bool taken = false;
  // Walks a copy, so an action may add or remove recognisers; every recogniser sees the event
  // because |= does not stop early.
  for (auto& g : std::vector<std::shared_ptr<NSGestureRecognizer>>(gestures_)) taken |= g->HandleEvent(event);
  return taken;
}
