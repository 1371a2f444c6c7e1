// The device-map file through which the application tells the scan service
// what each BSD name stands for (the service resolves names through
// RawDevice like the application does).
//
// JSON: an object whose members are BSD names, each an object with
//   "path" (image file or device node), "offset" and "length" (bytes of the
//   window; length 0 = to the end), "blockSize" (0 = ask the device).
// Example: {"disk5": {"path": "/tmp/a.img", "offset": 0, "length": 0, "blockSize": 512}}
#pragma once

#include <map>
#include <string>

#include "platform/diskarbitration/RawDevice.h"

namespace zk::xpc {

using DeviceMap = std::map<std::string, zk::RawSource>;

// Writes the map (atomically: a temporary file renamed over the target).
bool WriteDeviceMapFile(const std::string& path, const DeviceMap& map);
// Reads the map; false when the file is missing or malformed. Entries
// without a path are skipped.
bool ReadDeviceMapFile(const std::string& path, DeviceMap* map);

}  // namespace zk::xpc
