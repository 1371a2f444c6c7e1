/*
 * Binds the shared FAT recovery core to the exFAT reader: both calls forward to templates
 * instantiated with CExFATVolume, and only the copy path is given the volume cache built in the
 * constructor.
 */
#include "recovery/NSRecoverFileExFAT.h"

#include "filesystems/exfat/CExFATVolume.h"

NSRecoverFileExFAT::NSRecoverFileExFAT() : volumes_(std::make_shared<zk::recovery::VolumeCache<CExFATVolume>>()) {}

void NSRecoverFileExFAT::RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
    const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName,
    const std::string& rootDir, uint64_t scanMode, const std::string& savePath,
    const zk::recovery::ProgressBlock& progress, const zk::recovery::CompletionBlock& handler) {
  // The cast is sound only while the constructor fills volumes_ with a VolumeCache of this same
  // reader type; the two must change together.
  zk::recovery::RecoverFile<CExFATVolume>(record, bsdName, rootDir, scanMode, savePath, progress, handler,
                                         static_cast<zk::recovery::VolumeCache<CExFATVolume>*>(volumes_.get()));
}

std::optional<std::vector<uint8_t>> NSRecoverFileExFAT::GetData_BSDName_RootDir_Type_FileSize(
    const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName,
    const std::string& rootDir, uint64_t scanMode, uint64_t limit) {
  return zk::recovery::ReadFileData<CExFATVolume>(record, bsdName, rootDir, scanMode, limit);
}
