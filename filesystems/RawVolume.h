// The raw-device handle every FAT-family reader stands on: the device opened
// read-only by its BSD name, positioned whole reads, and the device's size,
// so that what a boot sector claims can be held against what is there.
#pragma once

#include <cstdint>
#include <string>

namespace zk::fs {

class RawVolume {
 public:
  RawVolume() = default;
  ~RawVolume() { Close(); }
  RawVolume(const RawVolume&) = delete;
  RawVolume& operator=(const RawVolume&) = delete;

  // Opens "/dev/r" + bsdName read-only; false when that fails.
  bool Open(const std::string& bsdName);
  void Close();
  bool IsOpen() const { return m_Fd >= 0; }

  // count bytes at the absolute device offset; false for a short read.
  bool ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count) const;

  const std::string& DevicePath() const { return m_DevicePath; }
  // Bytes the device holds; UINT64_MAX when it cannot tell.
  uint64_t DeviceSize() const { return m_DeviceSize; }

 private:
  std::string m_DevicePath;
  int m_Fd = -1;
  uint64_t m_DeviceSize = UINT64_MAX;
};

// The highest cluster number whose bytes the device holds, for clusters of
// clusterSize bytes numbered from 2 at dataStart (an absolute offset); 1 when
// not even cluster 2 is there. A damaged boot sector can claim a volume far
// larger than the device: walks and sweeps stop here instead of trying each
// cluster it claims.
uint64_t LastClusterOnDevice(uint64_t deviceSize, uint64_t dataStart, uint64_t clusterSize);

}  // namespace zk::fs
