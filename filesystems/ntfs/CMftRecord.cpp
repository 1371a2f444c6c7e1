/*
 * Loads one MFT file record, either from the device or through the MFT's own $DATA, checks its
 * header and update-sequence fix-up, and sorts its attributes into sixteen per-type lists filtered
 * by m_AttrMask. Callers first load the record with ReadRecord, LoadFromBuffer or LoadFoundRecord,
 * and then call ParseAttrs; the accessors only read the lists that ParseAttrs filled. When the
 * record has an attribute list, extension records are loaded into m_Extensions and kept alive,
 * because their attributes view those buffers. Non-resident pieces that start past VCN 0 wait in
 * m_Pieces, are appended to their owner, and are then held in m_Joined until Clear.
 */
#include "filesystems/ntfs/CMftRecord.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <unordered_map>
#include <vector>

#include "filesystems/ntfs/CNTFSVolume.h"
#include "filesystems/ntfs/CNtfsIndex.h"
#include "platform/diskarbitration/RawDevice.h"

using namespace ntfs;

namespace {
// Bounds of the attribute-list walk: the list's bytes and the extension
// records loaded for one file.
constexpr uint64_t kMaxAttrListBytes = 256u << 10;
// These limits bound the work done for one file, whatever counts the attribute list claims.
constexpr std::size_t kMaxExtensions = 4096;
}  // namespace

bool ApplyNtfsFixup(uint8_t* buffer, uint32_t size) {
  // Example: a 1024-byte record has 2 strides. Its array is 6 bytes long: the sequence number,
  // then one saved word for each stride.
  const uint32_t strides = size / kFixupStride;
  // A buffer smaller than one stride has nothing to fix and is accepted.
  if (strides == 0) return true;
  ByteView view(buffer, size);
  const std::size_t usa = view.U16(kUsaOffset);
  if (!view.Has(usa, 2 * (std::size_t(strides) + 1))) return false;
  const uint16_t usn = view.U16(usa);
  for (uint32_t i = 0; i < strides; ++i) {
    // The last two bytes of stride i must hold the sequence number; they are then replaced with
    // the word saved for that stride.
    const std::size_t end = std::size_t(i) * kFixupStride + kFixupStride - 2;
    if (view.U16(end) != usn) return false;
    PutLe16(buffer + end, view.U16(usa + 2 * (std::size_t(i) + 1)));
  }
  return true;
}

