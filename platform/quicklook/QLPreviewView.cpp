/*
 * Load resets the view's state and fills it from the preview item's path. It takes the first kind
 * that works in a fixed order: the first page of a PDF, a decodable image, the start of a
 * plain-text file, and otherwise an icon with name, kind and size. drawRect paints only from kind_
 * and the fields that kind uses, so each change of item or refresh goes through Load, which also
 * asks for a redraw.
 */
#include "platform/quicklook/QLPreviewView.h"

#include <poppler-qt6.h>

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include "platform/appkit/NSGraphicsContext.h"

namespace {

// Text previews read at most this many bytes.
constexpr qint64 kMostText = 64 * 1024;
constexpr int kPdfDpi = 110;
constexpr int kIconSize = 128;

std::string SizeText(qint64 bytes) {
  // Decimal units, as everywhere in the program.
  const double b = static_cast<double>(bytes);
  char buf[64];
  // 999 gives "999 bytes", 1500 gives "1.5 KB", 2500000000 gives "2.50 GB".
  if (b < 1000) std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
  else if (b < 1e6) std::snprintf(buf, sizeof buf, "%.1f KB", b / 1e3);
  else if (b < 1e9) std::snprintf(buf, sizeof buf, "%.1f MB", b / 1e6);
  else std::snprintf(buf, sizeof buf, "%.2f GB", b / 1e9);
  return buf;
}

// A page with a folded corner and the extension, for kinds whose theme icon
// is missing.
QImage DrawnDocumentIcon(const QString& extension) {
  QImage img(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath page;
  // On the 128-pixel square the page spans x 24 to 104 and y 8 to 120, with its top right corner
  // cut 22 pixels each way for the fold drawn below.
  page.moveTo(24, 8);
  page.lineTo(82, 8);
  page.lineTo(104, 30);
  page.lineTo(104, 120);
  page.lineTo(24, 120);
  page.closeSubpath();
  p.fillPath(page, QColor(0xF4, 0xF6, 0xF8));
  p.setPen(QPen(QColor(0x9A, 0xA8, 0xB4), 2));
  p.drawPath(page);
  p.drawLine(82, 8, 82, 30);
  p.drawLine(82, 30, 104, 30);
  if (!extension.isEmpty()) {
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(18);
    p.setFont(f);
    p.setPen(QColor(0x4A, 0x5A, 0x6A));
    // At most six letters, upper-cased, so "markdown" shows as "MARKDO".
    p.drawText(QRectF(24, 62, 80, 30), Qt::AlignCenter, extension.toUpper().left(6));
  }
  return img;
}

}  // namespace

QLPreviewView::QLPreviewView(NSRect frame, QLPreviewViewStyle) : NSView(frame) {}
QLPreviewView::~QLPreviewView() = default;

void QLPreviewView::setPreviewItem(std::shared_ptr<QLPreviewItem> item) {
  previewItem_ = std::move(item);
  Load();
}

void QLPreviewView::refreshPreviewItem() { Load(); }

void QLPreviewView::Load() {
  kind_ = Kind::None;
  pageCount_ = 0;
  text_.clear();
  picture_ = QImage();
  path_ = previewItem_ ? previewItem_->previewItemURL() : std::string();
  // Asked before the early return, so an item with no path repaints blank as Kind::None.
  setNeedsDisplay(true);
  if (path_.empty()) return;
  const QString qpath = QString::fromStdString(path_);
  const QFileInfo info(qpath);
  // An empty title falls back to the file's name.
  name_ = previewItem_->previewItemTitle().empty() ? info.fileName().toStdString() : previewItem_->previewItemTitle();
  sizeText_ = SizeText(info.exists() ? info.size() : 0);
  QMimeDatabase db;
  const QMimeType mime = db.mimeTypeForFile(qpath);
  kindText_ = mime.comment().toStdString();

  if (mime.inherits("application/pdf")) {
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(qpath);
    // A locked, empty or unrenderable PDF falls through to the later kinds and, unless it is also
    // an image or text type, ends up as an icon.
    if (doc && !doc->isLocked() && doc->numPages() > 0) {
      std::unique_ptr<Poppler::Page> page = doc->page(0);
      if (page) {
        doc->setRenderHint(Poppler::Document::Antialiasing);
        doc->setRenderHint(Poppler::Document::TextAntialiasing);
        picture_ = page->renderToImage(kPdfDpi, kPdfDpi);
        if (!picture_.isNull()) {
          kind_ = Kind::Pdf;
          pageCount_ = doc->numPages();
          return;
        }
      }
    }
  }
  if (mime.name().startsWith("image/")) {
    QImageReader reader(qpath);
    reader.setAutoTransform(true);
    picture_ = reader.read();
    if (!picture_.isNull()) {
      kind_ = Kind::Image;
      return;
    }
  }
  // inherits also matches types the MIME database derives from text/plain, such as many source
  // code types.
  if (mime.inherits("text/plain")) {
    QFile f(qpath);
    if (f.open(QIODevice::ReadOnly)) {
      // Only the first kMostText bytes are read; invalid UTF-8, including a character cut at that
      // limit, becomes replacement characters.
      text_ = QString::fromUtf8(f.read(kMostText)).toStdString();
      kind_ = Kind::Text;
      return;
    }
  }
  // The type's own theme icon is tried first, then its generic one, then the drawn page.
  QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
  picture_ = icon.isNull() ? QImage() : icon.pixmap(kIconSize, kIconSize).toImage();
  if (picture_.isNull()) picture_ = DrawnDocumentIcon(info.suffix());
  kind_ = Kind::Icon;
}

void QLPreviewView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  auto* ctx = NSGraphicsContext::currentContext();
  QPainter* p = ctx ? ctx->painter() : nullptr;
  if (!p) return;
  const QRectF b(0, 0, frame().size.width, frame().size.height);
  // save and restore keep the font, pen and hints set here from reaching anything drawn later with
  // the shared painter.
  p->save();
  p->fillRect(b, QColor(0xFF, 0xFF, 0xFF));
  p->setRenderHint(QPainter::SmoothPixmapTransform);
  p->setRenderHint(QPainter::Antialiasing);
  auto fitted = [&](const QImage& img, const QRectF& box) {
    // Scales down to fit but never up, then centers: a 1000 by 500 image in a 400 by 400 box gets
    // s = 0.4, so it is drawn 400 by 200, starting 100 below the box's top.
    const double s = std::min({box.width() / img.width(), box.height() / img.height(), 1.0});
    const double w = img.width() * s, h = img.height() * s;
    return QRectF(box.x() + (box.width() - w) / 2, box.y() + (box.height() - h) / 2, w, h);
  };
  switch (kind_) {
    case Kind::Pdf:
    case Kind::Image: {
      const QRectF r = fitted(picture_, b.adjusted(8, 8, -8, -8));
      // A grey rectangle one pixel larger on every side, filled first, shows as a thin border
      // around the page.
      if (kind_ == Kind::Pdf) p->fillRect(r.adjusted(-1, -1, 1, 1), QColor(0xC8, 0xD0, 0xD8));
      p->drawImage(r, picture_);
      break;
    }
    case Kind::Text: {
      QFont f("Monospace");
      f.setStyleHint(QFont::Monospace);
      f.setPixelSize(12);
      p->setFont(f);
      p->setPen(Qt::black);
      p->drawText(b.adjusted(12, 10, -12, -10), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                  QString::fromStdString(text_));
      break;
    }
    case Kind::Icon: {
      // For a height of 400 the icon box runs from y 42 to 170, the name line starts at 230 and
      // the kind and size line at 254.
      const QRectF iconBox(0, b.height() / 2 - kIconSize - 30, b.width(), kIconSize);
      p->drawImage(fitted(picture_, iconBox), picture_);
      QFont f = p->font();
      f.setPixelSize(15);
      f.setBold(true);
      p->setFont(f);
      p->setPen(Qt::black);
      p->drawText(QRectF(10, b.height() / 2 + 30, b.width() - 20, 22), Qt::AlignHCenter | Qt::AlignVCenter,
                  QString::fromStdString(name_));
      f.setBold(false);
      f.setPixelSize(13);
      p->setFont(f);
      p->setPen(QColor(0x66, 0x66, 0x66));
      p->drawText(QRectF(10, b.height() / 2 + 54, b.width() - 20, 20), Qt::AlignHCenter | Qt::AlignVCenter,
                  QString::fromStdString(kindText_ + " — " + sizeText_));
      break;
    }
    case Kind::None:
      break;
  }
  p->restore();
}
