#include "recovery/NSFileRecoveryManager.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/foundation/Log.h"
#include "recovery/FileRecovery.h"
#include "recovery/RecoveryTexts.h"
#include "recovery/ServiceSaveConnection.h"
#include "recovery/VolumeKindTable.h"
#include "scan/ZemvokDiskScanProtocol.h"

// ---- NSDeleteFileRecovery

NSDeleteFileRecovery::NSDeleteFileRecovery()
    : RecoverFileFAT16(std::make_shared<NSRecoverFileFAT16>()),
      RecoverFileFAT32(std::make_shared<NSRecoverFileFAT32>()),
      RecoverFileExFAT(std::make_shared<NSRecoverFileExFAT>()),
      RecoverFileNTFS(std::make_shared<NSRecoverFileNTFS>()) {}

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
  auto m = std::shared_ptr<NSFileRecoveryManager>(new NSFileRecoveryManager());
  std::weak_ptr<NSFileRecoveryManager> weak = m;
  m->client_ = zk::scan::ServiceClient::Create(
      {"数据恢复服务", true, zk::scan::ServiceClient::Interruption::kReopen, "【日志】[XPC恢复数据] - 异常崩溃"},
      [weak](const std::shared_ptr<NSXPCConnection>&) {
        if (auto self = weak.lock()) self->OnInterrupted();
      });
  m->InitXPC();
  return m;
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
std::shared_ptr<NSXPCConnection> NSFileRecoveryManager::connectionToService() const { return client_->Connection(); }
std::shared_ptr<NSTimer> NSFileRecoveryManager::SaveTimer() const {
  std::lock_guard<std::mutex> g(lock_);
  return SaveTimer_;
}
void NSFileRecoveryManager::setSaveTimer(std::shared_ptr<NSTimer> t) {
  std::lock_guard<std::mutex> g(lock_);
  SaveTimer_ = std::move(t);
}
void NSFileRecoveryManager::setCurrDeepScanFileModel(std::shared_ptr<NSDeepScanFileModel> v) {
  std::lock_guard<std::mutex> g(lock_);
  CurrDeepScanFileModel_ = std::move(v);
}
void NSFileRecoveryManager::setCurrDeletedFileModel(std::shared_ptr<NSDeletedFileModel> v) {
  std::lock_guard<std::mutex> g(lock_);
  CurrDeletedFileModel_ = std::move(v);
}
void NSFileRecoveryManager::setCurrDiskInfo(std::optional<RecoveryDiskInfo> v) {
  std::lock_guard<std::mutex> g(lock_);
  CurrDiskInfo_ = std::move(v);
}
void NSFileRecoveryManager::setCurrScanMode(int64_t v) {
  std::lock_guard<std::mutex> g(lock_);
  CurrScanMode_ = v;
}
void NSFileRecoveryManager::setCurrSavePath(std::optional<std::string> v) {
  std::lock_guard<std::mutex> g(lock_);
  CurrSavePath_ = std::move(v);
}

void NSFileRecoveryManager::InitXPC() { client_->Open(); }

// On the main queue, over the connection the client has opened again.
void NSFileRecoveryManager::OnInterrupted() {
  auto self = shared_from_this();
  std::shared_ptr<NSDeepScanFileModel> deep;
  std::shared_ptr<NSDeletedFileModel> deleted;
  std::optional<RecoveryDiskInfo> disk;
  std::optional<std::string> path;
  int64_t mode;
  {
    std::lock_guard<std::mutex> g(self->lock_);
    deep = self->CurrDeepScanFileModel_;
    deleted = self->CurrDeletedFileModel_;
    disk = self->CurrDiskInfo_;
    path = self->CurrSavePath_;
    mode = self->CurrScanMode_;
  }
  if (deep && path) {
    NSLog("【日志】[XPC恢复数据] 深度文件，重新恢复");
    self->SaveDeepFile_SavePath(deep, *path);
  } else if (deleted && disk && path) {
    NSLog("【日志】[XPC恢复数据] 误删除文件，重新恢复");
    self->SaveDeleteFile_DiskInfo_ScanMode_SavePath(deleted, *disk, mode, *path);
  }
}

NSFileRecoveryManager::ProgressBlock NSFileRecoveryManager::ForwardProgress() {
  auto self = shared_from_this();
  return [self](uint64_t total, uint64_t done) {
    if (auto p = self->handlerProgress()) p(total, done);
  };
}

