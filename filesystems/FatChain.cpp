#include "filesystems/FatChain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filesystems/ByteReader.h"

namespace zk::fs {

namespace {
// How often a long walk looks at the stop check.
constexpr uint64_t kStopEvery = 4096;
// Chains longer than this are checked for cycles with a map of the clusters
// met; shorter ones by their length alone.
constexpr std::size_t kCycleMapFrom = 4096;
}  // namespace

void FatChain::Configure(const RawVolume* raw, FatKind kind, uint64_t fatOffset, uint64_t fatBytes,
                         uint64_t maxCluster) {
  m_Raw = raw;
  m_Kind = kind;
  m_EntryBytes = kind == FatKind::Fat16 ? 2 : 4;
  m_FatOffset = fatOffset;
  m_FatBytes = fatBytes;
  uint64_t top = std::min<uint64_t>(maxCluster, fatBytes / m_EntryBytes);
  if (top > 0) top = std::min<uint64_t>(top, fatBytes / m_EntryBytes - 1);
  const uint64_t device = raw ? raw->DeviceSize() : UINT64_MAX;
  if (device != UINT64_MAX) {
    const uint64_t onDevice = device > fatOffset ? (device - fatOffset) / m_EntryBytes : 0;
    top = std::min<uint64_t>(top, onDevice > 0 ? onDevice - 1 : 0);
  }
  const uint64_t kindTop = kind == FatKind::Fat16 ? 0xFFEFu : kind == FatKind::Fat32 ? 0x0FFFFFEFu : 0xFFFFFFF6u;
  m_MaxCluster = static_cast<uint32_t>(std::min(top, kindTop));
  m_CacheBlock = kNoBlock;
}

bool FatChain::Entry(uint32_t cluster, uint32_t* entry) {
  if (!m_Raw || !entry) return false;
  const uint64_t at = uint64_t(cluster) * m_EntryBytes;
  if (at >= m_FatBytes) return false;
  const uint64_t block = at / kBlockBytes;
  if (m_CacheBlock != block) {
    std::memset(m_Cache, 0, sizeof m_Cache);
    // Never take the zeros of a failed read for FAT entries.
    if (!m_Raw->ReadAt(m_FatOffset + block * kBlockBytes, m_Cache, sizeof m_Cache)) {
      m_CacheBlock = kNoBlock;
      return false;
    }
    m_CacheBlock = block;
  }
  const Bytes b(m_Cache, sizeof m_Cache);
  const std::size_t off = static_cast<std::size_t>(at % kBlockBytes);
  *entry = m_EntryBytes == 2 ? Le16(b, off) : Le32(b, off);
  return true;
}

FatChain::Step FatChain::Classify(uint32_t k, uint32_t e) const {
  switch (m_Kind) {
    case FatKind::Fat16:
      if (e >= 0xFFF8) return Step::End;
      if (e < 2 || e > 0xFFEF || e == k) return Step::Broken;
      break;
    case FatKind::Fat32:
      // The top four bits are not masked: a value with them set is damage.
      if (e >= 0x10000000) return Step::Broken;
      if (e < 2) {
        std::printf("CFAT32Volume::GetFileClusterList error . FAT = %d.\n", static_cast<int>(e));
        return Step::Broken;
      }
      if (e >= 0x0FFFFFF8) return Step::End;
      if (e >= 0x0FFFFFF0 || e == k) return Step::Broken;
      break;
    case FatKind::ExFat:
      if (e == 0xFFFFFFFF) return Step::End;
      if (e < 2 || e >= 0xFFFFFFF7 || e == k) return Step::Broken;
      break;
  }
  return e > m_MaxCluster ? Step::Broken : Step::Next;
}

bool FatChain::Chain(uint32_t start, std::vector<uint32_t>& list, uint64_t limit) {
  list.clear();
  if (!m_Raw || start < 2 || start > m_MaxCluster) return false;
  // No chain is longer than the clusters the FAT describes.
  const uint64_t most = std::min<uint64_t>(limit ? limit : UINT64_MAX, uint64_t(m_MaxCluster) - 1);
  std::vector<bool> met;
  auto broken = [&] {
    list.clear();
    return false;
  };
  list.push_back(start);
  uint32_t k = start;
  for (;;) {
    if (list.size() % kStopEvery == 0 && Stopped()) return broken();
    uint32_t e = 0;
    if (!Entry(k, &e)) return !list.empty();
    const Step step = Classify(k, e);
    if (step == Step::End) return true;
    if (step == Step::Broken) return broken();
    if (list.size() >= most) return broken();
    if (list.size() == kCycleMapFrom) {
      met.assign(std::size_t(m_MaxCluster) + 1, false);
      for (uint32_t c : list) met[c] = true;
    }
    if (!met.empty()) {
      if (met[e]) return broken();
      met[e] = true;
    }
    list.push_back(e);
    k = e;
  }
}

uint64_t FatChain::DeletedRun(uint32_t start, uint64_t count, const FreeTest& isFree,
                              std::vector<uint32_t>* list, uint64_t* inUse) {
  if (list) list->clear();
  if (inUse) *inUse = 0;
  if (count == 0 || start < 2 || start > m_MaxCluster) return 0;
  const std::optional<bool> first = isFree(start);
  uint64_t freeCount = 0, taken = 0, skipped = 0, steps = 0;
  if (!first.value_or(false)) {
    // Overwritten from its start: only the straight run can be offered.
    for (uint64_t c = start; taken < count && c <= m_MaxCluster; ++c, ++taken) {
      if (++steps % kStopEvery == 0 && Stopped()) break;
      if (isFree(uint32_t(c)).value_or(false)) ++freeCount;
      if (list) list->push_back(uint32_t(c));
    }
    // Its clusters in use are already the ones missing from the count.
    return freeCount;
  }
  for (uint64_t c = start; taken < count && c <= m_MaxCluster; ++c) {
    if (++steps % kStopEvery == 0 && Stopped()) break;
    if (!isFree(uint32_t(c)).value_or(false)) {
      if (++skipped > kMaxSkipped) break;
      continue;
    }
    ++taken;
    ++freeCount;
    if (list) list->push_back(uint32_t(c));
  }
  // Clusters in use after the last one taken were never stepped over.
  if (inUse) *inUse = skipped;
  return freeCount;
}

int FatChain::Percent(uint64_t free, uint64_t count) {
  if (count == 0 || free >= count) return 100;
  return static_cast<int>(static_cast<float>(free) * 100.0f / static_cast<float>(count));
}

int FatChain::DeletedPercent(uint64_t free, uint64_t count, uint64_t inUse) {
  if (count == 0) return 100;
  const uint64_t found = std::min(free, count);
  const int p = Percent(found, count + inUse);
  return p == 0 && found > 0 ? 1 : p;
}

}  // namespace zk::fs
