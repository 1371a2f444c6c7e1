// Found files for the scan tests, made the way the scan driver makes them.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <memory>
#include <string>

#include "scan/NSFileData.h"

namespace scantest {

inline std::shared_ptr<NSFileData> Deleted(const std::string& name, const std::string& path,
                                           const std::string& writeTime, uint64_t size) {
  auto record = std::make_shared<NSDeletedFileModel>();
  record->setFileName(name);
  record->setPath(path);
  record->setWriteTime(writeTime);
  record->setFileSize(size);
  return NSFileData::CreateDelete(record);
}

inline std::shared_ptr<NSFileData> Deep(const std::string& name, const std::string& ext, uint64_t size) {
  auto record = std::make_shared<NSDeepScanFileModel>();
  record->setExtname(ext);
  record->setFileSize(size);
  auto item = NSFileData::CreateDeep(record, "/所有路径/" + ext);
  item->setFileName(name);
  return item;
}

// Sets TZ for the life of the scope.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = getenv("TZ");
    if (old) old_ = old;
    had_ = old != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace scantest
