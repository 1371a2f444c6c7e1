// The position of a player: where it stood when it last started or moved,
// plus the time gone by on the program's clock while it plays.
#pragma once

#include <algorithm>

#include "platform/dispatch/Clock.h"

namespace zk::media {

class PlaybackClock {
 public:
  double Position() const {
    if (!running_) return base_;
    return base_ + static_cast<double>(zk::Clock::Now() - since_) / zk::Clock::kNanosPerSecond;
  }
  void Start() {
    if (running_) return;
    since_ = zk::Clock::Now();
    running_ = true;
  }
  void Stop() {
    base_ = Position();
    running_ = false;
  }
  void Set(double seconds) {
    base_ = std::max(0.0, seconds);
    since_ = zk::Clock::Now();
  }
  bool Running() const { return running_; }

 private:
  double base_ = 0;
  int64_t since_ = 0;
  bool running_ = false;
};

}  // namespace zk::media
