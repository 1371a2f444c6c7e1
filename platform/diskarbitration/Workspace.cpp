/*
 * Answers where a path is mounted and from what. It combines the system's mount table with the
 * mount points that disk sessions register under their disk names. The registered map is
 * process-wide and guarded by g_lock. DAStatfsPath takes the longest registered mount point that
 * holds the path, then lets the longest system mount replace it when that one lies deeper.
 * Unmounting is allowed only for a path that is itself a system mount target.
 */
#include "platform/diskarbitration/Workspace.h"

#include "platform/workspace/NSWorkspace.h"

#include <libmount/libmount.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

namespace zk {
namespace {

std::mutex g_lock;
std::map<std::string, std::string>& Mounts() {
  static std::map<std::string, std::string> mounts;
  return mounts;
}

// "/a/b" holds "/a/b/c" and "/a/b", not "/a/bc".
bool HoldsPath(const std::string& mountPoint, const std::string& path) {
  // The root needs its own case: the prefix test below would ask for a '/' right after "/" and so
  // reject "/x".
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  if (path.rfind(mountPoint, 0) != 0) return false;
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

struct SystemMount {
  std::string target, source, fstype;
};

// The system mount that holds the path (longest target).
std::optional<SystemMount> SystemMountOf(const std::string& path) {
  libmnt_table* tb = mnt_new_table_from_file("/proc/self/mountinfo");
  if (!tb) return std::nullopt;
  std::optional<SystemMount> best;
  libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
  libmnt_fs* fs = nullptr;
  while (it && mnt_table_next_fs(tb, it, &fs) == 0) {
    const char* target = mnt_fs_get_target(fs);
    if (!target || !HoldsPath(target, path)) continue;
    // A shorter target is skipped; an equal one replaces the earlier, so of several mounts on the
    // same target the last in the table is kept.
    if (best && best->target.size() > std::string(target).size()) continue;
    SystemMount m;
    m.target = target;
    if (const char* s = mnt_fs_get_source(fs)) m.source = s;
    if (const char* t = mnt_fs_get_fstype(fs)) m.fstype = t;
    best = m;
  }
  mnt_free_iter(it);
  mnt_unref_table(tb);
  return best;
}

}  // namespace

std::shared_ptr<NSNotificationCenter> WorkspaceNotificationCenter() {
  return NSWorkspace::sharedWorkspace()->notificationCenter();
}

void PostWorkspaceVolumeNotification(const std::string& name, const std::string& mountPoint,
                                      const std::string& volumeName) {
  std::map<std::string, std::any> info;
  info[NSWorkspaceDevicePathKey] = mountPoint;
  info[NSWorkspaceVolumeURLKey] = mountPoint;
  info[NSWorkspaceVolumeLocalizedNameKey] = volumeName;
  WorkspaceNotificationCenter()->postNotificationName_object_userInfo(name, nullptr, std::move(info));
}

void RegisterDiskMount(const std::string& mountPoint, const std::string& bsdName) {
  std::lock_guard<std::mutex> g(g_lock);
  Mounts()[mountPoint] = bsdName;
}

void UnregisterDiskMount(const std::string& mountPoint) {
  std::lock_guard<std::mutex> g(g_lock);
  Mounts().erase(mountPoint);
}

void ClearDiskMounts() {
  std::lock_guard<std::mutex> g(g_lock);
  Mounts().clear();
}

int DAStatfsPath(const std::string& path, DAStatfs* out) {
  if (!out || path.empty()) { errno = EINVAL; return -1; }
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return -1;
  DAStatfs r;
  // statvfs counts blocks in units of f_frsize; f_bsize is used only when that is zero.
  r.f_bsize = st.f_frsize ? st.f_frsize : st.f_bsize;
  r.f_blocks = st.f_blocks;
  r.f_bfree = st.f_bfree;
  r.f_bavail = st.f_bavail;
  {
    std::lock_guard<std::mutex> g(g_lock);
    const std::string* bestPoint = nullptr;
    const std::string* bestName = nullptr;
    for (const auto& [point, name] : Mounts()) {
      // The longest matching mount point wins: for "/Volumes/A/b", the entry "/Volumes/A" beats
      // "/Volumes".
      if (HoldsPath(point, path) && (!bestPoint || point.size() > bestPoint->size())) {
        bestPoint = &point;
        bestName = &name;
      }
    }
    if (bestPoint) {
      r.f_mntonname = *bestPoint;
      // Registered names are bare BSD names, so the /dev/ prefix is added here.
      r.f_mntfromname = "/dev/" + *bestName;
    }
  }
  if (auto m = SystemMountOf(path)) {
    // The file-system type always comes from the system mount, even when the mount point and
    // source stay those of a registered disk.
    r.f_fstypename = m->fstype;
    // A known disk mounted deeper than the system mount wins.
    if (r.f_mntonname.empty() || m->target.size() > r.f_mntonname.size()) {
      r.f_mntonname = m->target;
      r.f_mntfromname = m->source;
    }
  }
  *out = r;
  return 0;
}

bool WorkspaceIsUnmountable(const std::string& path) {
  if (path.empty() || path == "/") return false;
  auto m = SystemMountOf(path);
  // Only an exact mount target qualifies; a path inside a mount, or any path when the mount table
  // cannot be read, gives false.
  return m && m->target == path;
}

bool WorkspaceUnmountAndEjectDeviceAtPath(const std::string& path) {
  if (!WorkspaceIsUnmountable(path)) return false;
  // umount2 is called with no flags, so a busy file system makes this fail rather than be
  // detached.
  return ::umount2(path.c_str(), 0) == 0;
}

}  // namespace zk
