// A file found by the deep scan: a byte range of the device recognised by its
// contents. Base + Offset is the device offset of the first byte.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zk::scan {
class RecordMembers;
}

class NSDeepScanFileModel {
 public:
  int32_t ScanBlockSize() const;
  void setScanBlockSize(int32_t v);
  uint64_t Base() const;
  void setBase(uint64_t v);
  uint64_t Offset() const;
  void setOffset(uint64_t v);
  uint64_t FileSize() const;
  void setFileSize(uint64_t v);
  uint64_t ReadBlockSize() const;
  void setReadBlockSize(uint64_t v);
  std::string Extname() const;
  void setExtname(const std::string& v);
  std::string VolumeName() const;
  void setVolumeName(const std::string& v);

  static std::shared_ptr<NSDeepScanFileModel> JsonToObj(const Json::Value& dict);
  static std::shared_ptr<NSDeepScanFileModel> FromMembers(const zk::scan::RecordMembers& members);
  // {"Base":"…", "Offset":"…", "FileSize":"…", "ReadBlockSize":"…",
  //  "ScanBlockSize":"…", "Extname":"…", "VolumeName":"…"}; the unsigned
  // values are written signed, so values above 2^63-1 come out negative and
  // read back to the same bits.
  std::string JsonData() const;

 private:
  mutable std::mutex lock_;
  int32_t ScanBlockSize_ = 0;
  uint64_t Base_ = 0;
  uint64_t Offset_ = 0;
  uint64_t FileSize_ = 0;
  uint64_t ReadBlockSize_ = 0;
  std::string Extname_;
  std::string VolumeName_;
};
