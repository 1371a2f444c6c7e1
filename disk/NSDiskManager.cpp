/*
 * Keeps the shared disk manager and its records. LoadManager subscribes to workspace mount and
 * unmount notices and registers disk-arbitration callbacks, which build records and pass them to
 * AddDiskModel and RemoveDiskModel. Every record lands in AllDiskList_; those with a hidden media
 * name stop there. The others are split into volumes and whole disks and reported to the delegate.
 * Mount notices fill in the volume path and free space, and path lookups pick the mounted record
 * whose mount point is the longest one holding the path.
 */
#include "disk/NSDiskManager.h"

#include <algorithm>

#include "platform/diskarbitration/Workspace.h"
#include "platform/dispatch/NSNotificationCenter.h"
#include "platform/dispatch/NSRunLoop.h"

namespace {

std::mutex g_instanceLock;
// The instance lives in a function-local static guarded by g_instanceLock; resetting it lets the
// next shareInstance build a fresh manager.
std::shared_ptr<NSDiskManager>& Instance() {
  static std::shared_ptr<NSDiskManager> instance;
  return instance;
}

// Accepts a std::string or a const char* value; a missing key, a null pointer or any other type
// gives an empty string.
std::string InfoText(const NSNotification& n, const char* key) {
  auto it = n.userInfo.find(key);
  if (it == n.userInfo.end()) return {};
  if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  if (const auto* c = std::any_cast<const char*>(&it->second)) return *c ? *c : "";
  return {};
}

// "/a/b" holds "/a/b" and "/a/b/c", not "/a/bc".
bool HoldsPath(const std::string& mountPoint, const std::string& path) {
  // Trailing slashes are trimmed but a lone "/" is kept, so "/a/b/" holds "/a/b/c". An empty mount
  // point holds nothing, and "/" holds every absolute path.
  std::string m = mountPoint;
  while (m.size() > 1 && m.back() == '/') m.pop_back();
  if (m.empty()) return false;
  if (m == "/") return !path.empty() && path[0] == '/';
  if (path.rfind(m, 0) != 0) return false;
  return path.size() == m.size() || path[m.size()] == '/';
}

}  // namespace

std::shared_ptr<NSDiskManager> NSDiskManager::shareInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  if (!Instance()) Instance() = std::make_shared<NSDiskManager>();
  return Instance();
}

void NSDiskManager::resetSharedInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  Instance().reset();
}

// The session made here is unscheduled from the run loop in the destructor.
NSDiskManager::NSDiskManager() : session_(DASessionCreate()) {}

NSDiskManager::~NSDiskManager() {
  // Observers are removed only when LoadManager added them; their lambdas capture this.
  if (observing_) zk::WorkspaceNotificationCenter()->removeObserver(this);
  DASessionUnscheduleFromRunLoop(session_, nullptr, "");
}

const std::vector<std::string>& NSDiskManager::HiddenMediaNames() {
  static const std::vector<std::string> names = {
      "EFI System Partition", "Recovery HD", "Recovery", "VM", "Preboot", "Hardware", "xART",
      "iSCPreboot", "iBootSystemContainer", "Container", "RecoveryOSContainer", "Update"};
  return names;
}

// The delegate is held weakly: once its owner releases it, this returns null and no notices are
// sent.
std::shared_ptr<NSDiskManagerDelegate> NSDiskManager::delegate() const {
  std::lock_guard<std::mutex> g(delegateLock_);
  return delegate_.lock();
}

void NSDiskManager::setDelegate(const std::shared_ptr<NSDiskManagerDelegate>& d) {
  std::lock_guard<std::mutex> g(delegateLock_);
  delegate_ = d;
}

// Matching is by exact media name; a record without a media name is never hidden.
bool NSDiskManager::IsHidden(const NSDiskModel& disk) {
  const auto media = disk.DAMediaName();
  if (!media) return false;
  const auto& hidden = HiddenMediaNames();
  return std::find(hidden.begin(), hidden.end(), *media) != hidden.end();
}

