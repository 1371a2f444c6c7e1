// The receiver of what an in-process scanner finds. Every operation is
// optional (a plain empty default) and is called on the scanning thread.
// Scanners hold their delegate weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "scan/NSDeletedFileModel.h"

class NSScanDelegate {
 public:
  virtual ~NSScanDelegate() = default;

  // current of end, and a text naming the place reached.
  virtual void ScanProgress_ScanEndPoint_ScanPath(uint64_t /*current*/, uint64_t /*end*/,
                                                  const std::string& /*path*/) {}
  // One found file.
  virtual void ScanDeleteFileData(const std::shared_ptr<NSDeletedFileModel>& /*file*/) {}
  // The scan has ended (also after a stop).
  virtual void ScanComplete() {}
  // The volume cannot be used; the text is always kScanFailureText.
  virtual void ScanFailure(const std::string& /*message*/) {}
};

// The one failure text of the scanners.
inline constexpr const char* kScanFailureText = "无法访问磁盘";
