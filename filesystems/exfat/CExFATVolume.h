// Reads an exFAT volume straight from its raw device: boot-sector check,
// FAT and cluster heap, chains through a one-block FAT cache, cluster reads,
// and the decoding of directory entry sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filesystems/ByteReader.h"
#include "filesystems/exfat/ExFatLayout.h"

class CExFATVolume {
 public:
  CExFATVolume(const std::string& bsdName, const std::wstring& rootPath);
  virtual ~CExFATVolume();
  CExFATVolume(const CExFATVolume&) = delete;
  CExFATVolume& operator=(const CExFATVolume&) = delete;

  virtual uint64_t GetBaseOffset() { return 0; }

  bool Open(const std::string& bsdName);
  bool IsOpen() const { return m_IsOpen; }

  bool GetFatEntry(uint32_t cluster, uint32_t* entry);
  bool ReadCluster(uint32_t cluster, uint8_t* buffer, uint32_t count);
  bool GetFileClusterList(uint32_t start, std::vector<uint32_t>& list, uint64_t size);
  // The entry-set operations take the bytes of a set (file entry first);
  // an empty span is "no set".
  int GetRecoverPercent(zk::fs::Bytes set);
  // which: 0 created, 1 modified, 2 accessed.
  std::string FormatDateTime(zk::fs::Bytes set, int which);
  uint8_t GetSecondaryCount(zk::fs::Bytes set);
  uint8_t GetStreamFlags(zk::fs::Bytes set);
  uint64_t GetValidDataLength(zk::fs::Bytes set);
  uint32_t GetFirstCluster(zk::fs::Bytes set);
  // Class code of one 32-byte entry; -1 for no entry.
  int GetEntryType(zk::fs::Bytes entry);
  std::wstring GetName(zk::fs::Bytes set, uint8_t secondaryCount);
  // The root directory cluster for the root path; -1 otherwise.
  int64_t FindPath(const wchar_t* path);

  const std::string& DevicePath() const { return m_DevicePath; }
  const std::wstring& RootPath() const { return m_RootPath; }
  uint16_t SectorSize() const { return m_SectorSize; }
  uint32_t ClusterSize() const { return m_ClusterSize; }
  uint32_t ClusterCount() const { return m_ClusterCount; }
  uint32_t RootDirCluster() const { return m_RootDirCluster; }
  uint64_t FatOffset() const { return m_FatOffset; }
  uint64_t HeapOffset() const { return m_HeapOffset; }
  uint32_t MaxCluster() const { return m_ClusterCount + 1; }

 private:
  void Close();
  bool ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count);

  std::string m_DevicePath;
  std::wstring m_RootPath;
  bool m_IsOpen = false;
  int m_Fd = -1;
  uint16_t m_SectorSize = 0;
  uint32_t m_ClusterSize = 0;
  uint32_t m_ClusterCount = 0;
  uint32_t m_RootDirCluster = 0;
  uint32_t m_FatLength = 0;
  uint64_t m_FatOffset = 0;
  uint64_t m_HeapOffset = 0;
  uint8_t m_FatCache[zk::exfat::kFatCacheBytes] = {};
  int32_t m_FatCacheBlock = -1;
};
