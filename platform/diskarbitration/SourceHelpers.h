// Shared pieces of the disk sources: the media part of a description, and
// the probing of one device or image into whole-disk and partition entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/diskarbitration/DiskSource.h"

namespace zk {

struct MediaFacts {
  std::string bsdName;
  uint64_t size = 0;
  uint32_t blockSize = 512;
  bool whole = true;
  std::string name;      // DAMediaName
  std::string content;   // DAMediaContent
  std::string uuid;      // DAMediaUUID
  std::string protocol;  // DADeviceProtocol
  std::string model;     // DADeviceModel
  std::string vendor;    // DADeviceVendor
  std::string devicePath;
  bool internal = false;
  bool removable = false;
  bool writable = false;
  int major = -1, minor = -1;
};

// The media and device values of a description.
PlistValue MediaDescription(const MediaFacts& facts);

struct DeviceToProbe {
  std::string key;      // what the whole-disk number is kept for
  std::string path;     // file or device node to read
  uint64_t offset = 0;  // window inside it (images of images are not nested)
  uint64_t length = 0;  // bytes; 0: to the end
  MediaFacts media;     // facts of the whole disk (bsdName, name and size are filled in)
  std::string mountPoint;  // of the whole disk when it carries a file system
};

// Probes a device or image: a file system at its start makes one entry (a
// whole disk that is a volume); otherwise the whole disk and one entry per
// partition of its table, each a window of the same file. `mountOf` gives
// the mount point of a partition by number (0 for the whole disk), empty
// when none.
std::vector<DiskEntry> ProbeDevice(const DeviceToProbe& device,
                                   const std::function<std::string(int partition)>& mountOf,
                                   const std::function<std::string(int partition)>& partitionNodeOf);

// Seconds since 2001-01-01 (the platform's absolute time) for "now".
double AbsoluteTimeNow();

}  // namespace zk
