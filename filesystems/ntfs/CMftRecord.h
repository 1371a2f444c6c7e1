// One file record of the master file table: read (with its update-sequence
// fix-up checked and applied), its attributes walked and kept in sixteen
// per-type lists, and the directory index searched for a name.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filesystems/ntfs/CChainList.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "filesystems/ntfs/NtfsLayout.h"

class CNTFSVolume;
class CNtfsIndexEntry;
class CNtfsIndexBlock;

class CMftRecord {
 public:
  // Attribute masks: bit i selects attribute type (i + 1) * 0x10.
  static constexpr uint32_t kMaskVolume = 0x63;     // std info, attr list, volume name, volume info
  static constexpr uint32_t kMaskData = 0x83;       // std info, attr list, data
  static constexpr uint32_t kMaskDataName = 0x87;   // the same plus file name
  static constexpr uint32_t kMaskIndex = 0x303;     // std info, attr list, index root, index allocation
  static constexpr int kListCount = 16;

  explicit CMftRecord(CNTFSVolume* volume);
  CMftRecord(const CMftRecord&) = delete;
  CMftRecord& operator=(const CMftRecord&) = delete;
  virtual ~CMftRecord();

  bool ReadRecord(uint64_t number);
  // As ReadRecord, from a copy of source (one file-record size).
  bool LoadFromBuffer(uint64_t number, const uint8_t* source);
  // A record found outside the current MFT (an earlier file system's): the
  // header is checked as well as the fix-up, and the record number is the
  // one the record carries (its position when it carries none). Attribute
  // lists of such records are not followed: their extension records are
  // numbered in an MFT that no longer exists.
  bool LoadFoundRecord(const uint8_t* source, uint64_t fallbackNumber);
  // Parses the attributes; with an $ATTRIBUTE_LIST (and the list bit in the
  // mask) also the wanted attributes that live in extension records, each
  // of which must name this record as its base. Pieces of one non-resident
  // attribute are joined into the piece that starts at VCN 0.
  bool ParseAttrs();

  void SetAttrMask(uint32_t mask) { m_AttrMask = mask; }
  uint32_t GetAttrMask() const { return m_AttrMask; }

  // The unnamed $DATA (name null) or the $DATA of that stream name.
  CNtfsAttr* FindData(const wchar_t* streamName);
  int32_t GetFileName(wchar_t* buffer, int32_t capacity);
  int64_t GetParentRef();
  // The sequence number in the parent reference (0 without one).
  uint16_t GetParentSequence();
  int64_t GetModifiedTime();
  bool IsDeleted() const;
  bool IsDirectory() const;
  // Encrypted data (standard-information flag or the $DATA's own flag): the
  // key is not on the volume, so the bytes are of no use.
  bool IsEncrypted();
  uint16_t GetSequence() const;
  // The record a file-record header says this one extends; 0 for a base record.
  uint64_t GetBaseRecord() const;

  // Checks a file-record header of size bytes as found on a device: magic,
  // update-sequence array, first attribute, bytes in use and allocated.
  static bool CheckHeader(const uint8_t* raw, uint32_t size);
  // true when the record has an $ATTRIBUTE_LIST (some attributes live in
  // extension records).
  bool HasAttrList() const { return !m_AttrLists[(ntfs::attr::kAttrList >> 4) - 1].IsEmpty(); }

  // Directory index search (see CNtfsIndex.cpp).
  bool FindSubEntry(const wchar_t* name, CNtfsIndexEntry* out);
  bool FindInBlock(uint64_t subNodeVcn, const wchar_t* name, CNtfsIndexEntry* out);

  CChainList<CNtfsAttr>& GetAttrList(uint32_t type) { return m_AttrLists[((type >> 4) - 1) & 0x0F]; }
  uint64_t GetRecordNumber() const { return m_RecordNumber; }
  const uint8_t* GetBuffer() const { return m_Buffer.get(); }
  uint32_t GetRecordSize() const;
  CNTFSVolume* GetVolume() const { return m_Volume; }

 private:
  struct Search;
  bool CheckBuffer(uint64_t number);
  void Clear();
  bool AddAttr(ntfs::ByteView attr);
  CNtfsAttr* CreateAttr(ntfs::ByteView attr);
  bool SearchList(CChainList<CNtfsIndexEntry>& entries, Search& search);
  bool SearchBlock(uint64_t subNodeVcn, Search& search);
  void FollowAttrList();
  void JoinPieces();
  void FindUnlistedPieces();
  CMftRecord* LoadExtension(uint64_t number);
  bool AddFromExtension(CMftRecord& ext, uint32_t type, uint16_t id);

  CNTFSVolume* m_Volume;
  std::unique_ptr<uint8_t[]> m_Buffer;
  uint64_t m_RecordNumber = UINT64_MAX;
  uint32_t m_AttrMask = 0xFFFFFFFF;
  CChainList<CNtfsAttr> m_AttrLists[kListCount];
  bool m_FollowList = true;
  // Non-resident pieces that start past VCN 0, waiting to be joined.
  std::vector<std::unique_ptr<CNtfsAttr>> m_Pieces;
  std::vector<std::unique_ptr<CNtfsAttr>> m_Joined;
  uint64_t m_LastExtension = UINT64_MAX;
  // Extension records whose buffers attributes of this record point into.
  std::vector<std::unique_ptr<CMftRecord>> m_Extensions;
};

// Checks the update-sequence array of a file record or index block and puts
// the saved bytes back at the end of every 512-byte stride. false (and the
// buffer possibly half fixed) on a mismatch or an array outside the buffer.
bool ApplyNtfsFixup(uint8_t* buffer, uint32_t size);

// Positioned read at any byte offset on a device with large sectors: reads
// whole sectors around the range and copies the part asked for.
int64_t alignedPread(int fd, void* buffer, uint32_t count, uint32_t bytesPerSector, uint64_t offset);
