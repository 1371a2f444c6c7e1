// The copy shared by the FAT16, FAT32 and exFAT recoverers: the file's
// clusters, by its chain or as a contiguous run from its first cluster, into
// a new file. A file is reported written only when every byte of it was read
// from the volume and written out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filesystems/TextConversion.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryTexts.h"
#include "scan/NSDeletedFileModel.h"
#include "scan/ScanMode.h"

namespace zk::recovery {

using ProgressBlock = std::function<void(uint64_t total, uint64_t done)>;
using CompletionBlock = std::function<void(const std::optional<std::string>& text)>;

// Scan mode of a file found by the formatted scan (the service's numbering):
// copied as a contiguous run whatever its chain says.
inline constexpr uint64_t kFormattedScanMode = zk::scan::WireScanMode(zk::scan::kFormattedScan);

// The clusters to copy, or nullopt when the file cannot be copied as a whole.
// A contiguous run is listed only as far as the first `bytes` bytes reach, so
// that reading the head of a file the volume claims to be huge stays small.
//
// A deleted file has no chain any more: its clusters are its start cluster
// and the free clusters after it, skipping those that live files took in
// between (the volume's deleted-file walk), never the live files' bytes. A
// file of the formatted scan, one whose start was overwritten, an exFAT file
// stored without a chain (no estimate) and a live file whose chain is broken
// (0) are taken as one run from the start cluster.
template <typename Volume>
std::optional<std::vector<uint32_t>> ClustersToCopy(Volume& volume, const NSDeletedFileModel& record,
                                                    uint64_t mode, uint64_t bytes = UINT64_MAX) {
  const uint64_t k = volume.ClusterSize();
  const uint64_t z = record.FileSize().value_or(0);
  const uint64_t n = z / k + (z % k ? 1 : 0);
  const uint64_t s = record.StartCluster();
  const int64_t percent = record.PerRecoverSuccess();
  if (n == 0) return std::vector<uint32_t>{};
  // A file larger than the volume, or starting at a cluster it lacks, cannot
  // be whole.
  if (n > volume.ClusterCount() || s < 2 || s > volume.MaxCluster()) return std::nullopt;
  const bool storedWhole = percent == NSDeletedFileModel::kNoEstimate;
  if (record.DeleteMark() && mode != kFormattedScanMode && !storedWhole) {
    std::vector<uint32_t> list;
    volume.GetDeletedClusterList(static_cast<uint32_t>(s), z, &list);
    if (list.size() != n) return std::nullopt;
    return list;
  }
  // A record without an estimate was made without the volume's chain (the
  // formatted scan's hits, an exFAT file stored whole): the run from its
  // start is its copy whatever mode number the caller passes, so a window
  // that hands the file's own mode reads the same bytes as the service.
  const bool contiguous = mode == kFormattedScanMode || storedWhole || percent == 0 || record.DeleteMark();
  std::vector<uint32_t> list;
  if (contiguous) {
    if (s + n - 1 > volume.MaxCluster()) return std::nullopt;
    const uint64_t listed = std::min(n, bytes / k + (bytes % k ? 1 : 0));
    list.reserve(listed);
    for (uint64_t i = 0; i < listed; ++i) list.push_back(static_cast<uint32_t>(s + i));
    return list;
  }
  if (!volume.GetFileClusterList(static_cast<uint32_t>(s), list, z) || list.size() != n)
    return std::nullopt;
  return list;
}

// Copies the clusters into target: full clusters, then the tail of the
// last. A run of clusters that follow each other on the volume is read and
// written at once (up to kCopyRunBytes), not cluster by cluster.
inline constexpr uint64_t kCopyRunBytes = 1u << 20;

template <typename Volume>
bool CopyClusters(Volume& volume, const std::vector<uint32_t>& clusters, uint64_t size,
                  RecoveryTarget& target, const ProgressBlock& progress) {
  const uint64_t k = volume.ClusterSize();
  if (k == 0) return size == 0;
  const std::size_t perRun = static_cast<std::size_t>(std::max<uint64_t>(1, kCopyRunBytes / k));
  std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min<uint64_t>(perRun * k, std::max<uint64_t>(size, k))), 0);
  uint64_t remaining = size;
  bool clusterByCluster = false;  // after a failed run: what can be read still gets written
  for (std::size_t i = 0; i < clusters.size() && remaining > 0;) {
    std::size_t run = 1;
    while (!clusterByCluster && i + run < clusters.size() && run < perRun && uint64_t(run) * k < remaining &&
           clusters[i + run] == clusters[i] + run)
      ++run;
    const uint64_t take = std::min<uint64_t>(remaining, uint64_t(run) * k);
    if (!volume.ReadCluster(clusters[i], buffer.data(), static_cast<uint32_t>(take))) {
      if (run == 1) return false;
      clusterByCluster = true;
      continue;
    }
    if (!target.WriteAt(buffer.data(), take, size - remaining)) return false;
    // Progress still counts cluster by cluster.
    if (progress)
      for (std::size_t c = 1; c <= run; ++c) progress(size, size - remaining + std::min<uint64_t>(take, c * k));
    remaining -= take;
    i += run;
  }
  return remaining == 0;
}

