#include "scanservice/DeviceCarving.h"

#include "platform/diskarbitration/RawDevice.h"

namespace zk {

DeviceCarving::DeviceCarving(int fd) : fd_(fd), mapping_(RawDeviceMapping::Map(fd)) {}

carve::CarveSource::ReadFn DeviceCarving::Read() const {
  const int fd = fd_;
  return [fd](uint64_t off, uint8_t* buf, std::size_t n) -> std::size_t {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = RawDevice::Pread(fd, buf + done, n - done, off + done);
      if (r <= 0) break;
      done += static_cast<std::size_t>(r);
    }
    return done;
  };
}

void DeviceCarving::Fill(carve::Carver::Options& o) const {
  if (!mapping_) return;
  const std::shared_ptr<RawDeviceMapping> m = mapping_;
  o.mapped.data = m->Data();
  o.mapped.faults = [m] { return m->Faults(); };
  o.mapped.willNeed = [m](uint64_t from, uint64_t to) { m->WillNeed(from, to); };
  o.mapped.release = [m](uint64_t from, uint64_t to) { m->Release(from, to); };
}

}  // namespace zk
