// Shows a PDF document page after page in a scrolling view; the pages fit
// the view's width and are drawn with poppler as they come into sight.
#pragma once

#include <memory>

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/PDFDocument.h"

class QScrollArea;
class PDFPagesWidget;

class PDFView : public NSView {
 public:
  explicit PDFView(NSRect frame = {});

  std::shared_ptr<PDFDocument> document() const { return document_; }
  void setDocument(std::shared_ptr<PDFDocument> document);
  std::shared_ptr<NSColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<NSColor> color);

  void sizeDidChange() override;

 private:
  QScrollArea* scroll_;
  PDFPagesWidget* pages_;
  std::shared_ptr<PDFDocument> document_;
  std::shared_ptr<NSColor> backgroundColor_;
};
