#include "filesystems/fat/CFATVolume.h"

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
constexpr uint16_t kLastNext = 0xFFEF;
// The most clusters a FAT16 volume can have.
constexpr uint64_t kMaxFat16Clusters = 0xFFF4;
}  // namespace

CFATVolume::CFATVolume(const std::string& bsdName, const std::wstring& rootPath)
    : m_RootPath(rootPath) {
  Open(bsdName);
}

CFATVolume::~CFATVolume() { Close(); }

void CFATVolume::Close() {
  m_Raw.Close();
  m_IsOpen = false;
}

bool CFATVolume::ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count) {
  return m_Raw.ReadAt(offset + GetBaseOffset(), buffer, count);
}

bool CFATVolume::Open(const std::string& bsdName) {
  if (m_IsOpen) return false;
  m_DevicePath = "/dev/r" + bsdName;
  if (!m_Raw.Open(bsdName)) return false;
  uint8_t boot[kBootSectorSize];
  const Bytes b(boot, sizeof boot);
  if (!ReadAt(0, boot, sizeof boot) || !zk::fs::HasText(b, kFsType16, "FAT16") ||
      Le16(b, kSignature) != kSignatureValue) {
    Close();
    return false;
  }
  m_BytesPerSector = Le16(b, kBytesPerSector);
  const uint32_t spc = Le8(b, kSectorsPerCluster);
  m_ClusterSize = m_BytesPerSector * spc;
  m_ReservedSectors = Le16(b, kReservedSectors);
  m_NumberOfFats = Le8(b, kNumberOfFats);
  m_RootEntries = Le16(b, kRootEntries);
  m_SectorsPerFat = Le16(b, kSectorsPerFat16);
  const uint32_t total32 = Le32(b, kTotalSectors32);
  m_TotalSectors = total32 ? total32 : Le16(b, kTotalSectors16);
  if (m_ClusterSize == 0 || m_ClusterSize > kMaxClusterSize) {
    Close();
    return false;
  }
  m_ClusterCount = m_TotalSectors / spc;
  const uint64_t bps = m_BytesPerSector;
  m_FirstFatOffset = uint64_t(m_ReservedSectors) * bps;
  m_SecondFatOffset = m_FirstFatOffset + uint64_t(m_SectorsPerFat) * bps;
  m_RootDirOffset = m_FirstFatOffset + uint64_t(m_NumberOfFats) * m_SectorsPerFat * bps;
  m_DataOffset = m_RootDirOffset + uint64_t(m_RootEntries) * kEntrySize;
  // A layout that does not fit the device, or claims more clusters than
  // FAT16 has, is not a volume this reader can trust.
  const uint64_t base = GetBaseOffset();
  const uint64_t device = m_Raw.DeviceSize();
  const uint64_t volumeBytes = uint64_t(m_TotalSectors) * bps;
  const uint64_t fatBytes = uint64_t(m_SectorsPerFat) * bps;
  if (fatBytes == 0 || volumeBytes <= m_DataOffset ||
      (volumeBytes - m_DataOffset) / m_ClusterSize > kMaxFat16Clusters ||
      (device != UINT64_MAX && base + m_DataOffset > device)) {
    Close();
    return false;
  }
  m_Fat.Configure(&m_Raw, zk::fs::FatKind::Fat16, base + m_FirstFatOffset, fatBytes, uint64_t(m_ClusterCount) + 1);
  m_IsOpen = true;
  return true;
}

bool CFATVolume::GetFatEntry(uint32_t cluster, uint16_t* entry) {
  if (!m_IsOpen || !entry) return false;
  uint32_t e = 0;
  if (!m_Fat.Entry(cluster, &e)) return false;
  *entry = static_cast<uint16_t>(e);
  return true;
}

std::vector<uint8_t> CFATVolume::ReadRootDir(uint32_t* entryCount) {
  if (entryCount) *entryCount = 0;
  if (!m_IsOpen || m_RootEntries == 0) return {};
  std::vector<uint8_t> area(std::size_t(m_RootEntries) * kEntrySize);
  if (!ReadAt(m_RootDirOffset, area.data(), area.size())) return {};
  if (entryCount) *entryCount = m_RootEntries;
  return area;
}

bool CFATVolume::ReadCluster(uint32_t cluster, uint8_t* buffer, uint32_t count) {
  if (cluster < 2 || cluster > MaxCluster() || !buffer || count == 0 || !m_IsOpen) return false;
  return ReadAt(m_DataOffset + uint64_t(cluster - 2) * m_ClusterSize, buffer, count);
}