int64_t alignedPread(int fd, void* buffer, uint32_t count, uint32_t bytesPerSector, uint64_t offset) {
  // A sector size of 0 or 512 needs no alignment, so the read goes straight to the device.
  if (bytesPerSector == 0 || bytesPerSector == 512) return zk::RawDevice::Pread(fd, buffer, count, offset);
  const uint64_t start = offset - offset % bytesPerSector;
  uint64_t span = offset + count - start;
  // Example: with 4096-byte sectors, offset 5000 and count 1024, start is 4096 and span is 1928,
  // rounded up to 4096. Skip is 904, and at most 1024 bytes are copied.
  span = (span + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
  // The span is 0 only for a zero count at an aligned offset; that case returns -1.
  if (span == 0) return -1;
  std::vector<uint8_t> tmp(span);
  const int64_t n = zk::RawDevice::Pread(fd, tmp.data(), span, start);
  if (n < 0) return -1;
  const uint64_t skip = offset - start;
  const uint64_t avail = uint64_t(n) > skip ? uint64_t(n) - skip : 0;
  const uint64_t take = avail < count ? avail : count;
  std::memcpy(buffer, tmp.data() + skip, take);
  // This may be fewer bytes than count when the device read came back short.
  return int64_t(take);
}

CMftRecord::CMftRecord(CNTFSVolume* volume) : m_Volume(volume) {}

CMftRecord::~CMftRecord() { Clear(); }

// Without a volume the size is 0, and every load then fails.
uint32_t CMftRecord::GetRecordSize() const { return m_Volume ? m_Volume->GetFileRecordSize() : 0; }

void CMftRecord::Clear() {
  // The attribute lists and pieces are released before m_Extensions, because those attributes view
  // the extension buffers. m_Buffer and m_RecordNumber are left for the callers to reset.
  for (auto& list : m_AttrLists) list.RemoveAll();
  m_Pieces.clear();
  m_Joined.clear();
  m_Extensions.clear();
  m_LastExtension = UINT64_MAX;
}

bool CMftRecord::CheckBuffer(uint64_t number) {
  const uint32_t size = GetRecordSize();
  uint8_t* buf = m_Buffer.get();
  ByteView view(buf, size);
  bool ok = size >= rec::kMinHeader && std::memcmp(buf, kFileMagic, 4) == 0;
  // Records of NTFS 3.1 carry their own number; a stale record left at this
  // place by another volume does not.
  if (ok && view.U16(rec::kUsaOffset) >= rec::kMinHeader) {
    ok = view.U32(rec::kRecordNumber) == uint32_t(number);
  }
  ok = ok && ApplyNtfsFixup(buf, size);
  // The buffer is dropped on failure, so a later ParseAttrs returns false. m_RecordNumber keeps
  // the number asked for.
  if (!ok) m_Buffer.reset();
  return ok;
}

bool CMftRecord::CheckHeader(const uint8_t* raw, uint32_t size) {
  if (!raw || size < rec::kMinHeader || size % kFixupStride != 0) return false;
  const ByteView v(raw, size);
  if (std::memcmp(raw, kFileMagic, 4) != 0) return false;
  const std::size_t usa = v.U16(rec::kUsaOffset);
  const std::size_t usaCount = v.U16(rec::kUsaCount);
  const std::size_t first = v.U16(rec::kFirstAttr);
  const uint32_t inUse = v.U32(rec::kBytesInUse);
  // Example: for size 1024 the array count must be 3. The array must start at 0x28 or later and
  // end before the first attribute. The first attribute must be 8-aligned with room for an end
  // marker within the bytes in use. The allocated size must equal size.
  return usa >= 0x28 && usa % 2 == 0 && usaCount == size / kFixupStride + 1 && usa + 2 * usaCount <= first &&
         first % 8 == 0 && first + 8 <= inUse && inUse <= size && v.U32(rec::kBytesAllocated) == size;
}

bool CMftRecord::LoadFoundRecord(const uint8_t* source, uint64_t fallbackNumber) {
  Clear();
  m_Buffer.reset();
  m_RecordNumber = UINT64_MAX;
  const uint32_t size = GetRecordSize();
  if (!CheckHeader(source, size)) return false;
  const ByteView v(source, size);
  const uint64_t number = v.U16(rec::kUsaOffset) >= rec::kMinHeader ? v.U32(rec::kRecordNumber) : fallbackNumber;
  const bool ok = LoadFromBuffer(number, source);
  // This is set after LoadFromBuffer, which had set it to true, so ParseAttrs will not follow this
  // record's attribute list.
  m_FollowList = false;
  return ok;
}

bool CMftRecord::ReadRecord(uint64_t number) {
  Clear();
  m_FollowList = true;
  m_Buffer.reset();
  const uint32_t size = GetRecordSize();
  bool fetched = false;
  // A size above 0 implies m_Volume is non-null, because GetRecordSize returns 0 without a volume.
  if (size > 0 && m_Volume->IsOpen()) {
    m_Buffer.reset(new uint8_t[size]());
    uint64_t pos = 0;
    CNtfsAttr* mft = m_Volume->GetMftData();
    // Records from 16 upward are read through the MFT's $DATA runs, which may be fragmented.
    // Records 0–15, and every record before m_MftData is set, are read at their offset from the
    // MFT start. This is how the volume reads its own records while it is still setting up.
    if (number >= 16 && mft) {
      uint32_t got = 0;
      // An overflowing position fails the read instead of wrapping.
      fetched = !__builtin_mul_overflow(number, uint64_t(size), &pos) &&
                mft->ReadDataAt(pos, m_Buffer.get(), size, &got) && got == size;
    } else if (!__builtin_mul_overflow(number, uint64_t(size), &pos) &&
               !__builtin_add_overflow(pos, m_Volume->GetMftOffset() + m_Volume->GetBaseOffset(), &pos)) {
      fetched = alignedPread(m_Volume->GetFd(), m_Buffer.get(), size, m_Volume->GetBytesPerSector(), pos) ==
                int64_t(size);
    }
  }
  if (!fetched) {
    m_Buffer.reset();
    m_RecordNumber = UINT64_MAX;
    return false;
  }
  // The number is stored before the checks, so it remains set when CheckBuffer rejects the record.
  m_RecordNumber = number;
  return CheckBuffer(number);
}

bool CMftRecord::LoadFromBuffer(uint64_t number, const uint8_t* source) {
  Clear();
  m_FollowList = true;
  m_Buffer.reset();
  const uint32_t size = GetRecordSize();
  if (!source || size == 0) {
    m_RecordNumber = UINT64_MAX;
    return false;
  }
  m_Buffer.reset(new uint8_t[size]);
  std::memcpy(m_Buffer.get(), source, size);
  m_RecordNumber = number;
  return CheckBuffer(number);
}

bool CMftRecord::ParseAttrs() {
  Clear();
  if (!m_Buffer) return false;
  const ByteView record(m_Buffer.get(), GetRecordSize());
  std::size_t off = record.U16(rec::kFirstAttr);
  for (;;) {
    // A record without an end marker inside it, an attribute of length 0 or
    // one reaching past the record is damaged: refused as a whole.
    if (!record.Has(off, 4)) return false;
    const uint32_t type = record.U32(off);
    if (type == rec::kEndMarker) {
      // An attribute list is followed only if loading allowed it and the mask kept the list (mask
      // bit 1).
      const bool follow = m_FollowList && !GetAttrList(attr::kAttrList).IsEmpty();
      if (follow) FollowAttrList();
      // Pieces from this record are joined even without a list. FindUnlistedPieces runs afterwards
      // because it measures the joined data's VCN span.
      JoinPieces();
      if (follow) FindUnlistedPieces();
      return true;
    }
    if (!record.Has(off, 8)) return false;
    const uint32_t len = record.U32(off + attr::kLength);
    if (len == 0 || !record.Has(off, len)) return false;
    // Example: type 0x80 maps to bit 7. kMaskData (0x83) selects bits 0, 1 and 7. Types outside
    // 0x10..0x10F are skipped without using the mask.
    const unsigned bit = (uint8_t(type >> 4) - 1u) & 0xFFu;
    if (type >= 0x10 && type <= 0x10F && (m_AttrMask >> (bit % 32)) & 1u) {
      // A selected attribute that fails its layout check rejects the whole record.
      if (!AddAttr(record.Sub(off, len))) return false;
    }
    off += len;
  }
}

bool CMftRecord::AddAttr(ByteView a) {
  const uint32_t type = a.U32(attr::kType);
  // This guard keeps the list index (type >> 4) - 1 within 0..15.
  if (type < 0x10 || ((type >> 4) - 1) > 15) return false;
  if (!CNtfsAttr::CheckLayout(a)) return false;
  CNtfsAttr* obj = CreateAttr(a);
  if (!obj) return false;
  auto* nr = dynamic_cast<CNonResidentAttr*>(obj);
  // A piece that continues a non-resident attribute is held back, so that only the piece at VCN 0
  // appears in the type lists.
  if (nr && nr->GetStartVcn() != 0) {
    m_Pieces.emplace_back(obj);
    return true;
  }
  m_AttrLists[(type >> 4) - 1].Append(obj);
  return true;
}

void CMftRecord::FollowAttrList() {
  CNtfsAttr* list = GetAttrList(attr::kAttrList).GetHead();
  const uint64_t size = list ? list->QueryDataSize() : 0;
  if (size == 0 || size > kMaxAttrListBytes) return;
  std::vector<uint8_t> bytes(size);
  uint32_t got = 0;
  // The whole list, at most 256 KiB, is read at once; a short read abandons the walk.
  if (!list->ReadDataAt(0, bytes.data(), uint32_t(size), &got) || got != size) return;
  const ByteView entries(bytes.data(), bytes.size());
  std::unordered_map<uint64_t, CMftRecord*> loaded;  // nullptr: unusable
  for (std::size_t off = 0; entries.Has(off, alist::kMinEntry);) {
    const uint32_t type = entries.U32(off + alist::kType);
    const std::size_t len = entries.U16(off + alist::kLength);
    // A malformed entry ends the walk; entries are 8-byte aligned.
    if (len < alist::kMinEntry || len % 8 != 0 || !entries.Has(off, len)) break;
    const uint64_t ref = entries.U64(off + alist::kRecord) & kRecordRefMask;
    const uint16_t id = entries.U16(off + alist::kAttrId);
    off += len;
    // Entries that point back at this record were already parsed, and the list's own entry is
    // skipped.
    if (ref == m_RecordNumber || type < 0x10 || type > 0x10F || type == attr::kAttrList) continue;
    if (!((m_AttrMask >> ((((type >> 4) - 1) & 0xFF) % 32)) & 1u)) continue;
    auto it = loaded.find(ref);
    // Each referenced record is read at most once per walk. A failed or refused read is cached as
    // nullptr.
    if (it == loaded.end()) {
      CMftRecord* ext = nullptr;
      if (m_Extensions.size() < kMaxExtensions) ext = LoadExtension(ref);
      // The highest extension number seen is tracked, and becomes the start of the search in
      // FindUnlistedPieces.
      if (ref > m_LastExtension || m_LastExtension == UINT64_MAX) m_LastExtension = ref;
      it = loaded.emplace(ref, ext).first;
    }
    if (it->second) AddFromExtension(*it->second, type, id);
  }
}

CMftRecord* CMftRecord::LoadExtension(uint64_t number) {
  auto rec = std::make_unique<CMftRecord>(m_Volume);
  // An extension record that names another base belongs to another file
  // now: its attributes are not this file's.
  if (!rec->ReadRecord(number) || rec->GetBaseRecord() != m_RecordNumber || number == m_RecordNumber) return nullptr;
  m_Extensions.push_back(std::move(rec));
  return m_Extensions.back().get();
}

void CMftRecord::FindUnlistedPieces() {
  // A list written before the file's last piece was added (seen after
  // deletions) stops short of the data's end. The missing pieces sit in
  // extension records allocated after the listed ones: a few records past
  // the last listed extension are looked at, each one checked to name this
  // record as its base and its pieces taken only where they continue the runs.
  constexpr uint64_t kWindow = 16;
  auto* data = dynamic_cast<CNonResidentAttr*>(FindData(nullptr));
  // This needs an unnamed non-resident $DATA, at least one listed extension, and the $DATA bit in
  // the mask.
  if (!data || m_LastExtension == UINT64_MAX || !(m_AttrMask & (1u << ((attr::kData >> 4) - 1)))) return;
  const uint32_t cs = m_Volume ? m_Volume->GetClusterSize() : 0;
  uint64_t allocated = 0;
  data->QueryDataSize(&allocated);
  // Example: 1 MiB allocated with 4096-byte clusters gives 256 clusters. A span of 200 means
  // pieces are still missing.
  const auto missing = [&] { return cs != 0 && data->GetVcnSpan() < allocated / cs; };
  for (uint64_t n = m_LastExtension + 1; n <= m_LastExtension + kWindow && missing(); ++n) {
    if (m_Extensions.size() >= kMaxExtensions) break;
    CMftRecord* ext = LoadExtension(n);
    if (!ext) continue;
    const ByteView record(ext->m_Buffer.get(), ext->GetRecordSize());
    for (std::size_t off = record.U16(rec::kFirstAttr); record.Has(off, 8);) {
      const uint32_t t = record.U32(off);
      const uint32_t len = record.U32(off + attr::kLength);
      if (t == rec::kEndMarker || len == 0 || !record.Has(off, len)) break;
      // Only non-resident $DATA is taken. Its pieces past VCN 0 go to m_Pieces and are appended by
      // the JoinPieces call below.
      if (t == attr::kData && record.U8(off + attr::kNonResident)) AddAttr(record.Sub(off, len));
      off += len;
    }
    JoinPieces();
  }
}

bool CMftRecord::AddFromExtension(CMftRecord& ext, uint32_t type, uint16_t id) {
  const ByteView record(ext.m_Buffer.get(), ext.GetRecordSize());
  std::size_t off = record.U16(rec::kFirstAttr);
  while (record.Has(off, 8)) {
    const uint32_t t = record.U32(off);
    if (t == rec::kEndMarker) return false;
    const uint32_t len = record.U32(off + attr::kLength);
    if (len == 0 || !record.Has(off, len)) return false;
    // An attribute is matched by both type and attribute id; only the first match is added.
    if (t == type && record.U16(off + attr::kAttrId) == id) return AddAttr(record.Sub(off, len));
    off += len;
  }
  return false;
}

void CMftRecord::JoinPieces() {
  if (m_Pieces.empty()) return;
  // The stable sort by start VCN makes each owner receive its pieces in VCN order.
  std::stable_sort(m_Pieces.begin(), m_Pieces.end(), [](const auto& a, const auto& b) {
    return static_cast<CNonResidentAttr*>(a.get())->GetStartVcn() <
           static_cast<CNonResidentAttr*>(b.get())->GetStartVcn();
  });
  for (auto& p : m_Pieces) {
    auto* piece = static_cast<CNonResidentAttr*>(p.get());
    auto& list = GetAttrList(piece->GetType());
    CNonResidentAttr* owner = nullptr;
    list.ForEach([&](CNtfsAttr* a) {
      auto* nr = dynamic_cast<CNonResidentAttr*>(a);
      // The owner is the first non-resident attribute of the same type and name. A piece with no
      // owner is still kept in m_Joined.
      if (!owner && nr && nr->SameName(*piece)) owner = nr;
    });
    if (owner) owner->AppendPiece(*piece);
  }
  for (auto& p : m_Pieces) m_Joined.push_back(std::move(p));
  m_Pieces.clear();
}

CNtfsAttr* CMftRecord::CreateAttr(ByteView a) {
  const bool nr = a.U8(attr::kNonResident) != 0;
  switch (a.U32(attr::kType)) {
    case attr::kStdInfo: return new CStdInfoAttr(a, this);
    case attr::kAttrList:
      // Types that have a specific class get their resident or non-resident form according to the
      // non-resident byte; other types get the generic classes.
      return nr ? static_cast<CNtfsAttr*>(new CAttrListAttr<CNonResidentAttr>(a, this))
                : new CAttrListAttr<CResidentAttr>(a, this);
    case attr::kFileName: return new CFileNameAttr(a, this);
    case attr::kVolumeName: return new CVolNameAttr(a, this);
    case attr::kVolumeInfo: return new CVolInfoAttr(a, this);
    case attr::kData:
      return nr ? static_cast<CNtfsAttr*>(new CDataAttr<CNonResidentAttr>(a, this))
                : new CDataAttr<CResidentAttr>(a, this);
    case attr::kIndexRoot: return new CIndexRootAttr(a, this);
    case attr::kIndexAlloc: return new CIndexAllocAttr(a, this);
    case attr::kBitmap:
      return nr ? static_cast<CNtfsAttr*>(new CBitmapAttr<CNonResidentAttr>(a, this))
                : new CBitmapAttr<CResidentAttr>(a, this);
    default:
      return nr ? static_cast<CNtfsAttr*>(new CNonResidentAttr(a, this)) : new CResidentAttr(a, this);
  }
}

CNtfsAttr* CMftRecord::FindData(const wchar_t* streamName) {
  auto& list = GetAttrList(attr::kData);
  // This uses the list's cursor, so it must not run inside another cursor walk of the $DATA list.
  for (CNtfsAttr* a = list.FindFirst(); a; a = list.FindNext()) {
    if (!streamName) {
      if (a->GetNameLength() == 0) return a;
      continue;
    }
    wchar_t name[257];
    // Stream names are compared exactly, case included. A name that does not fit 256 characters
    // never matches.
    if (a->GetAttrName(name, 256) > 0 && std::wcscmp(name, streamName) == 0) return a;
  }
  return nullptr;
}

int32_t CMftRecord::GetFileName(wchar_t* buffer, int32_t capacity) {
  auto& list = GetAttrList(attr::kFileName);
  for (CNtfsAttr* a = list.FindFirst(); a; a = list.FindNext()) {
    auto* fn = dynamic_cast<CFileNameAttr*>(a);
    // The first name outside the DOS-only namespace is returned; the result is 0 when there is
    // none.
    if (fn && fn->IsWin32Name()) return fn->GetName(buffer, capacity);
  }
  return 0;
}

int64_t CMftRecord::GetParentRef() {
  auto* fn = dynamic_cast<CFileNameAttr*>(GetAttrList(attr::kFileName).GetHead());
  return (fn && fn->HasValue()) ? int64_t(fn->GetParentRef()) : -1;
}

uint16_t CMftRecord::GetParentSequence() {
  auto* fn = dynamic_cast<CFileNameAttr*>(GetAttrList(attr::kFileName).GetHead());
  // The top 16 bits of the parent reference hold its sequence number. Example: 0x0005000000000023
  // gives sequence 5.
  return (fn && fn->HasValue()) ? uint16_t(fn->CFileNameValue::GetValue().U64(fname::kParent) >> 48) : 0;
}

int64_t CMftRecord::GetModifiedTime() {
  auto* std = dynamic_cast<CStdInfoAttr*>(GetAttrList(attr::kStdInfo).GetHead());
  return std ? std->GetModifiedTime() : 0;
}

bool CMftRecord::IsEncrypted() {
  auto* std = dynamic_cast<CStdInfoAttr*>(GetAttrList(attr::kStdInfo).GetHead());
  if (std && (std->GetDosFlags() & stdinfo::kEncrypted)) return true;
  CNtfsAttr* data = FindData(nullptr);
  return data && data->IsEncrypted();
}

uint16_t CMftRecord::GetSequence() const {
  return m_Buffer ? ByteView(m_Buffer.get(), GetRecordSize()).U16(rec::kSequence) : 0;
}

uint64_t CMftRecord::GetBaseRecord() const {
  return m_Buffer ? ByteView(m_Buffer.get(), GetRecordSize()).U64(rec::kBaseRecord) & kRecordRefMask : 0;
}

bool CMftRecord::IsDeleted() const {
  // A record whose in-use flag is clear counts as deleted. Without a buffer the result is false.
  return m_Buffer && (ByteView(m_Buffer.get(), GetRecordSize()).U16(rec::kFlags) & rec::kInUse) == 0;
}

bool CMftRecord::IsDirectory() const {
  return m_Buffer && (ByteView(m_Buffer.get(), GetRecordSize()).U16(rec::kFlags) & rec::kDirectory) != 0;
}
