// Reads a FAT32 volume straight from its raw device, in the shape of the
// FAT16 reader: boot-sector check and layout, chains through a one-block FAT
// cache, cluster reads, directory-entry decoding and path lookup (names
// compared without regard to letter case). When the boot sector is damaged
// the backup copy (sector 6, its FSInfo at sector 7) is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <functional>

#include "filesystems/ByteReader.h"
#include "filesystems/FatChain.h"
#include "filesystems/RawVolume.h"
#include "filesystems/fat/FatLayout.h"

class CFAT32Volume {
 public:
  CFAT32Volume(const std::string& bsdName, const std::wstring& rootPath);
  virtual ~CFAT32Volume();
  CFAT32Volume(const CFAT32Volume&) = delete;
  CFAT32Volume& operator=(const CFAT32Volume&) = delete;

  virtual uint64_t GetBaseOffset() { return 0; }

  bool Open(const std::string& bsdName);
  bool IsOpen() const { return m_IsOpen; }
  void SetStopCheck(std::function<bool()> stop) { m_Fat.SetStopCheck(std::move(stop)); }
  // The boot sector was damaged and its backup copy was taken.
  bool UsedBackupBootSector() const { return m_UsedBackup; }

  bool GetFatEntry(uint32_t cluster, uint32_t* entry);
  bool ReadCluster(uint32_t cluster, uint8_t* buffer, uint32_t count);
  bool GetFileClusterList(uint32_t start, std::vector<uint32_t>& list, uint64_t fileSize);
  int GetRecoverPercent(zk::fs::Bytes entry);
  // As in CFATVolume: the clusters of a deleted file whose chain is gone.
  uint64_t GetDeletedClusterList(uint32_t start, uint64_t size, std::vector<uint32_t>* list,
                                 uint64_t* inUse = nullptr);
  std::wstring GetLongName(zk::fs::Bytes entries, std::size_t index);
  std::string GetShortName(zk::fs::Bytes entry);
  std::string FormatDateTime(uint16_t date, uint16_t time);
  int64_t FindInDir(uint32_t dirCluster, const std::wstring& name);
  int64_t FindPath(const wchar_t* path);

  const std::string& DevicePath() const { return m_DevicePath; }
  const std::wstring& RootPath() const { return m_RootPath; }
  uint32_t ClusterSize() const { return m_ClusterSize; }
  uint32_t RootDirCluster() const { return m_RootDirCluster; }
  uint32_t ClusterCount() const { return m_ClusterCount; }
  uint64_t FirstFatOffset() const { return m_FirstFatOffset; }
  uint64_t DataOffset() const { return m_DataOffset; }
  uint32_t MaxCluster() const { return m_Fat.MaxCluster(); }
  uint64_t DeviceSize() const { return m_Raw.DeviceSize(); }

 private:
  void Close();
  bool ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count);
  // The 512 bytes of a usable boot sector: the primary, or the backup at
  // sector 6 for the first sector size whose copy is whole.
  bool ReadBootSector(uint8_t* boot);

  zk::fs::RawVolume m_Raw;
  zk::fs::FatChain m_Fat;
  bool m_UsedBackup = false;

  std::string m_DevicePath;
  std::wstring m_RootPath;
  bool m_IsOpen = false;
  uint16_t m_BytesPerSector = 0;
  uint16_t m_ReservedSectors = 0;
  uint32_t m_ClusterSize = 0;
  uint32_t m_RootDirCluster = 0;
  uint32_t m_SectorsPerFat = 0;
  uint32_t m_SectorsPerCluster = 0;
  uint32_t m_TotalSectors = 0;
  uint32_t m_ClusterCount = 0;
  uint8_t m_NumberOfFats = 0;
  uint64_t m_FirstFatOffset = 0;
  uint64_t m_SecondFatOffset = 0;
  uint64_t m_DataOffset = 0;
};
