/*
 * Makes solid-colour images by painting a blank image through Qt. Re-encodes image data as JPEG at
 * a quality factor derived from the target and source sizes.
 */
#include "toolkit/ui/NSImage+NSImageExpansion.h"

#include <QPainter>

namespace NSImageExpansion {

std::shared_ptr<NSImage> WithColor_Size(const std::shared_ptr<NSColor>& color, NSSize size) {
  auto image = NSImage::imageWithSize(size);
  if (color) {
    QImage q = image->qimage();
    QPainter p(&q);
    p.fillRect(QRectF(0, 0, size.width, size.height), color->toQColor());
    p.end();
    auto filled = NSImage::imageWithQImage(q);
    filled->setSize(size);
    return filled;
  }
  return image;
}

float CompressionFactor(int64_t targetKB, size_t dataLength) {
  // Zero length returns 0 rather than dividing by zero.
  if (dataLength == 0) return 0;
  // Example: a target of 200 KB on 800000 bytes gives 200000 / 800000 = 0.25. A target larger than
  // the data gives a factor above 1.
  return static_cast<float>((static_cast<double>(targetKB) * 1000.0) / static_cast<double>(dataLength));
}

std::optional<std::vector<uint8_t>> CompressImgData_toAimKB(const std::optional<std::vector<uint8_t>>& data,
                                                            int64_t targetKB) {
  if (!data || data->empty()) return std::nullopt;
  auto image = NSImage::initWithData(*data);
  if (!image) return std::nullopt;
  auto jpeg = image->representationUsingType("jpeg", CompressionFactor(targetKB, data->size()));
  if (jpeg.empty()) return std::nullopt;
  return jpeg;
}

}  // namespace NSImageExpansion
