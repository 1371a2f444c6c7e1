#include "filesystems/scanners/ScanExFAT.h"

#include <filesystem>
#include <vector>

#include "filesystems/exfat/CExFATVolume.h"
#include "filesystems/exfat/ExFatLayout.h"
#include "filesystems/scanners/ClusterReader.h"
#include "filesystems/scanners/FatScanner.h"
#include "platform/foundation/Text.h"

using zk::fs::Bytes;
using zk::scanners::ClusterReader;
using zk::scanners::FolderText;

namespace {

constexpr std::size_t kEntry = zk::exfat::kEntrySize;
// The largest directory exFAT allows.
constexpr uint64_t kMaxDirectoryBytes = 256ull * 1024 * 1024;
constexpr int kMaxDepth = zk::scanners::kMaxFolderDepth;

bool IsFolder(int code) { return code == 0x104 || code == 0x105; }
bool IsFile(int code) { return code == 0x11F || code == 0x120; }

// The root opens with the volume label, the allocation bitmap and the
// up-case table, one entry each.
bool RootHeadValid(CExFATVolume& volume, Bytes cluster) {
  static constexpr int kHead[] = {0x103, 0x101, 0x102};
  for (std::size_t i = 0; i < 3; ++i)
    if (volume.GetEntryType(zk::fs::Slice(cluster, i * kEntry, kEntry)) != kHead[i]) return false;
  return true;
}

// Where the entry after the set at index begins: past the whole set when it
// passes its checks, otherwise the very next entry, so that one damaged set
// costs only itself.
std::size_t NextEntry(CExFATVolume& volume, Bytes window, std::size_t index, bool* valid) {
  const Bytes rest = window.size() > index * kEntry ? window.subspan(index * kEntry) : Bytes();
  *valid = volume.IsEntrySetValid(rest);
  return *valid ? index + std::size_t(volume.GetSecondaryCount(rest)) + 1 : index + 1;
}
}  // namespace

void ScanExFAT::scan_ScanPath_RootDir(const std::string& bsdName, const std::optional<std::string>& scanPath,
                                      const std::string& rootDir) {
  ResetCounters();
  const std::wstring root = zk::Utf8ToWide(rootDir);
  CExFATVolume volume(bsdName, root);
  if (!volume.IsOpen()) {
    SendFailure();
    return;
  }
  // A root that cannot be read, or does not open as a root, fails the scan.
  {
    std::vector<uint8_t> root(volume.ClusterSize(), 0);
    const Bytes r(root);
    if (volume.ClusterSize() < 3 * kEntry ||
        !volume.ReadCluster(volume.RootDirCluster(), root.data(), volume.ClusterSize()) ||
        !RootHeadValid(volume, r)) {
      SendFailure();
      return;
    }
  }
  volume.SetStopCheck([this] { return isStop(); });
  m_Walked.clear();
  m_Depth = 0;
  int64_t d = volume.RootDirCluster();
  std::error_code ec;
  if (scanPath && !scanPath->empty() && std::filesystem::exists(*scanPath, ec)) {
    d = volume.FindPath(zk::Utf8ToWide(*scanPath).c_str());
    if (d < 2 || d > 0xFFFFFEF) d = volume.RootDirCluster();
  }
  if (uint32_t(d) == volume.RootDirCluster()) {
    intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel_FileSize_Contiguous_Formated(
        volume, uint32_t(d), FolderText(root), true, false, 0, false, false);
  } else {
    intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel_FileSize_Contiguous_Formated(
        volume, uint32_t(d), FolderText(zk::Utf8ToWide(*scanPath)), false, false, 0, false, false);
  }
  SendComplete();
}

