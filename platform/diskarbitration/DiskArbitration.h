// A DiskArbitration-shaped interface over Linux block devices, disk image
// files and fixed lists.
//
// A session reports every disk once when it is first scheduled on a run
// loop and then every arrival and departure, on that run loop's thread. A
// disk is a BSD name ("disk3", "disk3s1") with a description dictionary under
// the DA key texts below; the raw device "/dev/r" + BSD name reads it through
// RawDevice, which the session keeps mapped while the disk is present.
//
// Where the disks come from is process-wide: DASetDiskSources chooses the
// sources (tests pass image or JSON sources); without a choice the session
// uses the Linux block devices and the configured disk images.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/diskarbitration/DiskSource.h"
#include "platform/foundation/PropertyList.h"

class NSRunLoop;

// Description keys (the key texts are the keys' own names).
inline constexpr const char* kDADiskDescriptionAppearanceTimeKey = "DAAppearanceTime";
inline constexpr const char* kDADiskDescriptionBusNameKey = "DABusName";
inline constexpr const char* kDADiskDescriptionBusPathKey = "DABusPath";
inline constexpr const char* kDADiskDescriptionDeviceInternalKey = "DADeviceInternal";
inline constexpr const char* kDADiskDescriptionDeviceModelKey = "DADeviceModel";
inline constexpr const char* kDADiskDescriptionDevicePathKey = "DADevicePath";
inline constexpr const char* kDADiskDescriptionDeviceProtocolKey = "DADeviceProtocol";
inline constexpr const char* kDADiskDescriptionDeviceRevisionKey = "DADeviceRevision";
inline constexpr const char* kDADiskDescriptionDeviceUnitKey = "DADeviceUnit";
inline constexpr const char* kDADiskDescriptionDeviceVendorKey = "DADeviceVendor";
inline constexpr const char* kDADiskDescriptionMediaBSDMajorKey = "DAMediaBSDMajor";
inline constexpr const char* kDADiskDescriptionMediaBSDMinorKey = "DAMediaBSDMinor";
inline constexpr const char* kDADiskDescriptionMediaBSDNameKey = "DAMediaBSDName";
inline constexpr const char* kDADiskDescriptionMediaBSDUnitKey = "DAMediaBSDUnit";
inline constexpr const char* kDADiskDescriptionMediaBlockSizeKey = "DAMediaBlockSize";
inline constexpr const char* kDADiskDescriptionMediaContentKey = "DAMediaContent";
inline constexpr const char* kDADiskDescriptionMediaEjectableKey = "DAMediaEjectable";
inline constexpr const char* kDADiskDescriptionMediaEncryptedKey = "DAMediaEncrypted";
inline constexpr const char* kDADiskDescriptionMediaEncryptionDetailKey = "DAMediaEncryptionDetail";
inline constexpr const char* kDADiskDescriptionMediaKindKey = "DAMediaKind";
inline constexpr const char* kDADiskDescriptionMediaLeafKey = "DAMediaLeaf";
inline constexpr const char* kDADiskDescriptionMediaNameKey = "DAMediaName";
inline constexpr const char* kDADiskDescriptionMediaPathKey = "DAMediaPath";
inline constexpr const char* kDADiskDescriptionMediaRemovableKey = "DAMediaRemovable";
inline constexpr const char* kDADiskDescriptionMediaSizeKey = "DAMediaSize";
inline constexpr const char* kDADiskDescriptionMediaUUIDKey = "DAMediaUUID";
inline constexpr const char* kDADiskDescriptionMediaWholeKey = "DAMediaWhole";
inline constexpr const char* kDADiskDescriptionMediaWritableKey = "DAMediaWritable";
inline constexpr const char* kDADiskDescriptionVolumeKindKey = "DAVolumeKind";
inline constexpr const char* kDADiskDescriptionVolumeMountableKey = "DAVolumeMountable";
inline constexpr const char* kDADiskDescriptionVolumeNameKey = "DAVolumeName";
inline constexpr const char* kDADiskDescriptionVolumeNetworkKey = "DAVolumeNetwork";
// The mount point as a path text (the platform hands out a file URL).
inline constexpr const char* kDADiskDescriptionVolumePathKey = "DAVolumePath";
inline constexpr const char* kDADiskDescriptionVolumeTypeKey = "DAVolumeType";
inline constexpr const char* kDADiskDescriptionVolumeUUIDKey = "DAVolumeUUID";

