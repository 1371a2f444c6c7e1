// Reads a FAT16 volume straight from its raw device ("/dev/r" + BSD name):
// boot-sector check and layout, the fixed root area, and over the FAT core
// (zk::fs::FatVolumeCore) cluster chains, cluster reads, directory-entry
// decoding and path lookup. A FAT12 or FAT32 volume is refused.
//
// Everything read from the device is untrusted: a boot sector whose layout
// does not fit the device is refused, and chain walks are bounded by what the
// FAT on the device can describe (see FatChain).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filesystems/ByteReader.h"
#include "filesystems/fat/FatDirVolume.h"
#include "filesystems/fat/FatLayout.h"

class CFATVolume : public zk::fat::FatDirVolume {
 public:
  static constexpr uint32_t kNoBlock = 0xFFFF;

  CFATVolume(const std::string& bsdName, const std::wstring& rootPath);

  bool Open(const std::string& bsdName);

  bool GetFatEntry(uint32_t cluster, uint16_t* entry);
  // The whole root area and its entry count; empty when the volume is
  // closed, the area is empty or it cannot be read whole.
  std::vector<uint8_t> ReadRootDir(uint32_t* entryCount);
  // Start cluster of the entry named name (case-sensitive) in the root area
  // (root set) or in the folder at dirCluster; -1 when there is none.
  int64_t FindInDir(bool root, uint32_t dirCluster, const std::wstring& name);
  // Start cluster of the folder or file at path (below the root path); -1
  // when it does not resolve.
  int64_t FindPath(const wchar_t* path);

  uint32_t BytesPerSector() const { return m_BytesPerSector; }
  uint64_t RootDirOffset() const { return m_RootDirOffset; }
  uint64_t FirstFatOffset() const { return m_FatOffset; }
  uint64_t DataOffset() const { return m_DataOffset; }

 private:
  uint32_t m_BytesPerSector = 0;
  uint32_t m_ReservedSectors = 0;
  uint32_t m_RootEntries = 0;
  uint32_t m_SectorsPerFat = 0;
  uint32_t m_TotalSectors = 0;
  uint8_t m_NumberOfFats = 0;
  uint64_t m_RootDirOffset = 0;
};
