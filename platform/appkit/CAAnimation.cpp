/*
 * Maps a time t, clamped to [0, 1], to eased progress by the timing curve; Default shares the
 * EaseInEaseOut curve, so t = 0.25 gives 0.15625.
 */
#include "platform/appkit/CAAnimation.h"

#include <algorithm>

double CAAnimation::Progress(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  switch (timing_) {
    case CAMediaTimingFunctionName::Linear: return t;
    case CAMediaTimingFunctionName::EaseIn: return t * t;
    case CAMediaTimingFunctionName::EaseOut: return t * (2 - t);
    case CAMediaTimingFunctionName::EaseInEaseOut:
    case CAMediaTimingFunctionName::Default: return t * t * (3 - 2 * t);
  }
  return t;
}
