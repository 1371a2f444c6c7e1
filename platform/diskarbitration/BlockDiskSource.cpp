/*
 * Lists the machine's block devices from sysfs as disk entries and watches for device and mount
 * changes. Scan reads the mount table once, then builds media facts from sysfs files for each
 * accepted whole disk. A disk without kernel partitions is handed to ProbeDevice. A partitioned
 * disk yields one whole-disk entry, then one entry per partition in ascending number order, filled
 * from libblkid. StartWatching keeps a Monitors bundle holding a udev netlink monitor and a
 * libmount monitor, each read through a dispatch source on a private queue, and calls the changed
 * callback once after draining the pending events.
 */
#include "platform/diskarbitration/BlockDiskSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "platform/diskarbitration/BlkidProbe.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/DiskNames.h"
#include "platform/diskarbitration/SourceHelpers.h"
#include "platform/dispatch/DispatchSource.h"

namespace zk {
namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

uint64_t ReadNumber(const std::string& path) {
  const std::string s = ReadLine(path);
  if (s.empty()) return 0;
  // An empty, missing or non-numeric file reads as 0, so an absent sysfs attribute counts as false
  // or as zero size.
  return std::strtoull(s.c_str(), nullptr, 10);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  // Sorting gives each scan a stable name order, since readdir order is unspecified.
  std::sort(out.begin(), out.end());
  return out;
}

// Mount points by device number ("8:1"), first mount wins.
std::map<std::string, std::string> MountsByDevice() {
  std::map<std::string, std::string> out;
  libmnt_table* tb = mnt_new_table_from_file("/proc/self/mountinfo");
  if (!tb) return out;
  libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
  libmnt_fs* fs = nullptr;
  while (it && mnt_table_next_fs(tb, it, &fs) == 0) {
    const dev_t dev = mnt_fs_get_devno(fs);
    const char* target = mnt_fs_get_target(fs);
    const char* root = mnt_fs_get_root(fs);
    // Mounts with no device number or no target are skipped.
    if (!dev || !target) continue;
    // Bind mounts of a sub-folder are not the volume's own mount.
    if (root && std::string(root) != "/") continue;
    // emplace keeps the first mount of a device, and the key matches the sysfs dev file's form,
    // e.g. "8:1".
    out.emplace(std::to_string(major(dev)) + ":" + std::to_string(minor(dev)), target);
  }
  mnt_free_iter(it);
  mnt_unref_table(tb);
  return out;
}

// Memory-backed disks (RAM disks, compressed swap) and hidden multipath
// members hold nothing to recover.
bool DefaultAccept(const std::string& name, const std::string& sys) {
  // rfind(prefix, 0) == 0 tests for a prefix, so "ram1" and "zram0" are rejected.
  if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) return false;
  // A missing hidden file reads as 0, so the device is accepted.
  return ReadNumber(sys + "/hidden") == 0;
}

}  // namespace

// Destruction only cancels the sources; the cancel handlers set up in StartWatching release the
// udev and libmount handles stored here.
struct BlockDiskSource::Monitors {
  udev* u = nullptr;
  udev_monitor* monitor = nullptr;
  libmnt_monitor* mounts = nullptr;
  std::shared_ptr<DispatchSource> udevSource, mountSource;
  ~Monitors() {
    if (udevSource) udevSource->cancel();
    if (mountSource) mountSource->cancel();
  }
};

BlockDiskSource::BlockDiskSource(Options options) : options_(std::move(options)) {}

BlockDiskSource::~BlockDiskSource() { StopWatching(); }

