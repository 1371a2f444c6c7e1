/*
 * Keeps the application's one RAM disk for previews, as a shared instance. StartAutoChekDisk
 * clears leftovers and, three seconds later, CreateVirtualDisk removes the stale mount folder,
 * registers mount and unmount observers once, asks the disk tools for a disk sized from free
 * memory and starts a twenty-second check. When the new volume mounts at PathForName, diskMounted
 * records its device and unmounts it; the unmount notification then makes diskUnmounted mount that
 * device on the hidden home folder. An unmount of that folder, or a failed check, builds the disk
 * again, and CreatePreviewPath offers a plain folder instead.
 */
#include "disk/NSVirtualDiskManage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <mutex>

#include "app/NSTools.h"
#include "disk/TmpDiskManager.h"
#include "platform/diskarbitration/Workspace.h"
#include "platform/dispatch/NSNotificationCenter.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/dispatch/NSTimer.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Paths.h"

namespace {

std::mutex g_instanceLock;
std::shared_ptr<NSVirtualDiskManage>& Instance() {
  static std::shared_ptr<NSVirtualDiskManage> instance;
  return instance;
}

// Empty when the notification has no device path or it is not a string, so callers see no match.
std::string DevicePathOf(const NSNotification& n) {
  auto it = n.userInfo.find(NSWorkspaceDevicePathKey);
  if (it == n.userInfo.end()) return {};
  if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  return {};
}

constexpr double kQueryFailed = 9223372036854775808.0;  // 2^63

}  // namespace

std::shared_ptr<NSVirtualDiskManage> NSVirtualDiskManage::shareInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  if (!Instance()) Instance() = std::make_shared<NSVirtualDiskManage>();
  return Instance();
}

void NSVirtualDiskManage::resetSharedInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  Instance().reset();
}

NSVirtualDiskManage::~NSVirtualDiskManage() {
  // The observer and timer blocks capture this, so both are removed before the object goes away.
  if (observing_) zk::WorkspaceNotificationCenter()->removeObserver(this);
  if (CheckVirtualLoadTimer_) CheckVirtualLoadTimer_->invalidate();
}

std::string NSVirtualDiskManage::PathForName() { return TmpDiskManager::pathForName(kVolumeName); }

// The preview disk is the program's own: a run as root for a desktop user
// keeps it in root's home, never in a folder of that user's tree.
std::string NSVirtualDiskManage::PathDirForName() { return zk::Format("%@/.DiskZemvok", zk::paths::OwnHomePath()); }

int32_t NSVirtualDiskManage::VirtualDiskSizeFor(double availableMegabytes) {
  // Eighty percent of free memory, kept within 200 to 1000: 500 gives 400, 100 gives 200 and 2000
  // gives 1000.
  const double eighty = availableMegabytes * 0.8;
  // A failed query answers 2^63, which fits no size: it gives the least
  // size, as does NaN.
  if (!(eighty > 200) || eighty >= 2147483648.0) return 200;
  if (eighty >= 1000) return 1000;
  return int32_t(eighty);
}

double NSVirtualDiskManage::availableMemory() {
  if (memoryQueryForTesting) {
    if (auto v = memoryQueryForTesting()) return *v;
  }
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // Either failed query reports kQueryFailed, which VirtualDiskSizeFor turns into 200.
  if (pages < 0 || pageSize <= 0) return kQueryFailed;
  // Pages times page size in bytes, then decimal megabytes: 100000 pages of 4096 bytes give 409.6.
  return double(pages) * double(pageSize) / 1000.0 / 1000.0;
}

double NSVirtualDiskManage::usedMemory() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  // The second statm field is the resident page count; the first is read only to reach it.
  if (!(in >> size >> resident)) return kQueryFailed;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1000.0 / 1000.0;
}

