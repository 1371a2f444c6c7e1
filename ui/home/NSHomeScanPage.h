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
};

using NSHomeScanPageMaker = std::function<std::shared_ptr<NSHomeScanPage>(NSRect frame)>;
