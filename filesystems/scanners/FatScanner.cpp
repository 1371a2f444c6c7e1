/*
 * Finds deleted files on FAT16 and FAT32 volumes, with one template body for both volume types and
 * kFat16 choosing the branches. scan_ScanPath_RootDir walks the folder tree from the root or from
 * a chosen folder, and reports files whose entry carries the deleted mark or whose folder was
 * deleted; m_Walked and m_Depth keep that recursion finite. formattedScan_ScanPath instead reads
 * every data cluster as a possible folder and reports each plausible file entry under a "LostDir"
 * folder rebuilt by climbing ".." links. Both report through SendHit and finish with SendComplete,
 * or with SendFailure when the volume cannot be opened.
 */
#include "filesystems/scanners/FatScanner.h"

#include <deque>
#include <filesystem>

#include "filesystems/fat/CFAT32Volume.h"
#include "filesystems/fat/CFATVolume.h"
#include "filesystems/fat/FatLayout.h"
#include "filesystems/scanners/ClusterReader.h"
#include "platform/foundation/Text.h"

namespace zk::scanners {

using zk::fs::Bytes;
using zk::fs::Le16;
using zk::fs::Le32;
using zk::fs::Le8;
using namespace zk::fat;

// Adds a trailing "/" only when it is missing: "/Volumes/X" gives "/Volumes/X/", and an empty root
// gives "/".
std::wstring FolderText(const std::wstring& root) {
  if (!root.empty() && root.back() == L'/') return root;
  return root + L"/";
}

namespace {

// Whether the root folder the walk starts from can be read at all; a scan
// of a volume whose root is gone must fail, not finish with nothing.
template <typename Volume>
bool RootReadable(Volume& volume) {
  // A FAT16 root is the fixed area that ReadRootDir returns along with its entry count. A FAT32
  // root is a cluster chain, so only its first cluster is test-read.
  if constexpr (std::is_same_v<Volume, CFATVolume>) {
    uint32_t count = 0;
    return !volume.ReadRootDir(&count).empty() && count > 0;
  } else {
    std::vector<uint8_t> buf(volume.ClusterSize(), 0);
    return volume.ReadCluster(volume.RootDirCluster(), buf.data(), volume.ClusterSize());
  }
}

// The high word comes from kClusterHigh and the low word from kClusterLow: 0x0001 and 0x0200 give
// cluster 0x00010200.
uint32_t FirstClusterOf(Bytes e) { return (uint32_t(Le16(e, kClusterHigh)) << 16) | Le16(e, kClusterLow); }

// A short name in the system's default encoding: UTF-8 when the bytes are
// UTF-8, otherwise each byte as the character of that number.
std::string DefaultEncodingText(const std::string& bytes) {
  if (zk::DecodeUtf8Strict(bytes)) return bytes;
  // The copy is overwritten through unsigned char so that bytes 0x80 and above become code points
  // 0x80 to 0xFF instead of signed char values; 0xC9 becomes U+00C9.
  std::u32string cps(bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < bytes.size(); ++i) cps[i] = static_cast<unsigned char>(bytes[i]);
  return zk::EncodeUtf8(cps);
}

bool IsDotEntry(Bytes e, bool twoDots) {
  // Matches an 11-byte short name of "." or ".." padded with spaces, and requires the directory
  // attribute.
  if (Le8(e, 0) != '.') return false;
  if (twoDots && Le8(e, 1) != '.') return false;
  for (std::size_t i = twoDots ? 2 : 1; i < 11; ++i)
    if (Le8(e, i) != ' ') return false;
  return (Le8(e, kAttributes) & kAttrDirectory) != 0;
}

// Sizes and clusters from the volume are untrusted: a folder is read as at
// most the number of clusters a FAT folder can fill.
std::size_t FolderClusterCap(uint32_t clusterSize) {
  // A zero cluster size gives a cap of one cluster, and the result is never below one.
  return clusterSize ? std::max<std::size_t>(1, kMaxFatFolderBytes / clusterSize) : 1;
}

}  // namespace

template <typename Volume>
void FatScanner<Volume>::scan_ScanPath_RootDir(const std::string& bsdName,
                                               const std::optional<std::string>& scanPath,
                                               const std::string& rootDir) {
  const std::wstring root = zk::Utf8ToWide(rootDir);
  Volume volume(bsdName, root);
  if (!volume.IsOpen()) {
    SendFailure();
    return;
  }
  if (!RootReadable(volume)) {
    SendFailure();
    return;
  }
  // Lets the volume's own reads stop when the scan is stopped.
  volume.SetStopCheck([this] { return isStop(); });
  ResetCounters();
  m_RootText = FolderText(root);
  // Cleared for each scan, so every folder can be walked once in this scan.
  m_Walked.clear();
  m_Depth = 0;
  int64_t start = -1;
  std::error_code ec;
  // The chosen folder is used only when it is given and exists on the host. FindFolder gives -1
  // when the folder cannot be reached, and the scan then falls back to the root.
  if (scanPath && !scanPath->empty() && std::filesystem::exists(*scanPath, ec)) {
    start = FindFolder(volume, zk::Utf8ToWide(*scanPath));
  }
  if constexpr (kFat16) {
    // 2 to 0xFFEF is the range of FAT16 data clusters. Anything else walks the fixed root area,
    // including the -1 that FindFolder gives for the FAT16 root itself.
    if (start >= 2 && start <= 0xFFEF) {
      intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel(volume, uint32_t(start),
                                                        FolderText(zk::Utf8ToWide(*scanPath)), false, false);
    } else {
      intoFDT(volume);
    }
  } else {
    // On FAT32 a path naming the root comes back as RootDirCluster. It is walked with isRootDir
    // set, because a root has no "." entry to check.
    if (start < 2 || start > 0x0FFFFFEF) start = volume.RootDirCluster();
    if (uint32_t(start) == volume.RootDirCluster()) {
      intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel(volume, volume.RootDirCluster(), m_RootText, true,
                                                        false);
    } else {
      intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel(volume, uint32_t(start),
                                                        FolderText(zk::Utf8ToWide(*scanPath)), false, false);
    }
  }
  // Sent even after a stop, once the walk has returned.
  SendComplete();
}

template <typename Volume>
bool FatScanner<Volume>::WalkChild(Volume& volume, uint32_t cluster, const std::wstring& dir,
                                   bool parentDirIsDel) {
  return intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel(volume, cluster, dir, false, parentDirIsDel);
}

template <typename Volume>
bool FatScanner<Volume>::intoDir_Cluster_StartDir_IsRootDir_ParentDirIsDel(Volume& volume, uint32_t cluster,
                                                                           const std::wstring& dir,
                                                                           bool isRootDir,
                                                                           bool parentDirIsDel) {
  Pause();
  if (isStop()) return false;
  // FAT16 stops descending once the folder text passes 256 characters; both volume types stop at
  // kMaxFolderDepth.
  if (kFat16 && dir.size() > 256) return false;
  if (m_Depth >= kMaxFolderDepth) return false;
  // A folder met a second time (a cycle, or two entries sharing a cluster)
  // is not walked again.
  if (!m_Walked.insert(cluster).second) return false;

  const uint32_t cs = volume.ClusterSize();
  std::vector<uint32_t> list;
  // A deleted folder's chain may be cleared in the FAT, so an unknown or empty chain is taken as
  // the single starting cluster.
  if (!volume.GetFileClusterList(cluster, list, 0) || list.empty()) list.assign(1, cluster);
  if (list.size() > FolderClusterCap(cs)) list.resize(FolderClusterCap(cs));
  ClusterReader<Volume> reader(
      volume, list.size(), [&list](std::size_t j) { return list[j]; }, kFolderWindowBytes);
  // Entries per cluster. When a cluster is smaller than one entry, clusters are only read and
  // checked, not parsed.
  const std::size_t w = cs / kEntrySize;
  // The folder's own high cluster word. On FAT32 it is passed to ReportWalkHit as the high word
  // for entries whose own high word is zero.
  uint16_t high = uint16_t(cluster >> 16);
  ++m_Depth;
  // Undoes the ++m_Depth on every return below, the early ones included.
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{m_Depth};

  for (std::size_t j = 0; j < list.size(); ++j) {
    Pause();
    if (isStop()) return true;
    reader.Ensure(j);
    if (!reader.Ok(j)) continue;
    const Bytes cur = reader.Cluster(j);
    // The first cluster of a non-root folder must open with a "." entry, and on FAT32 that entry's
    // low cluster word must match this cluster. Otherwise the cluster holds something else, and
    // returning false tells the caller's high-word search to keep trying.
    if (j == 0 && !isRootDir) {
      const bool dot = Le8(cur, kName) == '.';
      if (!dot || (!kFat16 && Le16(cur, kClusterLow) != (cluster & 0xFFFF))) return false;
    }
    if (w == 0) continue;
    // Long-name pieces of the first entries may sit at the end of the previous cluster. So the
    // previous cluster is joined in front when it is loaded, and entry indexes shift by w: with
    // 128 entries per cluster, entry 0 of this cluster is index 128 of the window.
    const bool withPrev = j > 0 && reader.Loaded(j - 1);
    const Bytes window = withPrev ? reader.Span(j - 1, j + 1) : cur;
    const std::size_t base = withPrev ? w : 0;
    for (std::size_t i = 0; i < w; ++i) {
      Pause();
      if (isStop()) {
        // FAT16 leaves this cluster and returns true at the outer loop's next isStop check; FAT32
        // returns false at once.
        if constexpr (kFat16)
          break;
        else
          return false;
      }
      const Bytes e = zk::fs::Slice(cur, i * kEntrySize, kEntrySize);
      const uint8_t first = Le8(e, kName);
      // A zero first byte marks the end of the folder's entries.
      if (first == 0) break;
      const uint8_t attr = Le8(e, kAttributes);
      if (attr == kAttrLongName) continue;
      const uint32_t size = Le32(e, kFileSize);
      if (attr & kAttrDirectory) {
        std::wstring name = volume.GetLongName(window, base + i);
        if (name.empty()) name = zk::Utf8ToWide(DefaultEncodingText(volume.GetShortName(e)));
        if (name == L"." || name == L"..") continue;
        const uint32_t u = FirstClusterOf(e);
        const std::wstring child = dir + name + L"/";
        setProgress_CurrentDir(FileRecordCount() % 20000, child);
        const bool deleted = first == kDeletedMark;
        // A live folder is entered only when its size is 0, the size a FAT folder entry holds, and
        // it passes on the deleted state it inherited.
        if (!deleted) {
          if (size == 0) WalkChild(volume, u, child, parentDirIsDel);
        } else if constexpr (kFat16) {
          WalkChild(volume, u, child, true);
        } else if (size == 0 || u > 0xFFFF) {
          WalkChild(volume, u, child, false);
        } else {
          // The high word of a deleted entry may be gone: try each one.
          for (uint64_t c = u; c <= volume.MaxCluster(); c += 0x10000) {
            // Tries the low word under each high word up to MaxCluster: u = 0x0123 tries 0x0123,
            // 0x10123, 0x20123 and so on. It stops at the first try that WalkChild accepts, such
            // as a cluster that passes the "." check and has not been walked.
            if (WalkChild(volume, uint32_t(c), child, true)) break;
            if (isStop()) break;
          }
        }
        continue;
      }
      // Every file entry is counted, but it is reported only when it or its folder is deleted and
      // its size is non-zero.
      AddFileRecord();
      if ((first == kDeletedMark || parentDirIsDel) && size != 0) {
        ReportWalkHit(volume, window, base + i, dir, kFat16 ? nullptr : &high);
      }
    }
  }
  return true;
}

template <typename Volume>
void FatScanner<Volume>::ReportWalkHit(Volume& volume, Bytes window, std::size_t index,
                                       const std::wstring& dir, uint16_t* rememberedHigh) {
  const Bytes e = zk::fs::Slice(window, index * kEntrySize, kEntrySize);
  const std::wstring longName = volume.GetLongName(window, index);
  std::string fileName;
  // chars counts the long name's units, or the decoded code points of the short name; FAT16 drops
  // names shorter than three characters.
  std::size_t chars = longName.size();
  if (!longName.empty()) {
    fileName = NameText(longName);
  } else {
    fileName = DefaultEncodingText(volume.GetShortName(e));
    chars = zk::DecodeUtf8(fileName).size();
  }
  if (fileName.empty()) return;
  if (kFat16 && chars < 3) return;
  const std::string writeTime = volume.FormatDateTime(Le16(e, kDate), Le16(e, kTime));
  const int percent = volume.GetRecoverPercent(e);
  setProgress_CurrentDir(FileRecordCount() % 20000, dir);
  const uint16_t hi = Le16(e, kClusterHigh), lo = Le16(e, kClusterLow);
  uint32_t start = (uint32_t(hi) << 16) | lo;
  // FAT32 only. A non-zero high word is remembered for the folder's later entries, and a zero one
  // is replaced by the last one remembered: remembered 5 with lo 0x0200 gives start 0x00050200.
  if (rememberedHigh) {
    if (hi != 0)
      *rememberedHigh = hi;
    else
      start = (uint32_t(*rememberedHigh) << 16) | lo;
  }
  auto file = std::make_shared<NSDeletedFileModel>();
  file->setFileName(fileName);
  file->setPath(PathText(dir));
  file->setWriteTime(writeTime);
  file->setFileSize(Le32(e, kFileSize));
  file->setDeleteMark(Le8(e, kName) == kDeletedMark);
  file->setStartCluster(start);
  file->setPerRecoverSuccess(percent);
  AddFindFile();
  SendHit(file);
}

template <typename Volume>
bool FatScanner<Volume>::intoFDT(Volume& volume) {
  // FAT32 has no fixed root area, so there is nothing to read here.
  if constexpr (!kFat16) {
    (void)volume;
    return false;
  } else {
    uint32_t count = 0;
    const std::vector<uint8_t> area = volume.ReadRootDir(&count);
    if (count == 0 || area.empty()) return false;
    const Bytes all(area);
    const std::wstring& dir = m_RootText;
    for (std::size_t i = 0; i < count; ++i) {
      Pause();
      if (isStop()) break;
      const Bytes e = zk::fs::Slice(all, i * kEntrySize, kEntrySize);
      const uint8_t first = Le8(e, kName);
      if (first == 0) break;
      const uint8_t attr = Le8(e, kAttributes);
      // The volume label is skipped here, as well as long-name pieces.
      if (attr == kAttrVolumeLabel || attr == kAttrLongName) continue;
      const uint32_t size = Le32(e, kFileSize);
      if (attr & kAttrDirectory) {
        std::wstring name = volume.GetLongName(all, i);
        if (name.empty()) name = zk::Utf8ToWide(DefaultEncodingText(volume.GetShortName(e)));
        if (name == L"." || name == L"..") continue;
        const std::wstring child = dir + name + L"/";
        setProgress_CurrentDir(FileRecordCount() % 20000, child);
        // Folders with a non-zero size are not entered. Only the low cluster word is used, and a
        // deleted folder in the root passes its deleted state to everything under it.
        if (size != 0) continue;
        WalkChild(volume, Le16(e, kClusterLow), child, first == kDeletedMark);
        continue;
      }
      AddFileRecord();
      // In the root area, only entries marked deleted and with a non-zero size are reported.
      if (first == kDeletedMark && size != 0) ReportWalkHit(volume, all, i, dir, nullptr);
    }
    return true;
  }
}

template <typename Volume>
std::vector<uint8_t> FatScanner<Volume>::ReadFolderBytes(Volume& volume, uint32_t cluster) {
  const uint32_t cs = volume.ClusterSize();
  std::vector<uint32_t> list;
  // An unknown chain gives no bytes; clusters that fail to read stay zero in the result.
  if (!volume.GetFileClusterList(cluster, list, 0) || list.empty()) return {};
  if (list.size() > FolderClusterCap(cs)) list.resize(FolderClusterCap(cs));
  std::vector<uint8_t> out(list.size() * std::size_t(cs), 0);
  for (std::size_t j = 0; j < list.size(); ++j) volume.ReadCluster(list[j], out.data() + j * cs, cs);
  return out;
}

template <typename Volume>
int64_t FatScanner<Volume>::FindFolder(Volume& volume, const std::wstring& path) {
  const std::wstring& root = volume.RootPath();
  // The path must begin with the volume's root path. The rest is split at "/" with empty parts
  // dropped, so root "/V" and path "/V/Docs//Old/" give Docs and Old.
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return -1;
  std::vector<std::wstring> parts;
  std::wstring part;
  for (wchar_t c : path.substr(root.size())) {
    if (c == L'/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  int64_t cluster = -1;
  // FAT32 starts at the root cluster, while FAT16 starts in the fixed root area with -1, so a
  // FAT16 path naming the root itself returns -1.
  if constexpr (!kFat16) cluster = volume.RootDirCluster();
  if (parts.empty()) return cluster;
  bool inRootArea = kFat16;
  for (const std::wstring& wanted : parts) {
    std::vector<uint8_t> dir;
    if (inRootArea) {
      if constexpr (kFat16) {
        uint32_t count = 0;
        dir = volume.ReadRootDir(&count);
      }
    } else {
      if (cluster < 2) return -1;
      dir = ReadFolderBytes(volume, uint32_t(cluster));
    }
    const Bytes all(dir);
    int64_t next = -1;
    // Only live folders: a deleted entry or a file of the same name is not
    // the folder the path names.
    for (std::size_t i = 0; (i + 1) * kEntrySize <= dir.size(); ++i) {
      const Bytes e = zk::fs::Slice(all, i * kEntrySize, kEntrySize);
      const uint8_t first = Le8(e, kName);
      if (first == 0) break;
      const uint8_t attr = Le8(e, kAttributes);
      if (first == kDeletedMark || attr == kAttrLongName || !(attr & kAttrDirectory) ||
          (attr & kAttrVolumeLabel))
        continue;
      std::wstring name = volume.GetLongName(all, i);
      if (name.empty()) name = zk::Utf8ToWide(DefaultEncodingText(volume.GetShortName(e)));
      // FAT16 names must match exactly; FAT32 compares them in upper case.
      const bool same = kFat16 ? name == wanted
                               : zk::Uppercase(zk::WideToUtf8(name)) == zk::Uppercase(zk::WideToUtf8(wanted));
      if (same) {
        // Entries of the FAT16 root area use only the low cluster word.
        next = kFat16 && inRootArea ? int64_t(Le16(e, kClusterLow)) : int64_t(FirstClusterOf(e));
        break;
      }
    }
    // A missing folder, or a start cluster below 2, ends the search with -1.
    if (next < 2) return -1;
    cluster = next;
    inRootArea = false;
  }
  return cluster;
}

template <typename Volume>
bool FatScanner<Volume>::InFileTimeRange(const uint8_t* entry) {
  if (!entry) return false;
  const Bytes e(entry, kEntrySize);
  // Offsets 14 and 22 hold the creation and write times. The entry is rejected for a seconds/2
  // field of 30 or 31, minutes of 60 to 63, or hours of 24 and up (values from 0xC000).
  for (std::size_t off : {std::size_t(14), std::size_t(22)}) {
    const uint16_t v = Le16(e, off);
    if ((v & 0x1E) == 0x1E || (v & 0x780) == 0x780 || v > 0xBFFF) return false;
  }
  // Offsets 18, 16 and 24 hold the access, creation and write dates. The entry is rejected for day
  // 0, a month outside 1 to 12, or a year field of 0 (values below 0x200).
  for (std::size_t off : {std::size_t(18), std::size_t(16), std::size_t(24)}) {
    const uint16_t v = Le16(e, off);
    const unsigned month = (v >> 5) & 0x0F;
    if ((v & 0x1F) == 0 || month < 1 || month > 12 || v < 0x200) return false;
  }
  return true;
}

template <typename Volume>
int64_t FatScanner<Volume>::FindParentDir_dwIntoCluster_dwSubCluster_strSourcePath(Volume& volume,
                                                                                   uint32_t intoCluster,
                                                                                   uint32_t subCluster,
                                                                                   std::wstring* name) {
  // Needs room for "." and ".."; only the first cluster of intoCluster is read and searched.
  const uint32_t cs = volume.ClusterSize();
  if (cs < 2 * kEntrySize) return -1;
  std::vector<uint8_t> buf(cs, 0);
  if (!volume.ReadCluster(intoCluster, buf.data(), cs)) return -1;
  const Bytes all(buf);
  const Bytes self = zk::fs::Slice(all, 0, kEntrySize), parent = zk::fs::Slice(all, kEntrySize, kEntrySize);
  // intoCluster must be a folder whose "." names itself and whose ".." names some other cluster,
  // comparing low words only.
  if (!IsDotEntry(self, false) || Le16(self, kClusterLow) != (intoCluster & 0xFFFF)) return -1;
  if (!IsDotEntry(parent, true) || Le16(parent, kClusterLow) == (intoCluster & 0xFFFF)) return -1;
  for (std::size_t i = 2; i < cs / kEntrySize; ++i) {
    const Bytes e = zk::fs::Slice(all, i * kEntrySize, kEntrySize);
    if (Le8(e, kName) == 0) break;
    const uint8_t attr = Le8(e, kAttributes);
    if (attr == kAttrLongName || !(attr & kAttrDirectory) || Le8(e, kName) == '.') continue;
    // The child is found by its low cluster word alone. Its name goes to name, and the result is
    // the cluster recorded in "..", using only the low word on FAT16.
    if (Le16(e, kClusterLow) != (subCluster & 0xFFFF)) continue;
    if (name) {
      *name = volume.GetLongName(all, i);
      if (name->empty()) *name = zk::Utf8ToWide(DefaultEncodingText(volume.GetShortName(e)));
    }
    return kFat16 ? int64_t(Le16(parent, kClusterLow)) : int64_t(FirstClusterOf(parent));
  }
  return -1;
}

template <typename Volume>
std::wstring FatScanner<Volume>::LostFolderText(Volume& volume, Bytes cluster) {
  const std::wstring& root = m_RootText;
  const Bytes dot = zk::fs::Slice(cluster, 0, kEntrySize),
              dotdot = zk::fs::Slice(cluster, kEntrySize, kEntrySize);
  // A cluster that does not start with "." and ".." entries of size 0 goes under LostDir1.
  if (!IsDotEntry(dot, false) || !IsDotEntry(dotdot, true) || Le32(dot, kFileSize) != 0 ||
      Le32(dotdot, kFileSize) != 0) {
    return root + L"LostDir1/";
  }
  uint32_t child = kFat16 ? Le16(dot, kClusterLow) : FirstClusterOf(dot);
  int64_t parent = kFat16 ? Le16(dotdot, kClusterLow) : FirstClusterOf(dotdot);
  std::deque<std::wstring> names;
  std::unordered_set<uint32_t> seen{child};
  // Climb while each parent lists the child; clusters that name each other
  // as parents end the climb where the loop closes.
  for (int depth = 0; parent != 0 && depth < kMaxFolderDepth; ++depth) {
    // A ".." of 0 names the root and ends the climb, and each step puts the child's name at the
    // front. Example: cluster X has ".." P, P lists X as "Photos", and P's ".." is 0; this gives
    // names = {Photos} and child = P.
    if (!seen.insert(uint32_t(parent)).second) break;
    std::wstring name;
    const int64_t grand =
        FindParentDir_dwIntoCluster_dwSubCluster_strSourcePath(volume, uint32_t(parent), child, &name);
    if (grand < 0) break;
    names.push_front(name);
    child = uint32_t(parent);
    parent = grand;
  }
  if (names.empty()) return root + L"LostDir1/";
  // The topmost cluster reached identifies a lost tree, and each new one gets the next index. The
  // first such tree gives root + "LostDir0/Photos/", and every folder under the same top shares
  // that number.
  auto it = m_LostRootIndex.find(child);
  if (it == m_LostRootIndex.end()) {
    it = m_LostRootIndex.emplace(child, m_LostRoots.size()).first;
    m_LostRoots.push_back(child);
  }
  std::wstring below;
  for (const auto& n : names) below += n + L"/";
  return root + L"LostDir" + std::to_wstring(it->second) + L"/" + below;
}

template <typename Volume>
bool FatScanner<Volume>::formattedScan_ScanPath(const std::string& bsdName, const std::string& rootDir) {
  const std::wstring rootW = zk::Utf8ToWide(rootDir);
  Volume volume(bsdName, rootW);
  if (!volume.IsOpen()) {
    SendFailure();
    return false;
  }
  volume.SetStopCheck([this] { return isStop(); });
  // Only FAT16 resets the counters here.
  if constexpr (kFat16) ResetCounters();
  m_RootText = FolderText(rootW);
  m_LostRoots.clear();
  m_LostRootIndex.clear();
  const std::wstring& root = m_RootText;

  // First pass: the root folder, for the progress shown while it is read.
  std::vector<uint32_t> rootList;
  // This pass only updates progress, once per root-folder cluster; it reads no entries.
  if constexpr (kFat16) {
    rootList.assign(1, 0);
  } else if (!volume.GetFileClusterList(volume.RootDirCluster(), rootList, 0)) {
    rootList.assign(1, volume.RootDirCluster());
  }
  for (std::size_t j = 0; j < rootList.size(); ++j) {
    Pause();
    if (isStop()) break;
    setProgress_CurrentDir(FileRecordCount() % 20000, root);
  }

  // Second pass: every cluster of the data area, read ahead in large blocks.
  const uint32_t n = volume.ClusterCount();
  const std::size_t w = volume.ClusterSize() / kEntrySize;
  // Reader entry j is cluster j + 2. The range ends at the smaller of the cluster count and one
  // past the last cluster held on the device.
  const uint64_t end = std::min<uint64_t>(n, volume.LastClusterOnDevice() + 1);  // clusters 2 .. end - 1
  ClusterReader<Volume> reader(
      volume, end > 2 ? end - 2 : 0, [](std::size_t j) { return uint32_t(j + 2); }, kSweepWindowBytes);
  for (std::size_t j = 0; j < reader.Count(); ++j) {
    const uint32_t k = uint32_t(j + 2);
    Pause();
    if (isStop()) return false;
    reader.Ensure(j);
    if (!reader.Ok(j)) continue;
    // Progress is sent every 300 clusters.
    if (k % 300 == 0) setProgress_Total_CurrentDir(k, n, root);
    const Bytes cur = reader.Cluster(j);
    const bool withPrev = j > 0 && reader.Loaded(j - 1);
    const Bytes window = withPrev ? reader.Span(j - 1, j + 1) : cur;
    const std::size_t base = withPrev ? w : 0;
    std::optional<std::wstring> lost;
    for (std::size_t i = 0; i < w; ++i) {
      if constexpr (!kFat16) Pause();
      if (isStop()) break;
      const Bytes e = zk::fs::Slice(cur, i * kEntrySize, kEntrySize);
      if (Le8(e, kName) == 0) break;
      const uint8_t attr = Le8(e, kAttributes);
      if (attr == 0) continue;
      if (attr == kAttrLongName) {
        // A real long-name piece has 0 at offset 12 and in the low cluster word. Anything else
        // means this cluster is not a folder, so the rest of it is skipped.
        if (Le8(e, 12) != 0 || Le16(e, kClusterLow) != 0) break;
        continue;
      }
      // Skips attributes above 0x3F and any with the system, volume-label or directory bit (0x04 |
      // 0x08 | 0x10 = 0x1C), so only file entries are reported.
      if (attr > 0x3F || (attr & 0x1C)) continue;
      // A start cluster past the volume, or implausible times, also mean the cluster is not a
      // folder and end its entries.
      if (FirstClusterOf(e) >= n) break;
      if (!InFileTimeRange(e.data())) break;
      AddFileRecord();
      const std::wstring longName = volume.GetLongName(window, base + i);
      std::string fileName;
      if (!longName.empty()) {
        fileName = NameText(longName);
      } else {
        const std::string s = volume.GetShortName(e);
        // Unlike the walk, the sweep keeps a short name only when it is valid UTF-8.
        if (zk::DecodeUtf8Strict(s)) fileName = s;
      }
      if (fileName.empty()) continue;
      // Worked out once per cluster, at its first hit, since every entry of the cluster shares the
      // folder.
      if (!lost) lost = LostFolderText(volume, cur);
      auto file = std::make_shared<NSDeletedFileModel>();
      file->setFileName(fileName);
      file->setPath(PathText(*lost));
      file->setWriteTime(volume.FormatDateTime(Le16(e, kDate), Le16(e, kTime)));
      file->setFileSize(Le32(e, kFileSize));
      // Live and deleted entries are both reported, and the delete mark tells them apart.
      file->setDeleteMark(Le8(e, kName) == kDeletedMark);
      file->setStartCluster(FirstClusterOf(e));
      file->setPerRecoverSuccess(NSDeletedFileModel::kNoEstimate);
      AddFindFile();
      SendHit(file);
    }
  }
  SendComplete();
  return true;
}

// The member definitions live in this file, so both volume types are instantiated here.
template class FatScanner<CFATVolume>;
template class FatScanner<CFAT32Volume>;

}  // namespace zk::scanners
