// Fuzz entry for the FAT16, FAT32 and exFAT readers and recoverers: the
// input is a volume image. Each reader opens it (all but the matching one
// refuse it early), walks its folders as the deleted-file scan does, then a
// few of the files found are read back and one is recovered into the
// scratch folder.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "filesystems/ByteReader.h"
#include "filesystems/TextConversion.h"
#include "filesystems/WideString.h"
#include "filesystems/exfat/CExFATVolume.h"
#include "filesystems/fat/CFAT32Volume.h"
#include "filesystems/fat/CFATVolume.h"
#include "filesystems/fat/FatLayout.h"
#include "fuzz/entries/FuzzImage.h"
#include "recovery/NSRecoverFileExFAT.h"
#include "recovery/NSRecoverFileFAT16.h"
#include "recovery/NSRecoverFileFAT32.h"
#include "scan/NSDeletedFileModel.h"

namespace zk::fuzz::fat {

// Mount root passed to the readers and recoverers; FindPath lookups are built on it.
inline const std::string kRoot = "/Volumes/FUZZ/";
// Bounds of the walk itself (not of the readers): the harness must not be
// what runs out of memory or time.
constexpr std::size_t kMaxEntries = 512;
// Caps the clusters read per folder: a 100-cluster folder with 4096-byte clusters yields 64 x 4096
// bytes.
constexpr std::size_t kMaxDirClusters = 64;
constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxRecovered = 4;

// One folder entry found by a walk, in the shape RecordOf turns into a found-file record.
struct Found {
  std::string folder, name;
  bool deleted = false, directory = false, contiguous = false;
  uint64_t size = 0;
  uint32_t start = 0;
  int percent = 0;
  std::string writeTime;
};

// Returns an empty string when the conversion fails, so the FAT walk falls back to the short name.
inline std::string Utf8(const std::wstring& w) {
  std::unique_ptr<char[]> p(wideToUtf8(w.c_str()));
  return p ? std::string(p.get()) : std::string();
}

// Any failed cluster read returns an empty buffer, so that folder's walk sees no entries.
template <typename Volume>
std::vector<uint8_t> ReadClusters(Volume& v, const std::vector<uint32_t>& clusters) {
  const std::size_t n = std::min(clusters.size(), kMaxDirClusters);
  std::vector<uint8_t> out(n * v.ClusterSize());
  for (std::size_t i = 0; i < n; ++i)
    if (!v.ReadCluster(clusters[i], out.data() + i * v.ClusterSize(), v.ClusterSize())) return {};
  return out;
}

// A zero first byte ends the folder; long-name, volume-label and dot entries are skipped. Deleted
// state is inherited from the parent folder.
template <typename Volume>
void WalkFat(Volume& v, const std::vector<uint8_t>& dir, const std::string& folder, bool parentDeleted,
             std::vector<Found>& out, int depth) {
  using namespace zk::fat;
  const zk::fs::Bytes all(dir);
  for (std::size_t i = 0; i * kEntrySize < dir.size() && out.size() < kMaxEntries; ++i) {
    const auto e = zk::fs::Slice(all, i * kEntrySize, kEntrySize);
    if (e[0] == 0) break;
    const uint8_t attr = e[kAttributes];
    if (attr == kAttrLongName || (attr & kAttrVolumeLabel) || e[0] == '.') continue;
    Found f;
    f.folder = folder;
    f.name = Utf8(v.GetLongName(all, i));
    if (f.name.empty()) f.name = v.GetShortName(e);
    f.deleted = e[0] == kDeletedMark || parentDeleted;
    f.directory = attr & kAttrDirectory;
    f.size = zk::fs::Le32(e, kFileSize);
    f.start = zk::fs::Le16(e, kClusterLow);
    // Only FAT32 entries carry the high 16 bits of the first cluster.
    if constexpr (std::is_same_v<Volume, CFAT32Volume>) f.start |= uint32_t(zk::fs::Le16(e, kClusterHigh)) << 16;
    f.writeTime = v.FormatDateTime(zk::fs::Le16(e, kDate), zk::fs::Le16(e, kTime));
    f.percent = v.GetRecoverPercent(e);
    out.push_back(f);
    if (f.directory && depth < kMaxDepth) {
      std::vector<uint32_t> clusters;
      // A deleted folder has no cluster chain to follow, so only its first cluster is read.
      if (f.deleted) clusters = {f.start};
      else if (!v.GetFileClusterList(f.start, clusters, 0)) continue;
      WalkFat(v, ReadClusters(v, clusters), folder + f.name + "/", f.deleted, out, depth + 1);
    }
  }
}

// Entry code 0 ends the folder; only codes 0x104, 0x105, 0x11F and 0x120 start a set, with 0x104
// and 0x105 taken as folders and 0x105 and 0x120 as deleted.
inline void WalkExFat(CExFATVolume& v, const std::vector<uint8_t>& dir, const std::string& folder,
                      bool parentDeleted, std::vector<Found>& out, int depth) {
  const zk::fs::Bytes all(dir);
  const std::size_t n = dir.size() / 32;
  for (std::size_t i = 0; i < n && out.size() < kMaxEntries; ++i) {
    const auto e = zk::fs::Slice(all, i * 32, 32);
    const int code = v.GetEntryType(e);
    if (code == 0x000) break;
    if (code != 0x104 && code != 0x11F && code != 0x105 && code != 0x120) continue;
    const uint8_t q = v.GetSecondaryCount(e);
    // The set is clipped to the bytes left in the buffer, so a secondary count running past the
    // end reads no further.
    const auto set = zk::fs::Slice(all, i * 32, std::min<std::size_t>((q + 1) * 32, dir.size() - i * 32));
    Found f;
    f.folder = folder;
    f.name = Utf8(v.GetName(set, q));
    f.deleted = code == 0x105 || code == 0x120 || parentDeleted;
    f.directory = code == 0x104 || code == 0x105;
    f.size = v.GetValidDataLength(set);
    f.start = v.GetFirstCluster(set);
    f.writeTime = v.FormatDateTime(set, 1);
    f.writeTime += v.FormatDateTime(set, 0);
    f.contiguous = (v.GetStreamFlags(set) & 0x02) != 0;
    f.percent = v.GetRecoverPercent(set);
    out.push_back(f);
    // Skips the set's secondary entries; the loop's own ++i then moves to the entry after the set.
    i += q;
    if (f.directory && depth < kMaxDepth) {
      const uint64_t k = v.ClusterSize();
      // Eight bytes at offset 56 of the set, read only when the set is at least 64 bytes long,
      // give the folder length.
      const uint64_t dirLen = set.size() >= 64 ? zk::fs::Le64(set, 56) : 0;
      std::vector<uint32_t> clusters;
      if (f.contiguous || f.deleted) {
        // Rounds the length up to clusters, at least one: a length of 10000 with 4096-byte
        // clusters gives 3, a length of 0 gives 1.
        const uint64_t count = k ? std::max<uint64_t>(1, dirLen / k + (dirLen % k != 0)) : 1;
        for (uint64_t c = 0; c < std::min<uint64_t>(count, kMaxDirClusters); ++c)
          clusters.push_back(f.start + uint32_t(c));
      } else if (!v.GetFileClusterList(f.start, clusters, 0)) {
        continue;
      }
      WalkExFat(v, ReadClusters(v, clusters), folder + f.name + "/", f.deleted, out, depth + 1);
    }
  }
}

// Both deleted and contiguous files get the delete mark; contiguous in-use files carry no
// estimate, all others their percent.
inline std::shared_ptr<NSDeletedFileModel> RecordOf(const Found& f) {
  auto r = std::make_shared<NSDeletedFileModel>();
  r->setFileName(f.name);
  r->setPath(f.folder);
  r->setWriteTime(f.writeTime);
  r->setFileSize(f.size);
  r->setStartCluster(f.start);
  r->setDeleteMark(f.deleted || f.contiguous);
  r->setPerRecoverSuccess(f.contiguous && !f.deleted ? NSDeletedFileModel::kNoEstimate : f.percent);
  return r;
}

// Reads back the first files found (both scan modes) and recovers the first
// small one into the scratch folder.
template <typename Recoverer, typename GetData>
void RecoverSome(const std::vector<Found>& found, const std::string& bsd, GetData getData) {
  // Counts only files; after kMaxRecovered of them the loop stops.
  std::size_t tried = 0;
  bool recovered = false;
  for (const Found& f : found) {
    if (f.directory) continue;
    if (tried++ == kMaxRecovered) break;
    const auto record = RecordOf(f);
    // Each file is read back in modes 1 and 2, up to 65536 bytes.
    for (uint64_t mode : {1, 2}) (void)getData(Recoverer(), record, bsd, kRoot, mode, 1 << 16);
    // Only the first file of at most 1 MiB is recovered; the target is removed before and after so
    // no earlier output affects it.
    if (!recovered && f.size <= (1u << 20)) {
      recovered = true;
      const std::string target = ScratchDir() + "/recovered";
      ::unlink(target.c_str());
      Recoverer().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
          record, bsd, kRoot, 1, target, {}, [](const std::optional<std::string>&) {});
      ::unlink(target.c_str());
    }
  }
}

