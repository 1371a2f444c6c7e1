// What the FAT16, FAT32 and exFAT readers share: the raw device opened by
// its BSD name, reads at the volume's base offset, the FAT through FatChain
// (one-block cache, chain walks, the walk that rebuilds a deleted file),
// cluster reads, the recoverable percentage of a live file and the lookup of
// a path below the root. What differs per kind is one row of FatKindTable;
// each reader decodes its own boot sector and directory entries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "filesystems/FatChain.h"
#include "filesystems/RawVolume.h"

namespace zk::fs {

// What differs between the kinds.
struct FatKindTable {
  FatKind kind;
  // Most clusters a volume of the kind can have; a layout claiming more is
  // refused.
  uint64_t maxClusters;
  // Highest cluster number a path lookup goes on from.
  uint32_t lastNext;
  // The root folder is a fixed area before the data (FAT16), not a chain.
  bool fixedRoot;
  // Directory entries carry the high word of their first cluster (FAT32);
  // a deleted one whose high word is 0 may have lost it.
  bool highWord;
  // Path lookup ignores letter case.
  bool foldCase;
  // Short names of folders keep their extension ("DCIM.001").
  bool folderExtension;
  // Path lookup goes below the root (exFAT's resolves the root alone).
  bool pathBelowRoot;
  // Bytes of one FAT entry (FAT16, FAT32).
  uint32_t fatEntryBytes;
};

const FatKindTable& KindTable(FatKind kind);

class FatVolumeCore {
 public:
  explicit FatVolumeCore(FatKind kind, const std::wstring& rootPath);
  virtual ~FatVolumeCore();
  FatVolumeCore(const FatVolumeCore&) = delete;
  FatVolumeCore& operator=(const FatVolumeCore&) = delete;

  // Added to every device offset.
  virtual uint64_t GetBaseOffset() { return 0; }

  bool IsOpen() const { return m_IsOpen; }
  // Asked during long walks; true ends them.
  void SetStopCheck(std::function<bool()> stop) { m_Fat.SetStopCheck(std::move(stop)); }

  bool GetFatEntry(uint32_t cluster, uint32_t* entry);
  // count bytes at the cluster's place in the data area; false for a cluster
  // below 2 or beyond the volume, no buffer, a count of 0, a closed volume or
  // a short read.
  bool ReadCluster(uint32_t cluster, uint8_t* buffer, uint32_t count);
  // The chain from start, at most ceil(size ÷ cluster size) clusters when
  // size is not 0 and never more than the volume has. false (and an empty
  // list) for a broken, cyclic or too long chain.
  bool GetFileClusterList(uint32_t start, std::vector<uint32_t>& list, uint64_t size);

  const std::string& DevicePath() const { return m_DevicePath; }
  const std::wstring& RootPath() const { return m_RootPath; }
  uint32_t ClusterSize() const { return m_ClusterSize; }
  uint32_t ClusterCount() const { return m_ClusterCount; }
  // Highest cluster number the volume can have: what it claims, bounded by
  // what its FAT on the device can describe.
  uint32_t MaxCluster() const { return m_Fat.MaxCluster(); }
  uint64_t DeviceSize() const { return m_Raw.DeviceSize(); }
  // The highest cluster whose bytes the device holds (see
  // zk::fs::LastClusterOnDevice): sweeps stop there.
  uint64_t LastClusterOnDevice();

 protected:
  const FatKindTable& Kind() const { return m_Kind; }
  // The first steps of Open: false when already open or the device does not
  // open.
  bool OpenDevice(const std::string& bsdName);
  // The last step of Open, once the layout fields are set: the FAT of
  // fatBytes is taken and the volume is open.
  bool Opened(uint64_t fatBytes);
  // Ends a failed Open.
  bool Refuse();
  void Close();
  bool ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count);

  uint64_t ClustersOf(uint64_t bytes) const { return bytes / m_ClusterSize + (bytes % m_ClusterSize ? 1 : 0); }
  // Whether the boot sector's geometry can be right: sectors of 512 to 4096
  // bytes and clusters of a power of two of them (at most 128), a cluster
  // count that fits the kind and the FAT of fatBytes (an entry for every
  // cluster, and not more than twice the sectors the count needs, plus
  // eight: a formatter sizes the FAT for the clusters it lays out, so a
  // cluster size that was changed afterwards shows), and a data area that
  // begins on the device (FAT16, FAT32).
  bool LayoutFits(uint32_t bytesPerSector, uint32_t sectorsPerCluster, uint64_t fatBytes, uint64_t volumeBytes);
  // Whether the first FAT begins with a media entry, as every formatter
  // writes it (FAT16, FAT32). A volume that claims more than two FATs of
  // fatBytes each must show one at the start of every copy: a count that is
  // not true lays FATs over the root folder and the data. With one or two
  // only the first is asked, so a damaged second copy does not cost the
  // volume.
  bool FatsBeginWithMediaEntry(uint32_t numberOfFats, uint64_t fatBytes);
  // Whether the FAT calls the cluster free (entry 0); nullopt when the entry
  // cannot be read.
  std::optional<bool> FatSaysFree(uint32_t cluster);
  // The clusters of a deleted file of size bytes from start whose chain is
  // gone (FatChain::DeletedRun); how many of them are free.
  uint64_t DeletedRun(uint32_t start, uint64_t size, const FatChain::FreeTest& isFree,
                      std::vector<uint32_t>* list, uint64_t* inUse);
  // A live file: 100 when its chain has exactly the clusters its size needs,
  // else 0.
  int LiveChainPercent(uint32_t start, uint64_t size);
  // The cluster of the folder or file at path below the root path, each
  // component looked up by find(in the fixed root area, folder cluster,
  // name); -1 when it does not resolve.
  using FindInFolder = std::function<int64_t(bool rootArea, uint32_t folder, const std::wstring& name)>;
  int64_t FindPathWith(const wchar_t* path, uint32_t rootCluster, const FindInFolder& find);

  RawVolume m_Raw;
  FatChain m_Fat;

  // The layout each reader decodes from its boot sector, in bytes from the
  // volume's start.
  uint32_t m_ClusterSize = 0;
  uint32_t m_ClusterCount = 0;
  uint64_t m_FatOffset = 0;
  uint64_t m_DataOffset = 0;

 private:
  const FatKindTable& m_Kind;
  std::string m_DevicePath;
  std::wstring m_RootPath;
  bool m_IsOpen = false;
};

}  // namespace zk::fs
