// The attributes of an NTFS file record. Each answers how long its data is
// and which bytes lie at an offset of it, whether the value sits inside the
// record (resident) or in clusters described by data runs (non-resident).
// Attribute objects point into their record's buffer and live until the
// record's next load or parse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filesystems/ntfs/CChainList.h"
#include "filesystems/ntfs/CFileNameValue.h"
#include "filesystems/ntfs/NtfsLayout.h"

class CMftRecord;

// One data run. VCNs count from 0 within the attribute.
struct DataRunEntry {
  int64_t startLcn = 0;  // -1 for a sparse run
  uint64_t clusterCount = 0;
  uint64_t startVcn = 0;
  uint64_t lastVcn = 0;
};

class CNtfsAttr {
 public:
  CNtfsAttr(ntfs::ByteView attr, CMftRecord* record);
  CNtfsAttr(const CNtfsAttr&) = delete;
  CNtfsAttr& operator=(const CNtfsAttr&) = delete;
  virtual ~CNtfsAttr() = default;

  virtual uint64_t QueryDataSize(uint64_t* allocatedSize = nullptr) const = 0;
  virtual bool ReadDataAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) = 0;
  virtual bool IsRunListComplete() const = 0;

  // 0 for an unnamed attribute; minus the name length when capacity cannot
  // hold it and its terminator; otherwise the name's length.
  int32_t GetAttrName(wchar_t* buffer, int32_t capacity) const;

  uint32_t GetType() const { return m_AttrHeader.U32(ntfs::attr::kType); }
  uint16_t GetAttrFlags() const { return m_AttrHeader.U16(ntfs::attr::kAttrFlags); }
  bool IsEncrypted() const { return (GetAttrFlags() & ntfs::attr::kFlagEncrypted) != 0; }
  // True when both attributes carry the same name (both unnamed included).
  bool SameName(const CNtfsAttr& other) const;
  bool IsNonResident() const { return m_AttrHeader.U8(ntfs::attr::kNonResident) != 0; }
  uint8_t GetNameLength() const { return m_AttrHeader.U8(ntfs::attr::kNameLength); }
  ntfs::ByteView GetHeader() const { return m_AttrHeader; }
  CMftRecord* GetRecord() const { return m_Record; }

  // Checks that an attribute's header, name and value (or run list) lie
  // inside the attribute, and that fixed-size values are long enough. The
  // only place where the layout of an attribute read from disk is judged.
  static bool CheckLayout(ntfs::ByteView attr);

 protected:
  ntfs::ByteView m_AttrHeader;  // the whole attribute, inside the record buffer
  uint16_t m_BytesPerSector = 0;
  uint32_t m_ClusterSize = 0;
  uint32_t m_IndexBlockSize = 0;
  int m_Fd = -1;
  uint64_t m_BaseOffset = 0;
  CMftRecord* m_Record = nullptr;
};

class CResidentAttr : public CNtfsAttr {
 public:
  CResidentAttr(ntfs::ByteView attr, CMftRecord* record);
  uint64_t QueryDataSize(uint64_t* allocatedSize = nullptr) const override;
  bool ReadDataAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) override;
  bool IsRunListComplete() const override { return true; }
  ntfs::ByteView GetValue() const { return m_Value; }

 protected:
  ntfs::ByteView m_Value;
  uint32_t m_ValueLength = 0;
};

