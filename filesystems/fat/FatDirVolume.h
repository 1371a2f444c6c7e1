// What the FAT16 and FAT32 readers share beyond the core: 32-byte directory
// entries (names, times, first cluster), the recoverable percentage of an
// entry, the rebuilt clusters of a deleted one (free meaning FAT entry 0) and
// the lookup of a name in a folder's cluster chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filesystems/ByteReader.h"
#include "filesystems/FatVolumeCore.h"

namespace zk::fat {

class FatDirVolume : public zk::fs::FatVolumeCore {
 public:
  using FatVolumeCore::FatVolumeCore;

  // 0..100: how much of the entry's data is likely intact. For a deleted
  // entry: the share of its clusters the deleted-file walk finds free (on
  // FAT32 all free gives 99 when the entry's high word is 0, which may have
  // been lost). For a live one: 100 when its chain has the clusters its size
  // needs, else 0.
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

 protected:
  // The entry's first cluster as the kind reads it.
  uint32_t StartOf(zk::fs::Bytes entry) const;
  // The entry's name: its long name, else its short name.
  std::wstring NameOf(zk::fs::Bytes entries, std::size_t index);
  bool SameName(const std::wstring& a, const std::wstring& b) const;
  // First cluster of the entry named name in the folder at dirCluster; -1
  // when there is none.
  int64_t FindInFolder(uint32_t dirCluster, const std::wstring& name);
};

}  // namespace zk::fat
