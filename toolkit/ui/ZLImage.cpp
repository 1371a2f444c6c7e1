/*
 * Encodes, resizes, joins and converts NSImage bitmaps with Qt. Every resize builds a new image of
 * the target size through Canvas, which paints with smooth scaling and source compositing.
 * SourcePixels maps point rectangles with a bottom-left origin onto top-left bitmap pixels. Encode
 * turns a QImage into JPEG or PNG bytes in memory and serves both compression and file saving.
 * Unusable images or sizes return the input, nullptr or nullopt.
 */
#include "toolkit/ui/ZLImage.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"

namespace {

// An image needs a bitmap and a positive point size; the ratios below divide by that size.
bool Usable(const std::shared_ptr<NSImage>& image) {
  return image && !image->qimage().isNull() && image->size().width > 0 && image->size().height > 0;
}

// A rectangle of the image in points (bottom-left origin) as pixels of its
// bitmap (top-left origin).
QRectF SourcePixels(const NSImage& image, const NSRect& r) {
  const double kx = image.qimage().width() / image.size().width;
  const double ky = image.qimage().height() / image.size().height;
  // Flips y. For example, a 100 x 50-point image held as 200 x 100 pixels maps the rect (10, 5,
  // 20, 10) to top 50 - 5 - 10 = 35, giving pixels (20, 70, 40, 20).
  const double top = image.size().height - r.origin.y - r.size.height;
  return QRectF(r.origin.x * kx, top * ky, r.size.width * kx, r.size.height * ky);
}

// A new W x H image (one pixel a point) with the painter's drawing in it;
// the "copy" operation: what is drawn replaces the empty canvas.
template <class Draw>
std::shared_ptr<NSImage> Canvas(NSSize size, Draw draw) {
  auto out = NSImage::imageWithSize(size);
  QImage pixels = out->qimage();
  {
    QPainter p(&pixels);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    draw(p);
  }
  return std::make_shared<NSImage>(std::move(pixels), size);
}

std::optional<std::vector<uint8_t>> Encode(const QImage& image, const char* format, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // A negative quality keeps Qt's default, which is what the PNG callers pass.
  if (quality >= 0) writer.setQuality(quality);
  QImage source = image;
  if (std::string(format) == "jpeg") {
    // JPEG has no alpha: flatten over white.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter(&flat).drawImage(0, 0, image);
    source = flat;
  }
  // Any writer failure, such as an unsupported format, yields nullopt.
  if (!writer.write(source)) return std::nullopt;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

std::optional<std::vector<uint8_t>> ZLImage::compressedImageDataWithImg_rate(const std::shared_ptr<NSImage>& image,
                                                                             double rate) {
  if (!Usable(image)) return std::nullopt;
  // A NaN or infinite rate counts as 1. For example, a rate of 0.8 gives quality 80, 0 gives 1 and
  // 2 gives 100.
  const double r = std::isfinite(rate) ? rate : 1.0;
  const int quality = static_cast<int>(std::clamp(std::lround(r * 100), 1L, 100L));
  return Encode(image->qimage(), "jpeg", quality);
}

std::shared_ptr<NSImage> ZLImage::resizeImage1_forSize(const std::shared_ptr<NSImage>& image, NSSize size) {
  if (!image || !(size.width > 0) || !(size.height > 0) || !Usable(image)) return image;
  const double w = image->size().width, h = image->size().height;
  const double rx = size.width / w, ry = size.height / h;
  // Scales to cover, so the larger ratio wins. For example, a 400 x 200 image into 100 x 100 has
  // rx 0.25 and ry 0.5, so s = 0.5 and the source is 200 x 200 at (100, 0): the centre square
  // fills the target.
  const double s = ry < rx ? rx : ry;
  const double sw = size.width / s, sh = size.height / s;
  const NSRect source = NSMakeRect((w - sw) / 2, (h - sh) / 2, sw, sh);
  return Canvas(size, [&](QPainter& p) {
    p.drawImage(QRectF(0, 0, size.width, size.height), image->qimage(), SourcePixels(*image, source));
  });
}

std::shared_ptr<NSImage> ZLImage::resizeImage_forSize(const std::shared_ptr<NSImage>& image, NSSize size) {
  if (!Usable(image) || !(size.width > 0) || !(size.height > 0)) return image;
  return Canvas(size, [&](QPainter& p) { p.drawImage(QRectF(0, 0, size.width, size.height), image->qimage()); });
}

std::shared_ptr<NSImage> ZLImage::resizeImage2_forSize(const std::shared_ptr<NSImage>& image, NSSize size) {
  if (!Usable(image) || !(size.width > 0) || !(size.height > 0)) return image;
  const double W = size.width, H = size.height, w = image->size().width, h = image->size().height;
  NSRect target = NSMakeRect(0, 0, W, H);
  if (!(image->size() == size)) {
    const double rx = W / w, ry = H / h, s = std::max(rx, ry);
    // Sizes are rounded up so the scaled image never leaves an uncovered strip.
    const double cw = std::ceil(w * s), ch = std::ceil(h * s);
    double x = 0, y = 0;
    if (rx > ry) y = (H - ch) / 2;
    else if (ry > rx) x = (W - cw) / 2;
    target = NSMakeRect(x, y, cw, ch);
  }
  return Canvas(size, [&](QPainter& p) {
    // Converts the bottom-left target origin to the painter's top-left one.
    const double top = H - target.origin.y - target.size.height;
    p.drawImage(QRectF(target.origin.x, top, target.size.width, target.size.height), image->qimage());
  });
}

bool ZLImage::saveImage_fileName(const std::shared_ptr<NSImage>& image, const std::string& path) {
  if (!Usable(image)) return false;
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // The extension counts only after the last slash and must be lowercase jpg; for example,
  // photo.JPG, photo.jpeg and a.jpg/file all save as PNG.
  const bool jpg = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                   path.compare(dot + 1, std::string::npos, "jpg") == 0;
  auto data = jpg ? Encode(image->qimage(), "jpeg", 85) : Encode(image->qimage(), "png", -1);
  if (!data) return false;
  // QSaveFile replaces the target only on commit, so a failed write leaves any existing file as it
  // was; cancelWriting discards the partial output.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(reinterpret_cast<const char*>(data->data()), qint64(data->size())) != qint64(data->size())) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

std::shared_ptr<NSImage> ZLImage::jointedImageWithImages(const std::vector<std::shared_ptr<NSImage>>& images) {
  NSSize size{0, 0};
  for (auto& image : images) {
    if (!image) continue;
    size.width += image->size().width;
    // Widths add and the height is the tallest; for example, 30 x 10 and 20 x 40 give 50 x 40.
    // Null entries add nothing.
    size.height = std::max(size.height, image->size().height);
  }
  NSLog("size : %@", zk::Format("{%g, %g}", size.width, size.height));
  return Canvas(size, [&](QPainter& p) {
    double x = 0;
    for (auto& image : images) {
      auto bitmap = getCGImageRefFromNSImage(image);
      if (!image) continue;
      const NSSize s = image->size();
      // Bottoms on the bottom edge.
      if (bitmap) p.drawImage(QRectF(x, size.height - s.height, s.width, s.height), bitmap->bitmap);
      // x advances even when the bitmap is missing, so later images keep their slots.
      x += s.width;
    }
  });
}

std::shared_ptr<NSImage> ZLImage::imageFromView(NSView& view) {
  // Draws the view before the grab. The snapshot's point size is the view's frame size, whatever
  // the widget's pixel size.
  view.display();
  QImage shot = view.widget()->grab().toImage();
  if (shot.isNull()) return nullptr;
  return std::make_shared<NSImage>(std::move(shot), view.frame().size);
}

std::shared_ptr<ZLImage> ZLImage::imageWithNSView(NSView& view) {
  auto snapshot = imageFromView(view);
  if (!snapshot) return nullptr;
  auto png = Encode(snapshot->qimage(), "png", -1);
  if (!png) return nullptr;
  // The snapshot goes to PNG bytes and back; any failing step returns nullptr.
  QImage decoded = QImage::fromData(png->data(), int(png->size()), "PNG");
  if (decoded.isNull()) return nullptr;
  return std::make_shared<ZLImage>(std::move(decoded), view.frame().size);
}

CGImageRef ZLImage::getCGImageRefFromNSImage(const std::shared_ptr<NSImage>& image) {
  if (!image || image->qimage().isNull()) return nullptr;
  // Wraps the image's pixels in a new CGImage held by the returned shared pointer.
  return std::make_shared<CGImage>(CGImage{image->qimage()});
}

std::shared_ptr<NSImage> ZLImage::getNSImageWithCGImageRef(const CGImageRef& image) {
  if (!image || image->bitmap.isNull()) return nullptr;
  // The point size is set equal to the pixel size.
  return std::make_shared<NSImage>(image->bitmap, NSSize{double(image->width()), double(image->height())});
}

std::optional<CIImage> ZLImage::getCIImageWithNSImage(const std::shared_ptr<NSImage>& image) {
  if (!image || image->qimage().isNull()) return std::nullopt;
  // (x, y) -> (x, height - y): upside down about the image's own height.
  return CIImage{image->qimage().mirrored(false, true)};
}
