/*
 * Reads NTFS directory indexes and looks a name up in them. Entries are parsed from an index
 * root's value or from index allocation blocks. Each block is read through the attribute's data,
 * checked for its magic and fixed up, and every entry is bounds-checked before use. An entry views
 * its node's bytes unless CopyFrom gives it its own copy. The search descends from the root's
 * entries into sub-node blocks, turning each sub-node VCN into a block number, with a depth limit
 * and a set of visited blocks.
 */
#include "filesystems/ntfs/CNtfsIndex.h"

#include <cstring>
#include <unordered_set>

#include "filesystems/ntfs/CMftRecord.h"

using namespace ntfs;

// --- Entries ---------------------------------------------------------------

CNtfsIndexEntry::CNtfsIndexEntry() { m_AcceptsCopy = true; }

CNtfsIndexEntry::CNtfsIndexEntry(ByteView raw) : m_Raw(raw) {
  if (GetKeyLength() != 0) SetValue(raw.Sub(index::kEntryKey, GetKeyLength()));
}

bool CNtfsIndexEntry::CopyFrom(const CNtfsIndexEntry& other) {
  if (!m_AcceptsCopy || !other.IsValid()) return false;
  const uint16_t len = other.GetEntryLength();
  // The copy lets the result outlive the block buffer, since SearchBlock's block is local and
  // freed on return.
  if (!other.m_Raw.Has(0, len)) return false;
  m_RawCopy.reset(new uint8_t[len]);
  std::memcpy(m_RawCopy.get(), other.m_Raw.data(), len);
  m_OwnsCopy = true;
  // The key view is re-pointed into the copy, not into the source node.
  m_Raw = ByteView(m_RawCopy.get(), len);
  if (GetKeyLength() != 0) SetValue(m_Raw.Sub(index::kEntryKey, GetKeyLength()));
  else SetValue(ByteView());
  return true;
}

bool CNtfsIndexEntry::CheckEntry(ByteView raw, bool fileNameKey) {
  if (!raw.Has(0, index::kEntryKey)) return false;
  const std::size_t len = raw.U16(index::kEntryLength);
  if (len < index::kEntryKey || !raw.Has(0, len)) return false;
  const std::size_t keyLen = raw.U16(index::kEntryKeyLength);
  const bool sub = (raw.U8(index::kEntryFlags) & index::kHasSubNode) != 0;
  // The key and, when there is a sub-node, its trailing 8-byte VCN must fit inside the entry's own
  // length.
  if (index::kEntryKey + keyLen + (sub ? 8 : 0) > len) return false;
  if (keyLen != 0 && fileNameKey) {
    const ByteView key = raw.Sub(index::kEntryKey, keyLen);
    // A file-name key must hold its fixed part and 2 bytes per name char.
    if (!key.Has(0, fname::kName) || !key.Has(fname::kName, 2 * std::size_t(key.U8(fname::kNameLength)))) {
      return false;
    }
  }
  return true;
}

bool ReadIndexEntries(ByteView node, CChainList<CNtfsIndexEntry>& list, bool fileNameKeys) {
  if (!node.Has(0, index::kHeaderSize)) return false;
  const std::size_t first = node.U32(index::kHdrFirstEntry);
  const std::size_t inUse = node.U32(index::kHdrBytesInUse);
  // Entries run from the first-entry offset up to bytes-in-use. Any bad entry fails the whole
  // node, but entries already appended stay in the list.
  if (first < index::kHeaderSize || inUse > node.size()) return false;
  std::size_t pos = first;
  while (pos < inUse) {
    const ByteView rest = node.Sub(pos, inUse - pos);
    if (!CNtfsIndexEntry::CheckEntry(rest, fileNameKeys)) return false;
    const std::size_t len = rest.U16(index::kEntryLength);
    auto* entry = new CNtfsIndexEntry(rest.Sub(0, len));
    list.Append(entry);
    // The entry flagged as last ends the node even if bytes in use remain.
    if (entry->IsLastEntry()) return true;
    pos += len;
  }
  return true;
}

uint8_t* CNtfsIndexBlock::AllocBuffer(uint32_t size) {
  // Old entries view the old buffer, so they are removed before it is replaced.
  RemoveAll();
  m_Buffer.assign(size, 0);
  return m_Buffer.data();
}

// --- Index root and allocation ---------------------------------------------

CIndexRootAttr::CIndexRootAttr(ByteView attr, CMftRecord* record) : CResidentAttr(attr, record) {
  m_IndexValue = m_Value;
  // Entries are parsed only for file-name indexes; EntriesValid records whether parsing succeeded.
  if (IsFileNameIndex() && m_Value.size() >= index::kRootHeader) {
    m_EntriesValid = ReadIndexEntries(m_Value.Sub(index::kRootHeader, m_Value.size() - index::kRootHeader),
                                      *static_cast<CChainList<CNtfsIndexEntry>*>(this), true);
  }
}

