/*
 * Opens an exFAT volume from its main boot sector, or else from a backup boot region whose
 * checksum sector matches. It decodes the layout and hands the FAT to the core through Opened. The
 * allocation bitmap is found lazily through the root folder's bitmap entry and read one block at a
 * time; it decides which clusters are free. A deleted file is rebuilt from a FAT chain it left, if
 * that chain is whole and free, otherwise by DeletedRun. Its percentages drop by clusters that
 * later deleted files claim, gathered once by a walk of the whole tree.
 */
#include "filesystems/exfat/CExFATVolume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filesystems/WideString.h"
#include "platform/foundation/Text.h"

using namespace zk::exfat;
using zk::fs::Bytes;
using zk::fs::Le16;
using zk::fs::Le32;
using zk::fs::Le64;
using zk::fs::Le8;

namespace {
// Sizes of the backup boot region's blocks: 512-byte to 4 KiB sectors.
constexpr uint32_t kMinSector = 1u << kMinSectorShift, kMaxSector = 1u << kMaxSectorShift;
// Bitmap bytes read at once.
constexpr uint32_t kBitmapBlockBytes = 4096;
// Bounds of the walk that gathers the deleted files' claims: folder depth,
// and the bytes of one folder read (a million entries).
constexpr int kMaxClaimDepth = 128;
constexpr uint64_t kMaxClaimDirectoryBytes = 32ull * 1024 * 1024;

// Needs the name, the signature, exactly one FAT, a sector shift in range and a cluster shift that
// keeps sector plus cluster shift within kMaxClusterBytesShift. That bounds the shifts Open later
// applies.
bool LooksLikeExFatBoot(Bytes b) {
  const uint8_t ss = Le8(b, kSectorShift), cs = Le8(b, kClusterShift);
  return zk::fs::HasText(b, kFsName, "EXFAT   ") && Le16(b, kSignature) == kSignatureValue &&
         Le8(b, kNumberOfFats) == 1 && ss >= kMinSectorShift && ss <= kMaxSectorShift &&
         cs <= kMaxClusterBytesShift - ss;
}

// The boot checksum over the first sectors of a region; the volume flags
// and the in-use percentage of the boot sector change without it.
uint32_t BootChecksum(Bytes region, uint32_t sectorSize) {
  uint32_t sum = 0;
  const std::size_t n = std::size_t(kRegionSummedSectors) * sectorSize;
  for (std::size_t i = 0; i < n && i < region.size(); ++i) {
    if (i == kVolumeFlags || i == kVolumeFlags + 1 || i == kPercentInUse) continue;
    // Rotate right by one, then add the byte. Example: a sum of 1 plus byte 0 becomes 0x80000000.
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return sum;
}
}  // namespace

CExFATVolume::CExFATVolume(const std::string& bsdName, const std::wstring& rootPath)
    : FatVolumeCore(zk::fs::FatKind::ExFat, rootPath) {
  Open(bsdName);
}

bool CExFATVolume::ReadBootSector(uint8_t* boot) {
  m_UsedBackup = false;
  // The flag is reset first so a reopen does not report the previous volume's source.
  if (ReadAt(0, boot, kBootSectorSize) && LooksLikeExFatBoot(Bytes(boot, kBootSectorSize))) return true;
  // The backup region at sector 12 of the sector size it names, taken only
  // when its checksum sector matches the sectors before it.
  std::vector<uint8_t> region;
  // Sector sizes 512, 1024, 2048 and 4096 are tried in turn. Each read covers the summed sectors
  // plus the checksum sector after them.
  for (uint32_t ss = kMinSector; ss <= kMaxSector; ss *= 2) {
    region.assign(std::size_t(ss) * (kRegionSummedSectors + 1), 0);
    if (!ReadAt(uint64_t(kBackupRegionSector) * ss, region.data(), region.size())) continue;
    const Bytes r(region);
    // The backup must name the very sector size it was found at; otherwise its offset was computed
    // with the wrong size.
    if (!LooksLikeExFatBoot(r) || (1u << Le8(r, kSectorShift)) != ss) continue;
    const uint32_t sum = BootChecksum(r, ss);
    bool match = true;
    // Every 4-byte word of the checksum sector must equal the computed sum.
    for (std::size_t off = std::size_t(kRegionSummedSectors) * ss; off < region.size() && match; off += 4)
      match = Le32(r, off) == sum;
    if (!match) continue;
    std::copy(region.begin(), region.begin() + kBootSectorSize, boot);
    m_UsedBackup = true;
    return true;
  }
  return false;
}

bool CExFATVolume::Open(const std::string& bsdName) {
  if (!OpenDevice(bsdName)) return false;
  uint8_t boot[kBootSectorSize];
  const Bytes b(boot, sizeof boot);
  if (!ReadBootSector(boot)) return Refuse();
  // Shifts come from the medium: only sizes a formatter can make are taken.
  const uint8_t ss = Le8(b, kSectorShift), cs = Le8(b, kClusterShift);
  // The shifts were bounded in LooksLikeExFatBoot, so the sector size fits 16 bits and the cluster
  // size fits 32.
  m_SectorSize = static_cast<uint16_t>(1u << ss);
  m_ClusterSize = uint32_t(m_SectorSize) << cs;
  m_FatLength = Le32(b, kFatLength);
  m_ClusterCount = Le32(b, kClusterCount);
  m_RootDirCluster = Le32(b, kRootCluster);
  // Offsets are stored in sectors; widening before multiplying keeps large offsets exact. Example:
  // 2048 sectors of 512 bytes gives 1,048,576.
  m_FatOffset = uint64_t(Le32(b, kFatOffset)) * m_SectorSize;
  m_DataOffset = uint64_t(Le32(b, kHeapOffset)) * m_SectorSize;
  // A cluster count exFAT cannot have, or a layout that does not fit the
  // device, is refused.
  const uint64_t base = GetBaseOffset();
  const uint64_t device = m_Raw.DeviceSize();
  const uint64_t fatBytes = uint64_t(m_FatLength) * m_SectorSize;
  // Only when the device size is known must the FAT start before its end and the data area start
  // no later than it.
  if (m_ClusterCount == 0 || m_ClusterCount > Kind().maxClusters || fatBytes == 0 ||
      (device != UINT64_MAX && (base + m_FatOffset >= device || base + m_DataOffset > device)))
    return Refuse();
  // Both caches belong to the previous volume and are rebuilt on first use.
  m_BitmapState = 0;
  m_Claims.reset();
  return Opened(fatBytes);
}

bool CExFATVolume::LoadBitmap() {
  if (m_BitmapState != 0) return m_BitmapState > 0;
  // The state is set to -1 before the search, so a failed search is remembered and not retried.
  m_BitmapState = -1;
  std::vector<uint8_t> root(m_ClusterSize, 0);
  // Only the root folder's first cluster is searched for the bitmap entry; type 0 marks the end of
  // the entries.
  if (!ReadCluster(m_RootDirCluster, root.data(), m_ClusterSize)) return false;
  const Bytes r(root);
  for (std::size_t off = 0; off + kEntrySize <= root.size(); off += kEntrySize) {
    const uint8_t type = Le8(r, off);
    if (type == 0) break;
    if (type != kBitmapEntryType) continue;
    const uint32_t first = Le32(r, off + kBitmapFirstCluster);
    const uint64_t length = Le64(r, off + kBitmapLength);
    // Bytes needed for MaxCluster bits; the stated length is capped to this. Example: MaxCluster
    // 1001 needs 126 bytes.
    const uint64_t need = (uint64_t(MaxCluster()) + 7) / 8;
    if (length == 0 || first < 2) return false;
    m_BitmapBytes = std::min(length, need);
    const uint64_t clusters = ClustersOf(m_BitmapBytes);
    if (!m_Fat.Chain(first, m_BitmapClusters, 0) || m_BitmapClusters.size() < clusters) {
      // Without a chain the bitmap is taken as one run.
      m_BitmapClusters.clear();
      for (uint64_t i = 0; i < clusters && first + i <= MaxCluster(); ++i)
        m_BitmapClusters.push_back(uint32_t(first + i));
    }
    // Trimmed so a long chain does not extend past the bitmap's own length.
    m_BitmapClusters.resize(std::min<std::size_t>(m_BitmapClusters.size(), clusters));
    // Invalidates the cached block, since the bitmap clusters may have changed.
    m_BitmapBlockAt = UINT64_MAX;
    m_BitmapState = 1;
    return true;
  }
  return false;
}

std::optional<bool> CExFATVolume::IsClusterFree(uint32_t cluster) {
  if (!IsOpen() || cluster < 2 || cluster > MaxCluster() || !LoadBitmap()) return std::nullopt;
  // Cluster 2 is bit 0. Example with 4096-byte clusters: cluster 100 is bit 98, byte 12, bitmap
  // cluster 0, mask 1<<2.
  const uint64_t bit = uint64_t(cluster) - 2;
  const uint64_t byte = bit / 8;
  if (byte >= m_BitmapBytes) return std::nullopt;
  const uint64_t index = byte / m_ClusterSize;
  if (index >= m_BitmapClusters.size()) return std::nullopt;
  // Sector and cluster sizes are powers of two of at least 512, so the block divides the cluster
  // and never straddles two bitmap clusters.
  const uint32_t block = std::min(m_ClusterSize, kBitmapBlockBytes);
  const uint64_t inCluster = byte % m_ClusterSize;
  const uint64_t at = m_DataOffset + uint64_t(m_BitmapClusters[index] - 2) * m_ClusterSize + inCluster / block * block;
  // Consecutive lookups reuse the cached block until the position changes.
  if (m_BitmapBlockAt != at) {
    m_BitmapBlock.assign(block, 0);
    if (!ReadAt(at, m_BitmapBlock.data(), block)) {
      m_BitmapBlockAt = UINT64_MAX;
      return std::nullopt;
    }
    m_BitmapBlockAt = at;
  }
  return (m_BitmapBlock[inCluster % block] & (1u << (bit % 8))) == 0;
}

uint64_t CExFATVolume::GetDeletedClusterList(uint32_t start, uint64_t size, std::vector<uint32_t>* list,
                                            uint64_t* inUse) {
  // Outputs are reset first, so every early return leaves an empty list and zero in use.
  if (list) list->clear();
  if (inUse) *inUse = 0;
  if (!IsOpen()) return 0;
  const uint64_t m = ClustersOf(size);
  if (m == 0) return 0;
  // Some systems leave the chain of a deleted file in the FAT.
  std::vector<uint32_t> chain;
  if (SurvivingChain(start, size, chain)) {
    if (list) *list = std::move(chain);
    // A surviving chain counts every cluster as free; inUse stays 0.
    return m;
  }
  // Without a bitmap, a FAT entry of 0 is taken as free instead.
  const bool bitmap = LoadBitmap();
  return DeletedRun(start, size, [this, bitmap](uint32_t c) -> std::optional<bool> {
    return bitmap ? IsClusterFree(c) : FatSaysFree(c);
  }, list, inUse);
}

bool CExFATVolume::SurvivingChain(uint32_t start, uint64_t size, std::vector<uint32_t>& chain) {
  chain.clear();
  const uint64_t m = ClustersOf(size);
  // Only a chain of the file's length whose every cluster the allocation
  // bitmap calls free: one cluster given to a live file since means the
  // chain is no longer the file's.
  if (m == 0 || !GetFileClusterList(start, chain, size) || chain.size() != m) return false;
  for (uint32_t c : chain) {
    // An unanswered bitmap lookup counts as not free, so an unreadable bitmap rejects the chain.
    if (!IsClusterFree(c).value_or(false)) {
      chain.clear();
      return false;
    }
  }
  return true;
}

bool CExFATVolume::HasSurvivingChain(uint32_t start, uint64_t size) {
  std::vector<uint32_t> chain;
  return SurvivingChain(start, size, chain);
}

int CExFATVolume::GetStraightRunPercent(Bytes set) {
  if (!IsOpen() || set.size() < 2 * kEntrySize) return 0;
  const uint64_t z = GetValidDataLength(set);
  const uint32_t s = GetFirstCluster(set);
  const uint64_t m = ClustersOf(z);
  // A file with no data loses nothing.
  if (m == 0) return 100;
  // The run must end at or before MaxCluster, which also keeps s + i within 32 bits. Example: s at
  // MaxCluster with m 2 gives 0.
  if (s < 2 || m > uint64_t(MaxCluster()) - s + 1) return 0;
  std::vector<uint32_t> run;
  run.reserve(std::size_t(m));
  uint64_t freeCount = 0;
  for (uint64_t i = 0; i < m; ++i) {
    // Without a readable bitmap nothing can be told: the run is taken whole.
    const std::optional<bool> f = IsClusterFree(uint32_t(s + i));
    if (!f) return 100;
    if (*f) {
      ++freeCount;
      run.push_back(uint32_t(s + i));
    }
  }
  // Free clusters that a later deleted file claims are taken off, clamped so the count cannot wrap
  // below zero.
  freeCount -= std::min(freeCount, TakenLater(set, run));
  return zk::fs::FatChain::DeletedPercent(freeCount, m, 0);
}

int CExFATVolume::GetRecoverPercent(Bytes set) {
  if (!IsOpen() || set.size() < 2 * kEntrySize) return 0;
  const uint64_t z = GetValidDataLength(set);
  const uint32_t s = GetFirstCluster(set);
  const uint64_t m = ClustersOf(z);
  // Only a set whose stream extension is marked deleted takes the recovery path; any other set is
  // judged by its live chain.
  if (Le8(set, kSetStreamType) == kStreamDeleted) {
    if (m == 0) return 100;
    std::vector<uint32_t> chain;
    if (SurvivingChain(s, z, chain)) {
      const uint64_t lost = std::min(m, TakenLater(set, chain));
      return zk::fs::FatChain::DeletedPercent(m - lost, m, 0);
    }
    // Rebuilt without its chain: a guess, never sure for a file that needed
    // one to be stored.
    uint64_t inUse = 0;
    std::vector<uint32_t> list;
    uint64_t freeCount = GetDeletedClusterList(s, z, &list, &inUse);
    freeCount -= std::min(freeCount, TakenLater(set, list));
    const int p = zk::fs::FatChain::DeletedPercent(freeCount, m, inUse);
    // A rebuilt file of more than one cluster is held to 99 whatever DeletedPercent gives.
    return m > 1 ? std::min(p, 99) : p;
  }
  return LiveChainPercent(s, z);
}

uint64_t CExFATVolume::TakenLater(Bytes set, const std::vector<uint32_t>& clusters) {
  const zk::exfat::ClusterClaims& claims = Claims();
  // With no claims the owner is never built.
  if (claims.Empty()) return 0;
  const zk::exfat::ClusterClaims::Owner self{GetFirstCluster(set), GetValidDataLength(set),
                                             zk::exfat::LastWritten(set)};
  uint64_t n = 0;
  for (uint32_t c : clusters)
    if (claims.TakenLater(c, self) && IsClusterFree(c).value_or(true)) ++n;
  return n;
}

const zk::exfat::ClusterClaims& CExFATVolume::Claims() {
  // Built only once per open; Open resets it. A closed volume leaves an empty set of claims.
  if (!m_Claims) {
    m_Claims = std::make_unique<zk::exfat::ClusterClaims>();
    std::unordered_set<uint32_t> walked;
    // The root is walked with size 0, so its clusters come from its FAT chain.
    if (IsOpen()) GatherClaims(m_RootDirCluster, 0, false, false, 0, walked);
  }
  return *m_Claims;
}

void CExFATVolume::GatherClaims(uint32_t d, uint64_t size, bool contiguous, bool parentDeleted, int depth,
                                std::unordered_set<uint32_t>& walked) {
  // Ends on the depth limit, on a folder cluster already walked (so a cyclic tree stops) or when
  // asked to stop.
  if (depth >= kMaxClaimDepth || !walked.insert(d).second || m_Fat.Stopped()) return;
  const uint32_t cs = m_ClusterSize;
  // Clusters per folder read. Example: 32 MiB with 4096-byte clusters is 8192.
  const uint64_t most = kMaxClaimDirectoryBytes / cs;
  std::vector<uint32_t> list;
  // A folder stored as a straight run is read from d for size's clusters. Any other folder follows
  // its FAT chain, or is just d when there is no chain.
  if (size > 0 && contiguous) {
    // A size from the medium: never past the clusters the device holds.
    const uint64_t last = std::min<uint64_t>(MaxCluster(), LastClusterOnDevice());
    const uint64_t n = std::min<uint64_t>(ClustersOf(size), most);
    for (uint64_t i = 0; i < n && uint64_t(d) + i <= last; ++i) list.push_back(uint32_t(d + i));
  } else if (!GetFileClusterList(d, list, 0) || list.empty()) {
    list.assign(1, d);
  }
  if (list.size() > most) list.resize(std::size_t(most));
  std::vector<uint8_t> dir(list.size() * std::size_t(cs), 0);
  // Read failures leave zeros, and zeroed entries fail IsEntrySetValid.
  for (std::size_t j = 0; j < list.size(); ++j) ReadCluster(list[j], dir.data() + j * cs, cs);
  const Bytes all(dir);
  for (std::size_t i = 0; i * kEntrySize < dir.size();) {
    const Bytes rest = all.subspan(i * kEntrySize);
    // An invalid entry moves the scan on by one entry, so a set is found at any entry boundary.
    if (!IsEntrySetValid(rest)) {
      ++i;
      continue;
    }
    const uint8_t q = GetSecondaryCount(rest);
    const Bytes set = zk::fs::Slice(rest, 0, (std::size_t(q) + 1) * kEntrySize);
    i += std::size_t(q) + 1;
    const int code = GetEntryType(set);
    // In GetEntryType's codes, 0x104 is a live folder, 0x105 a deleted folder and 0x120 a deleted
    // file. Everything below a deleted folder counts as deleted.
    const bool folder = code == 0x104 || code == 0x105;
    const bool deleted = parentDeleted || code == 0x105 || code == 0x120;
    const uint64_t z = GetValidDataLength(set);
    const uint32_t first = GetFirstCluster(set);
    const uint8_t flags = GetStreamFlags(set);
    // Flag 3 is read as a straight run and 1 as a FAT chain. Any other value, an empty stream or a
    // start out of range is skipped.
    if (z == 0 || first < 2 || first > MaxCluster() || (flags != 1 && flags != 3)) continue;
    const bool run = flags == 3;
    if (deleted) {
      std::vector<uint32_t> clusters;
      const uint64_t m = ClustersOf(z);
      if (run) {
        for (uint64_t k = 0; k < m && uint64_t(first) + k <= MaxCluster(); ++k)
          clusters.push_back(uint32_t(first + k));
      } else {
        GetDeletedClusterList(first, z, &clusters);
      }
      // Only deleted items add claims; live folders are walked only for what lies below them.
      m_Claims->Add({first, z, zk::exfat::LastWritten(set)}, clusters);
    }
    if (folder) GatherClaims(first, z, run, deleted, depth + 1, walked);
  }
}

bool CExFATVolume::IsEntrySetValid(Bytes set) {
  const uint8_t type = Le8(set, 0);
  // The set must begin with a file entry, in use or deleted.
  if (type != kFileInUse && type != kFileDeleted) return false;
  const uint8_t s = Le8(set, kSetSecondaryCount);
  if (s < kMinSecondaryCount || s > kMaxSecondaryCount) return false;
  // An empty slice means the secondary entries run past the end of set.
  const Bytes whole = zk::fs::Slice(set, 0, (std::size_t(s) + 1) * kEntrySize);
  if (whole.empty()) return false;
  const bool inUse = type == kFileInUse;
  if (Le8(whole, kSetStreamType) != (inUse ? kStreamInUse : kStreamDeleted)) return false;
  const uint8_t nameLength = Le8(whole, kSetNameLength);
  // Rounds up. Example: a name one character longer than kNameCharsPerEntry needs two name
  // entries.
  const std::size_t nameEntries = (nameLength + kNameCharsPerEntry - 1) / kNameCharsPerEntry;
  // Name entries must fit among the secondaries after the stream extension.
  if (nameLength == 0 || nameEntries > std::size_t(s) - 1) return false;
  for (std::size_t k = 2; k < 2 + nameEntries; ++k)
    if ((Le8(whole, k * kEntrySize) | kInUseBit) != kFileNameType) return false;
  uint16_t sum = 0;
  // 16-bit rotate right by one, then add the byte.
  auto add = [&sum](uint8_t byte) { sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte); };
  for (std::size_t e = 0; e < whole.size(); e += kEntrySize) {
    add(whole[e] | kInUseBit);  // a deleted set was summed while in use
    std::size_t i = e + 1;
    // In the first entry, bytes 0 and 1 are summed and the scan resumes after the checksum field.
    if (e == 0) {
      // The checksum's own two bytes are left out.
      add(whole[1]);
      i = kSetChecksum + 2;
    }
    for (; i < e + kEntrySize; ++i) add(whole[i]);
  }
  return sum == Le16(whole, kSetChecksum);
}

