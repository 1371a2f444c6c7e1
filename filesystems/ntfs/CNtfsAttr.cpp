/*
 * Reads the values of NTFS attributes. Every attribute copies the volume geometry from its
 * record's volume when it is built. A resident attribute answers reads from a view into the record
 * buffer. A non-resident attribute decodes its run list into VCN-to-LCN runs, may grow it with
 * pieces from extension records through AppendPiece, and reads clusters from the raw device.
 * Compressed data is decoded with LZNT1 one compression unit at a time, and the last unit decoded
 * is cached. CheckLayout is where an attribute's header, name and value bounds are judged.
 */
#include "filesystems/ntfs/CNtfsAttr.h"

#include <algorithm>
#include <cstring>

#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "platform/diskarbitration/RawDevice.h"
#include "platform/foundation/Text.h"

using namespace ntfs;

// --- CNtfsAttr -------------------------------------------------------------

CNtfsAttr::CNtfsAttr(ByteView attr, CMftRecord* record) : m_AttrHeader(attr), m_Record(record) {
  // Without a record or volume, the geometry stays zero and m_Fd stays -1, so
  // CNonResidentAttr::ReadDataAt fails on its cluster-size check.
  if (record && record->GetVolume()) {
    const CNTFSVolume* v = record->GetVolume();
    m_BytesPerSector = v->GetBytesPerSector();
    m_ClusterSize = v->GetClusterSize();
    m_IndexBlockSize = v->GetIndexBlockSize();
    m_Fd = v->GetFd();
    // ReadClusters adds this offset to every cluster position.
    m_BaseOffset = v->GetBaseOffset();
  }
}

int32_t CNtfsAttr::GetAttrName(wchar_t* buffer, int32_t capacity) const {
  const int32_t len = GetNameLength();
  if (len == 0) return 0;
  // The buffer must hold len+1 wide chars. For example, a 4-char name with capacity 4 returns -4
  // and writes nothing.
  if (!buffer || capacity <= len) return -len;
  const std::size_t off = m_AttrHeader.U16(attr::kNameOffset);
  // Names are stored as UTF-16 units, and each unit is widened one by one into wchar_t.
  for (int32_t i = 0; i < len; ++i) buffer[i] = static_cast<wchar_t>(m_AttrHeader.U16(off + 2 * std::size_t(i)));
  buffer[len] = 0;
  return len;
}

bool CNtfsAttr::CheckLayout(ByteView a) {
  if (!a.Has(0, 0x10)) return false;
  // The declared length must equal the view's size exactly, so the caller must slice the view to
  // the attribute's own length.
  if (a.U32(attr::kLength) != a.size()) return false;
  const uint32_t type = a.U32(attr::kType);
  const uint8_t nameLen = a.U8(attr::kNameLength);
  // Each name char takes 2 bytes at the name offset.
  if (nameLen && !a.Has(a.U16(attr::kNameOffset), 2 * std::size_t(nameLen))) return false;
  const bool nonResident = a.U8(attr::kNonResident) != 0;
  if (nonResident) {
    // These are always resident on a sound volume.
    if (type == attr::kStdInfo || type == attr::kFileName || type == attr::kVolumeName ||
        type == attr::kVolumeInfo || type == attr::kIndexRoot) {
      return false;
    }
    // A run offset that points back into the fixed header is refused. Because runs < size, at
    // least one byte is left for the run list's end byte.
    if (!a.Has(0, attr::kNonResidentHeader)) return false;
    const std::size_t runs = a.U16(attr::kRunOffset);
    return runs >= attr::kNonResidentHeader && runs < a.size();
  }
  // Index allocation is accepted only as non-resident.
  if (type == attr::kIndexAlloc) return false;
  if (!a.Has(0, attr::kResidentHeader)) return false;
  const uint32_t len = a.U32(attr::kValueLength);
  const std::size_t off = a.U16(attr::kValueOffset);
  if (!a.Has(off, len)) return false;
  const ByteView v = a.Sub(off, len);
  switch (type) {
    case attr::kStdInfo: return len >= stdinfo::kMinSize;
    // A file-name value must hold its fixed part plus 2 bytes per name char, and the name length
    // is read from the value itself.
    case attr::kFileName: return len >= fname::kName && v.Has(fname::kName, 2 * std::size_t(v.U8(fname::kNameLength)));
    case attr::kVolumeInfo: return len >= volinfo::kMinSize;
    case attr::kIndexRoot: return len >= index::kRootHeader + index::kHeaderSize;
    default: return true;
  }
}