bool ScanExFAT::Accept(CExFATVolume& volume, Bytes window, std::size_t index, Set& out) {
  const Bytes first = zk::fs::Slice(window, index * kEntry, kEntry);
  out.code = volume.GetEntryType(first);
  const uint8_t s = volume.GetSecondaryCount(first);
  // Only a set that lies wholly in what was read.
  out.bytes = zk::fs::Slice(window, index * kEntry, (std::size_t(s) + 1) * kEntry);
  if (out.bytes.empty()) return false;
  if (!IsFolder(out.code) && !IsFile(out.code)) return false;
  out.name = volume.GetName(out.bytes, s);
  out.size = volume.GetValidDataLength(out.bytes);
  out.firstCluster = volume.GetFirstCluster(out.bytes);
  const uint8_t flags = volume.GetStreamFlags(out.bytes);
  if (out.size == 0 || out.name.empty() || out.firstCluster < 2 || out.firstCluster > volume.MaxCluster())
    return false;
  if (flags != 1 && flags != 3) return false;
  out.contiguous = flags == 3;
  return true;
}

void ScanExFAT::FileHit(CExFATVolume& volume, const Set& set, const std::wstring& dir) {
  m_LastHitName = set.name;
  if (!delegate()) return;
  // A file in use stored whole needs no estimate; a deleted one stored whole
  // is estimated on its straight run, so that clusters live files took since
  // show as lost.
  const bool deleted = set.code == 0x120;
  const int64_t percent = !set.contiguous ? int64_t(volume.GetRecoverPercent(set.bytes))
                          : deleted       ? int64_t(volume.GetStraightRunPercent(set.bytes))
                                          : NSDeletedFileModel::kNoEstimate;
  auto file = std::make_shared<NSDeletedFileModel>();
  file->setFileName(PathText(set.name));
  file->setPath(PathText(dir));
  file->setWriteTime(volume.FormatDateTime(set.bytes, 1));
  file->setFileSize(set.size);
  file->setDeleteMark(set.code == 0x120 ? true : set.contiguous);
  file->setStartCluster(set.firstCluster);
  file->setPerRecoverSuccess(percent);
  SendHit(file);
}

bool ScanExFAT::intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel_FileSize_Contiguous_Formated(
    CExFATVolume& volume, uint32_t d, const std::wstring& dir, bool isRootDir, bool parentDirIsDel,
    uint64_t fileSize, bool contiguous, bool formatted) {
  Pause();
  if (isStop()) return false;
  if (m_Depth >= kMaxDepth || !m_Walked.insert(d).second) return false;
  const uint32_t cs = volume.ClusterSize();
  if (cs < kEntry) return false;

  // The directory's clusters. A size from the medium never makes the run
  // longer than the volume or than a directory can be.
  std::vector<uint32_t> list;
  auto contiguousRun = [&] {
    uint64_t n = fileSize / cs + (fileSize % cs ? 1 : 0);
    n = std::min<uint64_t>({n, volume.ClusterCount(), kMaxDirectoryBytes / cs});
    for (uint64_t i = 0; i < n && uint64_t(d) + i <= volume.MaxCluster(); ++i)
      list.push_back(uint32_t(d + i));
  };
  if (fileSize > 0 && contiguous) {
    contiguousRun();
  } else if (d > 127 || !formatted) {
    if (!volume.GetFileClusterList(d, list, 0) || list.empty()) list.assign(1, d);
    if (list.size() > kMaxDirectoryBytes / cs) list.resize(kMaxDirectoryBytes / cs);
  } else if (fileSize > 0) {
    contiguousRun();
  }
  if (list.empty()) return false;

  ++m_Depth;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{m_Depth};

  ClusterReader<CExFATVolume> reader(
      volume, list.size(), [&list](std::size_t j) { return list[j]; }, zk::scanners::kFolderWindowBytes);
  const std::size_t w = cs / kEntry;
  std::size_t carry = 0;  // entries of the next cluster taken by a set that crossed into it
  for (std::size_t j = 0; j < list.size(); ++j) {
    Pause();
    if (isStop()) return false;
    if (formatted) m_FindClusterList.insert(list[j]);
    reader.Ensure(j);
    const std::size_t start = carry;
    carry = 0;
    if (!reader.Ok(j)) continue;
    const bool withNext = j + 1 < list.size() && reader.Ok(j + 1);
    const Bytes window = withNext ? reader.Span(j, j + 2) : reader.Cluster(j);
    std::size_t i = start;
    if (j == 0 && isRootDir) {
      // The root opens with the volume label, the allocation bitmap and the
      // up-case table; anything else is not a root this walk can trust.
      static constexpr int kHead[] = {0x103, 0x101, 0x102};
      // Each is one entry (the label's second byte is its length).
      for (int code : kHead) {
        if (volume.GetEntryType(zk::fs::Slice(window, i * kEntry, kEntry)) != code) return false;
        ++i;
      }
    }
    while (i < w) {
      bool valid = false;
      const std::size_t next = NextEntry(volume, window, i, &valid);
      Set set;
      if (valid && Accept(volume, window, i, set) && !(formatted && m_FindClusterList.count(set.firstCluster))) {
        if (IsFolder(set.code)) {
          if (formatted) m_FindClusterList.insert(set.firstCluster);
          intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel_FileSize_Contiguous_Formated(
              volume, set.firstCluster, dir + set.name + L"/", false,
              set.code == 0x105 ? true : parentDirIsDel, set.size, set.contiguous, formatted);
          if (isStop()) return false;
        } else if (set.code == 0x120 || parentDirIsDel) {
          FileHit(volume, set, dir);
          AddFindFile();
          if (!formatted)
            setProgress_CurrentDir(FindFileCount() % 20000, dir);
          else
            m_FindClusterList.insert(set.firstCluster), m_Reported.insert(set.firstCluster);
        }
      }
      i = next;
    }
    carry = i > w ? i - w : 0;
  }
  return false;
}

