// The animator proxy of a view: its setters change a value over time
// instead of at once. Each key runs the animation the view's
// animationForKey gives for it (alphaValue and the frame keys take the
// default implicit duration of 0.25 s; a view can name keys of its own and
// their animations); a key without an animation is set at once.
//
// The animations run on the main run loop at 60 steps a second, so tests
// drive them with the virtual clock. Setting a key again restarts its
// animation from where it stands; setting it directly leaves a running
// animation to overwrite it on the next step, as on the platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSView.h"

class NSViewAnimator {
 public:
  // The duration of an animator change that has no other animation.
  static constexpr double kDefaultImplicitDuration = 0.25;

  explicit NSViewAnimator(std::weak_ptr<NSView> view) : view_(std::move(view)) {}

  void setAlphaValue(CGFloat alpha);
  void setFrame(NSRect frame);
  void setFrameOrigin(NSPoint origin);
  void setFrameSize(NSSize size);
  // Any animatable key of the view, its own keys included.
  void setValue_forKey(std::vector<double> value, const std::string& key);
  void setDoubleValue_forKey(double value, const std::string& key) { setValue_forKey({value}, key); }

  // True while an animation of the key runs on the view.
  static bool IsAnimating(const NSView* view, const std::string& key);
  // Drops the key's running animation where it stands.
  static void RemoveAnimation(const NSView* view, const std::string& key);

 private:
  std::weak_ptr<NSView> view_;
};
