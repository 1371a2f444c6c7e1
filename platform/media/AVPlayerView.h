// The view a video player draws into: the picture at the player's current
// time, fitted into the view keeping its aspect ratio, on black. While the
// player plays the view redraws 25 times a second.
#pragma once

#include <memory>

#include "platform/appkit/NSView.h"
#include "platform/media/AVPlayer.h"

class NSTimer;

class AVPlayerView : public NSView {
 public:
  explicit AVPlayerView(NSRect frame = {});
  ~AVPlayerView() override;

  std::shared_ptr<AVPlayer> player() const { return player_; }
  void setPlayer(std::shared_ptr<AVPlayer> player);
  float cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(float r) { cornerRadius_ = r; }

  bool isFlipped() const override { return true; }
  void drawRect(NSRect dirtyRect) override;
  // Where the picture lies in the view (empty when there is none).
  NSRect videoRect() const;

 private:
  std::shared_ptr<AVPlayer> player_;
  std::shared_ptr<NSTimer> refresh_;
  float cornerRadius_ = 0;
};
