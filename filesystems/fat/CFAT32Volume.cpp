#include "filesystems/fat/CFAT32Volume.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <cstring>

#include "filesystems/WideString.h"
#include "filesystems/fat/FatDirEntry.h"
#include "platform/diskarbitration/RawDevice.h"

using namespace zk::fat;
using zk::fs::Bytes;
using zk::fs::Le16;
using zk::fs::Le32;
using zk::fs::Le8;

namespace {
constexpr uint32_t kEndFirst = 0x0FFFFFF8;
constexpr uint32_t kEndLast = 0x0FFFFFFF;
constexpr uint32_t kBadFirst = 0x0FFFFFF0;
constexpr uint32_t kLastNext = 0x0FFFFFEF;
constexpr uint32_t kTopBits = 0x10000000;
constexpr uint32_t kEntriesPerBlock = kFatCacheBytes / 4;

std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(u_toupper(static_cast<UChar32>(c)));
  return s;
}

uint32_t StartOf(Bytes e) { return (uint32_t(Le16(e, kClusterHigh)) << 16) | Le16(e, kClusterLow); }
}  // namespace

CFAT32Volume::CFAT32Volume(const std::string& bsdName, const std::wstring& rootPath)
    : m_RootPath(rootPath) {
  Open(bsdName);
}

CFAT32Volume::~CFAT32Volume() { Close(); }

void CFAT32Volume::Close() {
  if (m_Fd >= 0) zk::RawDevice::Close(m_Fd);
  m_Fd = -1;
  m_IsOpen = false;
}

bool CFAT32Volume::ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count) {
  if (m_Fd < 0) return false;
  const ssize_t n = zk::RawDevice::Pread(m_Fd, buffer, count, offset + GetBaseOffset());
  return n >= 0 && static_cast<uint64_t>(n) == count;
}

bool CFAT32Volume::Open(const std::string& bsdName) {
  if (m_IsOpen) return false;
  m_DevicePath = "/dev/r" + bsdName;
  m_Fd = zk::RawDevice::Open(m_DevicePath);
  if (m_Fd < 0) return false;
  uint8_t boot[kBootSectorSize];
  const Bytes b(boot, sizeof boot);
  if (!ReadAt(0, boot, sizeof boot) || !zk::fs::HasText(b, kFsType32, "FAT32") ||
      Le16(b, kSignature) != kSignatureValue) {
    Close();
    return false;
  }
  m_BytesPerSector = Le16(b, kBytesPerSector);
  m_SectorsPerCluster = Le8(b, kSectorsPerCluster);
  m_ClusterSize = uint32_t(m_BytesPerSector) * m_SectorsPerCluster;
  m_ReservedSectors = Le16(b, kReservedSectors);
  m_NumberOfFats = Le8(b, kNumberOfFats);
  m_TotalSectors = Le32(b, kTotalSectors32);
  m_SectorsPerFat = Le32(b, kSectorsPerFat32);
  m_RootDirCluster = Le32(b, kRootCluster32);
  if (m_ClusterSize == 0 || m_ClusterSize > kMaxClusterSize) {
    Close();
    return false;
  }
  m_ClusterCount = m_TotalSectors / m_SectorsPerCluster;
  const uint64_t bps = m_BytesPerSector;
  m_FirstFatOffset = uint64_t(m_ReservedSectors) * bps;
  m_SecondFatOffset = m_FirstFatOffset + uint64_t(m_SectorsPerFat) * bps;
  m_DataOffset = m_FirstFatOffset + uint64_t(m_NumberOfFats) * m_SectorsPerFat * bps;
  m_FatCacheBlock = -1;
  m_IsOpen = true;
  return true;
}

bool CFAT32Volume::GetFatEntry(uint32_t cluster, uint32_t* entry) {
  if (!m_IsOpen || !entry) return false;
  const int32_t block = static_cast<int32_t>(cluster / kEntriesPerBlock);
  if (m_FatCacheBlock != block) {
    std::memset(m_FatCache, 0, sizeof m_FatCache);
    if (!ReadAt(m_FirstFatOffset + uint64_t(block) * kFatCacheBytes, m_FatCache,
                sizeof m_FatCache)) {
      m_FatCacheBlock = -1;
      return false;
    }
    m_FatCacheBlock = block;
  }
  *entry = Le32(Bytes(m_FatCache, sizeof m_FatCache), (cluster % kEntriesPerBlock) * 4);
  return true;
}

bool CFAT32Volume::ReadCluster(uint32_t cluster, uint8_t* buffer, uint32_t count) {
  if (cluster < 2 || cluster > MaxCluster() || !buffer || count == 0 || !m_IsOpen) return false;
  return ReadAt(m_DataOffset + uint64_t(cluster - 2) * m_ClusterSize, buffer, count);
}

