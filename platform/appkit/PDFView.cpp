/*
 * Shows a PDF's pages in one column inside a scroll area and renders each page with poppler only
 * when it is first painted. PDFView owns the scroll area and the pages widget, and both
 * setDocument and sizeDidChange end in LayOut, which records each page's top and height for the
 * current width. paintEvent then asks Page for the pages that meet the exposed rectangle. Page
 * rebuilds its image cache whenever the page width or the page count no longer matches.
 */
#include "platform/appkit/PDFView.h"

#include <poppler-qt6.h>

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <vector>

// The column of pages inside the scroll area: laid out to the viewport's
// width, each page drawn when it first shows at that width.
class PDFPagesWidget : public QWidget {
 public:
  static constexpr int kMargin = 6;  // around and between pages

  explicit PDFPagesWidget(QWidget* parent) : QWidget(parent) {}

  void SetDocument(Poppler::Document* document) {
    document_ = document;
    cache_.clear();
  }
  void SetBackground(const QColor& color) {
    background_ = color;
    update();
  }
  // Fits the pages to `width` and takes the height they need.
  void LayOut(int width) {
    // A width below 13 is raised to 13, so each page keeps at least one pixel between the two
    // margins.
    width = std::max(width, 2 * kMargin + 1);
    int height = kMargin;
    tops_.clear();
    heights_.clear();
    const int pages = document_ ? document_->numPages() : 0;
    for (int i = 0; i < pages; ++i) {
      std::unique_ptr<Poppler::Page> page = document_->page(i);
      const QSizeF size = page ? page->pageSizeF() : QSizeF();
      // The height keeps the page's aspect ratio. A 612×792-point page at width 600 gets page
      // width 588 and height 588·792/612 = 760. A page with no size gets height 0.
      const int h = size.width() > 0 ? int(PageWidth(width) * size.height() / size.width()) : 0;
      tops_.push_back(height);
      heights_.push_back(h);
      height += h + kMargin;
    }
    setFixedSize(width, std::max(height, 1));
    // A new page width throws away the rendered images, and the next paint draws them again at
    // that width.
    if (cacheWidth_ != PageWidth(width)) cache_.clear();
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(event->rect(), background_);
    for (std::size_t i = 0; i < tops_.size(); ++i) {
      const QRect place(kMargin, tops_[i], PageWidth(width()), heights_[i]);
      if (!place.intersects(event->rect())) continue;
      const QImage& image = Page(int(i));
      if (image.isNull()) painter.fillRect(place, Qt::white);
      else painter.drawImage(place, image);
    }
  }

 private:
  static int PageWidth(int width) { return std::max(1, width - 2 * kMargin); }

  const QImage& Page(int index) {
    const int pageWidth = PageWidth(width());
    // SetDocument empties cache_, so after a document change its size no longer matches tops_ and
    // the cache is reset here too.
    if (cacheWidth_ != pageWidth || cache_.size() != tops_.size()) {
      cache_.assign(tops_.size(), QImage());
      cacheWidth_ = pageWidth;
    }
    QImage& image = cache_[std::size_t(index)];
    if (image.isNull() && document_) {
      if (std::unique_ptr<Poppler::Page> page = document_->page(index)) {
        const double points = page->pageSizeF().width();
        // This resolution makes the image exactly pageWidth device pixels wide. With 612 points,
        // 588 pixels and a ratio of 2, it is 72·588·2/612 ≈ 138.4 dpi.
        const double dpi = points > 0 ? 72.0 * pageWidth * devicePixelRatioF() / points : 72.0;
        image = page->renderToImage(dpi, dpi);
        // Setting the ratio lets drawImage fit the high-resolution image into the logical
        // rectangle without enlarging it.
        image.setDevicePixelRatio(devicePixelRatioF());
      }
    }
    return image;
  }

  Poppler::Document* document_ = nullptr;
  QColor background_ = Qt::gray;
  std::vector<int> tops_, heights_;
  std::vector<QImage> cache_;
  int cacheWidth_ = 0;
};

PDFView::PDFView(NSRect frame) : NSView(frame), backgroundColor_(NSColor::colorWithWhite_alpha(0.5, 1)) {
  scroll_ = new QScrollArea(widget());
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  pages_ = new PDFPagesWidget(scroll_);
  scroll_->setWidget(pages_);
  setBackgroundColor(backgroundColor_);
  // The widget is laid out once here so the pages widget has a size before any document is set.
  sizeDidChange();
  scroll_->show();
}

void PDFView::setDocument(std::shared_ptr<PDFDocument> document) {
  document_ = std::move(document);
  pages_->SetDocument(document_ ? document_->document() : nullptr);
  sizeDidChange();
}

void PDFView::setBackgroundColor(std::shared_ptr<NSColor> color) {
  // A null colour falls back to white.
  backgroundColor_ = color ? std::move(color) : NSColor::whiteColor();
  const QColor c = backgroundColor_->toQColor();
  QPalette palette = scroll_->palette();
  palette.setColor(QPalette::Window, c);
  palette.setColor(QPalette::Base, c);
  scroll_->setPalette(palette);
  // The viewport fills itself from the palette, so the area around and below the pages matches the
  // pages' background.
  scroll_->viewport()->setAutoFillBackground(true);
  scroll_->viewport()->setPalette(palette);
  pages_->SetBackground(c);
}

void PDFView::sizeDidChange() {
  scroll_->setGeometry(0, 0, widget()->width(), widget()->height());
  // The pages take the viewport's width less a scroller that may show.
  const int scroller = scroll_->verticalScrollBar()->sizeHint().width();
  // The scroller's width is subtracted whether or not the bar shows. With horizontal scrolling
  // off, the pages never run under the bar.
  pages_->LayOut(std::max(1, widget()->width() - scroller));
}
