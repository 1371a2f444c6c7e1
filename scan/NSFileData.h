// The item that trees, list, grid, previews and recovery work on: one found
// file, wrapping exactly one record of a deleted-file/formatted scan or of
// the deep scan.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"
#include "scan/ScanMode.h"

class NSTreeListNode;

class NSFileData {
 public:
  static std::shared_ptr<NSFileData> CreateDelete(std::shared_ptr<NSDeletedFileModel> record);
  static std::shared_ptr<NSFileData> CreateForm(std::shared_ptr<NSDeletedFileModel> record);
  static std::shared_ptr<NSFileData> CreateDeep(std::shared_ptr<NSDeepScanFileModel> record,
                                                const std::string& filePath);
  // The present time in milliseconds since 1970, fraction kept.
  static double TimeIntervalStamp();

  // The deleted-file record's size, else the deep-scan record's, else 0.
  uint64_t FileSize() const;

  // Items are made on the scan service's reply queue and read on the main
  // thread and global queues while the trees and the browser still touch
  // them, so every accessor takes the item's lock.
  bool isDamaged() const;
  void setIsDamaged(bool v);
  bool isSelect() const;
  void setIsSelect(bool v);
  // Which scan found the file.
  zk::scan::ScanMode ScanMode() const;
  void setScanMode(zk::scan::ScanMode v);
  std::shared_ptr<NSDeletedFileModel> DeletedFile() const;
  void setDeletedFile(std::shared_ptr<NSDeletedFileModel> v);
  std::shared_ptr<NSDeepScanFileModel> DeepScanFile() const;
  void setDeepScanFile(std::shared_ptr<NSDeepScanFileModel> v);
  std::string FileName() const;
  void setFileName(const std::string& v);
  std::string FilePath() const;
  void setFilePath(const std::string& v);
  double FileTime() const;
  void setFileTime(double v);
  std::string PreviewText() const;
  void setPreviewText(const std::string& v);

  // The tree nodes that hold the file directly. The nodes own their files,
  // so the file only keeps weak references back (no ownership cycle).
  std::shared_ptr<NSTreeListNode> TypeNode() const;
  void setTypeNode(const std::shared_ptr<NSTreeListNode>& v);
  std::shared_ptr<NSTreeListNode> PathNode() const;
  void setPathNode(const std::shared_ptr<NSTreeListNode>& v);
  std::shared_ptr<NSTreeListNode> TimeNode() const;
  void setTimeNode(const std::shared_ptr<NSTreeListNode>& v);

 private:
  static std::shared_ptr<NSFileData> FromDeleted(std::shared_ptr<NSDeletedFileModel> record,
                                                 zk::scan::ScanMode mode);

  mutable std::mutex lock_;
  bool isDamaged_ = false;
  bool isSelect_ = false;
  zk::scan::ScanMode ScanMode_ = zk::scan::kDeletedScan;
  std::shared_ptr<NSDeletedFileModel> DeletedFile_;
  std::shared_ptr<NSDeepScanFileModel> DeepScanFile_;
  std::string FileName_;
  std::string FilePath_;
  double FileTime_ = 0;
  std::string PreviewText_;
  std::weak_ptr<NSTreeListNode> TypeNode_;
  std::weak_ptr<NSTreeListNode> PathNode_;
  std::weak_ptr<NSTreeListNode> TimeNode_;
};

namespace zk::scan {
// Reads "yyyy-MM-dd HH:mm:ss" in the local time zone; seconds since 1970, or
// nullopt when the text has another form or names no valid time.
std::optional<int64_t> ParseWriteTime(const std::string& text);
}  // namespace zk::scan
