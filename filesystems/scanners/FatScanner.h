// The deleted-file and formatted scans of FAT16 and FAT32 volumes, shared by
// ScanFAT16 and ScanFAT32: a recursive walk of the folder tree that reports
// deleted entries, and a sweep over every cluster that reports every
// plausible file entry left by an earlier file system.
//
// Everything read from the volume is untrusted: a folder is walked at most
// once per scan (folders that point at an ancestor or at each other end
// there), the descent is bounded in depth, and a folder is read as at most
// 65,536 entries, the most a FAT folder can have.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesystems/ByteReader.h"
#include "filesystems/scanners/ScanBase.h"

class CFATVolume;
class CFAT32Volume;

namespace zk::scanners {

// Deepest folder nesting a walk follows.
inline constexpr int kMaxFolderDepth = 128;
// Most bytes of a FAT folder: 65,536 entries of 32 bytes.
inline constexpr std::size_t kMaxFatFolderBytes = 65536u * 32u;
// Memory of one read-ahead window of a folder walk and of a sweep.
inline constexpr std::size_t kFolderWindowBytes = 256u * 1024u;
inline constexpr std::size_t kSweepWindowBytes = 4u * 1024u * 1024u;

template <typename Volume>
class FatScanner : public ScanBase {
 public:
  static constexpr bool kFat16 = std::is_same_v<Volume, CFATVolume>;

  // The deleted-file scan. scanPath: a folder below rootDir to scan alone.
  void scan_ScanPath_RootDir(const std::string& bsdName, const std::optional<std::string>& scanPath,
                             const std::string& rootDir);
  // The formatted scan. YES when the sweep ran to its end.
  bool formattedScan_ScanPath(const std::string& bsdName, const std::string& rootDir);

  // Walks the folder at cluster with the folder text dir, and its subfolders.
  bool intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel(Volume& volume, uint32_t cluster,
                                                         const std::wstring& dir, bool isRootDir,
                                                         bool parentDirIsDel);
  // The plausibility test of an entry's times and dates (32 bytes at entry).
  static bool InFileTimeRange(const uint8_t* entry);
  // One step of the formatted scan's climb from a lost folder towards its
  // lost root: when the folder at intoCluster holds a folder entry for
  // subCluster, that entry's name goes to name and the result is the ".."
  // cluster of intoCluster (0 for the root); otherwise -1.
  int64_t FindParentDir_dwIntoCluster_dwSubCluster_strSourcePath(Volume& volume, uint32_t intoCluster,
                                                                 uint32_t subCluster, std::wstring* name);

 protected:
  // The FAT16 root area.
  bool intoFDT(Volume& volume);
  // The first cluster of the folder at path below the root (live folders
  // only), or -1.
  int64_t FindFolder(Volume& volume, const std::wstring& path);

 private:
  void ReportWalkHit(Volume& volume, zk::fs::Bytes window, std::size_t index, const std::wstring& dir,
                     uint16_t* rememberedHigh);
  bool WalkChild(Volume& volume, uint32_t cluster, const std::wstring& dir, bool parentDirIsDel);
  std::wstring LostFolderText(Volume& volume, zk::fs::Bytes cluster);
  std::vector<uint8_t> ReadFolderBytes(Volume& volume, uint32_t cluster);

  std::wstring m_RootText;
  std::unordered_set<uint32_t> m_Walked;
  int m_Depth = 0;
  std::vector<uint32_t> m_LostRoots;
  std::unordered_map<uint32_t, std::size_t> m_LostRootIndex;
};

extern template class FatScanner<CFATVolume>;
extern template class FatScanner<CFAT32Volume>;

// "R" with exactly one "/" at its end.
std::wstring FolderText(const std::wstring& root);

}  // namespace zk::scanners