std::string CExFATVolume::FormatDateTime(Bytes set, int which) {
  if (set.empty()) return {};
  // A which outside 0..2 keeps date 33, which decodes to 1980-01-01 00:00:00.
  uint16_t date = 33, time = 0;
  if (which == 0) {
    time = Le16(set, kSetCreatedTime);
    date = Le16(set, kSetCreatedDate);
  } else if (which == 1) {
    time = Le16(set, kSetModifiedTime);
    date = Le16(set, kSetModifiedDate);
  } else if (which == 2) {
    time = Le16(set, kSetAccessedTime);
    date = Le16(set, kSetAccessedDate);
  }
  char buf[48];
  // Date: years since 1980 in bits 9 and up, month in bits 5-8, day in bits 0-4. Time: hour in
  // bits 11 and up, minute in bits 5-10. Seconds are always printed as 0.
  std::snprintf(buf, sizeof buf, "%d-%.2d-%.2d %.2d:%.2d:%.2d", date / 512 + 1980, (date >> 5) & 0x0F,
                date & 0x1F, time >> 11, (time >> 5) & 0x3F, 0);
  return buf;
}

uint8_t CExFATVolume::GetSecondaryCount(Bytes set) { return Le8(set, kSetSecondaryCount); }
uint8_t CExFATVolume::GetStreamFlags(Bytes set) { return Le8(set, kSetStreamFlags); }
uint64_t CExFATVolume::GetValidDataLength(Bytes set) { return Le64(set, kSetValidDataLength); }
uint32_t CExFATVolume::GetFirstCluster(Bytes set) { return Le32(set, kSetFirstCluster); }

