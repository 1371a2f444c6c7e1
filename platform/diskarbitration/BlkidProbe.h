// What libblkid finds on a device or an image window, and how it maps to
// the values a disk description carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace zk {

struct ProbedVolume {
  std::string type;     // blkid TYPE: "vfat", "exfat", "ntfs", ...
  std::string version;  // blkid VERSION: "FAT32", ...
  std::string label;
  std::string uuid;
  std::string usage;    // "filesystem", "crypto", "raid", "other"
};

struct ProbedPartition {
  int number = 0;
  uint64_t offset = 0;  // bytes from the start of the device
  uint64_t length = 0;  // bytes
  std::string type;     // entry type: "0xc" (MBR) or a GPT type UUID
  std::string uuid;     // entry UUID (GPT) or "<id>-<nn>" (MBR)
  std::string name;     // GPT entry name
};

struct ProbedTable {
  std::string type;  // "dos", "gpt", ...
  std::string id;
  std::vector<ProbedPartition> partitions;
};

// A file-system (or other) signature at the start of the window
// [offset, offset + length) of an open descriptor; length 0: to the end.
std::optional<ProbedVolume> ProbeVolume(int fd, uint64_t offset, uint64_t length);
// The partition table of the window, when there is one.
std::optional<ProbedTable> ProbePartitions(int fd, uint64_t offset, uint64_t length);

// Description values of a probed volume: DAVolumeKind, DAVolumeType,
// DAVolumeName, DAVolumeUUID, DAVolumeMountable and DAVolumeNetwork. Only a
// file system gives a volume kind; anything else sets nothing.
void AddVolumeValues(const ProbedVolume& volume, PlistValue& description);
// The volume kind and type texts for a blkid type and version.
std::string VolumeKindFor(const std::string& type);
std::string VolumeTypeFor(const std::string& type, const std::string& version);
// The partition-scheme text of a whole disk ("FDisk_partition_scheme" ...).
std::string PartitionSchemeFor(const std::string& tableType);
// The content text of a partition entry ("DOS_FAT_32", "Microsoft Basic Data" ...).
std::string PartitionContentFor(const std::string& tableType, const std::string& entryType);

}  // namespace zk
