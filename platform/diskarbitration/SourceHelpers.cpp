/*
 * Turns what is known about a disk into its description dictionary, and probes one device or image
 * into the entries a disk source lists. ProbeDevice opens the file once and looks for a file
 * system at the start of the window. Only when there is none does it look for a partition table.
 * Each resulting entry gets its description from MediaDescription, plus volume values and a mount
 * point where they are found. Entries come out whole disk first, then one per partition in table
 * order, and the file is closed before returning.
 */
#include "platform/diskarbitration/SourceHelpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <functional>

#include "platform/diskarbitration/BlkidProbe.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/DiskNames.h"

namespace zk {

double AbsoluteTimeNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Shifts the Unix-epoch reading to the platform's absolute-time reference by subtracting the
  // fixed gap between the two epochs, in seconds.
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9 - 978307200.0;
}

PlistValue MediaDescription(const MediaFacts& f) {
  PlistValue d = PlistValue::Dictionary();
  // Each call stamps the current time, so two descriptions made from the same facts differ here.
  d.set(kDADiskDescriptionAppearanceTimeKey, PlistValue::Real(AbsoluteTimeNow()));
  d.set(kDADiskDescriptionMediaBSDNameKey, PlistValue::String(f.bsdName));
  const int unit = DiskNames::Unit(f.bsdName);
  // DiskNames::Unit gives a negative value when the name carries no unit; the unit keys, here and
  // for the device further down, are then left out.
  if (unit >= 0) d.set(kDADiskDescriptionMediaBSDUnitKey, PlistValue::Integer(unit));
  if (f.major >= 0) d.set(kDADiskDescriptionMediaBSDMajorKey, PlistValue::Integer(f.major));
  if (f.minor >= 0) d.set(kDADiskDescriptionMediaBSDMinorKey, PlistValue::Integer(f.minor));
  d.set(kDADiskDescriptionMediaBlockSizeKey, PlistValue::Integer(f.blockSize));
  d.set(kDADiskDescriptionMediaSizeKey, PlistValue::Unsigned(f.size));
  d.set(kDADiskDescriptionMediaWholeKey, PlistValue::Boolean(f.whole));
  d.set(kDADiskDescriptionMediaKindKey, PlistValue::String("IOMedia"));
  // The media path falls back to the BSD name when no device path is known.
  d.set(kDADiskDescriptionMediaPathKey, PlistValue::String(f.devicePath.empty() ? f.bsdName : f.devicePath));
  d.set(kDADiskDescriptionMediaEjectableKey, PlistValue::Boolean(f.removable));
  // Ejectable and removable both come from the one removable fact.
  d.set(kDADiskDescriptionMediaRemovableKey, PlistValue::Boolean(f.removable));
  d.set(kDADiskDescriptionMediaWritableKey, PlistValue::Boolean(f.writable));
  d.set(kDADiskDescriptionMediaEncryptedKey, PlistValue::Boolean(false));
  if (!f.name.empty()) d.set(kDADiskDescriptionMediaNameKey, PlistValue::String(f.name));
  if (!f.content.empty()) d.set(kDADiskDescriptionMediaContentKey, PlistValue::String(f.content));
  if (!f.uuid.empty()) d.set(kDADiskDescriptionMediaUUIDKey, PlistValue::String(f.uuid));
  if (!f.protocol.empty()) d.set(kDADiskDescriptionDeviceProtocolKey, PlistValue::String(f.protocol));
  if (!f.model.empty()) d.set(kDADiskDescriptionDeviceModelKey, PlistValue::String(f.model));
  if (!f.vendor.empty()) d.set(kDADiskDescriptionDeviceVendorKey, PlistValue::String(f.vendor));
  if (!f.devicePath.empty()) d.set(kDADiskDescriptionDevicePathKey, PlistValue::String(f.devicePath));
  d.set(kDADiskDescriptionDeviceInternalKey, PlistValue::Boolean(f.internal));
  if (unit >= 0) d.set(kDADiskDescriptionDeviceUnitKey, PlistValue::Integer(unit));
  return d;
}

