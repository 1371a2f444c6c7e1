// Gesture recognisers over a view's left-button events. A pan begins with
// the first drag after a press, changes with each further drag and ends on
// the release; each step sends the action to the target with the
// recogniser. Once a pan has begun, the view itself no longer sees the drags
// and the release.
#pragma once

#include <memory>

#include "platform/appkit/AppKitTypes.h"
#include "platform/appkit/NSObject.h"

class NSView;
class NSEvent;

enum NSGestureRecognizerState : NSInteger {
  NSGestureRecognizerStatePossible = 0,
  NSGestureRecognizerStateBegan = 1,
  NSGestureRecognizerStateChanged = 2,
  NSGestureRecognizerStateEnded = 3,
  NSGestureRecognizerStateCancelled = 4,
  NSGestureRecognizerStateFailed = 5,
};

class NSGestureRecognizer : public NSObject {
 public:
  NSGestureRecognizer(const std::shared_ptr<NSObject>& target, SEL action) : target_(target), action_(std::move(action)) {}

  NSGestureRecognizerState state() const { return state_; }
  std::shared_ptr<NSView> view() const { return view_.lock(); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool on);
  std::shared_ptr<NSObject> target() const { return target_.lock(); }
  void setTarget(const std::shared_ptr<NSObject>& t) { target_ = t; }
  const SEL& action() const { return action_; }
  void setAction(SEL a) { action_ = std::move(a); }
  // The point of the last event, in the view's coordinates (nullptr: the
  // window's).
  NSPoint locationInView(const NSView* view) const;

  // The view's events; true when the recogniser took the event.
  virtual bool HandleEvent(NSEvent* event) = 0;

 protected:
  friend class NSView;
  // Moves to the state and sends the action (not for Possible or Failed).
  void Transition(NSGestureRecognizerState state);
  std::weak_ptr<NSView> view_;
  NSPoint location_;  // in the window

 private:
  std::weak_ptr<NSObject> target_;
  SEL action_;
  NSGestureRecognizerState state_ = NSGestureRecognizerStatePossible;
  bool enabled_ = true;
};

class NSPanGestureRecognizer : public NSGestureRecognizer {
 public:
  using NSGestureRecognizer::NSGestureRecognizer;
  static std::shared_ptr<NSPanGestureRecognizer> initWithTarget_action(const std::shared_ptr<NSObject>& target,
                                                                       SEL action) {
    return std::make_shared<NSPanGestureRecognizer>(target, std::move(action));
  }

  // How far the pointer has moved since the pan began, along the axes of
  // the view (nullptr: the window's); y grows upwards unless it is flipped.
  NSPoint translationInView(const NSView* view) const;
  // Makes the translation read as the point from now on.
  void setTranslation_inView(NSPoint translation, const NSView* view);

  bool HandleEvent(NSEvent* event) override;

 private:
  NSPoint start_;  // in the window
  bool pressed_ = false;
};
