// Timed animations on the main run loop (so tests drive them with the
// virtual clock): NSAnimation steps a progress from 0 to 1 over its duration;
// NSViewAnimation moves views between frames and fades them.
//
// A fade-in shows a hidden view when the animation starts (from alpha 0); a
// fade-out leaves the view hidden when it ends, at its end frame and with
// its alpha back at 1, as the platform leaves it.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/NSView.h"

class NSTimer;
class NSAnimation;

enum NSAnimationBlockingMode : NSUInteger {
  // Runs to its end before startAnimation returns.
  NSAnimationBlocking = 0,
  // Runs on the main run loop; startAnimation returns at once.
  NSAnimationNonblocking = 1,
  NSAnimationNonblockingThreaded = 2,
};

enum NSAnimationCurve : NSUInteger {
  NSAnimationEaseInOut = 0,
  NSAnimationEaseIn = 1,
  NSAnimationEaseOut = 2,
  NSAnimationLinear = 3,
};

class NSAnimationDelegate {
 public:
  virtual ~NSAnimationDelegate() = default;
  virtual void animationDidEnd(NSAnimation*) {}
  virtual void animationDidStop(NSAnimation*) {}
};

class NSAnimation : public NSObject {
 public:
  // Steps per second of a running animation.
  static constexpr double kFrameRate = 60.0;

  NSAnimation(double duration = 0.5, NSAnimationCurve curve = NSAnimationEaseInOut)
      : duration_(duration), curve_(curve) {}
  ~NSAnimation() override;

  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds > 0 ? seconds : 0; }
  NSAnimationBlockingMode animationBlockingMode() const { return mode_; }
  void setAnimationBlockingMode(NSAnimationBlockingMode mode) { mode_ = mode; }
  NSAnimationCurve animationCurve() const { return curve_; }
  void setAnimationCurve(NSAnimationCurve curve) { curve_ = curve; }
  std::shared_ptr<NSAnimationDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<NSAnimationDelegate>& d) { delegate_ = d; }

  // A running animation is kept alive by its timer until it ends.
  void startAnimation();
  // Stops where it stands (the delegate hears animationDidStop).
  void stopAnimation();
  bool isAnimating() const { return running_; }
  // Time progress, 0 to 1.
  double currentProgress() const { return progress_; }
  // The curve's value at the current progress.
  double currentValue() const;

 protected:
  // Called at the start, at each step (with the curve's value) and at the
  // end (value 1, then Finished).
  virtual void Started() {}
  virtual void Stepped(double value) { (void)value; }
  virtual void Finished() {}

 private:
  void Tick();
  void End(bool completed);
  double duration_;
  NSAnimationCurve curve_;
  NSAnimationBlockingMode mode_ = NSAnimationBlocking;
  std::weak_ptr<NSAnimationDelegate> delegate_;
  bool running_ = false;
  double progress_ = 0;
  double startedAt_ = 0;
  std::shared_ptr<NSTimer> timer_;
};

// The keys and effects of one view animation.
inline const std::string NSViewAnimationTargetKey = "NSViewAnimationTargetKey";
inline const std::string NSViewAnimationStartFrameKey = "NSViewAnimationStartFrameKey";
inline const std::string NSViewAnimationEndFrameKey = "NSViewAnimationEndFrameKey";
inline const std::string NSViewAnimationEffectKey = "NSViewAnimationEffectKey";
inline const std::string NSViewAnimationFadeInEffect = "NSViewAnimationFadeInEffect";
inline const std::string NSViewAnimationFadeOutEffect = "NSViewAnimationFadeOutEffect";

// One dictionary per view: the target (std::shared_ptr<NSView>), optional
// start and end frames (NSRect) and an optional effect (std::string).
using NSViewAnimationDictionary = std::map<std::string, std::any>;

class NSViewAnimation : public NSAnimation {
 public:
  explicit NSViewAnimation(std::vector<NSViewAnimationDictionary> viewAnimations = {});
  static std::shared_ptr<NSViewAnimation> initWithViewAnimations(std::vector<NSViewAnimationDictionary> animations) {
    return std::make_shared<NSViewAnimation>(std::move(animations));
  }
  const std::vector<NSViewAnimationDictionary>& viewAnimations() const { return dictionaries_; }
  void setViewAnimations(std::vector<NSViewAnimationDictionary> animations);

 protected:
  void Started() override;
  void Stepped(double value) override;
  void Finished() override;

 private:
  struct Part {
    std::shared_ptr<NSView> view;
    std::optional<NSRect> start, end;
    NSRect from;
    enum { None, FadeIn, FadeOut } effect = None;
  };
  std::vector<NSViewAnimationDictionary> dictionaries_;
  std::vector<Part> parts_;
};