bool CFAT32Volume::GetFileClusterList(uint32_t start, std::vector<uint32_t>& list,
                                      uint64_t fileSize) {
  list.clear();
  if (!m_IsOpen || start < 2 || start > MaxCluster()) return false;
  const uint64_t limit =
      fileSize ? fileSize / m_ClusterSize + (fileSize % m_ClusterSize ? 1 : 0) : m_ClusterCount;
  list.push_back(start);
  uint32_t k = start;
  for (;;) {
    uint32_t e = 0;
    if (!GetFatEntry(k, &e)) return !list.empty();
    if (e >= kTopBits) {
      list.clear();
      return false;
    }
    if (e < 2) {
      std::printf("CFAT32Volume::GetFileClusterList error . FAT = %d.\n", static_cast<int>(e));
      list.clear();
      return false;
    }
    if (e >= kEndFirst && e <= kEndLast) return true;
    if (e >= kBadFirst || e == k || e > MaxCluster()) {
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

int CFAT32Volume::GetRecoverPercent(Bytes entry) {
  if (!m_IsOpen || entry.size() < kEntrySize) return 0;
  const uint64_t size = Le32(entry, kFileSize);
  const uint32_t start = StartOf(entry);
  const uint64_t m = size / m_ClusterSize + (size % m_ClusterSize ? 1 : 0);
  if (Le8(entry, kName) == kDeletedMark) {
    uint64_t freeCount = 0;
    for (uint64_t i = 0; i < m; ++i) {
      const uint64_t c = uint64_t(start) + i;
      if (c < 2 || c > MaxCluster()) break;
      uint32_t e = 1;
      if (GetFatEntry(static_cast<uint32_t>(c), &e) && e == 0) ++freeCount;
    }
    if (freeCount == m) return Le16(entry, kClusterHigh) != 0 ? 100 : 99;
    return static_cast<int>(static_cast<float>(freeCount) * 100.0f / static_cast<float>(m));
  }
  std::vector<uint32_t> list;
  return (GetFileClusterList(start, list, size) && list.size() == m) ? 100 : 0;
}

std::wstring CFAT32Volume::GetLongName(Bytes entries, std::size_t index) {
  return LongNameBefore(entries, index);
}

std::string CFAT32Volume::GetShortName(Bytes entry) { return ShortName(entry, true); }

std::string CFAT32Volume::FormatDateTime(uint16_t date, uint16_t time) {
  return FormatFatDateTime(date, time);
}

int64_t CFAT32Volume::FindInDir(uint32_t dirCluster, const std::wstring& name) {
  if (!m_IsOpen) return -1;
  std::vector<uint32_t> list;
  if (!GetFileClusterList(dirCluster, list, 0) || list.empty()) return -1;
  const std::wstring wanted = Upper(name);
  std::vector<uint8_t> buf(std::size_t(m_ClusterSize) * 2, 0);
  const std::size_t perCluster = m_ClusterSize / kEntrySize;
  for (uint32_t c : list) {
    std::memmove(buf.data(), buf.data() + m_ClusterSize, m_ClusterSize);
    if (!ReadCluster(c, buf.data() + m_ClusterSize, m_ClusterSize)) continue;
    const Bytes entries(buf);
    for (std::size_t j = 0; j < perCluster; ++j) {
      const std::size_t i = perCluster + j;
      const Bytes e = zk::fs::Slice(entries, i * kEntrySize, kEntrySize);
      if (Le8(e, kName) == 0) break;
      if (Le8(e, kAttributes) == kAttrLongName) continue;
      std::wstring n = LongNameBefore(entries, i);
      if (n.empty()) n = stringToWString(ShortName(e, true));
      if (!n.empty() && Upper(n) == wanted) return StartOf(e);
    }
  }
  return -1;
}

int64_t CFAT32Volume::FindPath(const wchar_t* path) {
  if (!path || !m_IsOpen) return -1;
  const std::wstring p(path);
  if (p.size() < m_RootPath.size()) return -1;
  const std::wstring rest = p.substr(m_RootPath.size(), kMaxPathComponent);
  const wchar_t* cursor = rest.c_str();
  wchar_t component[kMaxPathComponent + 1];
  int64_t cluster = m_RootDirCluster;
  while (*cursor) {
    if (cluster < 2 || cluster > kLastNext) return -1;
    if (takePathComponent(cursor, component) == 0) return -1;
    cluster = FindInDir(static_cast<uint32_t>(cluster), component);
  }
  return (cluster >= 2 && cluster <= kLastNext) ? cluster : -1;
}
