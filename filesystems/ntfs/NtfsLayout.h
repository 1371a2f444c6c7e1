// On-disk layout of the NTFS structures the readers use: boot sector, file
// record, attribute headers, file-name values, index headers and entries.
// Offsets are named here once; reads go through ByteView, which checks every
// access against the bytes actually held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ntfs {

// Little-endian reads over a span that refuse to leave it. Out-of-range
// reads give 0; callers test Has() first where a value matters.
class ByteView {
 public:
  ByteView() = default;
  ByteView(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  bool Has(std::size_t offset, std::size_t length) const {
    return data_ != nullptr && offset <= size_ && length <= size_ - offset;
  }
  ByteView Sub(std::size_t offset, std::size_t length) const {
    return Has(offset, length) ? ByteView(data_ + offset, length) : ByteView();
  }
  uint8_t U8(std::size_t off) const { return Has(off, 1) ? data_[off] : 0; }
  uint16_t U16(std::size_t off) const { return uint16_t(Read(off, 2)); }
  uint32_t U32(std::size_t off) const { return uint32_t(Read(off, 4)); }
  uint64_t U64(std::size_t off) const { return Read(off, 8); }

 private:
  uint64_t Read(std::size_t off, std::size_t n) const {
    if (!Has(off, n)) return 0;
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= uint64_t(data_[off + i]) << (8 * i);
    return v;
  }
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Boot sector.
namespace boot {
constexpr std::size_t kOemName = 0x03;        // "NTFS    "
constexpr std::size_t kBytesPerSector = 0x0B;  // u16
constexpr std::size_t kSectorsPerCluster = 0x0D;  // u8
constexpr std::size_t kMftCluster = 0x30;      // u64
constexpr std::size_t kClustersPerRecord = 0x40;  // s8
constexpr std::size_t kClustersPerIndex = 0x44;   // s8
constexpr std::size_t kSize = 512;
constexpr char kOem[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
}  // namespace boot

// Update-sequence protected structures (file records and index blocks).
// The sequence number guards the last two bytes of every 512-byte stride,
// whatever the sector size of the volume.
constexpr uint32_t kFixupStride = 512;
constexpr std::size_t kUsaOffset = 0x04;  // u16

// File record header.
namespace rec {
constexpr std::size_t kUsaOffset = 0x04;   // u16
constexpr std::size_t kUsaCount = 0x06;    // u16, strides + 1
constexpr std::size_t kSequence = 0x10;    // u16, the high 16 bits of references to this record
constexpr std::size_t kFirstAttr = 0x14;   // u16
constexpr std::size_t kFlags = 0x16;       // u16
constexpr std::size_t kBytesInUse = 0x18;  // u32
constexpr std::size_t kBytesAllocated = 0x1C;  // u32, the record size
constexpr std::size_t kBaseRecord = 0x20;  // u64, 0 for a base record; else the base it extends
constexpr std::size_t kRecordNumber = 0x2C;  // u32, present when the USA starts at 0x30 or later
constexpr std::size_t kMinHeader = 0x30;
constexpr uint16_t kInUse = 0x0001;
constexpr uint16_t kDirectory = 0x0002;
constexpr uint32_t kEndMarker = 0xFFFFFFFF;
}  // namespace rec

// Attribute header.
namespace attr {
constexpr std::size_t kType = 0x00;          // u32
constexpr std::size_t kLength = 0x04;        // u32
constexpr std::size_t kNonResident = 0x08;   // u8
constexpr std::size_t kAttrFlags = 0x0C;     // u16
constexpr std::size_t kAttrId = 0x0E;        // u16, unique inside its record
constexpr std::size_t kNameLength = 0x09;    // u8, UTF-16 units
constexpr std::size_t kNameOffset = 0x0A;    // u16
constexpr std::size_t kValueLength = 0x10;   // u32, resident
constexpr std::size_t kValueOffset = 0x14;   // u16, resident
constexpr std::size_t kResidentHeader = 0x18;
constexpr std::size_t kStartVcn = 0x10;      // u64, non-resident
constexpr std::size_t kLastVcn = 0x18;       // u64
constexpr std::size_t kRunOffset = 0x20;     // u16
constexpr std::size_t kCompressionUnit = 0x22;  // u8, log2 of the clusters of one compression unit
constexpr std::size_t kAllocSize = 0x28;     // u64
constexpr std::size_t kDataSize = 0x30;      // u64
constexpr std::size_t kInitSize = 0x38;      // u64, bytes written; the rest of the data reads as zeros
constexpr std::size_t kNonResidentHeader = 0x40;

constexpr uint16_t kFlagCompressionMask = 0x00FF;  // non-zero: LZNT1 compression units
constexpr uint16_t kFlagEncrypted = 0x4000;
constexpr uint16_t kFlagSparse = 0x8000;

constexpr uint32_t kStdInfo = 0x10;
constexpr uint32_t kAttrList = 0x20;
constexpr uint32_t kFileName = 0x30;
constexpr uint32_t kVolumeName = 0x60;
constexpr uint32_t kVolumeInfo = 0x70;
constexpr uint32_t kData = 0x80;
constexpr uint32_t kIndexRoot = 0x90;
constexpr uint32_t kIndexAlloc = 0xA0;
constexpr uint32_t kBitmap = 0xB0;
}  // namespace attr

// $STANDARD_INFORMATION value.
namespace stdinfo {
constexpr std::size_t kModified = 0x08;   // u64, 100 ns since 1601
constexpr std::size_t kDosFlags = 0x20;   // u32
constexpr std::size_t kMinSize = 0x24;
constexpr uint32_t kCompressed = 0x0800;
constexpr uint32_t kEncrypted = 0x4000;
constexpr int64_t kEpochDelta = 116444736000000000LL;  // 1601 to 1970 in 100 ns
}  // namespace stdinfo

// $ATTRIBUTE_LIST entry: where one attribute of a file lives.
namespace alist {
constexpr std::size_t kType = 0x00;       // u32
constexpr std::size_t kLength = 0x04;     // u16
constexpr std::size_t kStartVcn = 0x08;   // u64
constexpr std::size_t kRecord = 0x10;     // u64, record reference
constexpr std::size_t kAttrId = 0x18;     // u16
constexpr std::size_t kMinEntry = 0x1A;
}  // namespace alist

// $FILE_NAME value (also the key of a file-name index entry).
namespace fname {
constexpr std::size_t kParent = 0x00;      // u64, record number in the low 48 bits
constexpr std::size_t kFlags = 0x38;       // u32
constexpr std::size_t kNameLength = 0x40;  // u8, UTF-16 units
constexpr std::size_t kNameSpace = 0x41;   // u8
constexpr std::size_t kName = 0x42;
constexpr uint32_t kDirectoryFlag = 0x10000000;
constexpr uint8_t kDosSpace = 2;
}  // namespace fname

// $VOLUME_INFORMATION value.
namespace volinfo {
constexpr std::size_t kMajor = 0x08;
constexpr std::size_t kMinor = 0x09;
constexpr std::size_t kMinSize = 0x0A;
}  // namespace volinfo

// Index root value, index header and entries.
namespace index {
constexpr std::size_t kRootIndexedType = 0x00;  // u32
constexpr std::size_t kRootHeader = 0x10;       // index header inside the root value
constexpr std::size_t kBlockHeader = 0x18;      // index header inside an INDX block
constexpr std::size_t kHdrFirstEntry = 0x00;    // u32, relative to the index header
constexpr std::size_t kHdrBytesInUse = 0x04;    // u32, relative to the index header
constexpr std::size_t kHeaderSize = 0x10;

constexpr std::size_t kEntryRef = 0x00;      // u64
constexpr std::size_t kEntryLength = 0x08;   // u16
constexpr std::size_t kEntryKeyLength = 0x0A;  // u16
constexpr std::size_t kEntryFlags = 0x0C;    // u8
constexpr std::size_t kEntryKey = 0x10;
constexpr uint8_t kHasSubNode = 0x01;
constexpr uint8_t kLastEntry = 0x02;
constexpr char kMagic[4] = {'I', 'N', 'D', 'X'};
}  // namespace index

constexpr uint64_t kRecordRefMask = 0x0000FFFFFFFFFFFFULL;

constexpr char kFileMagic[4] = {'F', 'I', 'L', 'E'};

// Well-known record numbers.
constexpr uint64_t kMftRecord = 0;
constexpr uint64_t kVolumeRecord = 3;
constexpr uint64_t kRootRecord = 5;
constexpr uint64_t kBitmapRecord = 6;

}  // namespace ntfs
