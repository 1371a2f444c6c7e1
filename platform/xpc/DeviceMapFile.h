// The device-map file through which the application tells the scan service
// what each BSD name stands for (the service resolves names through
// RawDevice like the application does).
//
// JSON: an object whose members are BSD names, each an object with
//   "path" (image file or device node), "offset" and "length" (bytes of the
//   window; length 0 = to the end), "blockSize" (0 = ask the device).
// Example: {"disk5": {"path": "/tmp/a.img", "offset": 0, "length": 0, "blockSize": 512}}
//
// The writer may run as root while the folder lies in another user's home:
// no link is ever followed on the way (every component is opened with
// O_NOFOLLOW from its parent's descriptor), the folder written in must be
// the writer's own, and the temporary file is made new (never opened if it
// is there already).
#pragma once

#include <map>
#include <string>

#include "platform/diskarbitration/RawDevice.h"

namespace zk::xpc {

using DeviceMap = std::map<std::string, zk::RawSource>;

// Writes the map (atomically: a new temporary file renamed over the target).
// Missing folders on the way are made (mode 0700); false when a component is
// a link or not a folder, or the folder holding the file is not this
// process's effective user's.
bool WriteDeviceMapFile(const std::string& path, const DeviceMap& map);
// Reads the map; false when the file is missing or malformed, is a link, or
// (in a process running as root) is not root's or may be written by others.
// Entries without a path are skipped.
bool ReadDeviceMapFile(const std::string& path, DeviceMap* map);

// The folder at a path (relative ones from the working folder) opened without following any link, made
// (mode 0700) where missing; the last component must belong to the effective
// user. With makePrivate it is set to mode 0700 through its descriptor.
// Returns the folder's descriptor (O_DIRECTORY, close-on-exec) or -1 with
// errno set (ELOOP for a link, ENOTDIR, EPERM for someone else's folder).
int OpenOwnFolder(const std::string& path, bool makePrivate);

}  // namespace zk::xpc
