// Copies one file found by the deleted-file or formatted scan out of a
// exFAT volume into a new file, cluster by cluster, through CExFATVolume.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recovery/FatRecoveryCore.h"
#include "scan/NSDeletedFileModel.h"

class NSRecoverFileExFAT {
 public:
  NSRecoverFileExFAT();

  // Copies on the calling thread; the completion block gets nullopt when the
  // file was written, otherwise a failure text ("[恢复失败] …"). An existing
  // target is never overwritten; a failed copy leaves what was written.
  void RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
      const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName,
      const std::string& rootDir, uint64_t scanMode, const std::string& savePath,
      const zk::recovery::ProgressBlock& progress, const zk::recovery::CompletionBlock& handler);


  // The file's first min(size, limit) bytes (all when limit is 0); nullopt
  // when the record, the names, the volume or the clusters fail.
  std::optional<std::vector<uint8_t>> GetData_BSDName_RootDir_Type_FileSize(
      const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName,
      const std::string& rootDir, uint64_t scanMode, uint64_t limit);

 private:
  // The volume kept open across files (a VolumeCache of this kind's reader).
  std::shared_ptr<void> volumes_;
};
