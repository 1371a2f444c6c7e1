// A file found by the deleted-file or formatted scan: one directory entry or
// file record of a FAT, exFAT or NTFS volume.
//
// Records are built on the scan service's reply queue (or by the in-process
// scanners) and read on other threads, so every accessor takes the record's
// lock. The text form written by JsonData identifies the file to the scan
// service and is read back by JsonToObj.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zk::scan {
class RecordMembers;
}

class NSDeletedFileModel {
 public:
  // "PerRecoverSuccess" of a hit whose chance of recovery was not estimated.
  static constexpr int64_t kNoEstimate = 4294967295LL;

  bool DeleteMark() const;
  void setDeleteMark(bool v);
  std::string FileName() const;
  void setFileName(const std::string& v);
  std::string Path() const;
  void setPath(const std::string& v);
  std::string WriteTime() const;
  void setWriteTime(const std::string& v);
  // A number object: nullopt when no size was set.
  std::optional<uint64_t> FileSize() const;
  void setFileSize(std::optional<uint64_t> v);
  uint64_t StartCluster() const;
  void setStartCluster(uint64_t v);
  int64_t PerRecoverSuccess() const;
  void setPerRecoverSuccess(int64_t v);
  uint64_t FileRecord() const;
  void setFileRecord(uint64_t v);

  // A new record from one element of a found-file batch; never null. Members
  // that are missing or empty leave their field at its initial value.
  static std::shared_ptr<NSDeletedFileModel> JsonToObj(const Json::Value& dict);
  static std::shared_ptr<NSDeletedFileModel> FromMembers(const zk::scan::RecordMembers& members);
  // {"FileName":"…", "Path":"…", "WriteTime":"…", "FileSize":"…",
  //  "StartCluster":"…", "PerRecoverSuccess":"…", "FileRecord":"…", "DeleteMark":"0|1"}
  std::string JsonData() const;

 private:
  mutable std::mutex lock_;
  bool DeleteMark_ = false;
  std::string FileName_;
  std::string Path_;
  std::string WriteTime_;
  std::optional<uint64_t> FileSize_;
  uint64_t StartCluster_ = 0;
  int64_t PerRecoverSuccess_ = 0;
  uint64_t FileRecord_ = 0;
};
