// The scan page and the scan-record window as the home window uses them:
// the start-up hands NSScanPageForHome::Make to the home window as its
// scan-page maker and an NSRecordWindowForHome as its record window.
#pragma once

#include <memory>

#include "ui/browser/NSScanFileView.h"
#include "ui/home/NSHomeScanPage.h"

// Holds one scan page and forwards each home-window call to it. The only work it adds is clamping
// and record unpacking, done in the .cpp.
class NSScanPageForHome : public NSHomeScanPage {
 public:
  static std::shared_ptr<NSHomeScanPage> Make(NSRect frame);
  explicit NSScanPageForHome(std::shared_ptr<NSScanFileView> page) : page_(std::move(page)) {}

  // The home window places the scan page itself as this page's view.
  std::shared_ptr<NSView> view() override { return page_; }
  void DeleteScanFile_ScanFileType(const std::shared_ptr<NSDiskModel>& disk,
                                   const std::vector<std::string>& types) override;
  void FormattedScanDisk_ScanFileType(const std::shared_ptr<NSDiskModel>& disk,
                                      const std::vector<std::string>& types) override;
  // Start and end are signed here and are clamped to zero before they reach the page's unsigned
  // points.
  void DeepScanDisk_ScanFileType_StartPoint_EndPoint(const std::shared_ptr<NSDiskModel>& disk,
                                                     const std::vector<std::string>& types, int64_t start,
                                                     int64_t end) override;
  void RecoveryFile() override { page_->RecoveryFile(); }
  bool isBackHome() override { return page_->isBackHome(); }
  void ClearData() override { page_->ClearData(); }
  void SaveScanData(std::function<void()> done) override { page_->SaveScanData(std::move(done)); }
  void InputScanFile(const ScanRecordFile::Imported& record, int64_t scanPoint) override;

  // Gives direct access to the wrapped page, which the home interface doesn't expose.
  const std::shared_ptr<NSScanFileView>& Page() const { return page_; }

 private:
  std::shared_ptr<NSScanFileView> page_;
};

// Has no state of its own; both calls go to the shared NSIOScanFileRecordWindow instance.
class NSRecordWindowForHome : public NSHomeRecordWindow {
 public:
  bool isOperation() override;
  // done receives the imported record once, after the window shows and imports the file at path.
  void InputScanFile(const std::string& path, std::function<void(const ScanRecordFile::Imported&)> done) override;
};
