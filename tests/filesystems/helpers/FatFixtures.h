// The FAT and exFAT fixture images (tests/filesystems/fixtures, made by
// make_fat_images.sh) and a walk over their folders that lists every entry,
// deleted ones included, as the readers report it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesystems/WideString.h"
#include "filesystems/exfat/CExFATVolume.h"
#include "filesystems/fat/CFAT32Volume.h"
#include "filesystems/fat/CFATVolume.h"
#include "filesystems/fat/FatLayout.h"
#include "platform/diskarbitration/RawDevice.h"
#include "scan/NSDeletedFileModel.h"
#include "tests/filesystems/helpers/TempDir.h"

namespace zk::test {

// Decompresses fixtures/<name>.img.zst into dir; the image path, or "" with a
// test failure when that is not possible.
inline std::string Fixture(const TempDir& dir, const std::string& name) {
  // zstd runs with -f, so decompressing the same fixture into dir again overwrites the earlier
  // copy and gives a fresh image with none of the earlier patches.
  const std::string src = std::string(ZK_SOURCE_DIR) + "/tests/filesystems/fixtures/" + name + ".img.zst";
  const std::string out = dir / (name + ".img");
  const std::string cmd = "zstd -d -q -f '" + src + "' -o '" + out + "' 2>&1";
  // A zero exit status is not enough: the output file must also exist before its path is returned.
  if (std::system(cmd.c_str()) != 0 || !Exists(out)) {
    ADD_FAILURE() << "cannot decompress " << src;
    return {};
  }
  return out;
}

// Decompresses a fixture and maps it as a device; returns the BSD name.
inline std::string MapFixture(const TempDir& dir, const std::string& name, const std::string& bsd) {
  const std::string img = Fixture(dir, name);
  zk::RawDevice::Map(bsd, {img, 0, 0, 0});
  // The name comes back unchanged, for use as the device name the volume and scanner classes open.
  return bsd;
}

// One folder entry as a walk reports it; Record turns it into the same model type that scanners
// send to their delegate.
struct FoundEntry {
  std::string folder;  // "/" or "/Photos/"
  std::string name;
  bool deleted = false;
  bool directory = false;
  uint64_t size = 0;
  // The first cluster; on FAT16 it holds only the entry's low 16 bits.
  uint32_t start = 0;
  std::string writeTime;
  int percent = 0;
  bool contiguous = false;  // exFAT: no FAT chain