// Every description key, in the order above.
const std::vector<std::string>& DADiskDescriptionKeys();

class DADisk;
class DASession;
using DADiskRef = std::shared_ptr<DADisk>;
using DASessionRef = std::shared_ptr<DASession>;

using DADiskAppearedCallback = std::function<void(DADiskRef disk, void* context)>;
using DADiskDisappearedCallback = std::function<void(DADiskRef disk, void* context)>;
// dissenter: nullopt on success, otherwise a status text.
using DADiskUnmountCallback =
    std::function<void(DADiskRef disk, std::optional<std::string> dissenter, void* context)>;
using DADiskMountCallback = DADiskUnmountCallback;

class DADisk {
 public:
  DADisk(std::string bsdName, std::string wholeBsdName, zk::PlistValue description)
      : bsdName_(std::move(bsdName)), wholeBsdName_(std::move(wholeBsdName)),
        description_(std::move(description)) {}
  const std::string& bsdName() const { return bsdName_; }
  const std::string& wholeBsdName() const { return wholeBsdName_; }
  const zk::PlistValue& description() const { return description_; }

 private:
  std::string bsdName_;
  std::string wholeBsdName_;
  zk::PlistValue description_;
};

// The session; made with the default allocator.
DASessionRef DASessionCreate();
void DARegisterDiskAppearedCallback(const DASessionRef& session, const zk::PlistValue* match,
                                    DADiskAppearedCallback callback, void* context);
void DARegisterDiskDisappearedCallback(const DASessionRef& session, const zk::PlistValue* match,
                                       DADiskDisappearedCallback callback, void* context);
// Starts the reports on the run loop's thread (the first on its next turn).
void DASessionScheduleWithRunLoop(const DASessionRef& session, const std::shared_ptr<NSRunLoop>& runLoop,
                                  const std::string& mode);
void DASessionUnscheduleFromRunLoop(const DASessionRef& session, const std::shared_ptr<NSRunLoop>& runLoop,
                                    const std::string& mode);

// The BSD name; nullptr for a disk without one.
const char* DADiskGetBSDName(const DADiskRef& disk);
// The description; nullopt when the disk has none.
std::optional<zk::PlistValue> DADiskCopyDescription(const DADiskRef& disk);
// The whole disk that holds the disk (the disk itself for a whole disk).
DADiskRef DADiskCopyWholeDisk(const DADiskRef& disk);
// A disk by BSD name ("disk3s1" or "/dev/disk3s1"); nullptr when no present disk has it.
DADiskRef DADiskCreateFromBSDName(const DASessionRef& session, const std::string& name);

// Unmounting and mounting go through the system's mount tools (umount,
// mount); the callback runs on the main queue with nullopt on success.
inline constexpr unsigned kDADiskUnmountOptionDefault = 0;
inline constexpr unsigned kDADiskMountOptionDefault = 0;
void DADiskUnmount(const DADiskRef& disk, unsigned options, DADiskUnmountCallback callback, void* context);
void DADiskMount(const DADiskRef& disk, const std::optional<std::string>& path, unsigned options,
                 DADiskMountCallback callback, void* context);

// --- where the disks come from --------------------------------------------

// The sources every session uses from now on (an empty list: none). Present
// disks of the old sources are reported gone at the next scan.
void DASetDiskSources(std::vector<std::shared_ptr<zk::DiskSource>> sources);
// Back to the default sources: the Linux block devices and the disk images
// configured in the user default "DiskImages" and on the command line.
void DAUseDefaultDiskSources();
// Images named on the command line (--image PATH).
void DASetCommandLineImages(std::vector<std::string> paths);
std::vector<std::string> DACommandLineImages();
// Takes "--image PATH" pairs out of an argument vector into the image list.
void DAReadImageArguments(int argc, const char* const* argv);
// Scans now (main thread): the reports go out before this returns.
void DARescanNow();
// The interval of the periodic rescan in seconds (default 2); the rescan
// runs on the main run loop.
void DASetRescanInterval(double seconds);

namespace zk {
// Tests only: drops every session, snapshot and source.
void DAResetForTesting();
}  // namespace zk