bool CFATVolume::GetFileClusterList(uint32_t start, std::vector<uint32_t>& list,
                                    uint64_t fileSize) {
  list.clear();
  if (!m_IsOpen) return false;
  const uint64_t limit = fileSize ? fileSize / m_ClusterSize + (fileSize % m_ClusterSize ? 1 : 0) : 0;
  return m_Fat.Chain(start, list, limit);
}

uint64_t CFATVolume::GetDeletedClusterList(uint32_t start, uint64_t size, std::vector<uint32_t>* list,
                                          uint64_t* inUse) {
  if (list) list->clear();
  if (inUse) *inUse = 0;
  if (!m_IsOpen) return 0;
  const uint64_t m = size / m_ClusterSize + (size % m_ClusterSize ? 1 : 0);
  return m_Fat.DeletedRun(start, m, [this](uint32_t c) -> std::optional<bool> {
    uint32_t e = 0;
    if (!m_Fat.Entry(c, &e)) return std::nullopt;
    return e == 0;
  }, list, inUse);
}

int CFATVolume::GetRecoverPercent(Bytes entry) {
  if (!m_IsOpen || entry.size() < kEntrySize) return 0;
  const uint64_t size = Le32(entry, kFileSize);
  const uint32_t start = Le16(entry, kClusterLow);
  const uint64_t m = size / m_ClusterSize + (size % m_ClusterSize ? 1 : 0);
  if (Le8(entry, kName) == kDeletedMark) {
    if (m == 0) return 100;
    uint64_t inUse = 0;
    const uint64_t freeCount = GetDeletedClusterList(start, size, nullptr, &inUse);
    return zk::fs::FatChain::DeletedPercent(freeCount, m, inUse);
  }
  std::vector<uint32_t> list;
  return (GetFileClusterList(start, list, size) && list.size() == m) ? 100 : 0;
}

std::wstring CFATVolume::GetLongName(Bytes entries, std::size_t index) {
  return LongNameBefore(entries, index);
}

std::string CFATVolume::GetShortName(Bytes entry) { return ShortName(entry, false); }

std::string CFATVolume::FormatDateTime(uint16_t date, uint16_t time) {
  return FormatFatDateTime(date, time);
}

int64_t CFATVolume::FindInDir(bool root, uint32_t dirCluster, const std::wstring& name) {
  if (!m_IsOpen) return -1;
  auto nameOf = [&](Bytes entries, std::size_t i) {
    std::wstring n = LongNameBefore(entries, i);
    if (n.empty()) n = stringToWString(ShortName(zk::fs::Slice(entries, i * kEntrySize, kEntrySize), false));
    return n;
  };
  if (root) {
    uint32_t count = 0;
    const std::vector<uint8_t> area = ReadRootDir(&count);
    const Bytes entries(area);
    for (std::size_t i = 0; i < count; ++i) {
      const Bytes e = zk::fs::Slice(entries, i * kEntrySize, kEntrySize);
      if (Le8(e, kName) == 0) break;
      const uint8_t attr = Le8(e, kAttributes);
      if (attr == kAttrVolumeLabel || attr == kAttrLongName) continue;
      if (nameOf(entries, i) == name) return Le16(e, kClusterLow);
    }
    return -1;
  }
  std::vector<uint32_t> list;
  if (!GetFileClusterList(dirCluster, list, 0)) return -1;
  // Two clusters: the one before stays in the first half, so long names that
  // begin in it are found.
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
      if (nameOf(entries, i) == name) return Le16(e, kClusterLow);
    }
  }
  return -1;
}

int64_t CFATVolume::FindPath(const wchar_t* path) {
  if (!path || !m_IsOpen) return -1;
  const std::wstring p(path);
  if (p.size() < m_RootPath.size()) return -1;
  std::wstring rest = p.substr(m_RootPath.size(), kMaxPathComponent);
  if (rest.empty()) return -1;  // the root area has no cluster
  const wchar_t* cursor = rest.c_str();
  wchar_t component[kMaxPathComponent + 1];
  int64_t cluster = -1;
  bool first = true;
  while (*cursor) {
    if (takePathComponent(cursor, component) == 0) return -1;
    cluster = FindInDir(first, first ? 0 : static_cast<uint32_t>(cluster), component);
    first = false;
    if (cluster < 2 || cluster > kLastNext) return -1;
  }
  return (cluster >= 2 && cluster <= kLastNext) ? cluster : -1;
}
