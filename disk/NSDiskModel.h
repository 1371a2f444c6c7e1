// One disk or volume as the disk arbitration describes it, with the result
// of a raw-read probe made when the record is made, the free space of a
// mounted volume and the whole disk that holds a volume.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/PropertyList.h"

class NSDiskModel {
 public:
  // Makes a record from a description dictionary; never null.
  static std::shared_ptr<NSDiskModel> Create(const zk::PlistValue& description);

  // Raw-read probe: 1 opens; 3 refused, HFS or APFS, SIP on; 0 refused,
  // HFS or APFS, SIP off; 4 refused otherwise.
  int32_t ReadState() const { return ReadState_; }
  void setReadState(int32_t v) { ReadState_ = v; }

  // Called by the disk manager after a mount or unmount changed the record.
  std::function<void()> handlerUpdateInfo;

  // Description values, stored as the description gave them (nullopt when
  // the key was absent). Texts:
#define ZK_DISK_TEXT(X)                                                                   \
  std::optional<std::string> X() const { return Text(#X); }                               \
  void set##X(const std::optional<std::string>& v) { SetText(#X, v); }
  ZK_DISK_TEXT(DABusName)
  ZK_DISK_TEXT(DABusPath)
  ZK_DISK_TEXT(DADeviceModel)
  ZK_DISK_TEXT(DADevicePath)
  ZK_DISK_TEXT(DADeviceProtocol)
  ZK_DISK_TEXT(DADeviceVendor)
  ZK_DISK_TEXT(DAMediaBSDName)
  ZK_DISK_TEXT(DAMediaContent)
  ZK_DISK_TEXT(DAMediaKind)
  ZK_DISK_TEXT(DAMediaName)
  ZK_DISK_TEXT(DAMediaPath)
  ZK_DISK_TEXT(DAMediaUUID)
  ZK_DISK_TEXT(DAVolumeKind)
  ZK_DISK_TEXT(DAVolumeName)
  ZK_DISK_TEXT(DAVolumePath)  // the mount point's path (the platform gives a URL)
  ZK_DISK_TEXT(DAVolumeType)
  ZK_DISK_TEXT(DAVolumeUUID)
#undef ZK_DISK_TEXT
  // Numbers (booleans read as 0/1):
#define ZK_DISK_NUMBER(X)                                                                 \
  std::optional<int64_t> X() const { return Number(#X); }                                 \
  void set##X(const std::optional<int64_t>& v) { SetNumber(#X, v); }
  ZK_DISK_NUMBER(DADeviceInternal)
  ZK_DISK_NUMBER(DADeviceRevision)
  ZK_DISK_NUMBER(DADeviceUnit)
  ZK_DISK_NUMBER(DAMediaBSDMajor)
  ZK_DISK_NUMBER(DAMediaBSDMinor)
  ZK_DISK_NUMBER(DAMediaBSDUnit)
  ZK_DISK_NUMBER(DAMediaBlockSize)
  ZK_DISK_NUMBER(DAMediaEjectable)
  ZK_DISK_NUMBER(DAMediaEncrypted)
  ZK_DISK_NUMBER(DAMediaEncryptionDetail)
  ZK_DISK_NUMBER(DAMediaLeaf)
  ZK_DISK_NUMBER(DAMediaRemovable)
  ZK_DISK_NUMBER(DAMediaWhole)
  ZK_DISK_NUMBER(DAMediaWritable)
  ZK_DISK_NUMBER(DAVolumeMountable)
  ZK_DISK_NUMBER(DAVolumeNetwork)
#undef ZK_DISK_NUMBER
  std::optional<uint64_t> DAMediaSize() const;
  void setDAMediaSize(const std::optional<uint64_t>& v);
  std::optional<double> DAAppearanceTime() const;
  // Any description value by key (nullopt when absent).
  std::optional<zk::PlistValue> DescriptionValue(const std::string& key) const;

  // Free bytes of the mounted volume; nullopt when not mounted or unknown.
  std::optional<uint64_t> MediaFreeSize() const { return MediaFreeSize_; }
  void setMediaFreeSize(const std::optional<uint64_t>& v) { MediaFreeSize_ = v; }
  // The whole disk of a volume, when it differs from the record's own name.
  std::optional<std::string> WholeBSDName() const { return WholeBSDName_; }
  void setWholeBSDName(const std::optional<std::string>& v) { WholeBSDName_ = v; }

  std::string Name() const;
  std::string ToolTipName() const;
  std::string GetRootDir() const;
  std::string GetAllSize() const;
  std::string GetFreeSize() const;
  int64_t BlockSize() const;
  bool isHFS() const;
  bool isAPFS() const;
  bool isDeleteScan() const;
  bool isFormattedScan() const;
  bool isDeepScan() const { return true; }
  int GetVolumeType() const;
  std::string GetOpenPath() const;

  // A name from the medium as one safe path component: no "/", no control
  // characters, never "." or "..", never empty.
  static std::string SafePathComponent(const std::string& name);
  // The free bytes of the file system that holds the path; nullopt on failure.
  static std::optional<uint64_t> FileSystemFreeSize(const std::string& path);

 private:
  std::optional<std::string> Text(const char* key) const;
  void SetText(const char* key, const std::optional<std::string>& v);
  std::optional<int64_t> Number(const char* key) const;
  void SetNumber(const char* key, const std::optional<int64_t>& v);
  std::optional<std::string> LowerKind() const;

  int32_t ReadState_ = 0;
  zk::PlistValue values_ = zk::PlistValue::Dictionary();
  std::optional<uint64_t> MediaFreeSize_;
  std::optional<std::string> WholeBSDName_;
};