CIndexAllocAttr::CIndexAllocAttr(ByteView attr, CMftRecord* record) : CNonResidentAttr(attr, record) {
  const uint64_t size = QueryDataSize();
  // The block count is set only for a complete run list whose size is a whole number of blocks.
  if (IsRunListComplete() && m_IndexBlockSize > 0 && size % m_IndexBlockSize == 0) {
    m_BlockCount = size / m_IndexBlockSize;
  }
}

uint64_t CIndexAllocAttr::BlockOfVcn(uint64_t vcn) const {
  if (m_IndexBlockSize == 0) return UINT64_MAX;
  // Sub-node VCNs count clusters when a cluster is no larger than a block, and kFixupStride units
  // otherwise. For example, with 4096-byte clusters and blocks, VCN 3 is byte 12288, which is
  // block 3. A position that is not on a block boundary gives UINT64_MAX.
  const uint64_t unit = m_ClusterSize <= m_IndexBlockSize ? m_ClusterSize : kFixupStride;
  uint64_t byte = 0;
  if (__builtin_mul_overflow(vcn, unit, &byte) || byte % m_IndexBlockSize != 0) return UINT64_MAX;
  return byte / m_IndexBlockSize;
}

bool CIndexAllocAttr::ReadIndexBlock(uint64_t blockNumber, CNtfsIndexBlock& block) {
  if (blockNumber >= m_BlockCount) return false;
  const uint32_t size = m_IndexBlockSize;
  uint8_t* buf = block.AllocBuffer(size);
  uint32_t got = 0;
  if (!ReadDataAt(blockNumber * size, buf, size, &got) || got != size) return false;
  // The magic is checked before the fixup is applied, and entries start after the block header.
  if (std::memcmp(buf, index::kMagic, 4) != 0) return false;
  if (!ApplyNtfsFixup(buf, size)) return false;
  return ReadIndexEntries(ByteView(buf, size).Sub(index::kBlockHeader, size - index::kBlockHeader), block, true);
}

// --- Search ----------------------------------------------------------------

namespace {
// B-trees of real volumes are a few levels deep; a damaged index may point
// back up, so the descent is bounded and no block is read twice.
constexpr int kMaxIndexDepth = 32;
}  // namespace

// Holds the state shared through one recursive search: the target name, the entry that receives
// the match, the allocation attribute, the current depth and the blocks already read.
struct CMftRecord::Search {
  const wchar_t* name;
  CNtfsIndexEntry* out;
  CIndexAllocAttr* alloc;
  int depth;
  std::unordered_set<uint64_t> visited;
};

bool CMftRecord::SearchList(CChainList<CNtfsIndexEntry>& entries, Search& s) {
  for (CNtfsIndexEntry* e = entries.FindFirst(); e; e = entries.FindNext()) {
    if (e->HasValue() && e->GetNameLength() > 0) {
      const int32_t cmp = e->CompareName(s.name);
      // A match copies the entry out. A positive comparison moves on to the next entry. Otherwise
      // the search descends into this entry's sub-node, or stops if it has none. Entries without a
      // name, such as the last one, only descend.
      if (cmp == 0) return s.out->CopyFrom(*e);
      if (cmp > 0) continue;
      if (!e->HasSubNode()) return false;
    } else if (!e->HasSubNode()) {
      continue;
    }
    // A descent that finds nothing lets the loop carry on with the later entries.
    if (SearchBlock(e->GetSubNodeVcn(), s)) return true;
  }
  return false;
}

bool CMftRecord::SearchBlock(uint64_t vcn, Search& s) {
  if (!s.alloc || s.depth >= kMaxIndexDepth) return false;
  const uint64_t n = s.alloc->BlockOfVcn(vcn);
  // A block seen before is refused, so a cycle in a damaged index ends here.
  if (n == UINT64_MAX || !s.visited.insert(n).second) return false;
  CNtfsIndexBlock block;
  if (!s.alloc->ReadIndexBlock(n, block)) return false;
  ++s.depth;
  const bool found = SearchList(block, s);
  --s.depth;
  return found;
}

bool CMftRecord::FindSubEntry(const wchar_t* name, CNtfsIndexEntry* out) {
  if (!name || !out) return false;
  auto* root = dynamic_cast<CIndexRootAttr*>(GetAttrList(attr::kIndexRoot).GetHead());
  if (!root || !root->IsFileNameIndex() || !root->EntriesValid()) return false;
  // Without an allocation attribute, only the root's own entries can match.
  Search s{name, out, dynamic_cast<CIndexAllocAttr*>(GetAttrList(attr::kIndexAlloc).GetHead()), 0, {}};
  return SearchList(*root, s);
}

bool CMftRecord::FindInBlock(uint64_t subNodeVcn, const wchar_t* name, CNtfsIndexEntry* out) {
  if (!name || !out) return false;
  // Starts at the given sub-node with a fresh depth and visited set.
  Search s{name, out, dynamic_cast<CIndexAllocAttr*>(GetAttrList(attr::kIndexAlloc).GetHead()), 0, {}};
  return SearchBlock(subNodeVcn, s);
}