void NSVirtualDiskManage::StartAutoChekDisk() {
  // This flag lets RemoveVirtualDisk_DiskPath_ref eject disks until RetCreateVirtualDisk clears
  // it.
  isAutomaticCheckDeleteDisk_ = true;
  unmountZemvok();
  // The timer holds only a weak reference, set only when this is the shared instance; otherwise,
  // or after a reset, the delayed creation does nothing.
  std::weak_ptr<NSVirtualDiskManage> weak;
  {
    std::lock_guard<std::mutex> g(g_instanceLock);
    if (Instance().get() == this) weak = Instance();
  }
  NSTimer::scheduledTimerWithTimeInterval_repeats_block(3.0, false, [this, weak](NSTimer&) {
    auto self = weak.lock();
    if (self) self->CreateVirtualDisk();
  });
}

void NSVirtualDiskManage::CreateVirtualDisk() {
  // Removal is limited to a tree inside /Volumes, so a leftover mount folder cannot block the new
  // mount.
  zk::paths::RemoveTreeInside(PathForName(), zk::paths::UnderRoot("/Volumes"));
  // Observers are added once, however often creation runs.
  if (!observing_) {
    observing_ = true;
    auto center = zk::WorkspaceNotificationCenter();
    center->addObserver_selector_name_object(this, [this](const NSNotification& n) { diskUnmounted(n); },
                                             std::string(NSWorkspaceDidUnmountNotification), nullptr);
    center->addObserver_selector_name_object(this, [this](const NSNotification& n) { diskMounted(n); },
                                             std::string(NSWorkspaceDidMountNotification), nullptr);
  }
  RetCreateVirtualDisk();
  // One repeating check per instance; later calls keep the existing timer.
  if (!CheckVirtualLoadTimer_) {
    CheckVirtualLoadTimer_ =
        NSTimer::scheduledTimerWithTimeInterval_repeats_block(20.0, true, [this](NSTimer&) { CheckVirtualLoad(); });
  }
}

void NSVirtualDiskManage::RetCreateVirtualDisk() {
  isAutomaticCheckDeleteDisk_ = false;
  nVirtualDiskSize_ = VirtualDiskSizeFor(availableMemory());
  // The size argument is the megabyte figure times 1250, e.g. 400 gives 500000. The name is
  // recorded only when creation started, and the mount handlers ignore everything until then.
  const bool started = TmpDiskManager::createTmpDiskWithName_size_autoCreate_indexed_hidden_folders_onSuccess(
      kVolumeName, uint64_t(nVirtualDiskSize_) * 1250, false, false, true, {}, nullptr);
  if (started) VirtualDiskName_ = PathForName();
}

void NSVirtualDiskManage::diskMounted(const NSNotification& n) {
  // Reacts only to the volume at the expected mount point; its device name from statfs is kept for
  // the remount.
  if (!VirtualDiskName_ || DevicePathOf(n) != *VirtualDiskName_) return;
  zk::DAStatfs st;
  if (zk::DAStatfsPath(*VirtualDiskName_, &st) != 0) return;
  VirtualDiskDev_ = st.f_mntfromname;
  // Unmounting from the default place sends the notification that diskUnmounted turns into a mount
  // on the home folder.
  auto session = DASessionCreate();
  if (auto disk = DADiskCreateFromBSDName(session, st.f_mntfromname))
    DADiskUnmount(disk, kDADiskUnmountOptionDefault, nullptr, nullptr);
}

bool NSVirtualDiskManage::isUnmount(const NSNotification& n) {
  return DevicePathOf(n) == "/private" + PathDirForName();
}

void NSVirtualDiskManage::diskUnmounted(const NSNotification& n) {
  // The hidden home folder itself went away, so a new disk is made.
  if (isUnmount(n)) {
    RetCreateVirtualDisk();
    return;
  }
  if (!VirtualDiskName_ || DevicePathOf(n) != *VirtualDiskName_) return;
  const std::string folder = PathDirForName();
  // The folder must exist before the device can be mounted on it.
  if (!zk::FileExists(folder)) zk::CreateDirectory(folder, false);
  TmpDiskManager::adjust_Path(VirtualDiskDev_.value_or(""), folder);
}