// The volume a recoverer keeps open across its files: the device stays
// open, and what was read of the allocation table stays read, from one file
// of a recovery to the next. One file at a time.
template <typename Volume>
class VolumeCache {
 public:
  // The open volume of the device and root, opened anew when another is
  // asked for (or the last could not be opened); null when it cannot be.
  // Hold the lock while it is used.
  Volume* Get(const std::string& bsdName, const std::string& rootDir) {
    if (!volume_ || bsd_ != bsdName || root_ != rootDir || !volume_->IsOpen()) {
      volume_.reset();
      volume_ = std::make_unique<Volume>(bsdName, nsStringToWString(rootDir));
      bsd_ = bsdName;
      root_ = rootDir;
    }
    return volume_->IsOpen() ? volume_.get() : nullptr;
  }
  std::mutex& Lock() { return lock_; }

 private:
  std::mutex lock_;
  std::string bsd_, root_;
  std::unique_ptr<Volume> volume_;
};

// One recovery: checks, target, reader, clusters, copy, completion once.
// With a cache, the volume is taken from it (and kept there).
template <typename Volume>
void RecoverFile(const std::shared_ptr<NSDeletedFileModel>& record, const std::string& bsdName,
                 const std::string& rootDir, uint64_t mode, const std::string& savePath,
                 const ProgressBlock& progress, const CompletionBlock& handler,
                 VolumeCache<Volume>* cache = nullptr) {
  auto complete = [&](const char* text) {
    if (!handler) return;
    if (text) handler(std::string(text));
    else handler(std::nullopt);
  };
  if (!record || bsdName.empty() || rootDir.empty()) return complete(kNoRecoveryInfo);
  RecoveryTarget target(savePath);
  if (!target.IsOpen()) return complete(kOpenFailed);
  std::unique_lock<std::mutex> held;
  std::unique_ptr<Volume> own;
  Volume* opened = nullptr;
  if (cache) {
    held = std::unique_lock<std::mutex>(cache->Lock());
    opened = cache->Get(bsdName, rootDir);
  } else {
    own = std::make_unique<Volume>(bsdName, nsStringToWString(rootDir));
    if (own->IsOpen()) opened = own.get();
  }
  if (!opened) {
    target.Close();
    return complete(kReadFailed);
  }
  Volume& volume = *opened;
  const auto clusters = ClustersToCopy(volume, *record, mode);
  const uint64_t size = record->FileSize().value_or(0);
  if (!clusters) {
    target.Close();
    return complete(kReadFailed);
  }
  if (size == 0) {
    if (progress) progress(0, 0);
  } else if (!CopyClusters(volume, *clusters, size, target, progress)) {
    target.Close();
    return complete(kReadFailed);
  }
  // Written means on the medium: a failed flush or close is a failed copy.
  if (!target.Finish()) return complete(kReadFailed);
  complete(nullptr);
}

// The first min(size, limit) bytes (all when limit is 0) in memory.
template <typename Volume>
std::optional<std::vector<uint8_t>> ReadFileData(const std::shared_ptr<NSDeletedFileModel>& record,
                                                 const std::string& bsdName,
                                                 const std::string& rootDir, uint64_t mode,
                                                 uint64_t limit) {
  if (!record || bsdName.empty() || rootDir.empty()) return std::nullopt;
  Volume volume(bsdName, nsStringToWString(rootDir));
  if (!volume.IsOpen()) return std::nullopt;
  uint64_t want = record->FileSize().value_or(0);
  if (limit != 0 && limit < want) want = limit;
  const auto clusters = ClustersToCopy(volume, *record, mode, want);
  if (!clusters) return std::nullopt;
  std::vector<uint8_t> data;
  std::vector<uint8_t> buffer(volume.ClusterSize(), 0);
  for (uint32_t c : *clusters) {
    if (data.size() >= want) break;
    if (!volume.ReadCluster(c, buffer.data(), volume.ClusterSize())) return std::nullopt;
    const uint64_t take = std::min<uint64_t>(want - data.size(), buffer.size());
    data.insert(data.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(take));
  }
  if (data.size() != want) return std::nullopt;
  return data;
}

}  // namespace zk::recovery
