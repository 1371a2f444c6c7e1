// The one owner of the disk records: follows the disk arbitration's
// arrivals and departures and the workspace's mounts and unmounts, splits
// the records into whole disks and volumes, hides the system's service
// partitions and tells its delegate (the disk page) what to show.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "disk/NSDiskModel.h"
#include "platform/diskarbitration/DiskArbitration.h"

struct NSNotification;

class NSDiskManagerDelegate {
 public:
  virtual ~NSDiskManagerDelegate() = default;
  virtual void AddLogicalDisk(std::shared_ptr<NSDiskModel> disk) = 0;
  virtual void AddPhysicalDisk(std::shared_ptr<NSDiskModel> disk) = 0;
  virtual void RemoveDisk(std::shared_ptr<NSDiskModel> disk) = 0;
};

class NSDiskManager {
 public:
  using DiskList = std::vector<std::shared_ptr<NSDiskModel>>;

  static std::shared_ptr<NSDiskManager> shareInstance();
  // Tests only: the next shareInstance() makes a new manager.
  static void resetSharedInstance();

  NSDiskManager();
  ~NSDiskManager();
  NSDiskManager(const NSDiskManager&) = delete;
  NSDiskManager& operator=(const NSDiskManager&) = delete;

  // Starts watching; once, on the main thread.
  void LoadManager();

  void AddDiskModel(std::shared_ptr<NSDiskModel> disk);
  void RemoveDiskModel(const std::string& bsdName);
  void VolumeMountNotification(const NSNotification& notification);
  void VolumeUnmountNotification(const NSNotification& notification);

  // The record whose mount point is the longest one that holds the path;
  // SysDiskModel when none does (null when there is none either).
  std::shared_ptr<NSDiskModel> PathGetDiskModel(const std::string& path) const;
  std::shared_ptr<NSDiskModel> SearchDisk_VolumeKind_DAMediaSize(const std::string& name, const std::string& kind,
                                                                 uint64_t size) const;
  // Free bytes of the mounted volume that holds the path (the longest mount
  // point, as PathGetDiskModel finds it); 0 when none holds it or its free
  // size is unknown.
  int64_t GetPathDiskSpaceSize(const std::string& path) const;

  const DiskList& AllDiskList() const { return AllDiskList_; }
  const DiskList& PhysicalDiskList() const { return PhysicalDiskList_; }
  const DiskList& LogicalDiskList() const { return LogicalDiskList_; }
  void setAllDiskList(DiskList v) { AllDiskList_ = std::move(v); }
  void setPhysicalDiskList(DiskList v) { PhysicalDiskList_ = std::move(v); }
  void setLogicalDiskList(DiskList v) { LogicalDiskList_ = std::move(v); }
  std::shared_ptr<NSDiskModel> SysDiskModel() const { return SysDiskModel_; }
  void setSysDiskModel(std::shared_ptr<NSDiskModel> v) { SysDiskModel_ = std::move(v); }
  std::shared_ptr<NSDiskManagerDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<NSDiskManagerDelegate>& d);

  // The media names that never reach the delegate, in order.
  static const std::vector<std::string>& HiddenMediaNames();

 private:
  static void DiskAppeared(DADiskRef disk, void* context);
  static void DiskDisappeared(DADiskRef disk, void* context);
  // The mounted record whose mount point is the longest that holds the path.
  std::shared_ptr<NSDiskModel> MountedHolderOf(const std::string& path) const;
  static bool IsHidden(const NSDiskModel& disk);

  DASessionRef session_;
  DiskList AllDiskList_;
  DiskList PhysicalDiskList_;
  DiskList LogicalDiskList_;
  std::shared_ptr<NSDiskModel> SysDiskModel_;
  mutable std::mutex delegateLock_;
  std::weak_ptr<NSDiskManagerDelegate> delegate_;
  bool observing_ = false;
};
