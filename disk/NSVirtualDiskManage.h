// The application's one RAM disk for preview files: made with the disk
// tools, taken off its default mount point and mounted again on a hidden
// folder of the user's home, watched by a timer. Only the clean-up at exit
// runs in this application; the creation is kept ready.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/diskarbitration/DiskArbitration.h"

class NSTimer;
struct NSNotification;

class NSVirtualDiskManage {
 public:
  static std::shared_ptr<NSVirtualDiskManage> shareInstance();
  static void resetSharedInstance();  // tests only

  NSVirtualDiskManage() = default;
  ~NSVirtualDiskManage();

  void StartAutoChekDisk();
  void CreateVirtualDisk();
  void RetCreateVirtualDisk();
  void CheckVirtualLoad();
  void DeleteVirtualDisk();
  void unmountZemvok();
  void CreatePreviewPath();
  void DeletePreviewPath();
  bool isDisk();
  bool isUnmount(const NSNotification& notification);
  bool isZemvokDiks(const std::string& path);
  bool unmountAndEjectDisk(const std::string& path);
  void RemoveVirtualDisk_DiskPath_ref(const std::string& name, const std::optional<std::string>& url,
                                      const DADiskRef& disk);
  void diskMounted(const NSNotification& notification);
  void diskUnmounted(const NSNotification& notification);

  std::string PathForName();     // "/Volumes/.zemvok"
  std::string PathDirForName();  // "<home>/.DiskZemvok"
  std::string VirtualDiskPath() { return PathDirForName(); }
  double availableMemory();      // decimal megabytes
  double usedMemory();
  uint64_t VirtualDiskSizeByte() const { return uint64_t(nVirtualDiskSize_) * 1000000ULL; }

  // The RAM disk's size in decimal megabytes for a free memory figure.
  static int32_t VirtualDiskSizeFor(double availableMegabytes);

  std::optional<std::string> VirtualDiskName() const { return VirtualDiskName_; }
  std::optional<std::string> VirtualDiskDev() const { return VirtualDiskDev_; }
  void setVirtualDiskDev(const std::optional<std::string>& v) { VirtualDiskDev_ = v; }
  bool isAutomaticCheckDeleteDisk() const { return isAutomaticCheckDeleteDisk_; }
  int32_t nVirtualDiskSize() const { return nVirtualDiskSize_; }
  bool isDiskPreViewPath() const { return isDiskPreViewPath_; }
  std::shared_ptr<NSTimer> CheckVirtualLoadTimer() const { return CheckVirtualLoadTimer_; }

  // Tests only: the free-memory figure in decimal megabytes (nullopt: ask the system).
  std::function<std::optional<double>()> memoryQueryForTesting;

  static constexpr const char* kVolumeName = ".zemvok";

 private:
  std::optional<std::string> VirtualDiskName_;
  std::optional<std::string> VirtualDiskDev_;
  bool isAutomaticCheckDeleteDisk_ = false;
  std::shared_ptr<NSTimer> CheckVirtualLoadTimer_;
  int32_t nVirtualDiskSize_ = 0;
  bool isDiskPreViewPath_ = false;
  bool observing_ = false;
};
