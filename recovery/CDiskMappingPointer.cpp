/*
 * Reads a raw device through a window of at most two window sizes, aligned to the sector size. The
 * constructor opens the device and loads the first window, falling back to the kernel extension
 * reader. SeekTo and SeekFromStart move the current byte, reloading only when the target leaves
 * the window's first half. Take returns bytes only when they lie within what was loaded.
 */
#include "recovery/CDiskMappingPointer.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/diskarbitration/RawDevice.h"
#include "disk/KextDiskReader.h"

namespace {

int64_t RoundUp(int64_t v, int64_t unit) { return (v + unit - 1) / unit * unit; }

}  // namespace

CDiskMappingPointer::CDiskMappingPointer(const std::string& path, int64_t start, int64_t extra,
                                         int64_t windowSize, int64_t sectorSize) {
  m_ReadBlockBytes = windowSize == 0 ? kDefaultWindow : windowSize;
  m_StartOffset = start;
  if (m_ReadBlockBytes < 0 || m_ReadBlockBytes > kMaxWindow || sectorSize <= 0 ||
      sectorSize > m_ReadBlockBytes || start < 0) {
    m_Error = kBadBlockSizes;
    return;
  }
  m_SectorSize = static_cast<uint32_t>(sectorSize);
  // The base is the start rounded down to a sector: start 1300 with sector 512 gives base 1024 and
  // position 276.
  m_Base = start - start % sectorSize;
  if (extra > 0) m_Base += extra;
  m_Pos = start % sectorSize;

  // Twice the window, rounded so that whole 4096-byte blocks always fit.
  capacity_ = static_cast<std::size_t>(RoundUp(2 * m_ReadBlockBytes, KextDiskReader::kBlockSize) +
                                       KextDiskReader::kBlockSize);

  int fd = zk::RawDevice::Open(path);
  // The "/dev/r" form is tried only for paths shorter than 120 characters.
  if (fd < 0 && path.size() < 120) fd = zk::RawDevice::Open("/dev/r" + path);
  if (fd < 0) {
    auto kext = CurrentKextDiskReader();
    const int64_t size = (kext && kext->IsKextLoaded()) ? kext->OpenKextDisk(path) : 0;
    if (size <= 0) {
      m_Error = kNoSource;
      return;
    }
    m_DiskSize = size;
    m_IsKext = true;
    m_Buffer.reset(new uint8_t[capacity_]());
    if (!Load(m_Base, m_Pos)) {
      m_Error = kFirstReadFailed;
      return;
    }
    m_IsOpen = true;
    m_Error = kReady;
    m_StartBase = m_Base;
    m_StartPos = m_Pos;
    return;
  }

  m_Fd = fd;
  m_DiskSize = static_cast<int64_t>(zk::RawDevice::BlockSize(fd)) *
               static_cast<int64_t>(zk::RawDevice::BlockCount(fd));
  m_Buffer.reset(new uint8_t[capacity_]());
  // On the device path m_IsOpen is set even when the first read fails, but m_Error then makes
  // every Take return nullptr.
  m_Error = kReady;
  if (!Load(m_Base, m_Pos)) {
    std::fprintf(stderr, "【日志】[read] 磁盘数据读取失败！: %s\n", std::strerror(errno));
    m_Error = kFirstReadFailed;
  }
  m_IsOpen = true;
  m_StartBase = m_Base;
  m_StartPos = m_Pos;
}

CDiskMappingPointer::~CDiskMappingPointer() {
  // Only the device path holds a descriptor; on the extension path m_Fd stays -1.
  if (m_Fd >= 0) zk::RawDevice::Close(m_Fd);
}

bool CDiskMappingPointer::Load(int64_t base, int64_t pos) {
  m_Base = base;
  m_Pos = pos;
  m_Loaded = 0;
  if (!m_Buffer || base < 0 || base >= m_DiskSize) return false;
  int64_t want = pos + m_ReadBlockBytes;
  // The read stops at the device end: size 10000, base 9728 and pos 100 give want 272 rather than
  // pos plus a whole window.
  if (want > m_DiskSize - base) want = m_DiskSize - base;
  if (m_IsKext) {
    auto kext = CurrentKextDiskReader();
    // The extension reads whole KextDiskReader::kBlockSize units, so more than want may land in
    // the buffer, but m_Loaded records only want.
    int64_t blocks = RoundUp(want, KextDiskReader::kBlockSize);
    if (!kext || !kext->ReadKextDisk(static_cast<uint64_t>(base), static_cast<uint64_t>(blocks),
                                     m_Buffer.get())) {
      std::printf("【日志】读取磁盘数据失败 - ReadKextDisk: [m_Base：%" PRId64 "] [m_ReadBlockBytes:%" PRId64 "]",
                  m_Base, m_ReadBlockBytes);
      return false;
    }
    m_Loaded = want;
    return true;
  }
  const ssize_t n = zk::RawDevice::Pread(m_Fd, m_Buffer.get(), static_cast<std::size_t>(want),
                                         static_cast<uint64_t>(base));
  if (n <= 0) return false;
  m_Loaded = n;
  return true;
}

bool CDiskMappingPointer::SeekTo(int64_t offset) {
  if (offset < 0 || offset > m_DiskSize) {
    m_Pos = offset - m_Base;
    return false;
  }
  const int64_t a = offset - offset % m_SectorSize;
  // The current window is kept when the aligned target lies within its first half. For example,
  // with a window of 8 MiB, sector 512 and base 0, offset 1000 aligns to 512 and just moves m_Pos.
  if (m_Base <= a && a <= m_Base - int64_t(m_SectorSize) + m_ReadBlockBytes / 2 &&
      m_Pos < m_ReadBlockBytes / 2) {
    m_Pos = offset - m_Base;
    return true;
  }
  // Even when this load fails, SeekTo returns true; m_Loaded is then 0, so the next Take reloads
  // and fails.
  if (!Load(a, offset - a) && !m_IsKext && a < m_DiskSize) std::perror("open");
  return true;
}

bool CDiskMappingPointer::SeekFromStart(int64_t length) {
  // The target stays unmoved while it lies in the first half of the untouched starting window.
  if (m_StartPos + length < m_ReadBlockBytes / 2 && m_Base == m_StartBase) return false;
  return SeekTo(m_StartBase + m_StartPos + length);
}

const uint8_t* CDiskMappingPointer::Take(int64_t count) {
  if (!m_Buffer || m_Error != kReady || count < 0 || count > m_ReadBlockBytes || m_Pos < 0)
    return nullptr;
  if (m_Pos + count <= m_Loaded) return m_Buffer.get() + m_Pos;
  // Not all in the window: load again from the current byte.
  const int64_t p = m_Base + m_Pos;
  const int64_t a = p - p % m_SectorSize;
  // After a failed reload, a zero-byte request still gets the buffer start.
  if (!Load(a, p - a)) return count == 0 ? m_Buffer.get() : nullptr;
  if (m_Pos + count <= m_Loaded) return m_Buffer.get() + m_Pos;
  return nullptr;
}
