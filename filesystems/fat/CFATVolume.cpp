/*
 * Opens a FAT16 device, checks its boot sector and derives the offsets of the FATs, the fixed root
 * area and the data area. FindPath walks a path through FindPathWith, sending each step either to
 * the fixed root area or to FindInFolder for cluster-chained folders. A failed check ends in
 * Refuse, and a good layout goes to Opened with the FAT size.
 */
#include "filesystems/fat/CFATVolume.h"

using namespace zk::fat;
using zk::fs::Bytes;
using zk::fs::Le16;
using zk::fs::Le32;
using zk::fs::Le8;

CFATVolume::CFATVolume(const std::string& bsdName, const std::wstring& rootPath)
    : FatDirVolume(zk::fs::FatKind::Fat16, rootPath) {
  // The result of Open is dropped here; ReadRootDir and FindInDir test IsOpen themselves.
  Open(bsdName);
}

bool CFATVolume::Open(const std::string& bsdName) {
  if (!OpenDevice(bsdName)) return false;
  uint8_t boot[kBootSectorSize];
  const Bytes b(boot, sizeof boot);
  if (!ReadAt(0, boot, sizeof boot) || !zk::fs::HasText(b, kFsType16, "FAT16") ||
      Le16(b, kSignature) != kSignatureValue)
    return Refuse();
  m_BytesPerSector = Le16(b, kBytesPerSector);
  const uint32_t spc = Le8(b, kSectorsPerCluster);
  m_ClusterSize = m_BytesPerSector * spc;
  m_ReservedSectors = Le16(b, kReservedSectors);
  m_NumberOfFats = Le8(b, kNumberOfFats);
  m_RootEntries = Le16(b, kRootEntries);
  m_SectorsPerFat = Le16(b, kSectorsPerFat16);
  const uint32_t total32 = Le32(b, kTotalSectors32);
  m_TotalSectors = total32 ? total32 : Le16(b, kTotalSectors16);
  // A zero sectors-per-cluster factor makes the cluster size 0 and is refused here, so the
  // division below never divides by zero.
  if (m_ClusterSize == 0 || m_ClusterSize > kMaxClusterSize) return Refuse();
  m_ClusterCount = m_TotalSectors / spc;
  const uint64_t bps = m_BytesPerSector;
  m_FatOffset = uint64_t(m_ReservedSectors) * bps;
  m_RootDirOffset = m_FatOffset + uint64_t(m_NumberOfFats) * m_SectorsPerFat * bps;
  // Example: 512-byte sectors, 4 reserved sectors, two FATs of 256 sectors and 512 root entries
  // put the FAT at 2048, the root at 264192 and data at 280576.
  m_DataOffset = m_RootDirOffset + uint64_t(m_RootEntries) * kEntrySize;
  // The boot sector lies in the reserved sectors, there is a FAT that begins
  // with a media entry (so does every copy of more than two), the root
  // folder fills whole sectors (a formatter sizes it so; a count that does
  // not puts the data area between sectors), and the geometry fits FAT16
  // and the device.
  const uint64_t fatBytes = uint64_t(m_SectorsPerFat) * bps;
  const uint64_t rootBytes = uint64_t(m_RootEntries) * kEntrySize;
  // bps is tested for zero before the modulo. For example, 512 entries give 16384 bytes, exactly
  // 32 sectors, while 500 entries give 16000 bytes and the volume is refused.
  if (m_NumberOfFats == 0 || m_ReservedSectors < 1 || rootBytes == 0 || bps == 0 || rootBytes % bps != 0 ||
      !LayoutFits(m_BytesPerSector, spc, fatBytes, uint64_t(m_TotalSectors) * bps) ||
      !FatsBeginWithMediaEntry(m_NumberOfFats, fatBytes))
    return Refuse();
  return Opened(fatBytes);
}

bool CFATVolume::GetFatEntry(uint32_t cluster, uint16_t* entry) {
  uint32_t e = 0;
  // A null entry pointer returns false; the core's wider entry is cut to 16 bits.
  if (!entry || !FatDirVolume::GetFatEntry(cluster, &e)) return false;
  *entry = static_cast<uint16_t>(e);
  return true;
}

std::vector<uint8_t> CFATVolume::ReadRootDir(uint32_t* entryCount) {
  if (entryCount) *entryCount = 0;
  if (!IsOpen() || m_RootEntries == 0) return {};
  std::vector<uint8_t> area(std::size_t(m_RootEntries) * kEntrySize);
  if (!ReadAt(m_RootDirOffset, area.data(), area.size())) return {};
  // The count is set only after a whole read, so callers loop over nothing on failure.
  if (entryCount) *entryCount = m_RootEntries;
  return area;
}

int64_t CFATVolume::FindInDir(bool root, uint32_t dirCluster, const std::wstring& name) {
  if (!IsOpen()) return -1;
  if (!root) return FindInFolder(dirCluster, name);
  uint32_t count = 0;
  const std::vector<uint8_t> area = ReadRootDir(&count);
  const Bytes entries(area);
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes e = zk::fs::Slice(entries, i * kEntrySize, kEntrySize);
    // A zero first byte marks the end of the used entries.
    if (Le8(e, kName) == 0) break;
    const uint8_t attr = Le8(e, kAttributes);
    // Labels and long-name pieces are not matched directly; a long name is found through NameOf
    // from the short entry after it.
    if (attr == kAttrVolumeLabel || attr == kAttrLongName) continue;
    if (SameName(NameOf(entries, i), name)) return StartOf(e);
  }
  return -1;
}

int64_t CFATVolume::FindPath(const wchar_t* path) {
  // The walk starts at folder 0 and forwards FindPathWith's root-area flag, because the FAT16 root
  // has no cluster chain.
  return FindPathWith(path, 0, [this](bool rootArea, uint32_t folder, const std::wstring& name) {
    return FindInDir(rootArea, folder, name);
  });
}
