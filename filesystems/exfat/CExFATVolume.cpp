#include "filesystems/exfat/CExFATVolume.h"

#include <cstdio>
#include <cstring>

#include "filesystems/WideString.h"
#include "platform/diskarbitration/RawDevice.h"
#include "platform/foundation/Text.h"

using namespace zk::exfat;
using zk::fs::Bytes;
using zk::fs::Le16;
using zk::fs::Le32;
using zk::fs::Le64;
using zk::fs::Le8;

namespace {
constexpr uint32_t kEnd = 0xFFFFFFFF;
constexpr uint32_t kBadFirst = 0xFFFFFFF7;
constexpr uint32_t kEntriesPerBlock = kFatCacheBytes / 4;
}  // namespace

CExFATVolume::CExFATVolume(const std::string& bsdName, const std::wstring& rootPath)
    : m_RootPath(rootPath) {
  Open(bsdName);
}

CExFATVolume::~CExFATVolume() { Close(); }

void CExFATVolume::Close() {
  if (m_Fd >= 0) zk::RawDevice::Close(m_Fd);
  m_Fd = -1;
  m_IsOpen = false;
}

bool CExFATVolume::ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count) {
  if (m_Fd < 0) return false;
  const ssize_t n = zk::RawDevice::Pread(m_Fd, buffer, count, offset + GetBaseOffset());
  return n >= 0 && static_cast<uint64_t>(n) == count;
}

bool CExFATVolume::Open(const std::string& bsdName) {
  if (m_IsOpen) return false;
  m_DevicePath = "/dev/r" + bsdName;
  m_Fd = zk::RawDevice::Open(m_DevicePath);
  if (m_Fd < 0) return false;
  uint8_t boot[kBootSectorSize];
  const Bytes b(boot, sizeof boot);
  if (!ReadAt(0, boot, sizeof boot) || !zk::fs::HasText(b, kFsName, "EXFAT   ") ||
      Le16(b, kSignature) != kSignatureValue || Le8(b, kNumberOfFats) != 1) {
    Close();
    return false;
  }
  // Shifts come from the medium: only sizes a formatter can make are taken.
  const uint8_t ss = Le8(b, kSectorShift), cs = Le8(b, kClusterShift);
  if (ss < kMinSectorShift || ss > kMaxSectorShift || cs > kMaxClusterBytesShift - ss) {
    Close();
    return false;
  }
  m_SectorSize = static_cast<uint16_t>(1u << ss);
  m_ClusterSize = uint32_t(m_SectorSize) << cs;
  m_FatLength = Le32(b, kFatLength);
  m_ClusterCount = Le32(b, kClusterCount);
  m_RootDirCluster = Le32(b, kRootCluster);
  m_FatOffset = uint64_t(Le32(b, kFatOffset)) * m_SectorSize;
  m_HeapOffset = uint64_t(Le32(b, kHeapOffset)) * m_SectorSize;
  if (m_ClusterCount > 0xFFFFFFF5u) {
    Close();
    return false;
  }
  m_FatCacheBlock = -1;
  m_IsOpen = true;
  return true;
}

bool CExFATVolume::GetFatEntry(uint32_t cluster, uint32_t* entry) {
  if (!m_IsOpen || !entry) return false;
  const int32_t block = static_cast<int32_t>(cluster / kEntriesPerBlock);
  if (m_FatCacheBlock != block) {
    std::memset(m_FatCache, 0, sizeof m_FatCache);
    if (!ReadAt(m_FatOffset + uint64_t(block) * kFatCacheBytes, m_FatCache, sizeof m_FatCache)) {
      m_FatCacheBlock = -1;
      return false;
    }
    m_FatCacheBlock = block;
  }
  *entry = Le32(Bytes(m_FatCache, sizeof m_FatCache), (cluster % kEntriesPerBlock) * 4);
  return true;
}

bool CExFATVolume::ReadCluster(uint32_t cluster, uint8_t* buffer, uint32_t count) {
  if (cluster < 2 || cluster > MaxCluster() || !buffer || count == 0 || !m_IsOpen) return false;
  return ReadAt(m_HeapOffset + uint64_t(cluster - 2) * m_ClusterSize, buffer, count);
}

bool CExFATVolume::GetFileClusterList(uint32_t start, std::vector<uint32_t>& list, uint64_t size) {
  list.clear();
  if (!m_IsOpen || start < 2 || start > MaxCluster()) return false;
  const uint64_t limit = size ? size / m_ClusterSize + (size % m_ClusterSize ? 1 : 0) : m_ClusterCount;
  list.push_back(start);
  uint32_t k = start;
  for (;;) {
    uint32_t e = 0;
    if (!GetFatEntry(k, &e)) return !list.empty();
    if (e == kEnd) return true;
    if (e < 2 || e >= kBadFirst || e == k || e > MaxCluster()) {
      list.clear();
      return false;
    }
    list.push_back(e);
    if (list.size() > limit || list.size() > m_ClusterCount) {
      list.clear();
      return false;
    }
    k = e;
  }
}

int CExFATVolume::GetRecoverPercent(Bytes set) {
  if (!m_IsOpen || set.size() < 2 * kEntrySize) return 0;
  const uint64_t z = GetValidDataLength(set);
  const uint32_t s = GetFirstCluster(set);
  const uint64_t m = z / m_ClusterSize + (z % m_ClusterSize ? 1 : 0);
  if (Le8(set, kSetStreamType) == kStreamDeleted) {
    uint64_t freeCount = 0;
    for (uint64_t i = 0; i < m; ++i) {
      const uint64_t c = uint64_t(s) + i;
      if (c < 2 || c > MaxCluster()) break;
      uint32_t e = 1;
      if (GetFatEntry(static_cast<uint32_t>(c), &e) && e == 0) ++freeCount;
    }
    if (freeCount == m) return 100;
    return static_cast<int>(static_cast<float>(freeCount) * 100.0f / static_cast<float>(m));
  }
  std::vector<uint32_t> list;
  return (GetFileClusterList(s, list, z) && list.size() == m) ? 100 : 0;
}

std::string CExFATVolume::FormatDateTime(Bytes set, int which) {
  if (set.empty()) return {};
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
  if (t < 0x80) return 0x001;
  if (t <= 0x9F) return 0x100;
  if (t <= 0xBF) return 0x400;
  if (t <= 0xDF) return 0x200;
  return 0x800;
}

std::wstring CExFATVolume::GetName(Bytes set, uint8_t secondaryCount) {
  if (secondaryCount <= 1) return {};
  std::u16string units;
  for (std::size_t k = 2; k <= secondaryCount; ++k) {
    const Bytes e = zk::fs::Slice(set, k * kEntrySize, kEntrySize);
    if (e.empty() || (e[0] | 0x80) != kFileNameType) break;
    for (int i = 0; i < kNameCharsPerEntry; ++i) {
      const char16_t c = Le16(e, kNameCharsOffset + 2 * std::size_t(i));
      if (c == 0 || c == 0xFFFF) break;
      units.push_back(c);
    }
  }
  const std::u32string cps = zk::Utf16ToUtf32(units);
  return std::wstring(cps.begin(), cps.end());
}

int64_t CExFATVolume::FindPath(const wchar_t* path) {
  if (!path || !m_IsOpen) return -1;
  const std::wstring p(path);
  if (p.size() < m_RootPath.size()) return -1;
  const std::wstring rest = p.substr(m_RootPath.size(), kMaxPathComponent);
  return rest.empty() ? int64_t(m_RootDirCluster) : -1;
}
