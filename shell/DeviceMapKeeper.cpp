#include "shell/DeviceMapKeeper.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/diskarbitration/RawDevice.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/xpc/DeviceMapFile.h"
#include "platform/xpc/XPCServiceLauncher.h"
#include "scan/ZemvokDiskScanProtocol.h"

DeviceMapKeeper& DeviceMapKeeper::Shared() {
  static auto* keeper = new DeviceMapKeeper();
  return *keeper;
}

std::string DeviceMapKeeper::DefaultMapPath() {
  // Root keeps what it writes out of the desktop user's folders: in the
  // run's private folder, which only root may enter.
  if (::geteuid() == 0) {
    const std::string folder = zk::xpc::XPCServiceLauncher::Shared().PrivateFolder();
    if (!folder.empty()) return folder + "/device-map.json";
  }
  return zk::paths::AppCacheFolder() + "/service/device-map.json";
}

void DeviceMapKeeper::Start(const std::string& mapPath) {
  if (session_) return;
  mapPath_ = mapPath;
  const std::string folder = mapPath_.substr(0, mapPath_.rfind('/'));
  if (!folder.empty()) {
    // Only this user may read what the disks are or replace the map; made
    // and set through descriptors, never through a link.
    const int fd = zk::xpc::OpenOwnFolder(folder, true);
    if (fd >= 0) ::close(fd);
    else NSLog("【日志】[设备表] 目录不可用: %@", folder);
  }
  WriteNow();
  zk::xpc::XPCServiceLauncher::Shared().Register(kZemvokDiskScanServiceName, "", {"--device-map", mapPath_});

  session_ = DASessionCreate();
  DARegisterDiskAppearedCallback(
      session_, nullptr,
      [this](DADiskRef disk, void*) {
        if (const char* name = DADiskGetBSDName(disk)) present_.insert(name);
        WriteNow();
      },
      nullptr);
  DARegisterDiskDisappearedCallback(
      session_, nullptr,
      [this](DADiskRef disk, void*) {
        if (const char* name = DADiskGetBSDName(disk)) present_.erase(name);
        WriteNow();
      },
      nullptr);
  DASessionScheduleWithRunLoop(session_, NSRunLoop::mainRunLoop(), NSDefaultRunLoopMode);
}

void DeviceMapKeeper::Stop() {
  if (!session_) return;
  DASessionUnscheduleFromRunLoop(session_, NSRunLoop::mainRunLoop(), NSDefaultRunLoopMode);
  session_.reset();
  present_.clear();
}

bool DeviceMapKeeper::WriteNow() {
  if (mapPath_.empty()) return false;
  zk::xpc::DeviceMap map;
  for (const std::string& name : present_) {
    // The session keeps every present disk mapped; a name it no longer
    // knows is left out rather than written with a stale window.
    if (auto source = zk::RawDevice::Lookup(name)) map[name] = *source;
  }
  if (!zk::xpc::WriteDeviceMapFile(mapPath_, map)) {
    NSLog("【日志】[设备表] 无法写入 %@", mapPath_);
    return false;
  }
  return true;
}
