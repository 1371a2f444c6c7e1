/*
 * Keeps RawDevice's named devices in step with a device-map file. The path and the size and
 * modification time of the last successful load are shared state under g_mutex.
 */
#include "scanservice/DeviceMapWatch.h"

#include <sys/stat.h>

#include <mutex>

#include "platform/diskarbitration/RawDevice.h"
#include "platform/foundation/Log.h"
#include "platform/xpc/DeviceMapFile.h"

namespace zk::scanservice {

namespace {
std::mutex g_mutex;
std::string g_path;
timespec g_stamp{};
off_t g_size = -1;
zk::xpc::DeviceMap g_loaded;
}  // namespace

void SetDeviceMapFile(const std::string& path) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_path = path;
  // A size of -1 never matches a file's size, so the next refresh always reloads.
  g_size = -1;
}

void RefreshDeviceMap() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (g_path.empty()) return;
  struct stat st {};
  if (::stat(g_path.c_str(), &st) != 0) return;
  if (st.st_size == g_size && st.st_mtim.tv_sec == g_stamp.tv_sec && st.st_mtim.tv_nsec == g_stamp.tv_nsec) return;
  zk::xpc::DeviceMap map;
  // When the file cannot be read, the previous map and stamp stay, so the next refresh tries
  // again.
  if (!zk::xpc::ReadDeviceMapFile(g_path, &map)) {
    NSLog("【日志】[扫描服务] 设备表无法读取: %@", g_path);
    return;
  }
  // New entries first, then the ones that went away: a lookup running
  // meanwhile never finds a name missing that stays.
  for (const auto& [name, source] : map) zk::RawDevice::Map(name, source);
  for (const auto& [name, source] : g_loaded)
    if (!map.count(name)) zk::RawDevice::Unmap(name);
  g_loaded = map;
  g_stamp = st.st_mtim;
  g_size = st.st_size;
}

}  // namespace zk::scanservice
