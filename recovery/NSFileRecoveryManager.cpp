#include "recovery/NSFileRecoveryManager.h"

#include "recovery/VolumeKindTable.h"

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
  return std::shared_ptr<NSFileRecoveryManager>(new NSFileRecoveryManager());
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