// --- CResidentAttr ---------------------------------------------------------

CResidentAttr::CResidentAttr(ByteView attr, CMftRecord* record) : CNtfsAttr(attr, record) {
  m_ValueLength = attr.U32(attr::kValueLength);
  m_Value = attr.Sub(attr.U16(attr::kValueOffset), m_ValueLength);
  // If Sub gave no data, the length is zeroed. QueryDataSize then reports 0 and any read with a
  // nonzero count fails.
  if (!m_Value.data()) m_ValueLength = 0;
}

uint64_t CResidentAttr::QueryDataSize(uint64_t* allocatedSize) const {
  if (allocatedSize) *allocatedSize = m_ValueLength;
  return m_ValueLength;
}

bool CResidentAttr::ReadDataAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) {
  if (count == 0) {
    if (got) *got = 0;
    return true;
  }
  // A count of zero succeeds anywhere, but an offset at or past the end is a failure, not a short
  // read.
  if (offset >= m_ValueLength) return false;
  // For example, value length 100, offset 90 and count 50 copy 10 bytes.
  const uint32_t n = std::min<uint32_t>(count, m_ValueLength - uint32_t(offset));
  std::memcpy(buffer, m_Value.data() + offset, n);
  if (got) *got = n;
  return true;
}

// --- CNonResidentAttr ------------------------------------------------------

CNonResidentAttr::CNonResidentAttr(ByteView attr, CMftRecord* record) : CNtfsAttr(attr, record) {
  const std::size_t runOff = attr.U16(attr::kRunOffset);
  // A run offset past the attribute leaves an empty view, which ParseDataRuns reports as
  // incomplete.
  const ByteView runs = attr.Has(runOff, 1) ? attr.Sub(runOff, attr.size() - runOff) : ByteView();
  // Runs are bounded by this piece's own VCN range. A piece covering VCNs 16..31 gives lastVcn 15
  // and a span of 16.
  const uint64_t lastVcn = attr.U64(attr::kLastVcn) - attr.U64(attr::kStartVcn);
  m_RunListComplete = ParseDataRuns(runs, lastVcn, m_DataRuns);
  m_VcnSpan = lastVcn + 1;
  // This one-cluster buffer serves the unaligned head and tail of non-compressed reads.
  m_ClusterBuffer.assign(m_ClusterSize, 0);
}

bool CNtfsAttr::SameName(const CNtfsAttr& other) const {
  const uint8_t len = GetNameLength();
  if (len != other.GetNameLength()) return false;
  const std::size_t a = m_AttrHeader.U16(attr::kNameOffset), b = other.m_AttrHeader.U16(attr::kNameOffset);
  for (std::size_t i = 0; i < len; ++i) {
    // Names are compared unit by unit, with no case folding.
    if (m_AttrHeader.U16(a + 2 * i) != other.m_AttrHeader.U16(b + 2 * i)) return false;
  }
  return true;
}

bool CNonResidentAttr::AppendPiece(CNonResidentAttr& piece) {
  const uint64_t start = piece.GetStartVcn();
  uint64_t end = 0;
  // Pieces must arrive in VCN order. A start inside the span is ignored without touching
  // completeness, while a start past it is a gap.
  if (start < m_VcnSpan) return false;  // a piece already mapped: ignored
  if (start != m_VcnSpan || __builtin_add_overflow(start, piece.m_VcnSpan, &end)) {
    m_RunListComplete = false;
    return false;
  }
  // Piece runs are relative to the piece, so their VCNs are shifted by start while their LCNs stay
  // as they are. For example, with span 16 and a piece starting at 16 with span 8, the piece's
  // VCNs 0..7 become 16..23 and the span becomes 24.
  piece.m_DataRuns.ForEach([&](DataRunEntry* run) {
    m_DataRuns.Append(new DataRunEntry{run->startLcn, run->clusterCount, run->startVcn + start, run->lastVcn + start});
  });
  m_VcnSpan = end;
  m_RunListComplete = m_RunListComplete && piece.m_RunListComplete;
  // The cached compression unit may have been decoded with a different mapping, so it is dropped.
  m_UnitIndex = UINT64_MAX;
  return true;
}

