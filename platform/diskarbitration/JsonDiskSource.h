// A fixed list of disks read from a JSON file, for tests and demonstrations.
//
// The file holds an array of objects:
//   {"BSDName": "disk2s1", "WholeBSDName": "disk2",
//    "Description": {"DAVolumeKind": "msdos", "DAMediaSize": 1048576, ...},
//    "Image": "relative/or/absolute.img", "Offset": 0, "Length": 0,
//    "RawRefused": false, "MountPoint": "/some/folder"}
// Description values are JSON texts, numbers and booleans; "DAMediaBSDName"
// is filled from "BSDName" when absent and "DAVolumePath" from "MountPoint".
// "Image" (resolved against the file's folder) is what the raw device reads.
#pragma once

#include <string>

#include "platform/diskarbitration/DiskSource.h"

namespace zk {

class JsonDiskSource : public DiskSource {
 public:
  explicit JsonDiskSource(std::string path) : path_(std::move(path)) {}
  // The file is read at every scan, so a test may rewrite it between scans.
  std::vector<DiskEntry> Scan() override;

 private:
  std::string path_;
};

}  // namespace zk
