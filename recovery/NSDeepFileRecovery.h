// Copies a deep-scan hit, a byte range of the raw device, into a new file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "recovery/CDiskMappingPointer.h"
#include "scan/NSDeepScanFileModel.h"

class NSDeepFileRecovery : public std::enable_shared_from_this<NSDeepFileRecovery> {
 public:
  using ProgressBlock = std::function<void(uint64_t total, uint64_t done)>;
  // nullopt: the file was written; otherwise a failure text.
  using CompletionBlock = std::function<void(const std::optional<std::string>& text)>;

  bool isStopSave() const { return isStopSave_; }
  void setIsStopSave(bool v) { isStopSave_ = v; }

  // Returns at once; the copy runs on a background thread, where the blocks
  // are called. The object must be owned by a shared_ptr.
  void SaveDeepFile_SavePath_handlerProgress_handler(std::shared_ptr<NSDeepScanFileModel> record,
                                                     const std::string& savePath,
                                                     ProgressBlock progress,
                                                     CompletionBlock handler);
  // The whole copy on the calling thread (also used by the call above).
  void SaveDeepFileNow(const std::shared_ptr<NSDeepScanFileModel>& record,
                       const std::string& savePath, const ProgressBlock& progress,
                       const CompletionBlock& handler);
  // Writes size bytes from the reader's current byte into a new file.
  void WriteFileData_DataSize_SavePath_handlerProgress_handler(CDiskMappingPointer& reader,
                                                               uint64_t size,
                                                               const std::string& savePath,
                                                               const ProgressBlock& progress,
                                                               const CompletionBlock& handler);

 private:
  std::atomic<bool> isStopSave_{false};
};
