// A PDF document read from bytes in memory, over poppler. A document whose
// bytes are not a PDF is not made (initWithData answers null), as the
// platform answers nil.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSObject.h"

namespace Poppler {
class Document;
}

class PDFDocument : public NSObject {
 public:
  static std::shared_ptr<PDFDocument> initWithData(const std::string& data);
  ~PDFDocument() override;

  int pageCount() const;
  Poppler::Document* document() const { return document_.get(); }

 private:
  std::unique_ptr<Poppler::Document> document_;
};
