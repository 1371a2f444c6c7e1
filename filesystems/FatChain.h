// The FAT of a FAT16, FAT32 or exFAT volume and the walks over it, shared by
// the three readers: entries read through a one-block cache, cluster chains
// with each kind's rules, and the walk that rebuilds a deleted file whose
// chain is gone.
//
// Everything read from the medium is untrusted: no walk goes past the
// highest cluster the FAT on the device can describe, a chain that comes back
// to a cluster it passed ends as broken, and long walks look at the owner's
// stop check as they go.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "filesystems/RawVolume.h"

namespace zk::fs {

enum class FatKind { Fat16, Fat32, ExFat };

class FatChain {
 public:
  static constexpr uint32_t kBlockBytes = 4096;
  // A deleted file is looked for past at most this many clusters in use.
  static constexpr uint64_t kMaxSkipped = 1u << 18;

  // fatOffset: absolute device offset of the first FAT; fatBytes: its length
  // as the boot sector gives it; maxCluster: the highest cluster number the
  // volume claims.
  void Configure(const RawVolume* raw, FatKind kind, uint64_t fatOffset, uint64_t fatBytes, uint64_t maxCluster);
  void Reset() { m_CacheBlock = kNoBlock; }

  // The highest cluster number a walk may reach: what the volume claims,
  // bounded by the entries its FAT holds and by the part of the FAT the
  // device holds.
  uint32_t MaxCluster() const { return m_MaxCluster; }
  uint32_t EntryBytes() const { return m_EntryBytes; }

  // Asked every few thousand steps of a long walk; true ends the walk.
  void SetStopCheck(std::function<bool()> stop) { m_Stop = std::move(stop); }
  bool Stopped() const { return m_Stop && m_Stop(); }

  // The entry of cluster; false when the block holding it cannot be read or
  // the cluster lies beyond the FAT.
  bool Entry(uint32_t cluster, uint32_t* entry);

  // The chain from start by the kind's rules, at most limit clusters when
  // limit is not 0. A failed FAT read ends the walk with what was found
  // (true when anything was). false and an empty list for a broken chain, a
  // cycle, a chain longer than the limit or the volume, or a stop.
  bool Chain(uint32_t start, std::vector<uint32_t>& list, uint64_t limit);

  // isFree(cluster): whether the cluster is free now; nullopt when that
  // cannot be read.
  using FreeTest = std::function<std::optional<bool>(uint32_t)>;
  // The clusters of a deleted file of count clusters from start, whose chain
  // is gone. When start is free: start and the free clusters after it,
  // skipping clusters in use (live files written between the file's pieces).
  // When start is in use the file was overwritten from its start and cannot
  // be followed: the straight run from start. list (when given) gets the
  // clusters; the result is how many of them are free. The list is shorter
  // than count when the volume ends first or too many clusters in use lie
  // in the way. inUse (when given) gets how many clusters in use the walk
  // stepped over between the ones it took (0 for the straight run): each may
  // have been the file's own, now another's.
  uint64_t DeletedRun(uint32_t start, uint64_t count, const FreeTest& isFree, std::vector<uint32_t>* list,
                      uint64_t* inUse = nullptr);

  // 0..100: free of count, truncated; 100 for a count of 0.
  static int Percent(uint64_t free, uint64_t count);

  // The estimate for a deleted file of count clusters rebuilt without its
  // chain: the clusters in use the walk stepped over count as lost, as do
  // those missing. Never 0 while anything was found free (0 tells the
  // recoverers that nothing survives and the straight run is all there is).
  static int DeletedPercent(uint64_t free, uint64_t count, uint64_t inUse);

 private:
  static constexpr uint64_t kNoBlock = UINT64_MAX;
  enum class Step { Next, End, Broken };
  Step Classify(uint32_t current, uint32_t entry) const;

  const RawVolume* m_Raw = nullptr;
  FatKind m_Kind = FatKind::Fat16;
  uint32_t m_EntryBytes = 2;
  uint64_t m_FatOffset = 0;
  uint64_t m_FatBytes = 0;
  uint32_t m_MaxCluster = 0;
  uint8_t m_Cache[kBlockBytes] = {};
  uint64_t m_CacheBlock = kNoBlock;
  std::function<bool()> m_Stop;
};

}  // namespace zk::fs
