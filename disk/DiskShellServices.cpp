/*
 * Keeps one DiskShellServices value behind a lock and hands out copies, so DiskShellSIPEnabled
 * calls the shell's callback outside the lock and answers false when none is set.
 */
#include "disk/DiskShellServices.h"

#include <mutex>

namespace zk {
namespace {
std::mutex g_lock;
DiskShellServices& Slot() {
  static DiskShellServices services;
  return services;
}
}  // namespace

void SetDiskShellServices(DiskShellServices services) {
  std::lock_guard<std::mutex> g(g_lock);
  Slot() = std::move(services);
}

DiskShellServices CurrentDiskShellServices() {
  std::lock_guard<std::mutex> g(g_lock);
  return Slot();
}

bool DiskShellSIPEnabled() {
  auto s = CurrentDiskShellServices();
  return s.isSIP_Enabled ? s.isSIP_Enabled() : false;
}

}  // namespace zk
