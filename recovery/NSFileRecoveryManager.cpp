/*
 * Runs single-file copies for the recovery windows and keeps the service link that can redo them.
 * NSDeleteFileRecovery hands a deleted-file hit to the recoverer of its volume family.
 * NSFileRecoveryManager copies deep-scan or deleted-file hits under the caller's stop flag and
 * flush rule, wraps the caller's progress and completion blocks, and records each copy's result as
 * a SavedFile. Its blocks, the kept request, the timer and the service client all live under
 * lock_. The service's reconnect callback replays the kept request, and SaveTimerEvent asks the
 * service for a copy's progress until it ends.
 */
#include "recovery/NSFileRecoveryManager.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryTexts.h"
#include "recovery/VolumeKindTable.h"
#include "scan/ServiceClient.h"

using zk::recovery::RecoveryTarget;
using zk::recovery::SavedFile;
using zk::recovery::SaveFailure;
using zk::recovery::TargetReport;

// ---- NSDeleteFileRecovery

NSDeleteFileRecovery::NSDeleteFileRecovery()
    : RecoverFileFAT16(std::make_shared<NSRecoverFileFAT16>()),
      RecoverFileFAT32(std::make_shared<NSRecoverFileFAT32>()),
      RecoverFileExFAT(std::make_shared<NSRecoverFileExFAT>()),
      RecoverFileNTFS(std::make_shared<NSRecoverFileNTFS>()) {}

// The family is told from the volume's kind and type texts; the four recoverers are passed along
// for RecoverDeletedFile to pick from.
void NSDeleteFileRecovery::SaveDeleteFile_SavePath_BSDName_RootDir_Kind_VolumeType_ScanMode_handlerProgress_handler(
    const std::shared_ptr<NSDeletedFileModel>& record, const std::string& savePath, const std::string& bsdName,
    const std::string& rootDir, const std::string& kind, const std::string& volumeType, uint64_t scanMode,
    const ProgressBlock& progress, const CompletionBlock& handler) {
  zk::recovery::RecoverDeletedFile({RecoverFileFAT16, RecoverFileFAT32, RecoverFileExFAT, RecoverFileNTFS},
                                    zk::recovery::VolumeFamilyOf(kind, volumeType), record, bsdName, rootDir,
                                    scanMode, savePath, progress, handler);
}

// ---- NSFileRecoveryManager

std::shared_ptr<NSFileRecoveryManager> NSFileRecoveryManager::init() {
  // The manager is built as a shared_ptr before InitXPC runs, because weak_from_this there is
  // empty without an owner.
  auto manager = std::shared_ptr<NSFileRecoveryManager>(new NSFileRecoveryManager());
  manager->InitXPC();
  return manager;
}

NSFileRecoveryManager::~NSFileRecoveryManager() {
  // Closes the client's connection as the manager goes.
  if (service_) service_->Close();
}

void NSFileRecoveryManager::InitXPC() {
  // The capture is weak because the manager owns the client that holds this callback; a strong
  // capture would keep both alive.
  std::weak_ptr<NSFileRecoveryManager> weak = weak_from_this();
  // The client logs the crash, forgets the lost connection and opens a new
  // one on the main queue; then the kept request, if any, goes again.
  auto service = zk::scan::ServiceClient::Create(
      {"数据恢复服务", true, zk::scan::ServiceClient::Interruption::kReopen, "【日志】[XPC恢复数据] - 异常崩溃"},
      [weak](const std::shared_ptr<NSXPCConnection>&) {
        // A manager that is already gone has nothing to redo.
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<NSDeepScanFileModel> deep;
        std::shared_ptr<NSDeletedFileModel> deleted;
        std::optional<RecoveryDiskInfo> disk;
        int64_t mode = 0;
        std::string path;
        {
          // The request is copied out under lock_ and replayed after the lock is released, because
          // the Save methods take lock_ themselves and std::mutex is not recursive.
          std::lock_guard<std::mutex> g(self->lock_);
          deep = self->CurrDeepScanFileModel_;
          deleted = self->CurrDeletedFileModel_;
          disk = self->CurrDiskInfo_;
          mode = self->CurrScanMode_;
          path = self->CurrSavePath_;
        }
        // A kept deep-scan hit wins over a deleted one. A deleted hit also needs its disk info,
        // and both need a save path.
        if (deep && !path.empty()) {
          NSLog("【日志】[XPC恢复数据] 深度文件，重新恢复");
          self->SaveDeepFile_SavePath(deep, path);
        } else if (deleted && disk && !path.empty()) {
          NSLog("【日志】[XPC恢复数据] 误删除文件，重新恢复");
          self->SaveDeleteFile_DiskInfo_ScanMode_SavePath(deleted, *disk, mode, path);
        }
      });
  {
    std::lock_guard<std::mutex> g(lock_);
    // Set under lock_, like the other fields connectionToService reads.
    service_ = service;
  }
  // Connecting may have to start the service process: the caller (a window
  // being set up) does not wait for it, and copying never needs it.
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [service] { service->Open(); });
}

