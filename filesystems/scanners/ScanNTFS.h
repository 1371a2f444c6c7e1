// Deleted-file and formatted scans of an NTFS volume from its MFT alone.
// The deleted-file scan walks the records of the current MFT and reports
// files whose records are no longer in use; the formatted scan looks at
// every cluster of the device outside the current MFT for file records an
// earlier file system left there (checked by header and fix-up), learns
// their folders, and reports the files that were in use. Deleted-file hits
// carry their record number; formatted hits also carry the byte position
// of their record in StartCluster, and the NTFS recoverer copies them from
// there.
//
// Records are read ahead in large blocks; the folders met on parent walks
// are remembered for the scan, and every parent walk is bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "filesystems/recyclebin/RecycleParse.h"
#include "filesystems/scanners/ScanBase.h"

class CNTFSVolume;
class CNtfsAttr;

class ScanNTFS : public ScanBase {
 public:
  // How much of a file's data is likely intact (0..100). The estimate reads
  // the volume's cluster bitmap, which the recovery side owns: the owner of
  // the scanner hands it in. Without one, hits carry "not estimated".
  using FreePercentEstimator = std::function<uint32_t(CNTFSVolume*, CNtfsAttr*)>;

  // Deepest parent chain a walk follows.
  static constexpr int kMaxParentDepth = 256;

  ScanNTFS();
  void setFreePercentEstimator(FreePercentEstimator estimator) { m_Estimator = std::move(estimator); }

  void scan_ScanPath_RootDir(const std::string& bsdName, const std::optional<std::string>& scanPath,
                             const std::string& rootDir);
  void formattedScan(const std::string& bsdName, const std::string& rootDir = "/");
  // One record of the formatted scan from its raw bytes (one record size),
  // taken to lie at MFT offset + number x record size.
  bool parseFileRecord_FileRecord_FileRecordHeader(CNTFSVolume& volume, uint64_t number, const uint8_t* raw);

  RecycleParse& recycleParse() { return *m_RecycleParse; }

 private:
  struct Folder {
    bool usable = false;  // read, parsed, named and a directory
    bool inUse = false;
    std::wstring name;
    int64_t parent = -1;
    uint16_t sequence = 0;
    uint16_t parentSequence = 0;
  };
  const Folder& FolderOf(CNTFSVolume& volume, uint64_t number, bool raw);
  // Reports the in-use file whose record (raw) was found at byte pos.
  bool ReportFound(CNTFSVolume& volume, uint64_t pos, const uint8_t* raw);

  std::unique_ptr<RecycleParse> m_RecycleParse;
  FreePercentEstimator m_Estimator;
  std::unordered_map<uint64_t, Folder> m_Folders;
  // Folders in use that the formatted scan found, by their own record number.
  std::unordered_map<uint64_t, Folder> m_Found;
  std::wstring m_FormattedRoot = L"/";
};
