#include "platform/appkit/NSImageView.h"

#include <algorithm>

std::shared_ptr<NSImageView> NSImageView::imageViewWithImage(std::shared_ptr<NSImage> image) {
  auto v = std::make_shared<NSImageView>(image ? NSRect{{0, 0}, image->size()} : NSRect{});
  v->setImage(std::move(image));
  return v;
}

void NSImageView::setImage(std::shared_ptr<NSImage> image) {
  image_ = std::move(image);
  setNeedsDisplay(true);
}

void NSImageView::setImageScaling(NSImageScaling s) {
  scaling_ = s;
  setNeedsDisplay(true);
}

NSRect NSImageView::imageRect() const {
  if (!image_) return {};
  const NSRect b = bounds();
  NSSize s = image_->size();
  if (s.width <= 0 || s.height <= 0) return {};
  switch (scaling_) {
    case NSImageScaleAxesIndependently: return b;
    case NSImageScaleProportionallyDown: {
      const double k = std::min({1.0, b.size.width / s.width, b.size.height / s.height});
      s = {s.width * k, s.height * k};
      break;
    }
    case NSImageScaleProportionallyUpOrDown: {
      const double k = std::min(b.size.width / s.width, b.size.height / s.height);
      s = {s.width * k, s.height * k};
      break;
    }
    case NSImageScaleNone: break;
  }
  return NSMakeRect((b.size.width - s.width) / 2, (b.size.height - s.height) / 2, s.width, s.height);
}

void NSImageView::drawRect(NSRect) {
  if (image_) image_->drawInRect(imageRect(), enabled_ ? 1.0 : 0.5);
}
