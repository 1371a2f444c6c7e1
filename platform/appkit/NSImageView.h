// Shows one image, scaled as asked and centred.
#pragma once

#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSImage.h"

enum NSImageAlignment : NSUInteger { NSImageAlignCenter = 0 };
enum NSImageFrameStyle : NSUInteger { NSImageFrameNone = 0 };

class NSImageView : public NSControl {
 public:
  explicit NSImageView(NSRect frame = {}) : NSControl(frame) {}
  static std::shared_ptr<NSImageView> imageViewWithImage(std::shared_ptr<NSImage> image);

  std::shared_ptr<NSImage> image() const { return image_; }
  void setImage(std::shared_ptr<NSImage> image);
  NSImageScaling imageScaling() const { return scaling_; }
  void setImageScaling(NSImageScaling s);
  void setImageAlignment(NSImageAlignment) {}
  void setImageFrameStyle(NSImageFrameStyle) {}

  // Where the image lands inside the bounds.
  NSRect imageRect() const;
  void drawRect(NSRect dirtyRect) override;

 private:
  std::shared_ptr<NSImage> image_;
  NSImageScaling scaling_ = NSImageScaleProportionallyDown;
};
