// The machine's block devices as disks: whole disks and partitions from
// /sys/class/block, file systems from libblkid, mount points from the mount
// table. A udev kernel monitor and the libmount monitor tell of arrivals,
// departures, mounts and unmounts; the session's periodic rescan covers what
// they miss (in containers the kernel events may never come).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/diskarbitration/DiskSource.h"

class DispatchSource;

namespace zk {

class BlockDiskSource : public DiskSource {
 public:
  struct Options {
    std::string sysfsBlock = "/sys/class/block";
    std::string devFolder = "/dev";
    // Which whole disks (kernel names such as "sda", "loop3") to report;
    // empty: every disk with a size but RAM disks, compressed swap and
    // hidden devices.
    std::function<bool(const std::string& kernelName)> accept;
  };
  BlockDiskSource() : BlockDiskSource(Options()) {}
  explicit BlockDiskSource(Options options);
  ~BlockDiskSource() override;

  std::vector<DiskEntry> Scan() override;
  void StartWatching(std::function<void()> changed) override;
  void StopWatching() override;

 private:
  struct Monitors;
  Options options_;
  std::unique_ptr<Monitors> monitors_;
};

}  // namespace zk
