// Copies one found file out of the scanned device into a new file at a path
// the caller chose: a deep-scan hit as a byte range (NSDeepFileRecovery, on
// a background thread), a deleted-file or formatted-scan hit through the
// recoverer of its volume's file system (NSDeleteFileRecovery, on the
// calling thread). The preview windows make their scratch copies with it;
// a selection's recovery is a RecoveryRun. Copying reads the device in this
// process: the manager holds no connection to the scan service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "recovery/NSDeepFileRecovery.h"
#include "recovery/NSRecoverFileExFAT.h"
#include "recovery/NSRecoverFileFAT16.h"
#include "recovery/NSRecoverFileFAT32.h"
#include "recovery/ntfs/NSRecoverFileNTFS.h"
#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"

// The four texts of a disk record that a recovery needs.
struct RecoveryDiskInfo {
  std::string DAMediaBSDName;
  std::string RootDir;
  std::string DAVolumeKind;
  std::string DAVolumeType;
};

class NSDeleteFileRecovery {
 public:
  using ProgressBlock = std::function<void(uint64_t total, uint64_t done)>;
  using CompletionBlock = std::function<void(const std::optional<std::string>& text)>;

  NSDeleteFileRecovery();

  bool isStopSave() const { return isStopSave_; }
  void setIsStopSave(bool v) { isStopSave_ = v; }

  // Picks the recoverer by volume kind (and type for "msdos") and copies on
  // the calling thread. A kind without a recoverer completes with
  // "[恢复失败] 找不到恢复相关信息".
  void SaveDeleteFile_SavePath_BSDName_RootDir_Kind_VolumeType_ScanMode_handlerProgress_handler(
      const std::shared_ptr<NSDeletedFileModel>& record, const std::string& savePath, const std::string& bsdName,
      const std::string& rootDir, const std::string& kind, const std::string& volumeType, uint64_t scanMode,
      const ProgressBlock& progress, const CompletionBlock& handler);

  std::shared_ptr<NSRecoverFileFAT16> RecoverFileFAT16;
  std::shared_ptr<NSRecoverFileFAT32> RecoverFileFAT32;
  std::shared_ptr<NSRecoverFileExFAT> RecoverFileExFAT;
  std::shared_ptr<NSRecoverFileNTFS> RecoverFileNTFS;

 private:
  bool isStopSave_ = false;
};

class NSFileRecoveryManager : public std::enable_shared_from_this<NSFileRecoveryManager> {
 public:
  using ProgressBlock = std::function<void(uint64_t total, uint64_t done)>;
  using CompletionBlock = std::function<void(const std::optional<std::string>& text)>;

  static std::shared_ptr<NSFileRecoveryManager> init();

  ProgressBlock handlerProgress() const;
  void setHandlerProgress(ProgressBlock b);
  CompletionBlock handler() const;
  void setHandler(CompletionBlock b);

  // Returns at once; the copy runs on a background thread.
  void SaveDeepFile_SavePath(const std::shared_ptr<NSDeepScanFileModel>& record, const std::string& savePath);
  // Copies on the calling thread.
  void SaveDeleteFile_DiskInfo_ScanMode_SavePath(const std::shared_ptr<NSDeletedFileModel>& record,
                                                 const RecoveryDiskInfo& disk, int64_t scanMode,
                                                 const std::string& savePath);
  // The same from any disk record that answers DAMediaBSDName, GetRootDir,
  // DAVolumeKind and DAVolumeType.
  template <typename Disk>
  void SaveDeleteFile_DiskInfo_ScanMode_SavePath(const std::shared_ptr<NSDeletedFileModel>& record,
                                                 const std::shared_ptr<Disk>& disk, int64_t scanMode,
                                                 const std::string& savePath) {
    RecoveryDiskInfo info;
    if (disk) info = {disk->DAMediaBSDName(), disk->GetRootDir(), disk->DAVolumeKind(), disk->DAVolumeType()};
    SaveDeleteFile_DiskInfo_ScanMode_SavePath(record, info, scanMode, savePath);
  }

 private:
  NSFileRecoveryManager() = default;
  ProgressBlock ForwardProgress();
  CompletionBlock ForwardCompletion();

  mutable std::mutex lock_;
  ProgressBlock handlerProgress_;
  CompletionBlock handler_;
  std::shared_ptr<NSDeepFileRecovery> DeepFileRecovery_;
  std::shared_ptr<NSDeleteFileRecovery> DeleteFileRecovery_;
};
