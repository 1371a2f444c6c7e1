// The one entry point through which the application copies a found file out
// of the scanned device into a new file at a path the caller chose: a
// deep-scan hit as a byte range (NSDeepFileRecovery, on a thread of its
// own), a deleted-file or formatted-scan hit through the recoverer of its
// volume's file system (NSDeleteFileRecovery, on the calling thread). The
// recovery window and each preview window own one manager, set its two
// blocks and hand it one file at a time; the next file waits for the
// completion of the one before.
//
// Every file is written under a temporary name and named only once it is
// whole (a taken name gives way to the next free one); a file that failed
// is removed. A stop flag, when set, ends the file being written at its next
// write (its temporary file removed). The manager keeps its recoverers, and
// with them the scanned device open, for its life.
//
// The manager also holds a connection to the scan service (reopened when the
// service dies); copying never uses it, and a manager without one still
// copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/NSTimer.h"
#include "platform/xpc/NSXPCConnection.h"
#include "recovery/NSDeepFileRecovery.h"
#include "recovery/NSRecoverFileExFAT.h"
#include "recovery/NSRecoverFileFAT16.h"
#include "recovery/NSRecoverFileFAT32.h"
#include "recovery/SavedFile.h"
#include "recovery/ntfs/NSRecoverFileNTFS.h"
#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"

namespace zk::scan {
class ServiceClient;
}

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

  // A new manager with its connection to the scan service (InitXPC).
  static std::shared_ptr<NSFileRecoveryManager> init();
  ~NSFileRecoveryManager();

  // Opens the connection to the scan service under the label "数据恢复服务"
  // (its calls logged by the service), on a background queue. When the service dies the crash is
  // logged, the connection reopened on the main queue, and a request kept in
  // the Curr… properties is sent again.
  void InitXPC();
  std::shared_ptr<NSXPCConnection> connectionToService() const;

  ProgressBlock handlerProgress() const;
  void setHandlerProgress(ProgressBlock b);
  CompletionBlock handler() const;
  void setHandler(CompletionBlock b);

  // Returns at once; the copy runs on a thread of its own, where the blocks
  // are called.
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

  // A request to send again after the service died; nothing is kept unless
  // a caller sets them.
  void setCurrDeepScanFileModel(std::shared_ptr<NSDeepScanFileModel> m);
  void setCurrDeletedFileModel(std::shared_ptr<NSDeletedFileModel> m);
  void setCurrDiskInfo(std::optional<RecoveryDiskInfo> d);
  void setCurrScanMode(int64_t m);
  void setCurrSavePath(std::string p);

  // The poll of a save made by the service: asks for its state and passes
  // it to the blocks (the end stops the poll); without a connection the
  // completion gets "【日志】[XPC恢复数据] XPC访问失败". Nothing starts it.
  void SaveTimerEvent();
  std::shared_ptr<NSTimer> SaveTimer() const;
  void setSaveTimer(std::shared_ptr<NSTimer> t);

  // While set and true, the file being written stops at its next write and
  // is removed (it ends as stopped); set before a file is handed over.
  void setStopFlag(std::shared_ptr<const std::atomic<bool>> stop);
  // When off, a written file is named without a flush of its own, and the
  // caller flushes the destination once with SyncFolder at the end of its
  // run (a recovery of many files); on by default (one file at a time).
  void setSyncEachFile(bool on);
  // Flushes the file system of folder once: 0 or an errno.
  static int SyncFolder(const std::string& folder);

  // The end of the file whose completion came last: where it was saved
  // (the free name it got), or why it failed; read it in the completion.
  zk::recovery::SavedFile LastFile() const;

 private:
  NSFileRecoveryManager() = default;
  ProgressBlock ForwardProgress();
  // The completion of one file: tells its end apart, keeps it for LastFile,
  // logs a failure and calls the handler current at that moment.
  CompletionBlock ForwardCompletion(const std::string& path, bool mayBeDamaged);

  mutable std::mutex lock_;
  ProgressBlock handlerProgress_;
  CompletionBlock handler_;
  std::shared_ptr<NSTimer> SaveTimer_;
  std::shared_ptr<zk::scan::ServiceClient> service_;
  std::shared_ptr<NSDeepFileRecovery> DeepFileRecovery_;
  std::shared_ptr<NSDeleteFileRecovery> DeleteFileRecovery_;
  std::shared_ptr<NSDeepScanFileModel> CurrDeepScanFileModel_;
  std::shared_ptr<NSDeletedFileModel> CurrDeletedFileModel_;
  std::optional<RecoveryDiskInfo> CurrDiskInfo_;
  int64_t CurrScanMode_ = 0;
  std::string CurrSavePath_;
  std::shared_ptr<const std::atomic<bool>> stop_;
  bool syncEachFile_ = true;
  zk::recovery::SavedFile lastFile_;
};
