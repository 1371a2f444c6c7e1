// The animation an animatable key runs when it is set through a view's
// animator: a duration (and a timing curve). Values go from where the key
// stands to the value set.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSObject.h"

enum class CAMediaTimingFunctionName { Linear, EaseIn, EaseOut, EaseInEaseOut, Default };

class CAAnimation : public NSObject {
 public:
  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds; }
  CAMediaTimingFunctionName timingFunction() const { return timing_; }
  void setTimingFunction(CAMediaTimingFunctionName t) { timing_ = t; }
  // The curve at t in [0, 1].
  double Progress(double t) const;

 private:
  double duration_ = 0.25;
  CAMediaTimingFunctionName timing_ = CAMediaTimingFunctionName::Default;
};

class CABasicAnimation : public CAAnimation {
 public:
  static std::shared_ptr<CABasicAnimation> animationWithKeyPath(const std::string& keyPath) {
    auto a = std::make_shared<CABasicAnimation>();
    a->keyPath_ = keyPath;
    return a;
  }
  const std::string& keyPath() const { return keyPath_; }

 private:
  std::string keyPath_;
};
