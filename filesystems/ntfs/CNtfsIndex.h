// Directory indexes: the $INDEX_ROOT inside a directory's record and the
// "INDX" blocks of its $INDEX_ALLOCATION, read into entry lists whose keys
// are file-name values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filesystems/ntfs/CChainList.h"
#include "filesystems/ntfs/CFileNameValue.h"
#include "filesystems/ntfs/CNtfsAttr.h"

class CNtfsIndexEntry : public CFileNameValue {
 public:
  // A stand-alone entry that receives a copy of a found entry.
  CNtfsIndexEntry();
  // An entry over raw bytes inside an index root or block (not owned).
  explicit CNtfsIndexEntry(ntfs::ByteView raw);
  ~CNtfsIndexEntry() override = default;

  // Only a stand-alone entry accepts a copy.
  bool CopyFrom(const CNtfsIndexEntry& other);

  bool IsValid() const { return m_Raw.data() != nullptr; }
  uint64_t GetFileRef() const { return m_Raw.U64(ntfs::index::kEntryRef) & ntfs::kRecordRefMask; }
  uint16_t GetEntryLength() const { return m_Raw.U16(ntfs::index::kEntryLength); }
  uint16_t GetKeyLength() const { return m_Raw.U16(ntfs::index::kEntryKeyLength); }
  uint8_t GetEntryFlags() const { return m_Raw.U8(ntfs::index::kEntryFlags); }
  bool HasSubNode() const { return (GetEntryFlags() & ntfs::index::kHasSubNode) != 0; }
  bool IsLastEntry() const { return (GetEntryFlags() & ntfs::index::kLastEntry) != 0; }
  // VCN of the child block within the index allocation.
  uint64_t GetSubNodeVcn() const { return m_Raw.U64(GetEntryLength() - 8u); }

  // Checks one raw entry at the start of raw: header, length, key and
  // sub-node pointer inside raw; a key (when present) holding a whole name.
  static bool CheckEntry(ntfs::ByteView raw, bool fileNameKey);

 private:
  ntfs::ByteView m_Raw;
  std::unique_ptr<uint8_t[]> m_RawCopy;
};

// Reads the entries of one index node (index header at node's start) into
// list. false when an entry breaks the layout; list then holds those before.
bool ReadIndexEntries(ntfs::ByteView node, CChainList<CNtfsIndexEntry>& list, bool fileNameKeys);

class CNtfsIndexBlock : public CChainList<CNtfsIndexEntry> {
 public:
  ~CNtfsIndexBlock() override = default;
  uint8_t* AllocBuffer(uint32_t size);
  uint8_t* GetBuffer() { return m_Buffer.data(); }
  uint32_t GetBufferSize() const { return uint32_t(m_Buffer.size()); }

 private:
  std::vector<uint8_t> m_Buffer;
};

class CIndexRootAttr : public CResidentAttr, public CChainList<CNtfsIndexEntry> {
 public:
  CIndexRootAttr(ntfs::ByteView attr, CMftRecord* record);
  bool IsFileNameIndex() const { return m_IndexValue.U32(ntfs::index::kRootIndexedType) == ntfs::attr::kFileName; }
  bool EntriesValid() const { return m_EntriesValid; }

 private:
  ntfs::ByteView m_IndexValue;
  bool m_EntriesValid = false;
};

class CIndexAllocAttr : public CNonResidentAttr {
 public:
  CIndexAllocAttr(ntfs::ByteView attr, CMftRecord* record);
  uint64_t GetBlockCount() const { return m_BlockCount; }
  bool ReadIndexBlock(uint64_t blockNumber, CNtfsIndexBlock& block);
  // Block number addressed by an entry's sub-node VCN, or UINT64_MAX when the
  // VCN does not fall on a block boundary. The VCN counts clusters when a
  // cluster is not larger than an index block, 512-byte units otherwise.
  uint64_t BlockOfVcn(uint64_t vcn) const;

 private:
  uint64_t m_BlockCount = 0;
};
