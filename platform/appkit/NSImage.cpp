/*
 * Builds NSImage objects from files, encoded bytes, existing QImages or a blank canvas, and turns
 * them back into PNG or JPEG bytes or draws them. Every decoding path ends in imageWithQImage,
 * which sets the point size to the pixel size divided by the scale. Named images go through one
 * process-wide map guarded by one mutex. Only successful lookups are stored there, and
 * resetNamedImages empties it.
 */
#include "platform/appkit/NSImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/detail/ScreenReport.h"
#include "platform/foundation/Bundle.h"

namespace {

std::mutex& NamedMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::shared_ptr<NSImage>>& Named() {
  // Allocated once and never deleted, so the map is not destroyed at exit and a lookup made during
  // static destruction still finds it.
  static auto* named = new std::map<std::string, std::shared_ptr<NSImage>>();
  return *named;
}

std::shared_ptr<NSImage> LoadFile(const std::string& path, double scale) {
  QImageReader reader(QString::fromStdString(path));
  // Applies the file's orientation metadata so the pixels come out upright.
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) return nullptr;
  return NSImage::imageWithQImage(std::move(image), scale);
}

}  // namespace

std::shared_ptr<NSImage> NSImage::imageWithQImage(QImage image, double scale) {
  // The negated test also rejects a NaN scale. Example: a 200 by 100 pixel image at scale 2 gets a
  // size of 100 by 50 points.
  if (image.isNull() || !(scale > 0)) return nullptr;
  const NSSize size{image.width() / scale, image.height() / scale};
  return std::make_shared<NSImage>(std::move(image), size);
}

std::shared_ptr<NSImage> NSImage::imageWithSize(NSSize size) {
  // Pixel dimensions round up and are at least 1, while size keeps the exact request: 10.2 by 0
  // points gives an 11 by 1 pixel canvas sized 10.2 by 0.
  const int w = std::max(1, static_cast<int>(std::ceil(size.width)));
  const int h = std::max(1, static_cast<int>(std::ceil(size.height)));
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return std::make_shared<NSImage>(std::move(image), size);
}

std::shared_ptr<NSImage> NSImage::initWithData(const std::vector<uint8_t>& data) {
  if (data.empty()) return nullptr;
  QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) return nullptr;
  return imageWithQImage(std::move(image));
}

std::shared_ptr<NSImage> NSImage::initWithContentsOfFile(const std::string& path) { return LoadFile(path, 1.0); }

std::shared_ptr<NSImage> NSImage::imageNamed(const std::string& name) {
  // Names with a slash or '..' are refused, so the name only ever forms a file name and not a
  // path.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) return nullptr;
  std::lock_guard<std::mutex> lock(NamedMutex());
  auto& named = Named();
  if (auto it = named.find(name); it != named.end()) return it->second;
  std::shared_ptr<NSImage> image;
  if (auto bundle = NSBundle::mainBundle()) {
    const std::string base = bundle->resourcePath();
    // Tried in order, and the first file that decodes wins: the @2x file is read at scale 2, so
    // its points are half its pixels, then the 1x files in Images and at the top of the resource
    // folder.
    for (const auto& [file, scale] : {std::pair<std::string, double>{"/Images/" + name + "@2x.png", 2.0},
                                      {"/Images/" + name + ".png", 1.0},
                                      {"/" + name + ".png", 1.0}}) {
      if ((image = LoadFile(base + file, scale))) break;
    }
  }
  if (!image) {
    zk::appkit::detail::NoteMissingImage(name);
    return nullptr;  // a missing name is looked up again next time
  }
  image->name_ = name;
  named[name] = image;
  return image;
}

void NSImage::resetNamedImages() {
  std::lock_guard<std::mutex> lock(NamedMutex());
  Named().clear();
}

std::vector<uint8_t> NSImage::representationUsingType(const std::string& type, double quality) const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  bool ok = false;
  if (type == "png") {
    ok = image_.save(&buffer, "PNG");
  } else if (type == "jpeg" || type == "jpg") {
    // NaN or infinite quality falls back to 1; otherwise it is clamped to 0..1 and scaled, so
    // 0.856 becomes 86 on Qt's 0 to 100 scale.
    const double q = std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 1.0;
    // JPEG has no alpha: flatten over white first.
    QImage flat(image_.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
      // The painter sits in its own scope so it finishes drawing before flat is saved.
      QPainter p(&flat);
      p.drawImage(0, 0, image_);
    }
    ok = flat.save(&buffer, "JPEG", static_cast<int>(std::lround(q * 100)));
  }
  // Unknown types and failed encodes both return an empty vector.
  if (!ok) return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void NSImage::drawInRect(const NSRect& rect, double fraction) const {
  if (auto* c = NSGraphicsContext::currentContext()) c->drawImage(image_, rect, fraction);
}
