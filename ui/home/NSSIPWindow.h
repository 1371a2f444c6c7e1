// The guide to giving the application read access to a disk, a PDF of our
// own shown in a PDF view. Made once and kept ready; nothing in the
// application opens it.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSWindowController.h"
#include "platform/appkit/PDFView.h"

class NSSIPWindow : public NSWindowController {
 public:
  static std::shared_ptr<NSSIPWindow> shareInstance();
  static void resetSharedInstance();  // tests only
  NSSIPWindow();

  void windowDidLoad() override;

  // The guide's resource name for a CPU model text and a stored language
  // index.
  static std::string GuideName(const std::string& cpuModel, int64_t language);

  std::shared_ptr<PDFView> PDF() const { return outletAs<PDFView>("PDF"); }
  void setPDF(std::shared_ptr<PDFView> view) { setOutlet("PDF", std::move(view)); }
  std::shared_ptr<PDFDocument> pdfDocumen() const { return pdfDocumen_; }
  void setPdfDocumen(std::shared_ptr<PDFDocument> document) { pdfDocumen_ = std::move(document); }
  const std::string& guideName() const { return guideName_; }

 private:
  std::shared_ptr<PDFDocument> pdfDocumen_;
  std::string guideName_;
};
