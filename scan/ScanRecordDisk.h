// What the scan-record file needs of the disk records and the disk services:
// the values a record stores about the scanned disk, the lookup of the disk
// of a stored record, and the kernel-extension fallback for disks that the
// system will not let us read directly. The disk layer provides adapters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ScanRecordDisk {
 public:
  virtual ~ScanRecordDisk() = default;
  // DAVolumeKind; nullopt for a whole disk.
  virtual std::optional<std::string> DAVolumeKind() const = 0;
  // The shown name of the disk; also the name of its cached record.
  virtual std::string Name() const = 0;
  // DAMediaSize in bytes; nullopt when the description has none.
  virtual std::optional<uint64_t> DAMediaSize() const = 0;
  virtual std::string DAMediaBSDName() const = 0;
  // DAMediaBlockSize in bytes; 0 when the description has none.
  virtual uint64_t DAMediaBlockSize() const = 0;
  virtual std::string GetRootDir() const = 0;
  // 1 readable; 2 read error; 3 blocked while SIP is on; anything else unreadable.
  virtual int32_t ReadState() const = 0;
};

class ScanRecordDiskServices {
 public:
  virtual ~ScanRecordDiskServices() = default;
  // The first disk with that name, volume kind (not compared when empty)
  // and media size; nullptr when there is none.
  virtual std::shared_ptr<ScanRecordDisk> SearchDisk_VolumeKind_DAMediaSize(const std::string& name,
                                                                            const std::string& volumeKind,
                                                                            uint64_t mediaSize) = 0;
  // The kernel-extension scan setting.
  virtual bool isKextScan() = 0;
  // Loads the kernel extension; true when its user client is open.
  virtual bool LoadKext() = 0;
};