bool CNonResidentAttr::IsCompressed() const {
  // Both a compression flag and a nonzero unit shift are needed.
  return (GetAttrFlags() & attr::kFlagCompressionMask) != 0 && m_AttrHeader.U8(attr::kCompressionUnit) != 0;
}

// The runs are scanned linearly. With a run of VCN 10..19 at LCN 500, vcn 13 gives lcn 503 and
// runLeft 7, counting through the run's last cluster.
bool CNonResidentAttr::LcnOf(uint64_t vcn, int64_t* lcn, uint64_t* runLeft) const {
  bool found = false;
  m_DataRuns.ForEach([&](DataRunEntry* run) {
    if (found || vcn < run->startVcn || vcn > run->lastVcn) return;
    found = true;
    *lcn = run->startLcn == -1 ? -1 : run->startLcn + int64_t(vcn - run->startVcn);
    *runLeft = run->lastVcn - vcn + 1;
  });
  return found;
}

// Each chunk begins with a little-endian 16-bit header. Its low 12 bits are the length minus 1,
// and bit 15 marks compression. Every chunk fills its own 4096-byte slot of out whatever its
// decoded length, so short chunks leave zeros behind them.
bool CNonResidentAttr::DecompressLznt1(const uint8_t* src, std::size_t srcLen, uint8_t* out, std::size_t outLen) {
  constexpr std::size_t kChunk = 4096;
  std::memset(out, 0, outLen);
  std::size_t in = 0;
  for (std::size_t base = 0; base < outLen && in + 2 <= srcLen; base += kChunk) {
    const uint16_t header = uint16_t(src[in] | src[in + 1] << 8);
    if (header == 0) break;  // end of the compressed data
    const std::size_t len = std::size_t(header & 0x0FFF) + 1;
    in += 2;
    // A chunk longer than the input left is damage.
    if (len > srcLen - in) return false;
    const std::size_t room = std::min(kChunk, outLen - base);
    uint8_t* dst = out + base;
    if (!(header & 0x8000)) {  // stored chunk
      // A stored chunk is copied as it is, cut to the room left in its slot.
      std::memcpy(dst, src + in, std::min(len, room));
      in += len;
      continue;
    }
    const std::size_t end = in + len;
    std::size_t o = 0;
    while (in < end) {
      // A tag byte governs up to eight items. A clear bit is one literal byte, and a set bit is a
      // two-byte back reference.
      const uint8_t tags = src[in++];
      for (int bit = 0; bit < 8 && in < end; ++bit) {
        if (!((tags >> bit) & 1)) {
          if (o >= room) return false;
          dst[o++] = src[in++];
          continue;
        }
        // A reference needs its two bytes and at least one byte already written to point back to.
        if (end - in < 2 || o == 0) return false;
        const uint16_t token = uint16_t(src[in] | src[in + 1] << 8);
        in += 2;
        // The more bytes of the chunk are out, the more bits the back
        // reference's offset takes from its length.
        unsigned shift = 12;
        uint16_t mask = 0x0FFF;
        // Up to 16 bytes out, the split stays at a 4-bit offset and a 12-bit length. For o = 100,
        // i runs 99, 49, 24, then stops at 12, so the shift is 9 and the mask 0x1FF. Offsets up to
        // 128 and lengths up to 514 are then possible.
        for (std::size_t i = o - 1; i >= 0x10; i >>= 1) {
          --shift;
          mask >>= 1;
        }
        const std::size_t back = std::size_t(token >> shift) + 1;
        const std::size_t count = std::size_t(token & mask) + 3;
        if (back > o || count > room - o) return false;
        // The copy goes byte by byte so that overlapping references repeat data. For example, back
        // 1 with count 5 writes the previous byte five times.
        for (std::size_t k = 0; k < count; ++k, ++o) dst[o] = dst[o - back];
      }
    }
  }
  return true;
}

