// Reads a FAT32 volume straight from its raw device, in the shape of the
// FAT16 reader: boot-sector check and layout over the FAT core, chains,
// cluster reads, directory-entry decoding and path lookup (names compared
// without regard to letter case). When the boot sector is damaged the backup
// copy (sector 6, its FSInfo at sector 7) is used; a boot sector whose
// geometry cannot be right is not taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filesystems/ByteReader.h"
#include "filesystems/fat/FatDirVolume.h"
#include "filesystems/fat/FatLayout.h"

class CFAT32Volume : public zk::fat::FatDirVolume {
 public:
  CFAT32Volume(const std::string& bsdName, const std::wstring& rootPath);

  bool Open(const std::string& bsdName);
  // The boot sector was damaged and its backup copy was taken.
  bool UsedBackupBootSector() const { return m_UsedBackup; }

  int64_t FindInDir(uint32_t dirCluster, const std::wstring& name);
  int64_t FindPath(const wchar_t* path);

  uint32_t RootDirCluster() const { return m_RootDirCluster; }
  uint64_t FirstFatOffset() const { return m_FatOffset; }
  uint64_t DataOffset() const { return m_DataOffset; }

 private:
  // The 512 bytes of a usable boot sector: the primary, or the backup at
  // sector 6 for the first sector size whose copy is whole.
  bool ReadBootSector(uint8_t* boot);
  // Takes the layout of one boot sector; false when its geometry cannot be
  // right for this volume.
  bool TakeBootSector(const uint8_t* boot);

  bool m_UsedBackup = false;
  uint16_t m_BytesPerSector = 0;
  uint16_t m_ReservedSectors = 0;
  uint32_t m_RootDirCluster = 0;
  uint32_t m_SectorsPerFat = 0;
  uint32_t m_SectorsPerCluster = 0;
  uint32_t m_TotalSectors = 0;
  uint64_t m_FatBytes = 0;
  uint8_t m_NumberOfFats = 0;
};
