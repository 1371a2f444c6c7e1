// Shows one image, scaled as asked, placed by its alignment inside the
// frame style's border.
#pragma once

#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSImage.h"

enum NSImageAlignment : NSUInteger {
  NSImageAlignCenter = 0,
  NSImageAlignTop = 1,
  NSImageAlignTopLeft = 2,
  NSImageAlignTopRight = 3,
  NSImageAlignLeft = 4,
  NSImageAlignBottom = 5,
  NSImageAlignBottomLeft = 6,
  NSImageAlignBottomRight = 7,
  NSImageAlignRight = 8,
};
enum NSImageFrameStyle : NSUInteger {
  NSImageFrameNone = 0,
  NSImageFramePhoto = 1,
  NSImageFrameGrayBezel = 2,
  NSImageFrameGroove = 3,
  NSImageFrameButton = 4,
};

class NSImageView : public NSControl {
 public:
  explicit NSImageView(NSRect frame = {}) : NSControl(frame) {}
  static std::shared_ptr<NSImageView> imageViewWithImage(std::shared_ptr<NSImage> image);

  std::shared_ptr<NSImage> image() const { return image_; }
  void setImage(std::shared_ptr<NSImage> image);
  NSImageScaling imageScaling() const { return scaling_; }
  void setImageScaling(NSImageScaling s);
  NSImageAlignment imageAlignment() const { return alignment_; }
  void setImageAlignment(NSImageAlignment a);
  NSImageFrameStyle imageFrameStyle() const { return frameStyle_; }
  void setImageFrameStyle(NSImageFrameStyle style);
  // The room the frame style's border takes on each side.
  CGFloat frameInset() const;

  // Where the image lands inside the bounds.
  NSRect imageRect() const;
  void drawRect(NSRect dirtyRect) override;

 private:
  std::shared_ptr<NSImage> image_;
  NSImageScaling scaling_ = NSImageScaleProportionallyDown;
  NSImageAlignment alignment_ = NSImageAlignCenter;
  NSImageFrameStyle frameStyle_ = NSImageFrameNone;
};