bool CNonResidentAttr::DecodeUnit(uint64_t unit) {
  // A repeat read of the cached unit costs nothing.
  if (unit == m_UnitIndex) return true;
  const unsigned shift = m_AttrHeader.U8(attr::kCompressionUnit);
  const uint64_t clusters = uint64_t(1) << shift;
  constexpr uint64_t kMaxUnitBytes = 4u << 20;
  // For example, shift 4 with 4096-byte clusters gives 16 clusters, or 64 KiB per unit. Units
  // above 4 MiB or shifts above 16 are refused.
  if (shift > 16 || clusters * m_ClusterSize > kMaxUnitBytes) return false;
  const std::size_t bytes = std::size_t(clusters * m_ClusterSize);
  m_Unit.resize(bytes);
  // The cache is invalidated before decoding, so a failure cannot leave a half-written unit marked
  // as valid.
  m_UnitIndex = UINT64_MAX;
  uint64_t first = 0;
  if (__builtin_mul_overflow(unit, clusters, &first)) return false;
  // A unit is stored as it is (all clusters allocated), compressed (its
  // allocated clusters first, then a sparse tail) or absent (all sparse).
  std::vector<uint8_t> stored(bytes);
  uint64_t allocated = 0;
  bool sparseSeen = false;
  // The loop walks the unit run by run, appending allocated clusters contiguously to stored. take
  // stops at the unit's end.
  for (uint64_t v = first; v < first + clusters;) {
    int64_t lcn = 0;
    uint64_t left = 0;
    // A VCN outside the span, or not mapped by any run, fails the whole unit.
    if (v >= m_VcnSpan || !LcnOf(v, &lcn, &left)) return false;
    const uint64_t take = std::min(left, first + clusters - v);
    if (lcn == -1) {
      sparseSeen = true;
    } else {
      if (sparseSeen) return false;  // data after a sparse part: damaged
      if (!ReadClusters(stored.data() + allocated * m_ClusterSize, uint32_t(take), lcn)) return false;
      allocated += take;
    }
    v += take;
  }
  // Fully allocated means stored raw, none allocated means all zeros, and anything between means
  // LZNT1 data in the allocated clusters.
  if (allocated == clusters) {
    m_Unit.swap(stored);
  } else if (allocated == 0) {
    std::fill(m_Unit.begin(), m_Unit.end(), 0);
  } else if (!DecompressLznt1(stored.data(), std::size_t(allocated * m_ClusterSize), m_Unit.data(), bytes)) {
    return false;
  }
  m_UnitIndex = unit;
  return true;
}

// The request is split at unit boundaries. For example, with 65536-byte units, offset 70000 and n
// 100000, 61072 bytes come from unit 1 starting at 4464, then 38928 bytes from unit 2 starting at
// 0.
bool CNonResidentAttr::ReadCompressedAt(uint64_t offset, uint8_t* out, uint64_t n) {
  const uint64_t unitBytes = (uint64_t(1) << std::min<unsigned>(m_AttrHeader.U8(attr::kCompressionUnit), 63)) *
                             m_ClusterSize;
  if (unitBytes == 0) return false;
  while (n > 0) {
    const uint64_t unit = offset / unitBytes;
    const uint64_t at = offset % unitBytes;
    if (!DecodeUnit(unit)) return false;
    const uint64_t take = std::min(n, unitBytes - at);
    std::memcpy(out, m_Unit.data() + at, std::size_t(take));
    out += take;
    offset += take;
    n -= take;
  }
  return true;
}

// Both sizes come from this attribute's own header.
uint64_t CNonResidentAttr::QueryDataSize(uint64_t* allocatedSize) const {
  if (allocatedSize) *allocatedSize = m_AttrHeader.U64(attr::kAllocSize);
  return m_AttrHeader.U64(attr::kDataSize);
}

