#include "platform/appkit/PDFView.h"

#include <QPalette>
#include <QPdfPageRenderer>
#include <QPdfView>

PDFView::PDFView(NSRect frame) : NSView(frame), backgroundColor_(NSColor::colorWithWhite_alpha(0.5, 1)) {
  view_ = new QPdfView(widget());
  view_->setFrameShape(QFrame::NoFrame);
  view_->setPageMode(QPdfView::PageMode::MultiPage);
  view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  // Pages are drawn as they come into view, on the main thread: a shown
  // page is drawn before the next paint (and no worker thread outlives
  // the view).
  for (auto* renderer : view_->findChildren<QPdfPageRenderer*>())
    renderer->setRenderMode(QPdfPageRenderer::RenderMode::SingleThreaded);
  setBackgroundColor(backgroundColor_);
  sizeDidChange();
  view_->show();
}

void PDFView::setDocument(std::shared_ptr<PDFDocument> document) {
  document_ = std::move(document);
  view_->setDocument(document_ ? document_->document() : nullptr);
}

void PDFView::setBackgroundColor(std::shared_ptr<NSColor> color) {
  backgroundColor_ = color ? std::move(color) : NSColor::whiteColor();
  QPalette palette = view_->palette();
  palette.setColor(QPalette::Dark, backgroundColor_->toQColor());
  palette.setColor(QPalette::Window, backgroundColor_->toQColor());
  palette.setColor(QPalette::Base, backgroundColor_->toQColor());
  view_->setPalette(palette);
  view_->viewport()->setAutoFillBackground(true);
  view_->viewport()->setPalette(palette);
}

void PDFView::sizeDidChange() { view_->setGeometry(0, 0, widget()->width(), widget()->height()); }
