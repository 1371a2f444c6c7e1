// Reads a FAT16 volume straight from its raw device ("/dev/r" + BSD name):
// boot-sector check and layout, cluster chains through a one-block FAT
// cache, cluster reads, directory-entry decoding and path lookup. A FAT12 or
// FAT32 volume is refused.
//
// Everything read from the device is untrusted: a boot sector whose layout
// does not fit the device is refused, and chain walks are bounded by what the
// FAT on the device can describe (see FatChain).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <functional>

#include "filesystems/ByteReader.h"
#include "filesystems/FatChain.h"
#include "filesystems/RawVolume.h"
#include "filesystems/fat/FatLayout.h"

class CFATVolume {
 public:
  static constexpr uint32_t kNoBlock = 0xFFFF;

  CFATVolume(const std::string& bsdName, const std::wstring& rootPath);
  virtual ~CFATVolume();
  CFATVolume(const CFATVolume&) = delete;
  CFATVolume& operator=(const CFATVolume&) = delete;

  // Added to every device offset.
  virtual uint64_t GetBaseOffset() { return 0; }

  bool Open(const std::string& bsdName);
  bool IsOpen() const { return m_IsOpen; }
  // Asked during long walks; true ends them.
  void SetStopCheck(std::function<bool()> stop) { m_Fat.SetStopCheck(std::move(stop)); }

  bool GetFatEntry(uint32_t cluster, uint16_t* entry);
  // The whole root area and its entry count; empty when the volume is
  // closed, the area is empty or it cannot be read whole.
  std::vector<uint8_t> ReadRootDir(uint32_t* entryCount);
  // count bytes at the cluster's place in the data area; false for a cluster
  // below 2 or beyond the volume, no buffer, a count of 0, a closed volume or
  // a short read.
  bool ReadCluster(uint32_t cluster, uint8_t* buffer, uint32_t count);
  // The chain from start, at most ceil(fileSize ÷ cluster size) clusters when
  // fileSize is not 0 and never more than the volume has. false (and an
  // empty list) for a broken, cyclic or too long chain.
  bool GetFileClusterList(uint32_t start, std::vector<uint32_t>& list, uint64_t fileSize);
  // 0..100: how much of the entry's data is likely intact. For a deleted
  // entry: the share of its clusters the deleted-file walk finds free.
  int GetRecoverPercent(zk::fs::Bytes entry);
  // The clusters of a deleted file of size bytes from start whose chain is
  // gone (FatChain::DeletedRun, free meaning FAT entry 0); the result is how
  // many of them are free.
  uint64_t GetDeletedClusterList(uint32_t start, uint64_t size, std::vector<uint32_t>* list,
                                 uint64_t* inUse = nullptr);
  // Long name of the short entry at index of a buffer of entries.
  std::wstring GetLongName(zk::fs::Bytes entries, std::size_t index);
  std::string GetShortName(zk::fs::Bytes entry);
  std::string FormatDateTime(uint16_t date, uint16_t time);
  // Start cluster of the entry named name (case-sensitive) in the root area
  // (root set) or in the folder at dirCluster; -1 when there is none.
  int64_t FindInDir(bool root, uint32_t dirCluster, const std::wstring& name);
  // Start cluster of the folder or file at path (below the root path); -1
  // when it does not resolve.
  int64_t FindPath(const wchar_t* path);

  const std::string& DevicePath() const { return m_DevicePath; }
  const std::wstring& RootPath() const { return m_RootPath; }
  uint32_t BytesPerSector() const { return m_BytesPerSector; }
  uint32_t ClusterSize() const { return m_ClusterSize; }
  uint32_t ClusterCount() const { return m_ClusterCount; }
  uint64_t RootDirOffset() const { return m_RootDirOffset; }
  uint64_t FirstFatOffset() const { return m_FirstFatOffset; }
  uint64_t DataOffset() const { return m_DataOffset; }
  // Highest cluster number the volume can have: what it claims, bounded by
  // what its FAT on the device can describe.
  uint32_t MaxCluster() const { return m_Fat.MaxCluster(); }
  uint64_t DeviceSize() const { return m_Raw.DeviceSize(); }

 private:
  void Close();
  bool ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count);

  zk::fs::RawVolume m_Raw;
  zk::fs::FatChain m_Fat;

  std::string m_DevicePath;
  std::wstring m_RootPath;
  bool m_IsOpen = false;
  uint32_t m_BytesPerSector = 0;
  uint32_t m_ReservedSectors = 0;
  uint32_t m_RootEntries = 0;
  uint32_t m_ClusterSize = 0;
  uint32_t m_SectorsPerFat = 0;
  uint32_t m_TotalSectors = 0;
  uint32_t m_ClusterCount = 0;
  uint8_t m_NumberOfFats = 0;
  uint64_t m_RootDirOffset = 0;
  uint64_t m_FirstFatOffset = 0;
  uint64_t m_SecondFatOffset = 0;
  uint64_t m_DataOffset = 0;
};
