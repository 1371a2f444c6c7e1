/*
 * Wraps one raw device descriptor. Open closes any earlier one, opens "/dev/r" plus the BSD name
 * and records the device size. ReadAt accepts only whole positioned reads. LastClusterOnDevice
 * bounds cluster numbers by that size.
 */
#include "filesystems/RawVolume.h"

#include "platform/diskarbitration/RawDevice.h"

namespace zk::fs {

bool RawVolume::Open(const std::string& bsdName) {
  Close();
  m_DevicePath = "/dev/r" + bsdName;
  m_Fd = zk::RawDevice::Open(m_DevicePath);
  if (m_Fd < 0) return false;
  const int64_t size = zk::RawDevice::Size(m_Fd);
  // A size the device will not report becomes UINT64_MAX, which LastClusterOnDevice returns
  // unchanged, meaning no bound.
  m_DeviceSize = size < 0 ? UINT64_MAX : uint64_t(size);
  return true;
}

void RawVolume::Close() {
  if (m_Fd >= 0) zk::RawDevice::Close(m_Fd);
  m_Fd = -1;
}

bool RawVolume::ReadAt(uint64_t offset, uint8_t* buffer, uint64_t count) const {
  if (m_Fd < 0 || !buffer) return false;
  const ssize_t n = zk::RawDevice::Pread(m_Fd, buffer, count, offset);
  return n >= 0 && static_cast<uint64_t>(n) == count;
}

uint64_t LastClusterOnDevice(uint64_t deviceSize, uint64_t dataStart, uint64_t clusterSize) {
  if (deviceSize == UINT64_MAX) return UINT64_MAX;
  if (clusterSize == 0 || dataStart > deviceSize || deviceSize - dataStart < clusterSize) return 1;
  // Cluster 2 starts at dataStart, so whole clusters plus one gives the highest number. Example:
  // 991,808 bytes after dataStart with 4096-byte clusters gives 242 whole clusters, numbered
  // 2..243.
  return (deviceSize - dataStart) / clusterSize + 1;
}

}  // namespace zk::fs
