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
  if (record && record->GetVolume()) {
    const CNTFSVolume* v = record->GetVolume();
    m_BytesPerSector = v->GetBytesPerSector();
    m_ClusterSize = v->GetClusterSize();
    m_IndexBlockSize = v->GetIndexBlockSize();
    m_Fd = v->GetFd();
    m_BaseOffset = v->GetBaseOffset();
  }
}

int32_t CNtfsAttr::GetAttrName(wchar_t* buffer, int32_t capacity) const {
  const int32_t len = GetNameLength();
  if (len == 0) return 0;
  if (!buffer || capacity <= len) return -len;
  const std::size_t off = m_AttrHeader.U16(attr::kNameOffset);
  for (int32_t i = 0; i < len; ++i) buffer[i] = static_cast<wchar_t>(m_AttrHeader.U16(off + 2 * std::size_t(i)));
  buffer[len] = 0;
  return len;
}

bool CNtfsAttr::CheckLayout(ByteView a) {
  if (!a.Has(0, 0x10)) return false;
  if (a.U32(attr::kLength) != a.size()) return false;
  const uint32_t type = a.U32(attr::kType);
  const uint8_t nameLen = a.U8(attr::kNameLength);
  if (nameLen && !a.Has(a.U16(attr::kNameOffset), 2 * std::size_t(nameLen))) return false;
  const bool nonResident = a.U8(attr::kNonResident) != 0;
  if (nonResident) {
    // These are always resident on a sound volume.
    if (type == attr::kStdInfo || type == attr::kFileName || type == attr::kVolumeName ||
        type == attr::kVolumeInfo || type == attr::kIndexRoot) {
      return false;
    }
    if (!a.Has(0, attr::kNonResidentHeader)) return false;
    const std::size_t runs = a.U16(attr::kRunOffset);
    return runs >= attr::kNonResidentHeader && runs < a.size();
  }
  if (type == attr::kIndexAlloc) return false;
  if (!a.Has(0, attr::kResidentHeader)) return false;
  const uint32_t len = a.U32(attr::kValueLength);
  const std::size_t off = a.U16(attr::kValueOffset);
  if (!a.Has(off, len)) return false;
  const ByteView v = a.Sub(off, len);
  switch (type) {
    case attr::kStdInfo: return len >= stdinfo::kMinSize;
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
  if (offset >= m_ValueLength) return false;
  const uint32_t n = std::min<uint32_t>(count, m_ValueLength - uint32_t(offset));
  std::memcpy(buffer, m_Value.data() + offset, n);
  if (got) *got = n;
  return true;
}

// --- CNonResidentAttr ------------------------------------------------------

CNonResidentAttr::CNonResidentAttr(ByteView attr, CMftRecord* record) : CNtfsAttr(attr, record) {
  const std::size_t runOff = attr.U16(attr::kRunOffset);
  const ByteView runs = attr.Has(runOff, 1) ? attr.Sub(runOff, attr.size() - runOff) : ByteView();
  const uint64_t lastVcn = attr.U64(attr::kLastVcn) - attr.U64(attr::kStartVcn);
  m_RunListComplete = ParseDataRuns(runs, lastVcn, m_DataRuns);
  m_ClusterBuffer.assign(m_ClusterSize, 0);
}

uint64_t CNonResidentAttr::QueryDataSize(uint64_t* allocatedSize) const {
  if (allocatedSize) *allocatedSize = m_AttrHeader.U64(attr::kAllocSize);
  return m_AttrHeader.U64(attr::kDataSize);
}

uint64_t CNonResidentAttr::VcnSpan() const {
  return m_AttrHeader.U64(attr::kLastVcn) - m_AttrHeader.U64(attr::kStartVcn) + 1;
}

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
      if (offBytes < 8 && (raw >> (8 * offBytes - 1)) & 1) raw |= ~uint64_t(0) << (8 * offBytes);
      delta = static_cast<int64_t>(raw);
    }
    int64_t newLcn = 0;
    if (__builtin_add_overflow(lcn, delta, &newLcn) || newLcn < 0) return false;
    uint64_t last = 0;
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
  if (size > UINT32_MAX) return false;
  if (lcn == -1) {
    std::memset(buffer, 0, size_t(size));
    return true;
  }
  if (lcn < 0) return false;
  uint64_t pos = 0;
  if (__builtin_mul_overflow(uint64_t(lcn), uint64_t(m_ClusterSize), &pos) ||
      __builtin_add_overflow(pos, m_BaseOffset, &pos)) {
    return false;
  }
  return zk::RawDevice::Pread(m_Fd, buffer, size_t(size), pos) == int64_t(size);
}

bool CNonResidentAttr::ReadVirtualClusters(uint64_t vcn, uint32_t count, void* buffer, uint64_t capacity,
                                           uint64_t* got) {
  if (got) *got = 0;
  const uint64_t span = VcnSpan();
  if (count > span || vcn > span - count) return false;
  if (uint64_t(count) * m_ClusterSize > capacity) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t cur = vcn;
  uint32_t remaining = count;
  for (DataRunEntry* run = m_DataRuns.FindFirst(); run && remaining > 0; run = m_DataRuns.FindNext()) {
    if (cur < run->startVcn || cur > run->lastVcn) continue;
    const uint32_t n = uint32_t(std::min<uint64_t>(remaining, run->lastVcn - cur + 1));
    const int64_t lcn = run->startLcn == -1 ? -1 : run->startLcn + int64_t(cur - run->startVcn);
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
  if (offset > dataSize) return false;
  uint64_t n = std::min<uint64_t>(count, dataSize - offset);
  if (n == 0) return true;
  const uint32_t cs = m_ClusterSize;
  if (cs == 0 || m_ClusterBuffer.size() != cs) return false;
  auto* out = static_cast<uint8_t*>(buffer);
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
  if (got) *got = uint32_t(delivered);
  return true;
}

// --- Small resident attributes ---------------------------------------------

int64_t CStdInfoAttr::GetModifiedTime() const {
  const __int128 t = static_cast<int64_t>(m_Value.U64(stdinfo::kModified));
  return static_cast<int64_t>((t - stdinfo::kEpochDelta) / 10000000);
}

CFileNameAttr::CFileNameAttr(ByteView attr, CMftRecord* record) : CResidentAttr(attr, record) {
  SetValue(m_Value);
}

CVolNameAttr::CVolNameAttr(ByteView attr, CMftRecord* record) : CResidentAttr(attr, record) {
  m_NameChars = int32_t(m_ValueLength / 2);
  m_Name.resize(std::size_t(m_NameChars));
  for (int32_t i = 0; i < m_NameChars; ++i) m_Name[std::size_t(i)] = static_cast<wchar_t>(m_Value.U16(2 * std::size_t(i)));
  m_NameUtf8 = zk::WideToUtf8(m_Name);
}