// In each run's header byte, the low nibble counts length bytes and the high nibble counts
// LCN-delta bytes, and a zero byte ends the list. Deltas are signed and add up from the previous
// run's LCN. A run with no delta bytes is sparse (LCN -1) and leaves the running LCN unchanged.
bool CNonResidentAttr::ParseDataRuns(ByteView runs, uint64_t lastVcnLimit, CChainList<DataRunEntry>& out) {
  out.RemoveAll();
  std::size_t p = 0;
  int64_t lcn = 0;
  uint64_t vcn = 0;
  for (;;) {
    if (!runs.Has(p, 1)) return false;  // ran off the attribute without an end byte
    const uint8_t b = runs.U8(p);
    if (b == 0) return true;
    const unsigned lenBytes = b & 0x0F;
    const unsigned offBytes = b >> 4;
    // A header with more than 8 length bytes, or a byte above 0x8F, stops parsing and reports the
    // runs so far as complete.
    if (lenBytes > 8 || b > 0x8F) return true;
    if (!runs.Has(p + 1, lenBytes + offBytes)) return false;
    uint64_t length = 0;
    for (unsigned i = 0; i < lenBytes; ++i) length |= uint64_t(runs.U8(p + 1 + i)) << (8 * i);
    if (lenBytes == 8 && (length >> 63)) return true;
    if (length == 0) {  // a run of no clusters is damage, not an end
      out.RemoveAll();
      return false;
    }
    int64_t delta = 0;
    if (offBytes > 0) {
      uint64_t raw = 0;
      for (unsigned i = 0; i < offBytes; ++i) raw |= uint64_t(runs.U8(p + 1 + lenBytes + i)) << (8 * i);
      // The delta is sign-extended from its top byte. For example, the single byte 0xF0 gives -16.
      if (offBytes < 8 && (raw >> (8 * offBytes - 1)) & 1) raw |= ~uint64_t(0) << (8 * offBytes);
      delta = static_cast<int64_t>(raw);
    }
    int64_t newLcn = 0;
    // An overflowing or negative LCN returns incomplete but keeps the runs already appended.
    if (__builtin_add_overflow(lcn, delta, &newLcn) || newLcn < 0) return false;
    uint64_t last = 0;
    // A run reaching past this piece's last VCN clears every run.
    if (__builtin_add_overflow(vcn, length - 1, &last) || last > lastVcnLimit) {
      out.RemoveAll();
      return false;
    }
    out.Append(new DataRunEntry{offBytes > 0 ? newLcn : -1, length, vcn, last});
    lcn = newLcn;
    vcn += length;
    p += 1 + lenBytes + offBytes;
  }
}

bool CNonResidentAttr::ReadClusters(void* buffer, uint32_t count, int64_t lcn) {
  const uint64_t size = uint64_t(count) * m_ClusterSize;
  // The byte count must fit in 32 bits.
  if (size > UINT32_MAX) return false;
  if (lcn == -1) {
    std::memset(buffer, 0, size_t(size));
    return true;
  }
  if (lcn < 0) return false;
  uint64_t pos = 0;
  // The position is lcn times the cluster size plus the base offset, and an overflow in either
  // step fails.
  if (__builtin_mul_overflow(uint64_t(lcn), uint64_t(m_ClusterSize), &pos) ||
      __builtin_add_overflow(pos, m_BaseOffset, &pos)) {
    return false;
  }
  // A short read counts as a failure.
  return zk::RawDevice::Pread(m_Fd, buffer, size_t(size), pos) == int64_t(size);
}

bool CNonResidentAttr::ReadVirtualClusters(uint64_t vcn, uint32_t count, void* buffer, uint64_t capacity,
                                           uint64_t* got) {
  if (got) *got = 0;
  const uint64_t span = VcnSpan();
  // Written as vcn > span - count so the check cannot overflow. With span 10 and count 4, vcn may
  // be 0..6.
  if (count > span || vcn > span - count) return false;
  if (uint64_t(count) * m_ClusterSize > capacity) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t cur = vcn;
  uint32_t remaining = count;
  // Each run that maps cur advances cur, so the following runs continue the read in order.
  for (DataRunEntry* run = m_DataRuns.FindFirst(); run && remaining > 0; run = m_DataRuns.FindNext()) {
    if (cur < run->startVcn || cur > run->lastVcn) continue;
    const uint32_t n = uint32_t(std::min<uint64_t>(remaining, run->lastVcn - cur + 1));
    const int64_t lcn = run->startLcn == -1 ? -1 : run->startLcn + int64_t(cur - run->startVcn);
    // A failing cluster read ends the walk, yet the method still returns true; only *got shows the
    // shortfall.
    if (!ReadClusters(p, n, lcn)) break;
    cur += n;
    p += uint64_t(n) * m_ClusterSize;
    remaining -= n;
  }
  if (got) *got = uint64_t(count - remaining) * m_ClusterSize;
  return true;
}

