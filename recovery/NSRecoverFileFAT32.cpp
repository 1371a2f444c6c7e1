/*
 * Binds the shared FAT recovery core to CFAT32Volume, as the other FAT recoverers do: copies reuse
 * the cache created at construction, while reads through ReadFileData go without it.
 */
#include "recovery/NSRecoverFileFAT32.h"

#include "filesystems/fat/CFAT32Volume.h"

NSRecoverFileFAT32::NSRecoverFileFAT32() : volumes_(std::make_shared<zk::recovery::VolumeCache<CFAT32Volume>>()) {}

void NSRecoverFileFAT32::RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
    const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName,
    const std::string& rootDir, uint64_t scanMode, const std::string& savePath,
    const zk::recovery::ProgressBlock& progress, const zk::recovery::CompletionBlock& handler) {
  // Casting back is valid only because the constructor stored exactly VolumeCache<CFAT32Volume>;
  // the two types must change together.
  zk::recovery::RecoverFile<CFAT32Volume>(record, bsdName, rootDir, scanMode, savePath, progress, handler,
                                         static_cast<zk::recovery::VolumeCache<CFAT32Volume>*>(volumes_.get()));
}

std::optional<std::vector<uint8_t>> NSRecoverFileFAT32::GetData_BSDName_RootDir_ScanModel_FileSize(
    const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName,
    const std::string& rootDir, uint64_t scanMode, uint64_t limit) {
  // No cache is passed, so each read stands apart from the copies.
  return zk::recovery::ReadFileData<CFAT32Volume>(record, bsdName, rootDir, scanMode, limit);
}