  std::shared_ptr<NSDeletedFileModel> Record() const {
    auto r = std::make_shared<NSDeletedFileModel>();
    r->setFileName(name);
    r->setPath(folder);
    r->setWriteTime(writeTime);
    r->setFileSize(size);
    r->setStartCluster(start);
    // A contiguous exFAT file is marked even when it is not deleted, and such an in-use file gets
    // kNoEstimate in place of its percent.
    r->setDeleteMark(deleted || contiguous);
    r->setPerRecoverSuccess(contiguous && !deleted ? NSDeletedFileModel::kNoEstimate : percent);
    return r;
  }
};

inline std::string Utf8(const std::wstring& w) {
  // The unique_ptr<char[]> owns the converted buffer and frees it with delete[]; a null result
  // gives an empty string.
  std::unique_ptr<char[]> p(wideToUtf8(w.c_str()));
  return p ? std::string(p.get()) : std::string();
}

// --- FAT16 / FAT32 --------------------------------------------------------

template <typename Volume>
std::vector<uint8_t> ReadClusters(Volume& v, const std::vector<uint32_t>& clusters) {
  // The clusters are stored back to back in list order; any failed read returns an empty vector,
  // which the walks treat as a folder with no entries.
  std::vector<uint8_t> out(clusters.size() * v.ClusterSize());
  for (std::size_t i = 0; i < clusters.size(); ++i)
    if (!v.ReadCluster(clusters[i], out.data() + i * v.ClusterSize(), v.ClusterSize())) return {};
  return out;
}

template <typename Volume>
void WalkFatEntries(Volume& v, const std::vector<uint8_t>& dir, const std::string& folder,
                    bool parentDeleted, std::vector<FoundEntry>& out, int depth = 0) {
  using namespace zk::fat;
  const zk::fs::Bytes all(dir);
  for (std::size_t i = 0; i * kEntrySize < dir.size(); ++i) {
    const auto e = zk::fs::Slice(all, i * kEntrySize, kEntrySize);
    if (e[0] == 0) break;
    const uint8_t attr = e[kAttributes];
    // Long-name entries, the volume label and entries starting with '.' produce no FoundEntry of
    // their own.
    if (attr == kAttrLongName || (attr & kAttrVolumeLabel) || e[0] == '.') continue;
    FoundEntry f;
    f.folder = folder;
    f.name = Utf8(v.GetLongName(all, i));
    if (f.name.empty()) f.name = v.GetShortName(e);
    // A child of a deleted folder counts as deleted even when its own first byte is intact.
    f.deleted = e[0] == kDeletedMark || parentDeleted;
    f.directory = attr & kAttrDirectory;
    f.size = zk::fs::Le32(e, kFileSize);
    f.start = zk::fs::Le16(e, kClusterLow);
    // On FAT32 the high word is added: a low word of 0x0005 and a high word of 0x0001 give start
    // 0x10005.
    if constexpr (std::is_same_v<Volume, CFAT32Volume>)
      f.start |= uint32_t(zk::fs::Le16(e, kClusterHigh)) << 16;
    f.writeTime = v.FormatDateTime(zk::fs::Le16(e, kDate), zk::fs::Le16(e, kTime));
    f.percent = v.GetRecoverPercent(e);
    out.push_back(f);
    // Recursion stops below depth 8, which limits the walk even when a folder links back to one of
    // its parents.
    if (f.directory && depth < 8) {
      std::vector<uint32_t> clusters;
      if (f.deleted) clusters = {f.start};  // a deleted folder's chain is gone
      else if (!v.GetFileClusterList(f.start, clusters, 0)) continue;
      WalkFatEntries(v, ReadClusters(v, clusters), folder + f.name + "/", f.deleted, out, depth + 1);
    }
  }
}

inline std::vector<FoundEntry> WalkFat16(CFATVolume& v) {
  std::vector<FoundEntry> out;
  uint32_t count = 0;
  // The FAT16 root is read as one region; count is filled in but not used here.
  WalkFatEntries(v, v.ReadRootDir(&count), "/", false, out);
  return out;
}

inline std::vector<FoundEntry> WalkFat32(CFAT32Volume& v) {
  std::vector<FoundEntry> out;
  std::vector<uint32_t> root;
  // The FAT32 root is a cluster chain starting at RootDirCluster; if that chain cannot be
  // followed, the result is empty.
  if (v.GetFileClusterList(v.RootDirCluster(), root, 0))
    WalkFatEntries(v, ReadClusters(v, root), "/", false, out);
  return out;
}

// --- exFAT ----------------------------------------------------------------

// Writes the set checksum of the entry set at the start of set (its file
// entry's secondary count long), summed with the in-use bit of each entry
// type set as exFAT does for a set in use.
inline void SetExFatChecksum(std::vector<uint8_t>& set) {
  // n covers the file entry plus its secondaries, so a secondary count of 2 gives 96 bytes; the
  // loop also stops at set.size(), so a shorter vector is summed only as far as it goes.
  const std::size_t n = (std::size_t(set[1]) + 1) * 32;
  uint16_t sum = 0;
  for (std::size_t i = 0; i < n && i < set.size(); ++i) {
    // Bytes 2 and 3 hold the checksum itself and are left out of the sum.
    if (i == 2 || i == 3) continue;
    // The first byte of each 32-byte entry is summed with 0x80 set, so the result is the same
    // whether or not the set's in-use bits were cleared.
    const uint8_t b = i % 32 == 0 ? uint8_t(set[i] | 0x80) : set[i];
    // The 16-bit sum is rotated right by one and then the byte is added.
    sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
  }
  // The checksum is stored little-endian.
  set[2] = uint8_t(sum);
  set[3] = uint8_t(sum >> 8);
}

inline void WalkExFatEntries(CExFATVolume& v, const std::vector<uint8_t>& dir,
                             const std::string& folder, bool parentDeleted,
                             std::vector<FoundEntry>& out, int depth = 0) {
  const zk::fs::Bytes all(dir);
  const std::size_t n = dir.size() / 32;
  for (std::size_t i = 0; i < n; ++i) {
    const auto e = zk::fs::Slice(all, i * 32, 32);
    const int code = v.GetEntryType(e);
    // Type 0 ends the walk. Only four codes are taken as file entries: by the assignments below,
    // 0x104 and 0x105 are folders and 0x105 and 0x120 are deleted; every other entry is skipped
    // one at a time.
    if (code == 0x000) break;
    if (code != 0x104 && code != 0x11F && code != 0x105 && code != 0x120) continue;
    const uint8_t q = v.GetSecondaryCount(e);
    // The set is clamped to what is left of dir, so a secondary count reaching past the buffer
    // gives a shorter set instead of a read beyond it.
    const auto set = zk::fs::Slice(all, i * 32, std::min<std::size_t>((q + 1) * 32, dir.size() - i * 32));
    FoundEntry f;
    f.folder = folder;
    f.name = Utf8(v.GetName(set, q));
    f.deleted = code == 0x105 || code == 0x120 || parentDeleted;
    f.directory = code == 0x104 || code == 0x105;
    f.size = v.GetValidDataLength(set);
    f.start = v.GetFirstCluster(set);
    f.writeTime = v.FormatDateTime(set, 1);
    f.contiguous = (v.GetStreamFlags(set) & 0x02) != 0;
    f.percent = v.GetRecoverPercent(set);
    out.push_back(f);
    // Skips the set's secondaries so they are not read as entries of their own.
    i += q;
    if (f.directory && depth < 8) {
      const uint64_t dirLen = zk::fs::Le64(set, 56);
      const uint64_t k = v.ClusterSize();
      std::vector<uint32_t> clusters;
      // Without a usable chain the clusters are taken as consecutive from start: a length of 8192
      // with 4096-byte clusters gives start and start+1, and a length of 0 still reads one
      // cluster.
      if (f.contiguous || f.deleted) {
        for (uint64_t c = 0; c < std::max<uint64_t>(1, (dirLen + k - 1) / k); ++c)
          clusters.push_back(f.start + uint32_t(c));
      } else if (!v.GetFileClusterList(f.start, clusters, 0)) {
        continue;
      }
      WalkExFatEntries(v, ReadClusters(v, clusters), folder + f.name + "/", f.deleted, out, depth + 1);
    }
  }
}

inline std::vector<FoundEntry> WalkExFat(CExFATVolume& v) {
  std::vector<FoundEntry> out;
  std::vector<uint32_t> root;
  // As on FAT32, a root chain that cannot be followed gives an empty list.
  if (v.GetFileClusterList(v.RootDirCluster(), root, 0))
    WalkExFatEntries(v, ReadClusters(v, root), "/", false, out);
  return out;
}

}  // namespace zk::test
