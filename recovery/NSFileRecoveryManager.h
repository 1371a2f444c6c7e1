// The one entry point through which the application copies a found file out
// of the scanned device into a new file: a deep-scan hit as a byte range
// (NSDeepFileRecovery, on a background thread), a deleted-file or
// formatted-scan hit through the recoverer of its volume's file system
// (NSDeleteFileRecovery, on the calling thread). The manager also keeps a
// connection to the scan service open (reopened after the service dies);
// copying never goes through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/NSTimer.h"
#include "platform/xpc/NSXPCConnection.h"
#include "recovery/NSDeepFileRecovery.h"
#include "recovery/NSRecoverFileExFAT.h"
#include "recovery/NSRecoverFileFAT16.h"
#include "recovery/NSRecoverFileFAT32.h"
#include "recovery/ntfs/NSRecoverFileNTFS.h"
#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"
#include "scan/ServiceClient.h"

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

  // A new manager with its connection to the scan service opened.
  static std::shared_ptr<NSFileRecoveryManager> init();

  ProgressBlock handlerProgress() const;
  void setHandlerProgress(ProgressBlock b);
  CompletionBlock handler() const;
  void setHandler(CompletionBlock b);

  void InitXPC();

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

  // A selection of found files: each entry is a deep-scan hit or a
  // deleted-file hit (of the one disk given) with the new file's path.
  // (The application's own copy of a selection is FileRecovery's.)
  struct SelectionItem {
    std::shared_ptr<NSDeepScanFileModel> deep;
    std::shared_ptr<NSDeletedFileModel> deleted;
    std::string savePath;
  };
  using FileDoneBlock = std::function<void(std::size_t index, const std::optional<std::string>& text)>;

  // A selection saved by the scan service: files are saved on the
  // service side (created there with this user's rights) over a small pool
  // of connections, each running one save at a time and polling it to its
  // end. fileDone as above: each file's own result (the service's failure
  // text, "[恢复失败] 数据读取失败" when the service died during it), once;
  // once *stop is true the files not begun fail with "[恢复失败] 停止保存".
  // connections 0: four, or fewer for a small selection.
  static constexpr unsigned kServiceConnections = 4;
  static constexpr int kServiceSendAttempts = 5;
  static void SaveSelectionThroughService(const std::vector<SelectionItem>& items, const RecoveryDiskInfo& disk,
                                          int64_t scanMode, const FileDoneBlock& fileDone, unsigned connections = 0,
                                          const std::atomic<bool>* stop = nullptr);

  // One tick of a service-side save poll.
  void SaveTimerEvent();

  std::shared_ptr<NSXPCConnection> connectionToService() const;
  std::shared_ptr<NSTimer> SaveTimer() const;
  void setSaveTimer(std::shared_ptr<NSTimer> t);

  // A request to repeat after the service died (nothing fills them by default).
  void setCurrDeepScanFileModel(std::shared_ptr<NSDeepScanFileModel> v);
  void setCurrDeletedFileModel(std::shared_ptr<NSDeletedFileModel> v);
  void setCurrDiskInfo(std::optional<RecoveryDiskInfo> v);
  void setCurrScanMode(int64_t v);
  void setCurrSavePath(std::optional<std::string> v);

 private:
  NSFileRecoveryManager() = default;
  void OnInterrupted();
  ProgressBlock ForwardProgress();
  CompletionBlock ForwardCompletion();

  mutable std::mutex lock_;
  ProgressBlock handlerProgress_;
  CompletionBlock handler_;
  std::shared_ptr<NSTimer> SaveTimer_;
  // The connection: reopened after the service died, then the copy is sent again.
  std::shared_ptr<zk::scan::ServiceClient> client_;
  std::shared_ptr<NSDeepFileRecovery> DeepFileRecovery_;
  std::shared_ptr<NSDeleteFileRecovery> DeleteFileRecovery_;
  std::shared_ptr<NSDeepScanFileModel> CurrDeepScanFileModel_;
  std::shared_ptr<NSDeletedFileModel> CurrDeletedFileModel_;
  std::optional<RecoveryDiskInfo> CurrDiskInfo_;
  int64_t CurrScanMode_ = 0;
  std::optional<std::string> CurrSavePath_;
};
