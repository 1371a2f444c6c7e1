// Images over QImage, usable from any thread (decoding and encoding happen
// on reply queues). Sizes are in points; an image file is read one pixel to
// the point, an "@2x" file two.
#pragma once

#include <QImage>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/AppKitTypes.h"
#include "platform/appkit/NSObject.h"

class NSImage : public NSObject {
 public:
  // The image of that name among the application's resources (Images/<name>
  // .png, or <name>.png, in the bundle's resource folder), shared by every
  // caller; nullptr when there is none.
  static std::shared_ptr<NSImage> imageNamed(const std::string& name);
  // Tests only: forget the images looked up so far.
  static void resetNamedImages();

  // nullptr when the bytes or the file do not decode.
  static std::shared_ptr<NSImage> initWithData(const std::vector<uint8_t>& data);
  static std::shared_ptr<NSImage> initWithContentsOfFile(const std::string& path);
  static std::shared_ptr<NSImage> imageWithQImage(QImage image, double scale = 1.0);
  // A new empty (transparent) image of the size, for drawing into.
  static std::shared_ptr<NSImage> imageWithSize(NSSize size);

  NSSize size() const { return size_; }
  void setSize(NSSize s) { size_ = s; }
  const QImage& qimage() const { return image_; }
  const std::optional<std::string>& name() const { return name_; }

  // Encoded bytes: "png" or "jpeg" (quality 0 to 1; higher values count as 1).
  std::vector<uint8_t> representationUsingType(const std::string& type, double quality = 1.0) const;

  // Draws into the current graphics context.
  void drawInRect(const NSRect& rect, double fraction = 1.0) const;

  NSImage(QImage image, NSSize size) : image_(std::move(image)), size_(size) {}

 private:
  QImage image_;
  NSSize size_;
  std::optional<std::string> name_;
};
