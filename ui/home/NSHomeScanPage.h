// What the home window needs of the scan page (page 3): its view, the
// three ways to start a scan, and the recovery entry. The scan page itself
// lives with the found-file browser; the application hands the home window
// a maker for it at start-up. Without one, Scan still moves to page 3 but
// starts nothing, and Recover does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/NSDiskModel.h"
#include "platform/appkit/NSView.h"
#include "scan/ScanRecordFile.h"

class NSHomeScanPage {
 public:
  virtual ~NSHomeScanPage() = default;
  virtual std::shared_ptr<NSView> view() = 0;
  virtual void DeleteScanFile_ScanFileType(const std::shared_ptr<NSDiskModel>& disk,
                                           const std::vector<std::string>& types) = 0;
  virtual void FormattedScanDisk_ScanFileType(const std::shared_ptr<NSDiskModel>& disk,
                                              const std::vector<std::string>& types) = 0;
  virtual void DeepScanDisk_ScanFileType_StartPoint_EndPoint(const std::shared_ptr<NSDiskModel>& disk,
                                                             const std::vector<std::string>& types, int64_t start,
                                                             int64_t end) = 0;
  virtual void RecoveryFile() = 0;
  // Leaving and saving: YES when nothing would be lost by going home.
  virtual bool isBackHome() = 0;
  virtual void ClearData() = 0;
  // Saves the record; `done` runs only once it has been written.
  virtual void SaveScanData(std::function<void()> done) = 0;
  // Shows an imported record; a deep scan goes on from scanPoint.
  virtual void InputScanFile(const ScanRecordFile::Imported& record, int64_t scanPoint) = 0;

  // What the page reports to the home window: the scan has ended, the
  // count of found files, the count and bytes of the ticked files.
  struct Handlers {
    std::function<void()> scanEnd;
    std::function<void(int64_t count)> scanFileNum;
    std::function<void(int64_t count, int64_t bytes)> selectFileNum;
  };
  // A page that reports nothing keeps these defaults.
  virtual void setHandlers(Handlers) {}
  virtual void UpdateLanguage() {}
};

using NSHomeScanPageMaker = std::function<std::shared_ptr<NSHomeScanPage>(NSRect frame)>;

// What the home window needs of the scan-record window: whether an import
// or save runs, and importing a record file, whose result arrives on the
// main queue. The application hands one over at start-up; without one no
// record is offered or imported.
class NSHomeRecordWindow {
 public:
  virtual ~NSHomeRecordWindow() = default;
  virtual bool isOperation() = 0;
  virtual void InputScanFile(const std::string& path, std::function<void(const ScanRecordFile::Imported&)> done) = 0;
};