std::shared_ptr<NSXPCConnection> NSFileRecoveryManager::connectionToService() const {
  std::shared_ptr<zk::scan::ServiceClient> service;
  {
    std::lock_guard<std::mutex> g(lock_);
    service = service_;
  }
  return service ? service->Connection() : nullptr;
}

NSFileRecoveryManager::ProgressBlock NSFileRecoveryManager::handlerProgress() const {
  std::lock_guard<std::mutex> g(lock_);
  return handlerProgress_;
}
void NSFileRecoveryManager::setHandlerProgress(ProgressBlock b) {
  std::lock_guard<std::mutex> g(lock_);
  handlerProgress_ = std::move(b);
}
NSFileRecoveryManager::CompletionBlock NSFileRecoveryManager::handler() const {
  std::lock_guard<std::mutex> g(lock_);
  return handler_;
}
void NSFileRecoveryManager::setHandler(CompletionBlock b) {
  std::lock_guard<std::mutex> g(lock_);
  handler_ = std::move(b);
}

void NSFileRecoveryManager::setCurrDeepScanFileModel(std::shared_ptr<NSDeepScanFileModel> m) {
  std::lock_guard<std::mutex> g(lock_);
  CurrDeepScanFileModel_ = std::move(m);
}
void NSFileRecoveryManager::setCurrDeletedFileModel(std::shared_ptr<NSDeletedFileModel> m) {
  std::lock_guard<std::mutex> g(lock_);
  CurrDeletedFileModel_ = std::move(m);
}
void NSFileRecoveryManager::setCurrDiskInfo(std::optional<RecoveryDiskInfo> d) {
  std::lock_guard<std::mutex> g(lock_);
  CurrDiskInfo_ = std::move(d);
}
void NSFileRecoveryManager::setCurrScanMode(int64_t m) {
  std::lock_guard<std::mutex> g(lock_);
  CurrScanMode_ = m;
}
void NSFileRecoveryManager::setCurrSavePath(std::string p) {
  std::lock_guard<std::mutex> g(lock_);
  CurrSavePath_ = std::move(p);
}

std::shared_ptr<NSTimer> NSFileRecoveryManager::SaveTimer() const {
  std::lock_guard<std::mutex> g(lock_);
  return SaveTimer_;
}
void NSFileRecoveryManager::setSaveTimer(std::shared_ptr<NSTimer> t) {
  std::lock_guard<std::mutex> g(lock_);
  SaveTimer_ = std::move(t);
}

void NSFileRecoveryManager::SaveTimerEvent() {
  // The timer is moved out under lock_ and invalidated outside it, which leaves SaveTimer_ empty,
  // so a second call finds nothing to stop.
  auto stopTimer = [this] {
    std::shared_ptr<NSTimer> timer;
    {
      std::lock_guard<std::mutex> g(lock_);
      timer = std::move(SaveTimer_);
    }
    if (timer) timer->invalidate();
  };
  auto connection = connectionToService();
  // Without a connection the copy is reported as failed through the completion block, and polling
  // ends.
  if (!connection) {
    if (auto h = handler()) h(std::string("【日志】[XPC恢复数据] XPC访问失败"));
    stopTimer();
    return;
  }
  auto self = shared_from_this();
  RemoteObjectProxy(connection)->SaveFileHandler(
      [self, stopTimer](uint64_t total, uint64_t done, const std::optional<std::string>& text, bool finished) {
        // A finished answer goes to the completion with the service's text and ends polling; any
        // other answer is progress.
        if (finished) {
          if (auto h = self->handler()) h(text);
          stopTimer();
        } else if (auto p = self->handlerProgress()) {
          p(total, done);
        }
      });
}

void NSFileRecoveryManager::setStopFlag(std::shared_ptr<const std::atomic<bool>> stop) {
  std::lock_guard<std::mutex> g(lock_);
  stop_ = std::move(stop);
}
void NSFileRecoveryManager::setSyncEachFile(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  syncEachFile_ = on;
}
int NSFileRecoveryManager::SyncFolder(const std::string& folder) { return RecoveryTarget::SyncFolder(folder); }

SavedFile NSFileRecoveryManager::LastFile() const {
  std::lock_guard<std::mutex> g(lock_);
  return lastFile_;
}

NSFileRecoveryManager::ProgressBlock NSFileRecoveryManager::ForwardProgress() {
  auto self = shared_from_this();
  // The progress block is looked up on each call, so a block set after the copy began is still
  // used.
  return [self](uint64_t total, uint64_t done) {
    if (auto p = self->handlerProgress()) p(total, done);
  };
}