void NSVirtualDiskManage::CheckVirtualLoad() {
  // isDisk is true while the preview folder is in use or when statfs on the home folder succeeds;
  // otherwise the old disk is removed and a new one made.
  if (!isDisk()) {
    DeleteVirtualDisk();
    RetCreateVirtualDisk();
  }
}

bool NSVirtualDiskManage::isDisk() {
  if (isDiskPreViewPath_) return true;
  zk::DAStatfs st;
  return zk::DAStatfsPath(PathDirForName(), &st) == 0;
}

void NSVirtualDiskManage::DeleteVirtualDisk() {
  unmountZemvok();
  const std::string folder = PathDirForName();
  zk::DAStatfs st;
  if (zk::DAStatfsPath(folder, &st) == 0) {
    // Ejects only when statfs names this folder, in its "/private" form, as the mount point and it
    // can be unmounted.
    if (st.f_mntonname == "/private" + folder && zk::WorkspaceIsUnmountable(st.f_mntonname))
      zk::WorkspaceUnmountAndEjectDeviceAtPath(st.f_mntonname);
    // Only ever the preview folder inside the user's home.
    zk::paths::RemoveTreeInside(folder, NSTools::HomePath());
  }
}

void NSVirtualDiskManage::unmountZemvok() {
  zk::DAStatfs st;
  // Each of the three known places is tried in turn; unmountAndEjectDisk returns false for any
  // that cannot be unmounted.
  if (zk::DAStatfsPath(PathForName(), &st) == 0) unmountAndEjectDisk(PathForName());
  if (VirtualDiskDev_) unmountAndEjectDisk(*VirtualDiskDev_);
  if (VirtualDiskName_) unmountAndEjectDisk(*VirtualDiskName_);
}

bool NSVirtualDiskManage::unmountAndEjectDisk(const std::string& path) {
  if (!zk::WorkspaceIsUnmountable(path)) return false;
  return zk::WorkspaceUnmountAndEjectDeviceAtPath(path);
}

void NSVirtualDiskManage::CreatePreviewPath() {
  const std::string folder = PathDirForName();
  // A plain folder in place of the RAM disk, after which isDisk reports true. The size becomes
  // 1000, so VirtualDiskSizeByte reports 1000000000.
  if (!zk::FileExists(folder)) isDiskPreViewPath_ = zk::CreateDirectory(folder, false);
  else isDiskPreViewPath_ = zk::DirectoryExists(folder);
  nVirtualDiskSize_ = 1000;
}

void NSVirtualDiskManage::DeletePreviewPath() {
  // Removal is limited to the program's own home.
  zk::paths::RemoveTreeInside(PathDirForName(), zk::paths::OwnHomePath());
  isDiskPreViewPath_ = false;
}

// Matches the home folder in its "/private" form or the default mount point.
bool NSVirtualDiskManage::isZemvokDiks(const std::string& path) {
  return path == "/private" + PathDirForName() || path == PathForName();
}

void NSVirtualDiskManage::RemoveVirtualDisk_DiskPath_ref(const std::string&, const std::optional<std::string>& url,
                                                         const DADiskRef& disk) {
  // Acts only between StartAutoChekDisk and the next creation.
  if (!isAutomaticCheckDeleteDisk_) return;
  // A known mount path is ejected directly.
  if (url) {
    unmountAndEjectDisk(*url);
    return;
  }
  if (!disk) return;
  // Without a path, the disk is mounted first so that its volume path can be read from the
  // description and then ejected.
  DADiskMount(disk, std::nullopt, kDADiskMountOptionDefault,
              [this](DADiskRef d, std::optional<std::string>, void*) {
                auto description = DADiskCopyDescription(d);
                if (!description) return;
                if (const auto* path = description->get(kDADiskDescriptionVolumePathKey))
                  if (auto p = path->stringValue()) unmountAndEjectDisk(*p);
              },
              nullptr);
}
