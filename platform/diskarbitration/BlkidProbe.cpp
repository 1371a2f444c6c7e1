/*
 * Wraps libblkid to read either a file-system signature or a partition table from a window of an
 * open descriptor. It also turns blkid's type names into the texts a disk description carries.
 * Probe owns one blkid probe for a single call and frees it on destruction, so each ProbeVolume or
 * ProbePartitions call builds its own. ProbeVolume turns on only superblock probing and
 * ProbePartitions only partition probing, so neither reports the other's findings. The mapping
 * functions are plain string lookups that return their input when no case matches.
 */
#include "platform/diskarbitration/BlkidProbe.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zk {
namespace {

struct Probe {
  blkid_probe pr = nullptr;
  Probe(int fd, uint64_t offset, uint64_t length) {
    pr = blkid_new_probe();
    // If device setup fails the probe is freed at once and pr is left null; callers must test pr
    // before calling Value, which hands pr straight to libblkid.
    if (pr && blkid_probe_set_device(pr, fd, blkid_loff_t(offset), blkid_loff_t(length)) != 0) {
      blkid_free_probe(pr);
      pr = nullptr;
    }
  }
  ~Probe() {
    if (pr) blkid_free_probe(pr);
  }
  std::string Value(const char* name) const {
    const char* data = nullptr;
    size_t len = 0;
    // A lookup failure or a missing value gives an empty string, which callers treat as absent.
    if (blkid_probe_lookup_value(pr, name, &data, &len) != 0 || !data) return {};
    std::string s(data, len);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }
};

std::string Lower(std::string s) {
  // Passing the byte as unsigned char keeps tolower defined for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

std::optional<ProbedVolume> ProbeVolume(int fd, uint64_t offset, uint64_t length) {
  Probe p(fd, offset, length);
  if (!p.pr) return std::nullopt;
  blkid_probe_enable_superblocks(p.pr, 1);
  blkid_probe_set_superblocks_flags(
      p.pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_VERSION |
                BLKID_SUBLKS_USAGE);
  // Partition probing is off, so a disk that carries a table is not mistaken for a volume.
  blkid_probe_enable_partitions(p.pr, 0);
  // safeprobe returns nonzero when nothing is found, when signatures are ambiguous, or on error,
  // and all of these give nullopt.
  if (blkid_do_safeprobe(p.pr) != 0) return std::nullopt;
  ProbedVolume v;
  v.type = p.Value("TYPE");
  // A probe that succeeds but gives no TYPE counts as no volume.
  if (v.type.empty()) return std::nullopt;
  v.version = p.Value("VERSION");
  v.label = p.Value("LABEL");
  v.uuid = p.Value("UUID");
  v.usage = p.Value("USAGE");
  return v;
}

std::optional<ProbedTable> ProbePartitions(int fd, uint64_t offset, uint64_t length) {
  Probe p(fd, offset, length);
  if (!p.pr) return std::nullopt;
  blkid_probe_enable_superblocks(p.pr, 0);
  blkid_probe_enable_partitions(p.pr, 1);
  blkid_probe_set_partitions_flags(p.pr, BLKID_PARTS_ENTRY_DETAILS);
  if (blkid_do_fullprobe(p.pr) != 0) return std::nullopt;
  blkid_partlist list = blkid_probe_get_partitions(p.pr);
  if (!list) return std::nullopt;
  blkid_parttable root = blkid_partlist_get_table(list);
  if (!root) return std::nullopt;
  ProbedTable table;
  if (const char* t = blkid_parttable_get_type(root)) table.type = t;
  if (const char* id = blkid_parttable_get_id(root)) table.id = id;
  // libblkid gives partition start and size in 512-byte sectors whatever the device's logical
  // block size, so start 2048 becomes byte offset 1048576.
  const int64_t sector = 512;
  const int n = blkid_partlist_numof_partitions(list);
  for (int i = 0; i < n; ++i) {
    blkid_partition part = blkid_partlist_get_partition(list, i);
    if (!part) continue;
    const blkid_loff_t start = blkid_partition_get_start(part);
    const blkid_loff_t size = blkid_partition_get_size(part);
    // Entries with a negative start or an empty size are skipped.
    if (start < 0 || size <= 0) continue;
    // Extended-partition containers hold only other entries.
    if (blkid_partition_is_extended(part)) continue;
    ProbedPartition e;
    e.number = blkid_partition_get_partno(part);
    e.offset = uint64_t(start) * sector;
    e.length = uint64_t(size) * sector;
    if (const char* t = blkid_partition_get_type_string(part)) e.type = t;
    else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%x", blkid_partition_get_type(part));
      e.type = buf;
    }
    if (const char* u = blkid_partition_get_uuid(part)) e.uuid = u;
    if (const char* nm = blkid_partition_get_name(part)) e.name = nm;
    // With a nonzero window length, entries starting at or past the window's end are dropped;
    // length 0 sets no limit.
    if (length && e.offset >= length) continue;
    table.partitions.push_back(e);
  }
  return table;
}

std::string VolumeKindFor(const std::string& type) {
  if (type == "vfat") return "msdos";
  if (type == "hfsplus") return "hfs";
  return type;  // exfat, ntfs, apfs and every other file system keep their name
}

std::string VolumeTypeFor(const std::string& type, const std::string& version) {
  // Any vfat version other than FAT32 or FAT12, including an empty one, is reported as FAT16.
  if (type == "vfat") {
    if (version == "FAT32") return "MS-DOS (FAT32)";
    if (version == "FAT12") return "MS-DOS (FAT12)";
    return "MS-DOS (FAT16)";
  }
  if (type == "exfat") return "ExFAT";
  if (type == "ntfs") return "Windows NT File System (NTFS)";
  if (type == "hfsplus") return "Mac OS Extended";
  if (type == "hfs") return "Mac OS Standard";
  if (type == "apfs") return "APFS";
  return type;
}

void AddVolumeValues(const ProbedVolume& volume, PlistValue& description) {
  // Only usage "filesystem" sets values, and any other usage leaves the description untouched.
  if (volume.usage != "filesystem") return;
  description.set("DAVolumeKind", PlistValue::String(VolumeKindFor(volume.type)));
  description.set("DAVolumeType", PlistValue::String(VolumeTypeFor(volume.type, volume.version)));
  // An empty label or UUID leaves its key unset rather than set to an empty string.
  if (!volume.label.empty()) description.set("DAVolumeName", PlistValue::String(volume.label));
  if (!volume.uuid.empty()) description.set("DAVolumeUUID", PlistValue::String(volume.uuid));
  description.set("DAVolumeMountable", PlistValue::Boolean(true));
  description.set("DAVolumeNetwork", PlistValue::Boolean(false));
}

std::string PartitionSchemeFor(const std::string& tableType) {
  if (tableType == "dos") return "FDisk_partition_scheme";
  if (tableType == "gpt") return "GUID_partition_scheme";
  if (tableType == "mac") return "Apple_partition_scheme";
  return tableType;
}

std::string PartitionContentFor(const std::string& tableType, const std::string& entryType) {
  // MBR types are compared lowercased, so "0xC" and "0xc" both give DOS_FAT_32; an unmatched type
  // returns the caller's text unchanged.
  if (tableType == "dos") {
    const std::string t = Lower(entryType);
    if (t == "0xb" || t == "0xc") return "DOS_FAT_32";
    if (t == "0x1" || t == "0x4" || t == "0x6" || t == "0xe") return "DOS_FAT_16";
    if (t == "0x7") return "Windows_NTFS";
    if (t == "0x83") return "Linux";
    if (t == "0xaf") return "Apple_HFS";
    return entryType;
  }
  // Every table type other than "dos", not just "gpt", goes through these case-insensitive GUID
  // comparisons.
  const std::string t = Lower(entryType);
  if (t == "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7") return "Microsoft Basic Data";
  if (t == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b") return "EFI";
  if (t == "48465300-0000-11aa-aa11-00306543ecac") return "Apple_HFS";
  if (t == "7c3457ef-0000-11aa-aa11-00306543ecac") return "Apple_APFS";
  if (t == "0fc63daf-8483-4772-8e79-3d69d8477de4") return "Linux Filesystem";
  return entryType;
}

}  // namespace zk
