#include "filesystems/fat/CFAT32Volume.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <cstring>

#include "filesystems/WideString.h"
#include "filesystems/fat/FatDirEntry.h"

using namespace zk::fat;
using zk::fs::Bytes;
using zk::fs::Le16;
using zk::fs::Le32;
using zk::fs::Le8;

namespace {
constexpr uint32_t kLastNext = 0x0FFFFFEF;
// The most clusters a FAT32 volume can have.
constexpr uint64_t kMaxFat32Clusters = 0x0FFFFFF5;

std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(u_toupper(static_cast<UChar32>(c)));
  return s;
}

uint32_t StartOf(Bytes e) { return (uint32_t(Le16(e, kClusterHigh)) << 16) | Le16(e, kClusterLow); }

bool LooksLikeFat32Boot(Bytes b) {
  const uint32_t cluster = uint32_t(Le16(b, kBytesPerSector)) * Le8(b, kSectorsPerCluster);
  return zk::fs::HasText(b, kFsType32, "FAT32") && Le16(b, kSignature) == kSignatureValue && cluster != 0 &&
         cluster <= kMaxClusterSize;
}
}  // namespace

CFAT32Volume::CFAT32Volume(const std::string& bsdName, const std::wstring& rootPath)
    : m_RootPath(rootPath) {
  Open(bsdName);
}

CFAT32Volume::~CFAT32Volume() { Close(); }

void CFAT32Volume::Close() {
  m_Raw.Close();
  m_IsOpen = false;
}

bool CFAT32Volume::ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count) {
  return m_Raw.ReadAt(offset + GetBaseOffset(), buffer, count);
}

bool CFAT32Volume::ReadBootSector(uint8_t* boot) {
  m_UsedBackup = false;
  if (ReadAt(0, boot, kBootSectorSize) && LooksLikeFat32Boot(Bytes(boot, kBootSectorSize))) return true;
  // With the primary gone its sector size is unknown: each size a FAT32
  // volume can have is tried, and a copy is taken only when it says it is
  // the backup at sector 6 of that size and its FSInfo copy follows it.
  uint8_t info[kBootSectorSize];
  const Bytes b(boot, kBootSectorSize), fs(info, sizeof info);
  for (uint32_t bps = 512; bps <= 4096; bps *= 2) {
    if (!ReadAt(uint64_t(kBackupBootSector) * bps, boot, kBootSectorSize)) continue;
    if (!LooksLikeFat32Boot(b) || Le16(b, kBytesPerSector) != bps || Le16(b, kBackupBootField) != kBackupBootSector)
      continue;
    if (!ReadAt(uint64_t(kBackupBootSector + 1) * bps, info, sizeof info) ||
        Le32(fs, kFsInfoLeadOffset) != kFsInfoLead || Le32(fs, kFsInfoStructOffset) != kFsInfoStruct)
      continue;
    m_UsedBackup = true;
    return true;
  }
  return false;
}

bool CFAT32Volume::Open(const std::string& bsdName) {
  if (m_IsOpen) return false;
  m_DevicePath = "/dev/r" + bsdName;
  if (!m_Raw.Open(bsdName)) return false;
  uint8_t boot[kBootSectorSize];
  const Bytes b(boot, sizeof boot);
  if (!ReadBootSector(boot)) {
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
  m_ClusterCount = m_TotalSectors / m_SectorsPerCluster;
  const uint64_t bps = m_BytesPerSector;
  m_FirstFatOffset = uint64_t(m_ReservedSectors) * bps;
  m_SecondFatOffset = m_FirstFatOffset + uint64_t(m_SectorsPerFat) * bps;
  m_DataOffset = m_FirstFatOffset + uint64_t(m_NumberOfFats) * m_SectorsPerFat * bps;
  // A layout that does not fit the device, or claims more clusters than
  // FAT32 has (a total that wraps the cluster count), is refused.
  const uint64_t base = GetBaseOffset();
  const uint64_t device = m_Raw.DeviceSize();
  const uint64_t volumeBytes = uint64_t(m_TotalSectors) * bps;
  const uint64_t fatBytes = uint64_t(m_SectorsPerFat) * bps;
  if (fatBytes == 0 || volumeBytes <= m_DataOffset ||
      (volumeBytes - m_DataOffset) / m_ClusterSize > kMaxFat32Clusters ||
      (device != UINT64_MAX && base + m_DataOffset > device)) {
    Close();
    return false;
  }
  m_Fat.Configure(&m_Raw, zk::fs::FatKind::Fat32, base + m_FirstFatOffset, fatBytes, uint64_t(m_ClusterCount) + 1);
  m_IsOpen = true;
  return true;
}

bool CFAT32Volume::GetFatEntry(uint32_t cluster, uint32_t* entry) {
  if (!m_IsOpen || !entry) return false;
  return m_Fat.Entry(cluster, entry);
}

bool CFAT32Volume::ReadCluster(uint32_t cluster, uint8_t* buffer, uint32_t count) {
  if (cluster < 2 || cluster > MaxCluster() || !buffer || count == 0 || !m_IsOpen) return false;
  return ReadAt(m_DataOffset + uint64_t(cluster - 2) * m_ClusterSize, buffer, count);
}

bool CFAT32Volume::GetFileClusterList(uint32_t start, std::vector<uint32_t>& list,
                                      uint64_t fileSize) {
  list.clear();
  if (!m_IsOpen) return false;
  const uint64_t limit = fileSize ? fileSize / m_ClusterSize + (fileSize % m_ClusterSize ? 1 : 0) : 0;
  return m_Fat.Chain(start, list, limit);
}

uint64_t CFAT32Volume::GetDeletedClusterList(uint32_t start, uint64_t size, std::vector<uint32_t>* list,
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

int CFAT32Volume::GetRecoverPercent(Bytes entry) {
  if (!m_IsOpen || entry.size() < kEntrySize) return 0;
  const uint64_t size = Le32(entry, kFileSize);
  const uint32_t start = StartOf(entry);
  const uint64_t m = size / m_ClusterSize + (size % m_ClusterSize ? 1 : 0);
  if (Le8(entry, kName) == kDeletedMark) {
    uint64_t inUse = 0;
    const uint64_t freeCount = m ? GetDeletedClusterList(start, size, nullptr, &inUse) : 0;
    if (freeCount >= m && inUse == 0) return Le16(entry, kClusterHigh) != 0 ? 100 : 99;
    return zk::fs::FatChain::DeletedPercent(freeCount, m, inUse);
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
