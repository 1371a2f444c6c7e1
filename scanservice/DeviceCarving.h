// The deep scan's access to an open RawDevice: reads go through
// RawDevice::Pread (short at a read error or the window's end) and, where
// the device can be mapped, the carver searches its bytes in place.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// The end state of a deep scan that met stretches it could not read (a
// failing device, or one that shrank under the scan): how much could not be
// read, and where. The text travels to the client as a key of the string
// tables and its values, separated by kServiceTextSeparator, so that the
// client tells it in the user's language.
inline constexpr const char* kUnreadableKey = "深度扫描已结束，但设备上有 %@ 无法读取（%@ 处：%@），其中的文件无法找到。";
inline constexpr char kServiceTextSeparator = '\x1F';
std::string UnreadableEndText(const std::vector<carve::Carver::Stretch>& stretches);

}  // namespace zk
