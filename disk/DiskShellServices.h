// What the disk code asks of the application shell. The shell's system
// facts sit above the disks (their orderly exit removes the RAM disk), so
// start-up fills this in rather than the disk code calling up.
#pragma once

#include <functional>

namespace zk {

struct DiskShellServices {
  // Whether System Integrity Protection is enabled. Unset: no (Linux has none).
  std::function<bool()> isSIP_Enabled;
};

void SetDiskShellServices(DiskShellServices services);
DiskShellServices CurrentDiskShellServices();
bool DiskShellSIPEnabled();

}  // namespace zk
