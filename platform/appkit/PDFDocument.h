// A PDF document read from bytes in memory, over Qt PDF. A document whose
// bytes are not a PDF is not made (initWithData answers null), as the
// platform answers nil.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSObject.h"

class QBuffer;
class QPdfDocument;

class PDFDocument : public NSObject {
 public:
  static std::shared_ptr<PDFDocument> initWithData(const std::string& data);
  PDFDocument();
  ~PDFDocument() override;

  int pageCount() const;
  QPdfDocument* document() const { return document_; }

 private:
  QBuffer* buffer_ = nullptr;
  QPdfDocument* document_ = nullptr;
};
