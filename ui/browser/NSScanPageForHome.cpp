/*
 * Adapters that let the home window drive the scan page and the scan-record window through its own
 * interfaces. Calls are forwarded to one NSScanFileView or to the shared NSIOScanFileRecordWindow
 * instance, with a few conversions on the way. Signed scan points from the home side are clamped
 * at zero before they become the page's unsigned points. An imported record is unpacked into the
 * long input-scan call.
 */
#include "ui/browser/NSScanPageForHome.h"

#include "ui/browser/DiskRecordAdapters.h"
#include "ui/browser/NSIOScanFileRecordWindow.h"

std::shared_ptr<NSHomeScanPage> NSScanPageForHome::Make(NSRect frame) {
  return std::make_shared<NSScanPageForHome>(NSScanFileView::initWithFrame(frame));
}

void NSScanPageForHome::DeleteScanFile_ScanFileType(const std::shared_ptr<NSDiskModel>& disk,
                                                    const std::vector<std::string>& types) {
  page_->DeleteScanFile_ScanFileType(disk, types);
}

void NSScanPageForHome::FormattedScanDisk_ScanFileType(const std::shared_ptr<NSDiskModel>& disk,
                                                       const std::vector<std::string>& types) {
  page_->FormattedScanDisk_ScanFileType(disk, types);
}

void NSScanPageForHome::DeepScanDisk_ScanFileType_StartPoint_EndPoint(const std::shared_ptr<NSDiskModel>& disk,
                                                                      const std::vector<std::string>& types,
                                                                      int64_t start, int64_t end) {
  // A negative point becomes 0 instead of wrapping: start -5 gives 0, not 2^64-5.
  page_->DeepScanDisk_ScanFileType_StartPoint_EndPoint(disk, types, uint64_t(std::max<int64_t>(0, start)),
                                                       uint64_t(std::max<int64_t>(0, end)));
}

void NSScanPageForHome::InputScanFile(const ScanRecordFile::Imported& record, int64_t scanPoint) {
  // Only a ScanRecordDiskModel can supply a disk model, so any other disk type reaches the page as
  // a null disk.
  auto adapter = std::dynamic_pointer_cast<ScanRecordDiskModel>(record.disk);
  // A record without trees is given an empty FoundFileTrees, so the page gets three empty node
  // lists.
  auto trees = record.trees ? record.trees : std::make_shared<FoundFileTrees>();
  page_->InputScanFile_ScanFileType_ScanPoint_StartPoint_EndPoint_AllFileList_TypeList_PathList_TimeList_ScanMode(
      adapter ? adapter->DiskModel() : nullptr, record.categories, uint64_t(std::max<int64_t>(0, scanPoint)),
      uint64_t(std::max<int64_t>(0, record.start)), uint64_t(std::max<int64_t>(0, record.end)), record.files,
      trees->TypeList(), trees->PathList(), trees->TimeList(), record.mode);
}

bool NSRecordWindowForHome::isOperation() { return NSIOScanFileRecordWindow::shareInstance()->isOperation(); }

void NSRecordWindowForHome::InputScanFile(const std::string& path,
                                          std::function<void(const ScanRecordFile::Imported&)> done) {
  auto window = NSIOScanFileRecordWindow::shareInstance();
  // The handler is one-shot. It clears itself before handing the record on, so later imports don't
  // reach this caller's done. Each call replaces any handler left by an earlier call.
  window->handlerImported = [window, done](const ScanRecordFile::Imported& record) {
    // This block goes with the line below: keep what it needs first.
    auto w = window;
    auto d = done;
    // This assignment destroys the running lambda and its captures, so only the local copies are
    // used after it.
    w->handlerImported = nullptr;
    if (d) d(record);
  };
  // The window is shown before the import of the path starts.
  window->showWindow(nullptr);
  window->InputScanFile(path);
}
