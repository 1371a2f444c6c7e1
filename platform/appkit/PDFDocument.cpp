#include "platform/appkit/PDFDocument.h"

#include <QBuffer>
#include <QPdfDocument>

#include "platform/appkit/NSApplication.h"

PDFDocument::PDFDocument() {
  NSApplication::EnsureToolkit();
  buffer_ = new QBuffer();
  document_ = new QPdfDocument();
}

PDFDocument::~PDFDocument() {
  delete document_;
  delete buffer_;
}

namespace {
// A PDF has its header near the start and its end-of-file mark near the
// end; bytes without them (or cut short) are refused before parsing.
bool LooksLikePDF(const std::string& data) {
  const std::string head = data.substr(0, 1024);
  const std::string tail = data.size() > 1024 ? data.substr(data.size() - 1024) : data;
  return head.find("%PDF-") != std::string::npos && tail.find("%%EOF") != std::string::npos;
}
}  // namespace

std::shared_ptr<PDFDocument> PDFDocument::initWithData(const std::string& data) {
  if (!LooksLikePDF(data)) return nullptr;
  auto doc = std::make_shared<PDFDocument>();
  doc->buffer_->setData(data.data(), static_cast<qsizetype>(data.size()));
  doc->buffer_->open(QIODevice::ReadOnly);
  doc->document_->load(doc->buffer_);
  if (doc->document_->status() != QPdfDocument::Status::Ready || doc->document_->pageCount() <= 0) return nullptr;
  return doc;
}

int PDFDocument::pageCount() const { return document_->pageCount(); }
