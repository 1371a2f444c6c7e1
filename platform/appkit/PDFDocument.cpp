#include "platform/appkit/PDFDocument.h"

#include <poppler-qt6.h>

#include <QByteArray>

namespace {
// A PDF has its header near the start and its end-of-file mark near the
// end; bytes without them (or cut short) are refused before parsing.
bool LooksLikePDF(const std::string& data) {
  const std::string head = data.substr(0, 1024);
  const std::string tail = data.size() > 1024 ? data.substr(data.size() - 1024) : data;
  return head.find("%PDF-") != std::string::npos && tail.find("%%EOF") != std::string::npos;
}
}  // namespace

PDFDocument::~PDFDocument() = default;

std::shared_ptr<PDFDocument> PDFDocument::initWithData(const std::string& data) {
  if (!LooksLikePDF(data)) return nullptr;
  std::unique_ptr<Poppler::Document> loaded =
      Poppler::Document::loadFromData(QByteArray(data.data(), static_cast<qsizetype>(data.size())));
  if (!loaded || loaded->isLocked() || loaded->numPages() <= 0) return nullptr;
  loaded->setRenderHint(Poppler::Document::Antialiasing);
  loaded->setRenderHint(Poppler::Document::TextAntialiasing);
  auto doc = std::make_shared<PDFDocument>();
  doc->document_ = std::move(loaded);
  return doc;
}

int PDFDocument::pageCount() const { return document_ ? document_->numPages() : 0; }