NSFileRecoveryManager::CompletionBlock NSFileRecoveryManager::ForwardCompletion(const std::string& path,
                                                                                 bool mayBeDamaged) {
  auto self = shared_from_this();
  // The stop is held as long as a copy may read it.
  std::shared_ptr<const std::atomic<bool>> stop;
  {
    std::lock_guard<std::mutex> g(lock_);
    stop = stop_;
  }
  // Runs once per copy. The failure class comes from the text and the target's report. A success
  // takes the report's path when it is set, along with the damage mark; a failure keeps its text
  // and is logged unless it was a stop. The result is stored before the handler is called, so a
  // handler reading LastFile sees this copy.
  return [self, path, mayBeDamaged, stop](const std::optional<std::string>& text) {
    // On the copying thread: its target's report tells why a copy failed.
    const TargetReport* seen = TargetReport::Current();
    SavedFile file;
    file.path = path;
    file.failure = zk::recovery::Classify(text, seen);
    if (file.ok()) {
      if (seen && !seen->path.empty()) file.path = seen->path;
      file.damaged = mayBeDamaged;
      if (file.damaged) zk::LogLine(zk::Format("%@ [%@]", zk::recovery::kMayBeDamaged, file.path));
    } else {
      file.text = text.value_or("");
      if (file.failure != SaveFailure::Stopped) zk::LogLine(zk::Format("%@ [%@]", zk::recovery::LogText(file), path));
    }
    {
      std::lock_guard<std::mutex> g(self->lock_);
      self->lastFile_ = file;
    }
    if (auto h = self->handler()) h(text);
  };
}

namespace {

// A share below 99 says part of the file's space is used by other files
// now (99 marks a file whose clusters are all free but whose start could
// not be told for sure; a file stored whole has no estimate).
bool MayBeDamaged(const std::shared_ptr<NSDeletedFileModel>& record) {
  // A missing record counts as not damaged. For example, a share of 80 is marked, 99 and 100 are
  // not, and a negative share means there is no estimate.
  if (!record) return false;
  const int64_t percent = record->PerRecoverSuccess();
  return percent >= 0 && percent < 99;
}

}  // namespace

void NSFileRecoveryManager::SaveDeepFile_SavePath(const std::shared_ptr<NSDeepScanFileModel>& record,
                                                  const std::string& savePath) {
  std::shared_ptr<NSDeepFileRecovery> deep;
  std::shared_ptr<const std::atomic<bool>> stop;
  // Per-file sync stays on unless setSyncEachFile turned it off.
  bool syncEach = true;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Made on first use and reused by later deep-scan copies.
    if (!DeepFileRecovery_) DeepFileRecovery_ = std::make_shared<NSDeepFileRecovery>();
    deep = DeepFileRecovery_;
    stop = stop_;
    syncEach = syncEachFile_;
  }
  // The copying thread takes this thread's stop and flush rules along.
  RecoveryTarget::ScopedStop stopScope(stop.get());
  // The scope is given !syncEach, so turning per-file sync off is what sets it.
  RecoveryTarget::ScopedUnsynced syncScope(!syncEach);
  // The scopes only need to last through this call, because the call reads them before it returns
  // and hands them to its thread.
  deep->SaveDeepFile_SavePath_handlerProgress_handler(record, savePath, ForwardProgress(),
                                                      ForwardCompletion(savePath, false));
}

void NSFileRecoveryManager::SaveDeleteFile_DiskInfo_ScanMode_SavePath(const std::shared_ptr<NSDeletedFileModel>& record,
                                                                      const RecoveryDiskInfo& disk, int64_t scanMode,
                                                                      const std::string& savePath) {
  std::shared_ptr<NSDeleteFileRecovery> recovery;
  std::shared_ptr<const std::atomic<bool>> stop;
  bool syncEach = true;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!DeleteFileRecovery_) DeleteFileRecovery_ = std::make_shared<NSDeleteFileRecovery>();
    recovery = DeleteFileRecovery_;
    stop = stop_;
    syncEach = syncEachFile_;
  }
  RecoveryTarget::ScopedStop stopScope(stop.get());
  RecoveryTarget::ScopedUnsynced syncScope(!syncEach);
  // The report lives for this call, so a completion run on this thread can read what the target
  // saw.
  TargetReport report;
  const auto completion = ForwardCompletion(savePath, MayBeDamaged(record));
  bool completed = false;
  // Makes the completion run at most once: a second answer is dropped, and the fallback after the
  // call fires only when no answer came.
  auto once = [&completed, &completion](const std::optional<std::string>& text) {
    if (completed) return;
    completed = true;
    completion(text);
  };
  // An exception from the copy is logged and then treated like a copy that never answered.
  try {
    recovery->SaveDeleteFile_SavePath_BSDName_RootDir_Kind_VolumeType_ScanMode_handlerProgress_handler(
        record, savePath, disk.DAMediaBSDName, disk.RootDir, disk.DAVolumeKind, disk.DAVolumeType,
        static_cast<uint64_t>(scanMode), ForwardProgress(), once);
  } catch (const std::exception& e) {
    NSLog("【日志】[恢复数据] 复制异常结束: %s", e.what());
  }
  // A copy that never answered (or ended by an exception) failed.
  if (!completed) once(std::string(zk::recovery::kReadFailed));
}
