// Fuzz entry for the volume scanners (FAT16, FAT32, exFAT, NTFS with its
// recycle-bin parser and free-space estimate): the input is a volume image
// (see FuzzImage.h). Every scanner runs its deleted-file scan and its
// formatted scan over it, as the scan service does, and the first hits of
// each are read back through the matching recoverer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filesystems/scanners/NSScanDelegate.h"
#include "filesystems/scanners/ScanExFAT.h"
#include "filesystems/scanners/ScanFAT16.h"
#include "filesystems/scanners/ScanFAT32.h"
#include "filesystems/scanners/ScanNTFS.h"
#include "fuzz/entries/FuzzImage.h"
#include "recovery/NSRecoverFileExFAT.h"
#include "recovery/NSRecoverFileFAT16.h"
#include "recovery/NSRecoverFileFAT32.h"
#include "recovery/ntfs/CBitmapDataManager.h"
#include "recovery/ntfs/NSRecoverFileNTFS.h"
#include "scan/NSDeletedFileModel.h"

namespace zk::fuzz::scanners {

inline const std::string kRoot = "/Volumes/FUZZ/";
constexpr std::size_t kMaxReadBack = 3;
constexpr uint64_t kReadBackBytes = 1 << 16;

class Sink : public NSScanDelegate {
 public:
  void ScanDeleteFileData(const std::shared_ptr<NSDeletedFileModel>& file) override { hits.push_back(file); }
  std::vector<std::shared_ptr<NSDeletedFileModel>> hits;
};

template <typename Scanner, typename ReadBack>
std::size_t RunFat(const std::string& bsd, ReadBack readBack) {
  std::size_t total = 0;
  for (bool formatted : {false, true}) {
    auto sink = std::make_shared<Sink>();
    Scanner s;
    s.setDelegate(sink);
    if (formatted) (void)s.formattedScan_ScanPath(bsd, kRoot);
    else s.scan_ScanPath_RootDir(bsd, std::nullopt, kRoot);
    for (std::size_t i = 0; i < sink->hits.size() && i < kMaxReadBack; ++i)
      (void)readBack(sink->hits[i], formatted ? 2 : 1);
    total += sink->hits.size();
  }
  return total;
}

// Returns how many hits the scanners reported.
inline std::size_t FuzzScanners(const uint8_t* data, size_t size) {
  FuzzImage image(data, size, "fuzzscan0");
  if (!image.ok()) return 0;
  const std::string& bsd = image.bsd();
  std::size_t total = 0;
  total += RunFat<ScanFAT16>(bsd, [&](const auto& hit, uint64_t mode) {
    return NSRecoverFileFAT16().GetData_BSDName_RootDir_ScanModel_FileSize(hit, bsd, kRoot, mode, kReadBackBytes);
  });
  total += RunFat<ScanFAT32>(bsd, [&](const auto& hit, uint64_t mode) {
    return NSRecoverFileFAT32().GetData_BSDName_RootDir_ScanModel_FileSize(hit, bsd, kRoot, mode, kReadBackBytes);
  });
  total += RunFat<ScanExFAT>(bsd, [&](const auto& hit, uint64_t mode) {
    return NSRecoverFileExFAT().GetData_BSDName_RootDir_Type_FileSize(hit, bsd, kRoot, mode, kReadBackBytes);
  });
  for (bool formatted : {false, true}) {
    auto sink = std::make_shared<Sink>();
    ScanNTFS s;
    s.setFreePercentEstimator([](CNTFSVolume* v, CNtfsAttr* a) { return CBitmapDataManager().GetFreePercent(v, a); });
    s.setDelegate(sink);
    if (formatted) s.formattedScan(bsd);
    else s.scan_ScanPath_RootDir(bsd, std::nullopt, kRoot);
    for (std::size_t i = 0; i < sink->hits.size() && i < kMaxReadBack; ++i)
      (void)NSRecoverFileNTFS().GetData_BSDName_RootDir_FileSize(sink->hits[i], bsd, kRoot, kReadBackBytes);
    total += sink->hits.size();
  }
  return total;
}

}  // namespace zk::fuzz::scanners
