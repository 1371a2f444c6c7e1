// Keeps the scan service told what each disk name stands for: registers the
// service with the device-map file and rewrites that file whenever a disk
// comes or goes, so a scan started right after a disk appears finds it.
#pragma once

#include <set>
#include <string>

#include "platform/diskarbitration/DiskArbitration.h"

class DeviceMapKeeper {
 public:
  static DeviceMapKeeper& Shared();

  // Registers the scan service and starts following the disks on the main
  // run loop. The file is written once before any disk is reported, so the
  // service never reads a missing map.
  void Start(const std::string& mapPath);
  void Stop();

  const std::string& MapPath() const { return mapPath_; }
  // The default place: a private folder of the application's caches.
  static std::string DefaultMapPath();

  // Writes the map of the disks present now; false when it cannot.
  bool WriteNow();

 private:
  std::string mapPath_;
  std::set<std::string> present_;
  DASessionRef session_;
};
