/*
 * Forwards each ScanRecordDisk and ScanRecordDiskServices call to the wrapped disk record or to
 * the shared disk and kernel-extension managers, turning missing values into plain defaults.
 */
#include "ui/browser/DiskRecordAdapters.h"

#include "disk/NSDiskManager.h"
#include "disk/NSDiskModel.h"
#include "disk/NSKextManager.h"

std::optional<std::string> ScanRecordDiskModel::DAVolumeKind() const { return disk_->DAVolumeKind(); }
std::string ScanRecordDiskModel::Name() const { return disk_->Name(); }
std::optional<uint64_t> ScanRecordDiskModel::DAMediaSize() const { return disk_->DAMediaSize(); }
// A missing BSD name becomes an empty string.
std::string ScanRecordDiskModel::DAMediaBSDName() const { return disk_->DAMediaBSDName().value_or(""); }
uint64_t ScanRecordDiskModel::DAMediaBlockSize() const {
  const auto v = disk_->DAMediaBlockSize();
  // A missing value, or one not above zero, comes back as 0; a present 512 is returned as 512.
  return v && *v > 0 ? uint64_t(*v) : 0;
}
std::string ScanRecordDiskModel::GetRootDir() const { return disk_->GetRootDir(); }
int32_t ScanRecordDiskModel::ReadState() const { return disk_->ReadState(); }

std::shared_ptr<ScanRecordDisk> ScanRecordDiskManager::SearchDisk_VolumeKind_DAMediaSize(const std::string& name,
                                                                                         const std::string& volumeKind,
                                                                                         uint64_t mediaSize) {
  auto disk = NSDiskManager::shareInstance()->SearchDisk_VolumeKind_DAMediaSize(name, volumeKind, mediaSize);
  // No matching disk gives nullptr rather than an empty wrapper, so callers can test the pointer.
  return disk ? std::make_shared<ScanRecordDiskModel>(disk) : nullptr;
}
bool ScanRecordDiskManager::isKextScan() { return NSKextManager::shareInstance()->isKextScan(); }
bool ScanRecordDiskManager::LoadKext() { return NSKextManager::shareInstance()->LoadKext(); }
