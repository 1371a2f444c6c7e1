// The service's view of the device map: the file given at start-up is read
// into RawDevice, and read again whenever it has changed, before every
// operation that names a device.
#pragma once

#include <string>

namespace zk::scanservice {

void SetDeviceMapFile(const std::string& path);
// Reloads the map when the file changed since the last load.
void RefreshDeviceMap();

}  // namespace zk::scanservice
