// Image helpers: JPEG and PNG encoding, resizing (stretched, centre-cropped,
// scaled and centred), joining images side by side, snapshots of views, and
// conversions to and from bitmaps. No state; every method is a class
// method, usable from any thread except the snapshots (main thread).
#pragma once

#include <QImage>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSView.h"

// A bitmap of pixels, owned by whoever holds it.
struct CGImage {
  QImage bitmap;
  size_t width() const { return size_t(bitmap.width()); }
  size_t height() const { return size_t(bitmap.height()); }
};
using CGImageRef = std::shared_ptr<CGImage>;

// An image for filters: its pixels with the origin at the bottom left.
struct CIImage {
  QImage bitmap;  // top row first, as Qt keeps it
  NSRect extent() const { return NSMakeRect(0, 0, bitmap.width(), bitmap.height()); }
};

class ZLImage : public NSImage {
 public:
  using NSImage::NSImage;

  // JPEG at the rate (0 to 1; Qt's quality is the rate x 100 held to 1..100);
  // nullopt when there is no image or it has no pixels.
  static std::optional<std::vector<uint8_t>> compressedImageDataWithImg_rate(const std::shared_ptr<NSImage>& image,
                                                                             double rate);
  // The target filled by the image, centred, the overflow cut equally from
  // both sides of one axis; the image itself when nil or a side is 0 or less.
  static std::shared_ptr<NSImage> resizeImage1_forSize(const std::shared_ptr<NSImage>& image, NSSize size);
  // The image stretched over the target.
  static std::shared_ptr<NSImage> resizeImage_forSize(const std::shared_ptr<NSImage>& image, NSSize size);
  // The image scaled to cover the target and centred along the longer side.
  static std::shared_ptr<NSImage> resizeImage2_forSize(const std::shared_ptr<NSImage>& image, NSSize size);
  // JPEG (0.85) when the extension is exactly "jpg", else PNG; written
  // atomically. false when encoding or writing fails.
  static bool saveImage_fileName(const std::shared_ptr<NSImage>& image, const std::string& path);
  // The images side by side, bottoms aligned.
  static std::shared_ptr<NSImage> jointedImageWithImages(const std::vector<std::shared_ptr<NSImage>>& images);
  // Snapshots of what the view shows.
  static std::shared_ptr<NSImage> imageFromView(NSView& view);
  static std::shared_ptr<ZLImage> imageWithNSView(NSView& view);

  static CGImageRef getCGImageRefFromNSImage(const std::shared_ptr<NSImage>& image);
  static std::shared_ptr<NSImage> getNSImageWithCGImageRef(const CGImageRef& image);
  // The image upside down (flipped about its own height).
  static std::optional<CIImage> getCIImageWithNSImage(const std::shared_ptr<NSImage>& image);
};
