// The deep scan's access to an open RawDevice: reads go through
// RawDevice::Pread (short at a read error or the window's end) and, where
// the device can be mapped, the carver searches its bytes in place.
#pragma once

#include <memory>

#include "platform/diskarbitration/RawDeviceMapping.h"
#include "scanservice/carver/Carver.h"

namespace zk {

class DeviceCarving {
 public:
  explicit DeviceCarving(int fd);
  carve::CarveSource::ReadFn Read() const;
  // Sets the mapping into o when there is one.
  void Fill(carve::Carver::Options& o) const;
  bool Mapped() const { return mapping_ != nullptr; }

 private:
  int fd_;
  std::shared_ptr<RawDeviceMapping> mapping_;
};

}  // namespace zk