class CNonResidentAttr : public CNtfsAttr {
 public:
  CNonResidentAttr(ntfs::ByteView attr, CMftRecord* record);
  uint64_t QueryDataSize(uint64_t* allocatedSize = nullptr) const override;
  bool ReadDataAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) override;
  bool IsRunListComplete() const override { return m_RunListComplete; }

  CChainList<DataRunEntry>& GetDataRuns() { return m_DataRuns; }
  // Reads count clusters from lcn (zeros for lcn -1); exactly that many bytes
  // or false.
  bool ReadClusters(void* buffer, uint32_t count, int64_t lcn);
  // Reads count clusters starting at vcn through the runs. true even when
  // fewer came back: *got holds the bytes delivered.
  bool ReadVirtualClusters(uint64_t vcn, uint32_t count, void* buffer, uint64_t capacity, uint64_t* got);

  // Decodes a run list (exposed for tests). runs receives the runs read so
  // far; the result is whether the list is complete.
  static bool ParseDataRuns(ntfs::ByteView runs, uint64_t vcnSpan, CChainList<DataRunEntry>& out);

  // First VCN this piece of the attribute maps (0 for the piece that holds
  // the sizes; later pieces live in extension records).
  uint64_t GetStartVcn() const { return m_AttrHeader.U64(ntfs::attr::kStartVcn); }
  // Adds the runs of the piece that continues this attribute. A piece that
  // does not start where the runs so far end leaves the run list
  // incomplete (reads of the missing clusters fail); false then.
  bool AppendPiece(CNonResidentAttr& piece);
  // Clusters the runs map so far (pieces included).
  uint64_t GetVcnSpan() const { return m_VcnSpan; }
  // True for data stored in LZNT1 compression units.
  bool IsCompressed() const;

  // Decompresses LZNT1 chunks from src into out (out.size() bytes, zeros
  // where the chunks give nothing). false on damaged chunks.
  static bool DecompressLznt1(const uint8_t* src, std::size_t srcLen, uint8_t* out, std::size_t outLen);

 protected:
  uint64_t VcnSpan() const { return m_VcnSpan; }
  // The cluster that holds vcn: its LCN (-1 sparse); false when no run maps it.
  bool LcnOf(uint64_t vcn, int64_t* lcn, uint64_t* runLeft) const;
  bool ReadCompressedAt(uint64_t offset, uint8_t* out, uint64_t n);
  bool DecodeUnit(uint64_t unit);

  CChainList<DataRunEntry> m_DataRuns;
  bool m_RunListComplete = false;
  uint64_t m_VcnSpan = 0;  // clusters mapped: header last VCN - start VCN + 1, grown by pieces
  std::vector<uint8_t> m_ClusterBuffer;
  // The last decoded compression unit.
  std::vector<uint8_t> m_Unit;
  uint64_t m_UnitIndex = UINT64_MAX;
};

class CStdInfoAttr : public CResidentAttr {
 public:
  using CResidentAttr::CResidentAttr;
  int64_t GetModifiedTime() const;
  uint32_t GetDosFlags() const { return m_Value.U32(ntfs::stdinfo::kDosFlags); }
};

class CFileNameAttr : public CResidentAttr, public CFileNameValue {
 public:
  CFileNameAttr(ntfs::ByteView attr, CMftRecord* record);
};

class CVolInfoAttr : public CResidentAttr {
 public:
  using CResidentAttr::CResidentAttr;
  uint16_t GetVersion() const {
    return uint16_t(m_Value.U8(ntfs::volinfo::kMajor) << 8 | m_Value.U8(ntfs::volinfo::kMinor));
  }
};

class CVolNameAttr : public CResidentAttr {
 public:
  CVolNameAttr(ntfs::ByteView attr, CMftRecord* record);
  const std::wstring& GetVolumeName() const { return m_Name; }
  const std::string& GetVolumeNameUtf8() const { return m_NameUtf8; }

 private:
  std::wstring m_Name;
  std::string m_NameUtf8;
  int32_t m_NameChars = 0;
};

template <typename Base>
class CDataAttr : public Base {
 public:
  using Base::Base;
};

template <typename Base>
class CBitmapAttr : public Base {
 public:
  using Base::Base;
  ~CBitmapAttr() override { delete[] m_Bitmap; }

 private:
  uint8_t* m_Bitmap = nullptr;
};

// The attribute list. Its entries are followed by CMftRecord::ParseAttrs,
// which keeps the extension records it loads.
template <typename Base>
class CAttrListAttr : public Base {
 public:
  using Base::Base;

 private:
  CChainList<CMftRecord> m_Records;
};
