// The disk records and disk services as the scan-record file needs them:
// a record of the disk manager seen as a ScanRecordDisk, and the disk
// manager with the kernel-extension fallback seen as ScanRecordDiskServices.
#pragma once

#include <memory>

#include "scan/ScanRecordDisk.h"

class NSDiskModel;

class ScanRecordDiskModel : public ScanRecordDisk {
 public:
  explicit ScanRecordDiskModel(std::shared_ptr<NSDiskModel> disk) : disk_(std::move(disk)) {}
  const std::shared_ptr<NSDiskModel>& DiskModel() const { return disk_; }

  std::optional<std::string> DAVolumeKind() const override;
  std::string Name() const override;
  std::optional<uint64_t> DAMediaSize() const override;
  std::string DAMediaBSDName() const override;
  uint64_t DAMediaBlockSize() const override;
  std::string GetRootDir() const override;
  int32_t ReadState() const override;

 private:
  std::shared_ptr<NSDiskModel> disk_;
};

class ScanRecordDiskManager : public ScanRecordDiskServices {
 public:
  std::shared_ptr<ScanRecordDisk> SearchDisk_VolumeKind_DAMediaSize(const std::string& name,
                                                                    const std::string& volumeKind,
                                                                    uint64_t mediaSize) override;
  bool isKextScan() override;
  bool LoadKext() override;
};