void NSDiskManager::LoadManager() {
  auto center = zk::WorkspaceNotificationCenter();
  // observing_ keeps repeat calls from adding the workspace observers twice; the disk-arbitration
  // callbacks below are registered on every call.
  if (!observing_) {
    observing_ = true;
    center->addObserver_selector_name_object(
        this, [this](const NSNotification& n) { VolumeMountNotification(n); },
        std::string(NSWorkspaceDidMountNotification), nullptr);
    center->addObserver_selector_name_object(
        this, [this](const NSNotification& n) { VolumeUnmountNotification(n); },
        std::string(NSWorkspaceDidUnmountNotification), nullptr);
  }
  // The raw this pointer is the callbacks' context, cast back in DiskAppeared and DiskDisappeared.
  DARegisterDiskAppearedCallback(session_, nullptr, &NSDiskManager::DiskAppeared, this);
  DARegisterDiskDisappearedCallback(session_, nullptr, &NSDiskManager::DiskDisappeared, this);
  DASessionScheduleWithRunLoop(session_, NSRunLoop::currentRunLoop(), "kCFRunLoopDefaultMode");
}

void NSDiskManager::DiskAppeared(DADiskRef disk, void* context) {
  const char* name = DADiskGetBSDName(disk);
  // Disks without a BSD name or a description produce no record.
  if (!name) return;
  auto description = DADiskCopyDescription(disk);
  if (!description) return;
  auto model = NSDiskModel::Create(*description);
  if (auto whole = DADiskCopyWholeDisk(disk)) {
    const char* wholeName = DADiskGetBSDName(whole);
    // The whole disk's name is stored only when it differs, so a whole disk does not name itself.
    if (wholeName && std::string(wholeName) != name) model->setWholeBSDName(std::string(wholeName));
  }
  static_cast<NSDiskManager*>(context)->AddDiskModel(model);
}

void NSDiskManager::DiskDisappeared(DADiskRef disk, void* context) {
  const char* name = DADiskGetBSDName(disk);
  if (!name) return;
  static_cast<NSDiskManager*>(context)->RemoveDiskModel(name);
}

void NSDiskManager::AddDiskModel(std::shared_ptr<NSDiskModel> disk) {
  if (!disk) return;
  // Hidden records stay in the full list so their departure can still be matched, but the split
  // lists and the delegate never see them.
  AllDiskList_.push_back(disk);
  if (IsHidden(*disk)) return;
  auto d = delegate();
  // A record with a volume kind counts as a volume and the rest as whole disks; the delegate was
  // fetched once, before either list grows.
  if (disk->DAVolumeKind()) {
    LogicalDiskList_.push_back(disk);
    if (auto path = disk->DAVolumePath(); path && *path == "/") SysDiskModel_ = disk;
    if (d) d->AddLogicalDisk(disk);
  } else {
    PhysicalDiskList_.push_back(disk);
    if (d) d->AddPhysicalDisk(disk);
  }
}

void NSDiskManager::RemoveDiskModel(const std::string& bsdName) {
  // Only the first record with that BSD name is removed, from the full list and from whichever
  // split list holds it.
  auto it = std::find_if(AllDiskList_.begin(), AllDiskList_.end(),
                         [&](const auto& m) { return m->DAMediaBSDName() == std::optional<std::string>(bsdName); });
  if (it == AllDiskList_.end()) return;
  auto disk = *it;
  AllDiskList_.erase(it);
  auto drop = [&](DiskList& list) {
    auto f = std::find(list.begin(), list.end(), disk);
    if (f != list.end()) list.erase(f);
  };
  drop(PhysicalDiskList_);
  drop(LogicalDiskList_);
  // A hidden record was never shown: its departure is not news to the delegate.
  if (IsHidden(*disk)) return;
  if (auto d = delegate()) d->RemoveDisk(disk);
}