NSFileRecoveryManager::CompletionBlock NSFileRecoveryManager::ForwardCompletion() {
  auto self = shared_from_this();
  return [self](const std::optional<std::string>& text) {
    if (auto h = self->handler()) h(text);
  };
}

void NSFileRecoveryManager::SaveDeepFile_SavePath(const std::shared_ptr<NSDeepScanFileModel>& record,
                                                  const std::string& savePath) {
  std::shared_ptr<NSDeepFileRecovery> deep;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!DeepFileRecovery_) DeepFileRecovery_ = std::make_shared<NSDeepFileRecovery>();
    deep = DeepFileRecovery_;
  }
  deep->SaveDeepFile_SavePath_handlerProgress_handler(record, savePath, ForwardProgress(), ForwardCompletion());
}

void NSFileRecoveryManager::SaveDeleteFile_DiskInfo_ScanMode_SavePath(const std::shared_ptr<NSDeletedFileModel>& record,
                                                                      const RecoveryDiskInfo& disk, int64_t scanMode,
                                                                      const std::string& savePath) {
  std::shared_ptr<NSDeleteFileRecovery> recovery;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!DeleteFileRecovery_) DeleteFileRecovery_ = std::make_shared<NSDeleteFileRecovery>();
    recovery = DeleteFileRecovery_;
  }
  recovery->SaveDeleteFile_SavePath_BSDName_RootDir_Kind_VolumeType_ScanMode_handlerProgress_handler(
      record, savePath, disk.DAMediaBSDName, disk.RootDir, disk.DAVolumeKind, disk.DAVolumeType,
      static_cast<uint64_t>(scanMode), ForwardProgress(), ForwardCompletion());
}

void NSFileRecoveryManager::SaveTimerEvent() {
  auto connection = connectionToService();
  auto self = shared_from_this();
  if (!connection) {
    if (auto h = handler()) h(std::string("【日志】[XPC恢复数据] XPC访问失败"));
    std::shared_ptr<NSTimer> t;
    {
      std::lock_guard<std::mutex> g(lock_);
      t = std::move(SaveTimer_);
    }
    if (t) t->invalidate();
    return;
  }
  RemoteObjectProxy(connection)->SaveFileHandler(
      [self](uint64_t total, uint64_t done, const std::optional<std::string>& text, bool finished) {
        if (finished) {
          if (auto h = self->handler()) h(text);
          std::shared_ptr<NSTimer> t;
          {
            std::lock_guard<std::mutex> g(self->lock_);
            t = std::move(self->SaveTimer_);
          }
          if (t) t->invalidate();
        } else if (auto p = self->handlerProgress()) {
          p(total, done);
        }
      });
}

void NSFileRecoveryManager::SaveSelectionThroughService(const std::vector<SelectionItem>& items,
                                                        const RecoveryDiskInfo& disk, int64_t scanMode,
                                                        const FileDoneBlock& fileDone, unsigned connections,
                                                        const std::atomic<bool>* stop) {
  if (items.empty()) return;
  if (connections == 0) connections = kServiceConnections;
  connections = static_cast<unsigned>(std::min<std::size_t>(connections, items.size()));
  std::mutex doneLock;
  auto report = [&](std::size_t index, const std::optional<std::string>& text) {
    std::lock_guard<std::mutex> g(doneLock);
    if (fileDone) fileDone(index, text);
  };
  std::atomic<std::size_t> next{0};
  auto saver = [&] {
    // A connection of this thread's own: the service runs one save per
    // connection, so the pool's saves run side by side.
    std::unique_ptr<zk::recovery::ServiceSaveConnection> connection;
    for (std::size_t i = next++; i < items.size(); i = next++) {
      const SelectionItem& item = items[i];
      if (stop && *stop) {
        report(i, std::string(zk::recovery::kStopped));
        continue;
      }
      std::optional<std::string> result;
      // A save that never reached the service is tried again, over a new
      // connection, a few times.
      for (int attempt = 0; attempt < kServiceSendAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        if (!connection) connection = std::make_unique<zk::recovery::ServiceSaveConnection>("数据恢复服务");
        result = connection->Save(item.deep, item.deleted, disk, scanMode, item.savePath);
        const bool unsent = connection->Unsent();
        if (connection->Lost()) connection.reset();
        if (!unsent) break;
      }
      report(i, result);
    }
  };
  zk::recovery::RunOnThreads(connections, saver);
}