bool CNonResidentAttr::ReadDataAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) {
  if (got) *got = 0;
  if (count == 0) return true;
  const uint64_t dataSize = QueryDataSize();
  // An offset exactly at the data size returns true with nothing read.
  if (offset > dataSize) return false;
  uint64_t n = std::min<uint64_t>(count, dataSize - offset);
  if (n == 0) return true;
  const uint32_t cs = m_ClusterSize;
  if (cs == 0 || m_ClusterBuffer.size() != cs) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  // Bytes past the initialized size were never written: they read as zeros
  // whatever the clusters hold.
  const uint64_t init = std::min(m_AttrHeader.U64(attr::kInitSize), dataSize);
  // For example, with init 1000, offset 900 and delivered 300, zeros start at out+100 and cover
  // 200 bytes.
  const auto zeroTail = [&](uint64_t delivered) {
    if (offset + delivered > init) {
      const uint64_t from = offset >= init ? 0 : init - offset;
      std::memset(out + from, 0, std::size_t(delivered - from));
    }
  };
  if (IsCompressed()) {
    // The compressed path reads whole units and needs no cluster alignment.
    if (!ReadCompressedAt(offset, out, n)) return false;
    zeroTail(n);
    if (got) *got = uint32_t(n);
    return true;
  }
  // The read has three phases: a partial head cluster through the buffer, whole clusters straight
  // into out, and a partial tail through the buffer. With cs 4096, offset 5000 and n 10000, r is
  // 904 and the head gives 3192 bytes, one full cluster gives 4096 and the tail gives 2712.
  uint64_t vcn = offset / cs;
  const uint32_t r = uint32_t(offset % cs);
  uint64_t delivered = 0;
  uint64_t g = 0;
  if (r > 0) {
    if (!ReadVirtualClusters(vcn, 1, m_ClusterBuffer.data(), cs, &g) || g != cs) return false;
    const uint64_t take = std::min<uint64_t>(cs - r, n);
    std::memcpy(out, m_ClusterBuffer.data() + r, size_t(take));
    delivered += take;
    n -= take;
    ++vcn;
  }
  if (n >= cs) {
    const uint64_t k = n / cs;
    // Any short delivery of the middle clusters fails the whole read.
    if (!ReadVirtualClusters(vcn, uint32_t(k), out + delivered, k * cs, &g) || g != k * cs) return false;
    delivered += k * cs;
    n -= k * cs;
    vcn += k;
  }
  if (n > 0) {
    if (!ReadVirtualClusters(vcn, 1, m_ClusterBuffer.data(), cs, &g) || g != cs) return false;
    std::memcpy(out + delivered, m_ClusterBuffer.data(), size_t(n));
    delivered += n;
  }
  zeroTail(delivered);
  if (got) *got = uint32_t(delivered);
  return true;
}

// --- Small resident attributes ---------------------------------------------

int64_t CStdInfoAttr::GetModifiedTime() const {
  // The value counts 100-ns ticks. The 128-bit math keeps the subtraction of kEpochDelta from
  // overflowing. Dividing by 10^7 gives seconds, truncated toward zero.
  const __int128 t = static_cast<int64_t>(m_Value.U64(stdinfo::kModified));
  return static_cast<int64_t>((t - stdinfo::kEpochDelta) / 10000000);
}

CFileNameAttr::CFileNameAttr(ByteView attr, CMftRecord* record) : CResidentAttr(attr, record) {
  // The file-name value is passed to CFileNameValue for parsing.
  SetValue(m_Value);
}

CVolNameAttr::CVolNameAttr(ByteView attr, CMftRecord* record) : CResidentAttr(attr, record) {
  // The name is UTF-16, 2 bytes per char, so an odd trailing byte is dropped.
  m_NameChars = int32_t(m_ValueLength / 2);
  m_Name.resize(std::size_t(m_NameChars));
  for (int32_t i = 0; i < m_NameChars; ++i) m_Name[std::size_t(i)] = static_cast<wchar_t>(m_Value.U16(2 * std::size_t(i)));
  m_NameUtf8 = zk::WideToUtf8(m_Name);
}