void NSDiskManager::VolumeMountNotification(const NSNotification& n) {
  if (n.name != NSWorkspaceDidMountNotification) return;
  const std::string devicePath = InfoText(n, NSWorkspaceDevicePathKey);
  zk::DAStatfs st;
  if (devicePath.empty() || zk::DAStatfsPath(devicePath, &st) != 0) return;
  // The BSD name: the first component of the mounted-from name that is
  // longer than four characters and begins with "disk".
  std::string bsd;
  // For "/dev/disk2s1" the parts are "", "dev" and "disk2s1", and the last is taken; a bare "disk"
  // is too short to count.
  size_t start = 0;
  const std::string& from = st.f_mntfromname;
  // Using <= lets the text after the last slash be tested; start then passes the size and the loop
  // ends.
  while (start <= from.size()) {
    size_t end = from.find('/', start);
    if (end == std::string::npos) end = from.size();
    const std::string part = from.substr(start, end - start);
    if (part.size() > 4 && part.rfind("disk", 0) == 0) {
      bsd = part;
      break;
    }
    start = end + 1;
  }
  if (bsd.empty()) return;
  const std::string url = InfoText(n, NSWorkspaceVolumeURLKey);
  // Every record with that BSD name is updated, not just the first.
  for (auto& m : AllDiskList_) {
    if (m->DAMediaBSDName() != std::optional<std::string>(bsd)) continue;
    m->setDAVolumePath(url);
    // Free space here is free blocks times block size, and handlerUpdateInfo, when set, lets the
    // record's view refresh.
    m->setMediaFreeSize(st.f_bsize * st.f_bfree);
    if (m->handlerUpdateInfo) m->handlerUpdateInfo();
  }
}

void NSDiskManager::VolumeUnmountNotification(const NSNotification& n) {
  if (n.name != NSWorkspaceDidUnmountNotification) return;
  const std::string devicePath = InfoText(n, NSWorkspaceDevicePathKey);
  // A record matches when its stored volume path equals the notice's device path text exactly; its
  // path and free size are then cleared.
  for (auto& m : AllDiskList_) {
    auto path = m->DAVolumePath();
    if (!path || *path != devicePath) continue;
    m->setDAVolumePath(std::nullopt);
    m->setMediaFreeSize(std::nullopt);
    if (m->handlerUpdateInfo) m->handlerUpdateInfo();
  }
}

std::shared_ptr<NSDiskModel> NSDiskManager::MountedHolderOf(const std::string& path) const {
  std::shared_ptr<NSDiskModel> best;
  size_t bestLength = 0;
  for (const auto& m : AllDiskList_) {
    auto mount = m->DAVolumePath();
    if (!mount || !HoldsPath(*mount, path)) continue;
    // Only a strictly longer mount point wins, so among equal ones the earlier record stays. With
    // mounts "/" and "/Volumes/X", the path "/Volumes/X/f" goes to the second.
    if (!best || mount->size() > bestLength) {
      best = m;
      bestLength = mount->size();
    }
  }
  return best;
}

std::shared_ptr<NSDiskModel> NSDiskManager::PathGetDiskModel(const std::string& path) const {
  // Falls back to the system volume record, which may itself be null.
  if (auto m = MountedHolderOf(path)) return m;
  return SysDiskModel_;
}

int64_t NSDiskManager::GetPathDiskSpaceSize(const std::string& path) const {
  auto m = MountedHolderOf(path);
  return m && m->MediaFreeSize() ? int64_t(*m->MediaFreeSize()) : 0;
}

std::shared_ptr<NSDiskModel> NSDiskManager::SearchDisk_VolumeKind_DAMediaSize(const std::string& name,
                                                                              const std::string& kind,
                                                                              uint64_t size) const {
  for (const auto& m : AllDiskList_) {
    if (m->Name() != name) continue;
    // An empty kind matches any record, a record without a media size never matches, and the first
    // match in AllDiskList_ order is returned.
    if (!kind.empty() && m->DAVolumeKind() != std::optional<std::string>(kind)) continue;
    if (m->DAMediaSize() != std::optional<uint64_t>(size)) continue;
    return m;
  }
  return nullptr;
}
