#include "filesystems/fat/CFAT32Volume.h"

using namespace zk::fat;
using zk::fs::Bytes;
using zk::fs::Le16;
using zk::fs::Le32;
using zk::fs::Le8;

namespace {
bool LooksLikeFat32Boot(Bytes b) {
  const uint32_t cluster = uint32_t(Le16(b, kBytesPerSector)) * Le8(b, kSectorsPerCluster);
  return zk::fs::HasText(b, kFsType32, "FAT32") && Le16(b, kSignature) == kSignatureValue && cluster != 0 &&
         cluster <= kMaxClusterSize;
}
}  // namespace

CFAT32Volume::CFAT32Volume(const std::string& bsdName, const std::wstring& rootPath)
    : FatDirVolume(zk::fs::FatKind::Fat32, rootPath) {
  Open(bsdName);
}

bool CFAT32Volume::ReadBootSector(uint8_t* boot) {
  m_UsedBackup = false;
  // A primary that is there is the volume's word: taken when its geometry
  // can be right, else the volume is refused.
  if (ReadAt(0, boot, kBootSectorSize) && LooksLikeFat32Boot(Bytes(boot, kBootSectorSize)))
    return TakeBootSector(boot);
  // With the primary gone its sector size is unknown: each size a FAT32
  // volume can have is tried, and a copy is taken only when it says it is
  // the backup at sector 6 of that size, its FSInfo copy follows it and its
  // geometry can be right.
  uint8_t info[kBootSectorSize];
  const Bytes b(boot, kBootSectorSize), fs(info, sizeof info);
  for (uint32_t bps = 512; bps <= 4096; bps *= 2) {
    if (!ReadAt(uint64_t(kBackupBootSector) * bps, boot, kBootSectorSize)) continue;
    if (!LooksLikeFat32Boot(b) || Le16(b, kBytesPerSector) != bps || Le16(b, kBackupBootField) != kBackupBootSector)
      continue;
    if (!ReadAt(uint64_t(kBackupBootSector + 1) * bps, info, sizeof info) ||
        Le32(fs, kFsInfoLeadOffset) != kFsInfoLead || Le32(fs, kFsInfoStructOffset) != kFsInfoStruct)
      continue;
    if (!TakeBootSector(boot)) continue;
    m_UsedBackup = true;
    return true;
  }
  return false;
}

bool CFAT32Volume::TakeBootSector(const uint8_t* boot) {
  const Bytes b(boot, kBootSectorSize);
  m_BytesPerSector = Le16(b, kBytesPerSector);
  m_SectorsPerCluster = Le8(b, kSectorsPerCluster);
  m_ClusterSize = uint32_t(m_BytesPerSector) * m_SectorsPerCluster;
  m_ReservedSectors = Le16(b, kReservedSectors);
  m_NumberOfFats = Le8(b, kNumberOfFats);
  // A small volume's total may stand in the 16-bit field, as mkfs.fat
  // writes it for FAT32 of fewer than 65,536 sectors.
  const uint32_t total32 = Le32(b, kTotalSectors32);
  m_TotalSectors = total32 ? total32 : Le16(b, kTotalSectors16);
  m_SectorsPerFat = Le32(b, kSectorsPerFat32);
  m_RootDirCluster = Le32(b, kRootCluster32);
  if (m_SectorsPerCluster == 0) return false;
  m_ClusterCount = m_TotalSectors / m_SectorsPerCluster;
  const uint64_t bps = m_BytesPerSector;
  m_FatOffset = uint64_t(m_ReservedSectors) * bps;
  m_DataOffset = m_FatOffset + uint64_t(m_NumberOfFats) * m_SectorsPerFat * bps;
  // The boot sector (and its backup and FSInfo copy) lie in the reserved
  // sectors, there is at least one FAT and it begins with a media entry (so
  // does every copy of more than two): a copy that claims otherwise describes
  // no volume. The geometry fits FAT32
  // (a total that wraps the cluster count does not) and the device.
  const uint16_t backupAt = Le16(b, kBackupBootField);
  const bool reservedHoldsBoot =
      m_ReservedSectors >= 1 && (backupAt == 0 || backupAt == 0xFFFF || m_ReservedSectors > backupAt + 1u);
  m_FatBytes = uint64_t(m_SectorsPerFat) * bps;
  return m_NumberOfFats != 0 && reservedHoldsBoot &&
         LayoutFits(m_BytesPerSector, m_SectorsPerCluster, m_FatBytes, uint64_t(m_TotalSectors) * bps) &&
         FatsBeginWithMediaEntry(m_NumberOfFats, m_FatBytes);
}

bool CFAT32Volume::Open(const std::string& bsdName) {
  if (!OpenDevice(bsdName)) return false;
  uint8_t boot[kBootSectorSize];
  if (!ReadBootSector(boot)) return Refuse();
  return Opened(m_FatBytes);
}

int64_t CFAT32Volume::FindInDir(uint32_t dirCluster, const std::wstring& name) {
  return FindInFolder(dirCluster, name);
}

int64_t CFAT32Volume::FindPath(const wchar_t* path) {
  return FindPathWith(path, m_RootDirCluster, [this](bool, uint32_t folder, const std::wstring& name) {
    return FindInFolder(folder, name);
  });
}
