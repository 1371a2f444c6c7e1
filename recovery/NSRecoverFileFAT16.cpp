/*
 * Instantiates the shared FAT recovery core with CFATVolume: copies go through RecoverFile with a
 * volume cache owned by this recoverer, while reads through ReadFileData get no cache.
 */
#include "recovery/NSRecoverFileFAT16.h"

#include "filesystems/fat/CFATVolume.h"

// make_shared records the VolumeCache's own deleter, so the type-erased shared_ptr<void> still
// destroys it properly.
NSRecoverFileFAT16::NSRecoverFileFAT16() : volumes_(std::make_shared<zk::recovery::VolumeCache<CFATVolume>>()) {}

void NSRecoverFileFAT16::RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
    const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName,
    const std::string& rootDir, uint64_t scanMode, const std::string& savePath,
    const zk::recovery::ProgressBlock& progress, const zk::recovery::CompletionBlock& handler) {
  zk::recovery::RecoverFile<CFATVolume>(record, bsdName, rootDir, scanMode, savePath, progress, handler,
                                         static_cast<zk::recovery::VolumeCache<CFATVolume>*>(volumes_.get()));
}

std::optional<std::vector<uint8_t>> NSRecoverFileFAT16::GetData_BSDName_RootDir_ScanModel_FileSize(
    const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName,
    const std::string& rootDir, uint64_t scanMode, uint64_t limit) {
  // Given no cache, reads here do not share the volume kept for copies.
  return zk::recovery::ReadFileData<CFATVolume>(record, bsdName, rootDir, scanMode, limit);
}