std::vector<DiskEntry> ProbeDevice(const DeviceToProbe& device,
                                   const std::function<std::string(int)>& mountOf,
                                   const std::function<std::string(int)>& partitionNodeOf) {
  std::vector<DiskEntry> out;
  // When the open fails nothing is probed: the result is the whole disk alone, described as a
  // leaf.
  const int fd = ::open(device.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const std::string whole = DiskNames::WholeName(device.key);

  DiskEntry w;
  w.bsdName = whole;
  w.wholeBsdName = whole;
  w.raw = RawSource{device.path, device.offset, device.length, 0};
  MediaFacts wm = device.media;
  wm.bsdName = whole;
  wm.whole = true;

  std::optional<ProbedVolume> volume;
  std::optional<ProbedTable> table;
  if (fd >= 0) {
    volume = ProbeVolume(fd, device.offset, device.length);
    // A partition table is looked for only when the start of the window is not a file system, so a
    // volume without a table never gets partitions.
    if (!volume || volume->usage != "filesystem")
      table = ProbePartitions(fd, device.offset, device.length);
  }

  if (volume && volume->usage == "filesystem") {
    // A volume without a table: the whole disk is the volume.
    w.description = MediaDescription(wm);
    w.description.set(kDADiskDescriptionMediaLeafKey, PlistValue::Boolean(true));
    AddVolumeValues(*volume, w.description);
    w.mountPoint = mountOf ? mountOf(0) : std::string();
    if (!w.mountPoint.empty())
      w.description.set(kDADiskDescriptionVolumePathKey, PlistValue::String(w.mountPoint));
    out.push_back(std::move(w));
  } else {
    const bool hasParts = table && !table->partitions.empty();
    if (table) wm.content = PartitionSchemeFor(table->type);
    w.description = MediaDescription(wm);
    // The whole disk is a leaf only when no partition was found, which includes a table that
    // exists but is empty.
    w.description.set(kDADiskDescriptionMediaLeafKey, PlistValue::Boolean(!hasParts));
    out.push_back(std::move(w));
    if (hasParts) {
      for (const auto& p : table->partitions) {
        DiskEntry e;
        e.bsdName = DiskNames::PartitionName(whole, p.number);
        e.wholeBsdName = whole;
        const std::string node = partitionNodeOf ? partitionNodeOf(p.number) : std::string();
        // A partition with its own device node is read through that node from its start. Otherwise
        // it is a window of the parent file, shifted by the parent's own offset: a parent window
        // at 4096 and a partition at 1048576 give 1052672.
        if (!node.empty()) e.raw = RawSource{node, 0, 0, 0};
        else e.raw = RawSource{device.path, device.offset + p.offset, p.length, 0};
        MediaFacts pm = device.media;
        pm.bsdName = e.bsdName;
        pm.whole = false;
        pm.size = p.length;
        // A partition without a name gets one from its number, e.g. partition 3 becomes "Untitled
        // 3".
        pm.name = p.name.empty() ? "Untitled " + std::to_string(p.number) : p.name;
        pm.content = PartitionContentFor(table->type, p.type);
        pm.uuid = p.uuid;
        e.description = MediaDescription(pm);
        e.description.set(kDADiskDescriptionMediaLeafKey, PlistValue::Boolean(true));
        if (fd >= 0) {
          // The file-system probe runs on the partition's window of the already open file; when it
          // finds nothing, only the media values stay.
          if (auto v = ProbeVolume(fd, device.offset + p.offset, p.length)) AddVolumeValues(*v, e.description);
        }
        e.mountPoint = mountOf ? mountOf(p.number) : std::string();
        if (!e.mountPoint.empty())
          e.description.set(kDADiskDescriptionVolumePathKey, PlistValue::String(e.mountPoint));
        out.push_back(std::move(e));
      }
    }
  }
  if (fd >= 0) ::close(fd);
  return out;
}

}  // namespace zk