void ScanExFAT::formattedScan_ScanPath(const std::string& bsdName, const std::string& rootDir) {
  const std::wstring rootW = zk::Utf8ToWide(rootDir);
  CExFATVolume volume(bsdName, rootW);
  if (!volume.IsOpen()) {
    SendFailure();
    return;
  }
  volume.SetStopCheck([this] { return isStop(); });
  const std::wstring root = FolderText(rootW);
  // What one sweep has taken says nothing about the next sweep.
  m_FindClusterList.clear();
  m_Walked.clear();
  m_Reported.clear();
  m_Depth = 0;
  const uint32_t n = volume.ClusterCount();
  const uint32_t cs = volume.ClusterSize();
  const std::size_t w = cs / kEntry;
  // Clusters 2 .. end - 1 (cluster 1 does not exist), as far as the device
  // holds them, read ahead in blocks.
  const uint64_t end = std::min<uint64_t>(n, volume.LastClusterOnDevice() + 1);
  if (end > 2 && w > 0) {
    ClusterReader<CExFATVolume> reader(
        volume, end - 2, [](std::size_t j) { return uint32_t(j + 2); }, zk::scanners::kSweepWindowBytes);
    std::size_t carry = 0;  // entries of this cluster taken by a set that began in the one before
    for (std::size_t j = 0; j < reader.Count(); ++j) {
      const uint32_t i = uint32_t(j + 2);
      const std::size_t start = carry;
      carry = 0;
      Pause();
      if (isStop()) break;
      // Clusters of directories already walked were read there.
      if (m_FindClusterList.count(i)) continue;
      reader.Ensure(j);
      if (!reader.Ok(j)) continue;
      const bool withNext = j + 1 < reader.Count() && reader.Ok(j + 1);
      const Bytes window = withNext ? reader.Span(j, j + 2) : reader.Cluster(j);
      m_LastHitName.clear();
      std::size_t k = start;
      bool lastValid = false;
      while (k < w) {
        bool valid = false;
        const std::size_t next = NextEntry(volume, window, k, &valid);
        Set set;
        lastValid = valid;
        if (valid && Accept(volume, window, k, set)) {
          if (IsFolder(set.code)) {
            if (!m_FindClusterList.count(set.firstCluster)) {
              m_FindClusterList.insert(set.firstCluster);
              intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel_FileSize_Contiguous_Formated(
                  volume, set.firstCluster, root + set.name + L"/", false, true, set.size, set.contiguous,
                  true);
            }
          } else if (!m_Reported.count(set.firstCluster)) {
            // A file met again (from its directory, or twice in one sweep)
            // is reported once.
            m_Reported.insert(set.firstCluster);
            FileHit(volume, set, root);
            AddFindFile();
          }
        }
        k = next;
      }
      carry = k > w && lastValid ? k - w : 0;
      setProgress_Total_CurrentDir(i, n, root + m_LastHitName);
    }
  }
  SendComplete();
}
