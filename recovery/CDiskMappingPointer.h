// A window of a raw device held in memory and slid forward: the reader
// behind the copy of a deep-scan hit. It opens the device by path or BSD
// name ("/dev/r" + name) and, when neither opens, reads through the kernel
// extension.
//
// Every access goes through Take, which hands out only bytes that were
// actually read from the device: when the window does not hold all of what
// is asked for, it is loaded again at the current byte; when the device
// cannot supply them, Take fails instead of handing out stale or zero bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CDiskMappingPointer {
 public:
  static constexpr int64_t kDefaultWindow = 8 * 1024 * 1024;
  // Largest window accepted; the buffer is twice the window.
  static constexpr int64_t kMaxWindow = 256 * 1024 * 1024;

  enum : int32_t {
    kReady = 0,
    kNoSource = 1001,      // neither the device nor the kernel extension opens
    kBadBlockSizes = 1002, // window or alignment unit unusable
    kFirstReadFailed = -1,
  };

  // path: a BSD name or a device path; start: device offset of the range;
  // extra: added to the window base when positive; windowSize: 0 for the
  // default; sectorSize: alignment unit of window starts (1..windowSize).
  CDiskMappingPointer(const std::string& path, int64_t start, int64_t extra, int64_t windowSize,
                      int64_t sectorSize);
  virtual ~CDiskMappingPointer();
  CDiskMappingPointer(const CDiskMappingPointer&) = delete;
  CDiskMappingPointer& operator=(const CDiskMappingPointer&) = delete;

  // Moves the current byte to m_StartBase + m_StartPos + length; false when
  // nothing moved or the place lies beyond the device.
  bool SeekFromStart(int64_t length);
  // Moves the current byte to a device offset; false beyond the device.
  bool SeekTo(int64_t offset);
  // The count bytes at the current byte (count at most the window size), or
  // nullptr when they cannot be read.
  const uint8_t* Take(int64_t count);

  int64_t m_ReadBlockBytes = kDefaultWindow;
  int64_t m_StartOffset = 0;
  bool m_IsKext = false;
  uint32_t m_SectorSize = 0;
  int32_t m_Error = kNoSource;
  std::unique_ptr<uint8_t[]> m_Buffer;
  int64_t m_Pos = 0;
  int32_t m_Fd = -1;
  int64_t m_DiskSize = 0;
  int64_t m_Base = 0;
  bool m_IsOpen = false;
  int64_t m_StartBase = 0;
  int64_t m_StartPos = 0;
  // Bytes of m_Buffer, from its start, that hold device data at m_Base.
  int64_t m_Loaded = 0;

 private:
  // Reads the window at base so that it covers pos + one window; false when
  // nothing could be read.
  bool Load(int64_t base, int64_t pos);

  std::size_t capacity_ = 0;
};
