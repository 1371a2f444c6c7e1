/*
 * Lays out and draws a single image inside a view, and each setter stores its value and marks the
 * view for redisplay. drawRect paints the chosen frame first, then asks imageRect where the image
 * goes. imageRect shrinks the bounds by frameInset, scales the image size, and places it by
 * alignment, swapping top and bottom in flipped views.
 */
#include "platform/appkit/NSImageView.h"

#include <algorithm>

#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSGraphicsContext.h"

std::shared_ptr<NSImageView> NSImageView::imageViewWithImage(std::shared_ptr<NSImage> image) {
  // The view's frame starts at the image's point size, or empty with no image.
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

void NSImageView::setImageAlignment(NSImageAlignment a) {
  alignment_ = a;
  setNeedsDisplay(true);
}

void NSImageView::setImageFrameStyle(NSImageFrameStyle style) {
  frameStyle_ = style;
  setNeedsDisplay(true);
}

CGFloat NSImageView::frameInset() const {
  switch (frameStyle_) {
    case NSImageFrameNone: return 0;
    case NSImageFramePhoto: return 4;
    case NSImageFrameGrayBezel:
    case NSImageFrameGroove:
    case NSImageFrameButton: return 3;
  }
  return 0;
}

NSRect NSImageView::imageRect() const {
  if (!image_) return {};
  const NSRect b = NSInsetRect(bounds(), frameInset(), frameInset());
  NSSize s = image_->size();
  // A zero or negative image size would divide by zero in the scaling below, so nothing is placed.
  if (s.width <= 0 || s.height <= 0) return {};
  switch (scaling_) {
    case NSImageScaleAxesIndependently: return b;
    case NSImageScaleProportionallyDown: {
      // Example: bounds of 100 by 60 and an image of 200 by 100 give k = min(1, 0.5, 0.6) = 0.5,
      // so 100 by 50. The cap of 1 means a smaller image is never enlarged.
      const double k = std::min({1.0, b.size.width / s.width, b.size.height / s.height});
      s = {s.width * k, s.height * k};
      break;
    }
    case NSImageScaleProportionallyUpOrDown: {
      // Same ratio without the cap, so the image fills the limiting axis even when that enlarges
      // it.
      const double k = std::min(b.size.width / s.width, b.size.height / s.height);
      s = {s.width * k, s.height * k};
      break;
    }
    case NSImageScaleNone: break;
  }
  // Left, centre or right; bottom, middle or top (y grows upwards).
  double x = b.origin.x + (b.size.width - s.width) / 2, y = b.origin.y + (b.size.height - s.height) / 2;
  switch (alignment_) {
    case NSImageAlignTopLeft:
    case NSImageAlignLeft:
    case NSImageAlignBottomLeft: x = b.origin.x; break;
    case NSImageAlignTopRight:
    case NSImageAlignRight:
    case NSImageAlignBottomRight: x = NSMaxX(b) - s.width; break;
    default: break;
  }
  switch (alignment_) {
    case NSImageAlignTop:
    case NSImageAlignTopLeft:
    // In a flipped view y grows downwards, so the top edge is the bounds origin.
    case NSImageAlignTopRight: y = isFlipped() ? b.origin.y : NSMaxY(b) - s.height; break;
    case NSImageAlignBottom:
    case NSImageAlignBottomLeft:
    case NSImageAlignBottomRight: y = isFlipped() ? NSMaxY(b) - s.height : b.origin.y; break;
    default: break;
  }
  return NSMakeRect(x, y, s.width, s.height);
}

void NSImageView::drawRect(NSRect) {
  const NSRect b = bounds();
  auto line = [](NSRect r, const NSColor& colour) {
    colour.setStroke();
    // Insetting by half a point keeps a one-point stroke inside r, on whole pixels rather than
    // straddling the edge.
    NSBezierPath::bezierPathWithRect(NSInsetRect(r, 0.5, 0.5))->stroke();
  };
  switch (frameStyle_) {
    case NSImageFrameNone: break;
    case NSImageFramePhoto:
      // A white card with a thin dark edge and a shadow to the lower right.
      NSColor(0, 0, 0, 0.25).setFill();
      // The shadow is filled first, shifted 2 points along x and kept at the bottom origin. The
      // white card drawn over it is shifted 2 points along y, which leaves an L-shaped shadow
      // showing on two sides.
      NSRectFill(NSMakeRect(b.origin.x + 2, b.origin.y, b.size.width - 2, b.size.height - 2));
      NSColor(1, 1, 1, 1).setFill();
      NSRectFill(NSMakeRect(b.origin.x, b.origin.y + 2, b.size.width - 2, b.size.height - 2));
      line(NSMakeRect(b.origin.x, b.origin.y + 2, b.size.width - 2, b.size.height - 2), NSColor(0.2, 0.2, 0.2, 1));
      break;
    case NSImageFrameGrayBezel:
      line(b, NSColor(0.55, 0.55, 0.55, 1));
      line(NSInsetRect(b, 1, 1), NSColor(0.85, 0.85, 0.85, 1));
      break;
    case NSImageFrameGroove:
      line(b, NSColor(0.6, 0.6, 0.6, 1));
      line(NSInsetRect(b, 1, 1), NSColor(1, 1, 1, 1));
      break;
    case NSImageFrameButton: {
      NSColor(1, 1, 1, 1).setFill();
      auto face = NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(NSInsetRect(b, 0.5, 0.5), 4, 4);
      face->fill();
      NSColor(0.7, 0.7, 0.7, 1).setStroke();
      face->stroke();
      break;
    }
  }
  // Disabled views draw the image at half opacity.
  if (image_) image_->drawInRect(imageRect(), enabled_ ? 1.0 : 0.5);
}
