/*
 * Opens a raw device, checks its NTFS boot sector, and derives the sector, cluster, file-record
 * and index-block sizes and the MFT offset. After opening, the constructor reads the volume record
 * for the version. On 3.x volumes it then loads the $MFT's unnamed $DATA, so that later record
 * reads go through its runs. m_MftData points into m_MftRecord's lists and is only valid while
 * that record is held. FindDirectory walks a path down the directory indexes, starting at the root
 * record.
 */
#include "filesystems/ntfs/CNTFSVolume.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "filesystems/WideString.h"
#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "filesystems/ntfs/CNtfsIndex.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "platform/diskarbitration/RawDevice.h"

using namespace ntfs;

namespace {

// Largest sizes accepted from a boot sector. Real volumes use 512..4096-byte
// sectors, clusters up to 2 MiB and 1-4 KiB records and index blocks.
constexpr uint32_t kMaxCluster = 2u << 20;
// This limit applies to both file records and index blocks.
constexpr uint32_t kMaxRecord = 64u << 10;

// Clusters-per-record / per-index byte: > 0 counts clusters, <= 0 is a
// power of two in bytes. 0 when the value gives no usable size.
uint64_t SizeFromBootByte(int8_t v, uint32_t clusterSize) {
  // Example: a byte of 1 with 4096-byte clusters gives 4096; -10 (0xF6) gives 1 << 10 = 1024. A
  // byte of 0 gives 1, which UsableStructureSize rejects.
  if (v > 0) return uint64_t(v) * clusterSize;
  const int shift = -int(v);
  return shift <= 31 ? (uint64_t(1) << shift) : 0;
}

bool UsableStructureSize(uint64_t size) {
  // A record or index block holds at least one fix-up stride (and so its
  // header) and is made of whole strides.
  return size >= kFixupStride && size <= kMaxRecord && size % kFixupStride == 0;
}

}  // namespace

CNTFSVolume::CNTFSVolume(const char* bsdName, const wchar_t* rootPath) {
  if (rootPath) m_RootPath = rootPath;
  if (!bsdName || !Open(bsdName)) return;
  ReadVersionAndMft();
}

CNTFSVolume::~CNTFSVolume() {
  // This is cleared before the record whose list it points into is destroyed.
  m_MftData = nullptr;
  m_MftRecord.reset();
  if (m_Fd >= 0) zk::RawDevice::Close(m_Fd);
}

bool CNTFSVolume::Open(const char* bsdName) {
  if (m_Fd >= 0 || !bsdName) return false;
  m_DevicePath = std::string("/dev/r") + bsdName;
  const int fd = zk::RawDevice::Open(m_DevicePath);
  if (fd < 0) return false;
  uint8_t sector[4096] = {};
  const int64_t n = zk::RawDevice::Pread(fd, sector, boot::kSize, 0);
  bool ok = n == int64_t(boot::kSize);
  // If the 512-byte read fails outright, the read is retried with 4096 bytes, for devices that
  // only read whole large sectors.
  if (n < 0) ok = zk::RawDevice::Pread(fd, sector, sizeof sector, 0) >= int64_t(boot::kSize);
  const ByteView b(sector, boot::kSize);
  ok = ok && std::memcmp(sector + boot::kOemName, boot::kOem, sizeof boot::kOem) == 0;
  const uint16_t bps = b.U16(boot::kBytesPerSector);
  uint32_t spc = b.U8(boot::kSectorsPerCluster);
  // Example: 0xF4 (244) gives an exponent of 12, so 4096 sectors. Exponents above 24 give 0, which
  // is rejected below.
  if (spc > 0x80) spc = (256 - spc) <= 24 ? (1u << (256 - spc)) : 0;  // large clusters: 2^n sectors
  ok = ok && bps >= 256 && (bps & (bps - 1)) == 0 && spc != 0;
  const uint64_t cluster = uint64_t(bps) * spc;
  ok = ok && cluster <= kMaxCluster;
  const uint64_t recordSize = ok ? SizeFromBootByte(int8_t(b.U8(boot::kClustersPerRecord)), uint32_t(cluster)) : 0;
  const uint64_t indexSize = ok ? SizeFromBootByte(int8_t(b.U8(boot::kClustersPerIndex)), uint32_t(cluster)) : 0;
  ok = ok && UsableStructureSize(recordSize) && UsableStructureSize(indexSize);
  uint64_t mftOffset = 0;
  ok = ok && !__builtin_mul_overflow(b.U64(boot::kMftCluster), cluster, &mftOffset);
  // A volume whose MFT lies past the end of the device is not this device's.
  const int64_t deviceSize = zk::RawDevice::Size(fd);
  uint64_t mftEnd = 0;
  // When the device size is unknown (negative), this bound is skipped.
  ok = ok && !__builtin_add_overflow(mftOffset, recordSize, &mftEnd) &&
       (deviceSize < 0 || mftEnd <= uint64_t(deviceSize));
  if (!ok) {
    zk::RawDevice::Close(fd);
    return false;
  }
  m_Fd = fd;
  m_BytesPerSector = bps;
  m_ClusterSize = uint32_t(cluster);
  m_FileRecordSize = uint32_t(recordSize);
  m_IndexBlockSize = uint32_t(indexSize);
  m_MftOffset = mftOffset;
  // An unknown size is stored as UINT64_MAX, so it never limits the min in GetRecordCount.
  m_DeviceSize = deviceSize < 0 ? UINT64_MAX : uint64_t(deviceSize);
  return true;
}

