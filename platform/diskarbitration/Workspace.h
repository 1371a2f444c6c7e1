// The workspace side of disks: mount and unmount notifications, the
// file-system statistics call (with the mounted-from name in the
// "/dev/disk<N>s<P>" form), and unmount-and-eject of a mount point.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/NSNotificationCenter.h"

inline constexpr const char* NSWorkspaceDidMountNotification = "NSWorkspaceDidMountNotification";
inline constexpr const char* NSWorkspaceDidUnmountNotification = "NSWorkspaceDidUnmountNotification";
// User-information keys of both notifications (std::string values).
inline constexpr const char* NSWorkspaceDevicePathKey = "NSDevicePath";
inline constexpr const char* NSWorkspaceVolumeURLKey = "NSWorkspaceVolumeURLKey";
inline constexpr const char* NSWorkspaceVolumeLocalizedNameKey = "NSWorkspaceVolumeLocalizedNameKey";

namespace zk {

// The workspace's own notification centre (NSWorkspace's, not the default centre).
std::shared_ptr<NSNotificationCenter> WorkspaceNotificationCenter();
// Posts a mount or unmount notification for a mount point.
void PostWorkspaceVolumeNotification(const std::string& name, const std::string& mountPoint,
                                      const std::string& volumeName);

struct DAStatfs {
  uint64_t f_bsize = 0;   // block size of the counts below
  uint64_t f_blocks = 0;  // total blocks
  uint64_t f_bfree = 0;   // free blocks
  uint64_t f_bavail = 0;  // free blocks for ordinary users
  std::string f_fstypename;
  std::string f_mntonname;    // the mount point that holds the path
  std::string f_mntfromname;  // "/dev/disk<N>s<P>" for a known disk, else the mount's source
};
// statfs(2) of a path: 0, or -1 with errno set.
int DAStatfsPath(const std::string& path, DAStatfs* out);

// Mount points of known disks, kept by the disk sessions (and by tests).
void RegisterDiskMount(const std::string& mountPoint, const std::string& bsdName);
void UnregisterDiskMount(const std::string& mountPoint);
void ClearDiskMounts();

// Whether the path is a mount point that can be unmounted (not "/").
bool WorkspaceIsUnmountable(const std::string& path);
// Unmounts the file system mounted at the path; true on success.
bool WorkspaceUnmountAndEjectDeviceAtPath(const std::string& path);

}  // namespace zk