std::vector<DiskEntry> BlockDiskSource::Scan() {
  std::vector<DiskEntry> out;
  const auto mounts = MountsByDevice();
  auto mountOfNode = [&](const std::string& sysfs) {
    // Looks up the node's sysfs dev number in the mount map; no mount gives an empty path.
    auto it = mounts.find(ReadLine(sysfs + "/dev"));
    return it == mounts.end() ? std::string() : it->second;
  };
  for (const auto& name : List(options_.sysfsBlock)) {
    const std::string sys = options_.sysfsBlock + "/" + name;
    if (Exists(sys + "/partition")) continue;  // partitions come with their disk
    // A caller's accept filter replaces DefaultAccept entirely, so RAM disks or hidden devices
    // pass whenever it accepts them.
    if (options_.accept ? !options_.accept(name) : !DefaultAccept(name, sys)) continue;
    const uint64_t sectors = ReadNumber(sys + "/size");
    if (sectors == 0) continue;
    const std::string node = options_.devFolder + "/" + name;
    uint32_t block = uint32_t(ReadNumber(sys + "/queue/logical_block_size"));
    // A missing logical block size falls back to 512.
    if (block == 0) block = 512;

    MediaFacts media;
    // 2097152 sysfs units give 1073741824 bytes, whatever the logical block size.
    media.size = sectors * 512;  // sysfs counts 512-byte units
    media.blockSize = block;
    media.model = ReadLine(sys + "/device/model");
    media.vendor = ReadLine(sys + "/device/vendor");
    media.name = media.model.empty() ? name : media.model;
    media.removable = ReadNumber(sys + "/removable") != 0;
    media.writable = ReadNumber(sys + "/ro") == 0;
    // Loop devices are never internal; other non-removable disks are.
    media.internal = !media.removable && name.rfind("loop", 0) != 0;
    // The protocol comes only from the name prefix, and any unmatched name is reported as SATA.
    media.protocol = name.rfind("loop", 0) == 0 ? "Disk Image"
                     : name.rfind("nvme", 0) == 0 ? "PCI-Express"
                     : name.rfind("mmcblk", 0) == 0 ? "Secure Digital"
                                                    : "SATA";
    media.devicePath = node;
    const std::string dev = ReadLine(sys + "/dev");
    // When dev has no colon, major and minor keep their defaults.
    if (auto colon = dev.find(':'); colon != std::string::npos) {
      media.major = std::atoi(dev.substr(0, colon).c_str());
      media.minor = std::atoi(dev.substr(colon + 1).c_str());
    }

    // Partitions the kernel knows, by number.
    std::map<int, std::string> parts;
    for (const auto& child : List(sys)) {
      // A child is a partition when its name starts with the disk's name and it has a partition
      // file. For example, child sda2 whose partition file reads 2 is stored as 2 -> "sda2", and
      // the map then iterates in ascending number order.
      if (child.rfind(name, 0) != 0 || !Exists(sys + "/" + child + "/partition")) continue;
      parts[int(ReadNumber(sys + "/" + child + "/partition"))] = child;
    }

    const std::string whole = DiskNames::WholeName(node);
    // An unpartitioned disk is handed to ProbeDevice with a mount lookup for its own sysfs node.
    if (parts.empty()) {
      DeviceToProbe d;
      d.key = node;
      d.path = node;
      d.media = media;
      auto entries = ProbeDevice(d, [&](int) { return mountOfNode(sys); }, nullptr);
      for (auto& e : entries) out.push_back(std::move(e));
      continue;
    }
    DiskEntry w;
    w.bsdName = whole;
    w.wholeBsdName = whole;
    w.raw = RawSource{node, 0, 0, 0};
    MediaFacts wm = media;
    wm.bsdName = whole;
    wm.whole = true;
    // The whole node is opened read-only and non-blocking only to read the table. If open or
    // probing fails, the whole disk gets no content value and partitions keep the defaults below.
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    std::optional<ProbedTable> table;
    if (fd >= 0) table = ProbePartitions(fd, 0, 0);
    if (table) wm.content = PartitionSchemeFor(table->type);
    w.description = MediaDescription(wm);
    // The whole disk of a partitioned device is not a leaf; each of its partitions is.
    w.description.set(kDADiskDescriptionMediaLeafKey, PlistValue::Boolean(false));
    out.push_back(std::move(w));
    for (const auto& [number, child] : parts) {
      const std::string psys = sys + "/" + child;
      const std::string pnode = options_.devFolder + "/" + child;
      DiskEntry e;
      e.bsdName = DiskNames::PartitionName(whole, number);
      e.wholeBsdName = whole;
      e.raw = RawSource{pnode, 0, 0, 0};
      MediaFacts pm = media;
      pm.bsdName = e.bsdName;
      pm.whole = false;
      // Each partition's size comes from its own sysfs size, again in 512-byte units.
      pm.size = ReadNumber(psys + "/size") * 512;
      pm.devicePath = pnode;
      // The name "Untitled N" stays unless the matching table entry has a name.
      pm.name = "Untitled " + std::to_string(number);
      const std::string pdev = ReadLine(psys + "/dev");
      if (auto colon = pdev.find(':'); colon != std::string::npos) {
        pm.major = std::atoi(pdev.substr(0, colon).c_str());
        pm.minor = std::atoi(pdev.substr(colon + 1).c_str());
      }
      if (table) {
        // Table entries are matched to kernel partitions by number; with no match, content and
        // UUID stay unset.
        for (const auto& p : table->partitions) {
          if (p.number != number) continue;
          pm.content = PartitionContentFor(table->type, p.type);
          pm.uuid = p.uuid;
          if (!p.name.empty()) pm.name = p.name;
        }
      }
      e.description = MediaDescription(pm);
      e.description.set(kDADiskDescriptionMediaLeafKey, PlistValue::Boolean(true));
      // Each partition node is probed on its own for a file system; a failed open or probe only
      // leaves out the volume values.
      const int pfd = ::open(pnode.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (pfd >= 0) {
        if (auto v = ProbeVolume(pfd, 0, 0)) AddVolumeValues(*v, e.description);
        ::close(pfd);
      }
      e.mountPoint = mountOfNode(psys);
      if (!e.mountPoint.empty())
        e.description.set(kDADiskDescriptionVolumePathKey, PlistValue::String(e.mountPoint));
      out.push_back(std::move(e));
    }
    // The whole-disk descriptor stays open through the partition loop and is closed here.
    if (fd >= 0) ::close(fd);
  }
  return out;
}

void BlockDiskSource::StartWatching(std::function<void()> changed) {
  // Earlier monitors are torn down first, so only one set of sources is live.
  StopWatching();
  auto m = std::make_unique<Monitors>();
  auto queue = DispatchQueue::Create("zk.disk.monitor");
  m->u = udev_new();
  if (m->u) m->monitor = udev_monitor_new_from_netlink(m->u, "kernel");
  // udev watching starts only when creating the monitor, adding the block filter and enabling
  // receiving all succeed; otherwise only the mount monitor may run.
  if (m->monitor && udev_monitor_filter_add_match_subsystem_devtype(m->monitor, "block", nullptr) == 0 &&
      udev_monitor_enable_receiving(m->monitor) == 0) {
    udev_monitor* mon = m->monitor;
    m->udevSource = DispatchSource::Create(DISPATCH_SOURCE_TYPE_READ, uintptr_t(udev_monitor_get_fd(mon)), 0, queue);
    if (m->udevSource) {
      // The raw monitor pointer stays valid in the handler because release unrefs it only from a
      // cancel handler.
      m->udevSource->setEventHandler([mon, changed] {
        bool any = false;
        // Every queued device event is read and dropped, and however many arrived, changed runs
        // once.
        while (udev_device* d = udev_monitor_receive_device(mon)) {
          udev_device_unref(d);
          any = true;
        }
        if (any) changed();
      });
      m->udevSource->resume();
    }
  }
  m->mounts = mnt_new_monitor();
  if (m->mounts && mnt_monitor_enable_kernel(m->mounts, 1) == 0) {
    const int fd = mnt_monitor_get_fd(m->mounts);
    libmnt_monitor* mon = m->mounts;
    if (fd >= 0) m->mountSource = DispatchSource::Create(DISPATCH_SOURCE_TYPE_READ, uintptr_t(fd), 0, queue);
    if (m->mountSource) {
      // Changes are read until mnt_monitor_next_change stops returning 0, then changed runs once.
      m->mountSource->setEventHandler([mon, changed] {
        bool any = false;
        const char* file = nullptr;
        int type = 0;
        while (mnt_monitor_next_change(mon, &file, &type) == 0) any = true;
        if (any) changed();
      });
      m->mountSource->resume();
    }
  }
  // The descriptors stay open until the sources' cancel handlers ran.
  udev* u = m->u;
  udev_monitor* um = m->monitor;
  libmnt_monitor* mm = m->mounts;
  // pending counts the created sources, and release frees the handles only on the last decrement.
  // With both sources, the first cancel leaves 1 and the second frees all.
  auto pending = std::make_shared<std::atomic<int>>((m->udevSource ? 1 : 0) + (m->mountSource ? 1 : 0));
  auto release = [u, um, mm, pending] {
    if (--*pending > 0) return;
    if (um) udev_monitor_unref(um);
    if (u) udev_unref(u);
    if (mm) mnt_unref_monitor(mm);
  };
  // With no source created, no cancel handler would ever call release, so the handles are freed
  // now.
  if (*pending == 0) {
    release();
  } else {
    if (m->udevSource) m->udevSource->setCancelHandler(release);
    if (m->mountSource) m->mountSource->setCancelHandler(release);
  }
  monitors_ = std::move(m);
}

// Resetting monitors_ cancels both sources through the Monitors destructor.
void BlockDiskSource::StopWatching() { monitors_.reset(); }

}  // namespace zk