void CNTFSVolume::ReadVersionAndMft() {
  {
    // The record is scoped so that it is destroyed before the MFT record is set up.
    CMftRecord volume(this);
    volume.SetAttrMask(CMftRecord::kMaskVolume);
    if (volume.ReadRecord(kVolumeRecord) && volume.ParseAttrs()) {
      if (auto* info = dynamic_cast<CVolInfoAttr*>(volume.GetAttrList(attr::kVolumeInfo).GetHead())) {
        m_Version = info->GetVersion();
      }
    }
  }
  // Below this version no MFT record is kept, and every record is read at its direct offset.
  if (m_Version < 0x300) return;
  m_IsVersion3 = true;
  m_MftRecord = std::make_unique<CMftRecord>(this);
  m_MftRecord->SetAttrMask(CMftRecord::kMaskData);
  // m_MftData is still null here, so record 0 is read at its direct offset.
  if (!m_MftRecord->ReadRecord(kMftRecord)) return;
  if (m_MftRecord->ParseAttrs()) m_MftData = m_MftRecord->GetAttrList(attr::kData).GetHead();
  if (!m_MftData) m_MftRecord.reset();
}

bool CNTFSVolume::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* got) {
  if (m_Fd < 0 || !buffer) return false;
  const int64_t n = zk::RawDevice::Pread(m_Fd, buffer, count, offset);
  // A read that returns 0 bytes counts as a failure.
  if (n <= 0) return false;
  if (got) *got = uint32_t(n);
  return true;
}

uint64_t CNTFSVolume::GetRecordCount() const {
  if (!m_MftData || m_FileRecordSize == 0) return 0;
  // The data size is only a claim; the clusters the runs map, and the
  // device, bound what can be read.
  uint64_t bytes = m_MftData->QueryDataSize();
  if (auto* nr = dynamic_cast<CNonResidentAttr*>(m_MftData)) {
    uint64_t clusters = 0;
    nr->GetDataRuns().ForEach([&](DataRunEntry* run) {
      // Runs with a negative start LCN map no clusters and are not counted; an overflowing sum
      // saturates.
      if (run->startLcn >= 0 && __builtin_add_overflow(clusters, run->clusterCount, &clusters)) clusters = UINT64_MAX;
    });
    uint64_t mapped = 0;
    if (__builtin_mul_overflow(clusters, uint64_t(m_ClusterSize), &mapped)) mapped = UINT64_MAX;
    // Example: 10 MiB claimed with 8 MiB mapped and 1024-byte records gives 8192 records.
    bytes = std::min({bytes, mapped, m_DeviceSize});
  }
  return bytes / m_FileRecordSize;
}

uint8_t* CNTFSVolume::ReadRecordRaw(uint64_t number) {
  if (m_Fd < 0 || m_FileRecordSize == 0) return nullptr;
  uint64_t pos = 0;
  if (__builtin_mul_overflow(number, uint64_t(m_FileRecordSize), &pos) ||
      __builtin_add_overflow(pos, m_MftOffset, &pos)) {
    return nullptr;
  }
  // The caller owns the array and frees it with delete[]. The record is read as if the MFT were
  // contiguous from m_MftOffset.
  auto* buf = new uint8_t[m_FileRecordSize];
  if (zk::RawDevice::Pread(m_Fd, buf, m_FileRecordSize, pos) != int64_t(m_FileRecordSize)) {
    delete[] buf;
    return nullptr;
  }
  return buf;
}

int64_t CNTFSVolume::FindDirectory(const wchar_t* path) {
  if (!path || m_Fd < 0) return -1;
  const std::size_t pathLen = std::wcslen(path);
  if (pathLen < m_RootPath.size()) return -1;
  // The root path's characters are stripped without comparing them.
  wchar_t rest[kMaxPathComponent + 1] = {};
  // The copy is truncated at kMaxPathComponent; rest is zero-filled, so it always ends in a
  // terminator.
  std::wcsncpy(rest, path + m_RootPath.size(), kMaxPathComponent);
  const wchar_t* cursor = rest;
  while (*cursor == L'/') ++cursor;  // "/Volumes/X" + "/dir": no empty first component
  if (*cursor == 0) return int64_t(kRootRecord);

  CMftRecord dir(this);
  dir.SetAttrMask(CMftRecord::kMaskIndex);
  if (!dir.ReadRecord(kRootRecord) || !dir.ParseAttrs()) return -1;
  int64_t result = -1;
  wchar_t component[kMaxPathComponent + 1];
  // Each component must name a directory in the current index. Its record is then read with the
  // same mask and becomes the directory searched for the next component.
  while (takePathComponent(cursor, component) > 0) {
    CNtfsIndexEntry entry;
    if (!dir.FindSubEntry(component, &entry)) return -1;
    if (!entry.HasValue() || !entry.IsDirectoryName()) return -1;
    const uint64_t ref = entry.GetFileRef();
    if (!dir.ReadRecord(ref) || !dir.ParseAttrs()) return -1;
    result = int64_t(ref);
  }
  return result;
}