// Returns how many folder entries the readers that opened the image found.
inline std::size_t FuzzFatVolumes(const uint8_t* data, size_t size) {
  // Each reader lives in its own scope, so one volume is closed before the next is opened on the
  // same image.
  FuzzImage image(data, size, "fuzzfat0");
  if (!image.ok()) return 0;
  std::size_t total = 0;
  const std::string& bsd = image.bsd();
  {
    CFATVolume v(bsd, L"/Volumes/FUZZ");
    if (v.IsOpen()) {
      std::vector<Found> found;
      uint32_t count = 0;
      // FAT16's root folder is the fixed root area; FAT32 and exFAT read theirs from a cluster
      // chain.
      WalkFat(v, v.ReadRootDir(&count), "/", false, found, 0);
      for (std::size_t i = 0; i < found.size() && i < kMaxRecovered; ++i)
        (void)v.FindPath(nsStringToWString(kRoot + found[i].folder.substr(1) + found[i].name).c_str());
      total += found.size();
      RecoverSome<NSRecoverFileFAT16>(found, bsd, [](NSRecoverFileFAT16 r, auto&&... a) {
        return r.GetData_BSDName_RootDir_ScanModel_FileSize(a...);
      });
    }
  }
  {
    CFAT32Volume v(bsd, L"/Volumes/FUZZ");
    if (v.IsOpen()) {
      std::vector<Found> found;
      std::vector<uint32_t> root;
      if (v.GetFileClusterList(v.RootDirCluster(), root, 0)) WalkFat(v, ReadClusters(v, root), "/", false, found, 0);
      for (std::size_t i = 0; i < found.size() && i < kMaxRecovered; ++i)
        (void)v.FindPath(nsStringToWString(kRoot + found[i].folder.substr(1) + found[i].name).c_str());
      total += found.size();
      RecoverSome<NSRecoverFileFAT32>(found, bsd, [](NSRecoverFileFAT32 r, auto&&... a) {
        return r.GetData_BSDName_RootDir_ScanModel_FileSize(a...);
      });
    }
  }
  {
    CExFATVolume v(bsd, L"/Volumes/FUZZ");
    if (v.IsOpen()) {
      std::vector<Found> found;
      std::vector<uint32_t> root;
      if (v.GetFileClusterList(v.RootDirCluster(), root, 0)) WalkExFat(v, ReadClusters(v, root), "/", false, found, 0);
      for (std::size_t i = 0; i < found.size() && i < kMaxRecovered; ++i)
        (void)v.FindPath(nsStringToWString(kRoot + found[i].folder.substr(1) + found[i].name).c_str());
      total += found.size();
      RecoverSome<NSRecoverFileExFAT>(found, bsd, [](NSRecoverFileExFAT r, auto&&... a) {
        return r.GetData_BSDName_RootDir_Type_FileSize(a...);
      });
    }
  }
  // Sums the entries found by every reader that opened the image.
  return total;
}

}  // namespace zk::fuzz::fat
