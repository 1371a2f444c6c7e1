// Shows a PDF document page after page in a scrolling view, over Qt PDF's
// view. The pages fit the view's width.
#pragma once

#include <memory>

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/PDFDocument.h"

class QPdfView;

class PDFView : public NSView {
 public:
  explicit PDFView(NSRect frame = {});

  std::shared_ptr<PDFDocument> document() const { return document_; }
  void setDocument(std::shared_ptr<PDFDocument> document);
  std::shared_ptr<NSColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<NSColor> color);

  QPdfView* pdfView() const { return view_; }
  void sizeDidChange() override;

 private:
  QPdfView* view_;
  std::shared_ptr<PDFDocument> document_;
  std::shared_ptr<NSColor> backgroundColor_;
};