int CExFATVolume::GetEntryType(Bytes entry) {
  if (entry.empty()) return -1;
  const uint8_t t = entry[0];
  const bool dir = (Le16(entry, kSetAttributes) & kAttrDirectory) != 0;
  // Types 0x05 and 0x85 are split by the directory attribute; 0x03 and 0x83 give the same code.
  switch (t) {
    case 0x00: return 0x000;
    case 0x03: return 0x103;
    case 0x05: return dir ? 0x105 : 0x120;
    case 0x40: return 0x204;
    case 0x41: return 0x205;
    case 0x80: return 0x002;
    case 0x81: return 0x101;
    case 0x82: return 0x102;
    case 0x83: return 0x103;
    case 0x85: return dir ? 0x104 : 0x11F;
    case 0xA0: return 0x401;
    case 0xA1: return 0x402;
    case 0xA2: return 0x403;
    case 0xC0: return 0x201;
    case 0xC1: return 0x202;
    case 0xC2: return 0x203;
    default: break;
  }
  // Unlisted types fall into coarse classes by range.
  if (t < 0x80) return 0x001;
  if (t <= 0x9F) return 0x100;
  if (t <= 0xBF) return 0x400;
  if (t <= 0xDF) return 0x200;
  return 0x800;
}

std::wstring CExFATVolume::GetName(Bytes set, uint8_t secondaryCount) {
  // A name needs at least one entry after the stream extension.
  if (secondaryCount <= 1) return {};
  std::u16string units;
  // The stream extension's name length cuts the name; 0 leaves it whole.
  const std::size_t nameLength = Le8(set, kSetNameLength);
  for (std::size_t k = 2; k <= secondaryCount; ++k) {
    const Bytes e = zk::fs::Slice(set, k * kEntrySize, kEntrySize);
    // The in-use bit is forced so a deleted set's name entries are read too; the first entry of
    // any other type ends the name.
    if (e.empty() || (e[0] | 0x80) != kFileNameType) break;
    for (int i = 0; i < kNameCharsPerEntry; ++i) {
      const char16_t c = Le16(e, kNameCharsOffset + 2 * std::size_t(i));
      // 0 or 0xFFFF ends only this entry's characters; the next name entry is still read.
      if (c == 0 || c == 0xFFFF) break;
      units.push_back(c);
    }
  }
  if (nameLength > 0 && units.size() > nameLength) units.resize(nameLength);
  // Converting through UTF-32 turns each surrogate pair into one wide character.
  const std::u32string cps = zk::Utf16ToUtf32(units);
  return std::wstring(cps.begin(), cps.end());
}

int64_t CExFATVolume::FindPath(const wchar_t* path) {
  // No finder is passed: the exFAT kind row does not go below the root, so no component is ever
  // looked up.
  return FindPathWith(path, m_RootDirCluster, nullptr);
}
