// Reads an exFAT volume straight from its raw device: boot-sector check and
// the FAT and cluster heap over the FAT core (zk::fs::FatVolumeCore: chains,
// cluster reads), the allocation bitmap, and the decoding of directory entry
// sets. When the boot sector is damaged the backup boot region (sectors
// 12-23) is used if its checksum holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "filesystems/ByteReader.h"
#include "filesystems/FatVolumeCore.h"
#include "filesystems/exfat/ExFatClaims.h"
#include "filesystems/exfat/ExFatLayout.h"

class CExFATVolume : public zk::fs::FatVolumeCore {
 public:
  CExFATVolume(const std::string& bsdName, const std::wstring& rootPath);

  bool Open(const std::string& bsdName);
  bool UsedBackupBootRegion() const { return m_UsedBackup; }

  // The entry-set operations take the bytes of a set (file entry first);
  // an empty span is "no set". For a deleted set, clusters that a live file
  // took or that another deleted file written no earlier claims count as
  // lost (see ExFatClaims).
  int GetRecoverPercent(zk::fs::Bytes set);
  // A deleted file stored without a chain: the share of its straight run
  // that is still its own.
  int GetStraightRunPercent(zk::fs::Bytes set);
  // The FAT chain a deleted file left behind, when it is the file's length
  // and the allocation bitmap calls every cluster of it free.
  bool SurvivingChain(uint32_t start, uint64_t size, std::vector<uint32_t>& chain);
  bool HasSurvivingChain(uint32_t start, uint64_t size);
  // Whether a cluster is free in the allocation bitmap; nullopt when the
  // bitmap cannot be found or read.
  std::optional<bool> IsClusterFree(uint32_t cluster);
  // The clusters of a deleted file of size bytes from start (FatChain::
  // DeletedRun, free meaning clear in the allocation bitmap, since a deleted
  // file's FAT entries are gone); how many of them are free. A chain the FAT
  // still holds is taken when it is whole and free.
  uint64_t GetDeletedClusterList(uint32_t start, uint64_t size, std::vector<uint32_t>* list,
                                 uint64_t* inUse = nullptr);
  // Whether the entry set at the start of set passes its checks: a file
  // entry, a secondary count of 2..18 whose entries all lie in set, a
  // stream extension of the same state as second entry, name entries enough
  // for its name length, and the set checksum (for a deleted set, computed
  // with the in-use bit of each entry type set back).
  bool IsEntrySetValid(zk::fs::Bytes set);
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

  uint16_t SectorSize() const { return m_SectorSize; }
  uint32_t RootDirCluster() const { return m_RootDirCluster; }
  uint64_t FatOffset() const { return m_FatOffset; }
  uint64_t HeapOffset() const { return m_DataOffset; }

 private:
  bool ReadBootSector(uint8_t* boot);
  bool LoadBitmap();
  // The clusters the volume's deleted files and folders claim, gathered by
  // one walk of the directory tree the first time they are asked for.
  const zk::exfat::ClusterClaims& Claims();
  void GatherClaims(uint32_t dir, uint64_t size, bool contiguous, bool parentDeleted, int depth,
                    std::unordered_set<uint32_t>& walked);
  // How many of the clusters, free in the bitmap (or when it cannot tell),
  // a deleted file written no earlier than the set's claims.
  uint64_t TakenLater(zk::fs::Bytes set, const std::vector<uint32_t>& clusters);

  bool m_UsedBackup = false;
  // Allocation bitmap: its clusters, and one cached block of it.
  int m_BitmapState = 0;  // 0 not looked for, 1 found, -1 missing
  std::vector<uint32_t> m_BitmapClusters;
  uint64_t m_BitmapBytes = 0;
  std::vector<uint8_t> m_BitmapBlock;
  uint64_t m_BitmapBlockAt = UINT64_MAX;
  std::unique_ptr<zk::exfat::ClusterClaims> m_Claims;

  uint16_t m_SectorSize = 0;
  uint32_t m_RootDirCluster = 0;
  uint32_t m_FatLength = 0;
};
