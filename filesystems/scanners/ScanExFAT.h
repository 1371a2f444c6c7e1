// Deleted-file and formatted scans of an exFAT volume from its directory
// entry sets, read from the raw device through CExFATVolume; finds go to the
// delegate as found-file records in the form the exFAT recoverer copies
// (first cluster, size, and whether the clusters are contiguous).
//
// Untrusted input is bounded: a directory is walked once per scan and to a
// bounded depth, an entry set is taken only when it lies wholly in what was
// read, and a directory's contiguous run is never longer than the volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "filesystems/ByteReader.h"
#include "filesystems/scanners/ScanBase.h"

class CExFATVolume;

class ScanExFAT : public ScanBase {
 public:
  // Longest legal entry set: a file entry, its stream and 17 name entries
  // (255 characters) plus one more for vendor entries.
  static constexpr uint8_t kMaxSecondaryCount = 18;

  void scan_ScanPath_RootDir(const std::string& bsdName, const std::optional<std::string>& scanPath,
                             const std::string& rootDir);
  void formattedScan_ScanPath(const std::string& bsdName, const std::string& rootDir);

  // Walks one directory and its subdirectories; always NO.
  bool intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel_FileSize_Contiguous_Formated(
      CExFATVolume& volume, uint32_t cluster, const std::wstring& dir, bool isRootDir, bool parentDirIsDel,
      uint64_t fileSize, bool contiguous, bool formatted);

 private:
  struct Set {
    int code = 0;
    zk::fs::Bytes bytes;
    std::wstring name;
    uint64_t size = 0;
    uint32_t firstCluster = 0;
    bool contiguous = false;
  };
  bool Accept(CExFATVolume& volume, zk::fs::Bytes window, std::size_t index, Set& out);
  void FileHit(CExFATVolume& volume, const Set& set, const std::wstring& dir);

  std::unordered_set<uint32_t> m_Walked;           // directories walked in this scan
  std::unordered_set<uint32_t> m_FindClusterList;  // formatted scan: clusters already taken
  std::unordered_set<uint32_t> m_Reported;         // formatted scan: first clusters of reported files
  int m_Depth = 0;
  std::wstring m_LastHitName;
};
