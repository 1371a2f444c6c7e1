// The scanning animation of the scan page: the frames of the bundle's
// "ScanAnimation.gif" shown at 20 frames a second in a 150 x 150 image view
// kept in the middle of a white view. Before it starts it shows "ScanIcon";
// stopping leaves the last frame shown.
#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSView.h"

class NSTimer;

class NSScanAnimationView : public NSView {
 public:
  explicit NSScanAnimationView(NSRect frame = {});
  static std::shared_ptr<NSScanAnimationView> initWithFrame(NSRect frame);
  ~NSScanAnimationView() override;

  // Reads the frames from the bundle (once, when the view is made).
  void LoadingGif();
  // From frame 0 at 20 frames a second; a second call while running does
  // nothing.
  void StartAnimation();
  // Leaves the frame on screen; harmless when stopped.
  void StopAnimation();
  void AnimationTimeEvent();
  void drawRect(NSRect dirtyRect) override;

  // Every frame of GIF data, composited (disposal and transparency applied)
  // at the size of the first frame; empty when the data is not a GIF.
  static std::vector<std::shared_ptr<NSImage>> FramesOfGIF(const std::vector<uint8_t>& data);

  std::shared_ptr<NSTimer> AnimationTime() const { return AnimationTime_; }
  std::shared_ptr<NSImageView> ScanImageView() const { return ScanImageView_; }
  const std::vector<std::shared_ptr<NSImage>>& ImageArr() const { return ImageArr_; }
  int64_t PayNum() const { return PayNum_; }

 private:
  std::shared_ptr<NSTimer> AnimationTime_;
  std::shared_ptr<NSImageView> ScanImageView_;
  std::vector<std::shared_ptr<NSImage>> ImageArr_;
  int64_t PayNum_ = 0;
};
