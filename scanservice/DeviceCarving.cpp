/*
 * Gives the carver its reads from an open raw device and, when the device could be mapped, a
 * direct view of its bytes. Turns the stretches a deep scan could not read into a text keyed for
 * translation, followed by its values.
 */
#include "scanservice/DeviceCarving.h"

#include <cstdio>

#include "platform/diskarbitration/RawDevice.h"

namespace zk {

DeviceCarving::DeviceCarving(int fd) : fd_(fd), mapping_(RawDeviceMapping::Map(fd)) {}

carve::CarveSource::ReadFn DeviceCarving::Read() const {
  const int fd = fd_;
  // The loop keeps reading until it has n bytes or the read fails or returns nothing. It returns
  // the count read, so a short result marks an error or the end. Example: asking for 4096 bytes
  // when reads give 1024 and then 0 returns 1024.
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
  // Each callback holds its own copy of the shared pointer, so the mapping stays alive for as long
  // as the options keep those callbacks, even after this object is gone.
  const std::shared_ptr<RawDeviceMapping> m = mapping_;
  o.mapped.data = m->Data();
  o.mapped.faults = [m] { return m->Faults(); };
  o.mapped.willNeed = [m](uint64_t from, uint64_t to) { m->WillNeed(from, to); };
  o.mapped.release = [m](uint64_t from, uint64_t to) { m->Release(from, to); };
}

namespace {

// A byte count or offset in the units a user reads (decimal, as the disk
// sizes the application shows).
std::string Amount(uint64_t bytes) {
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(bytes);
  int unit = 0;
  // Units are decimal and stop at PB. Example: 1,500,000 gives "1.50 MB", and 999 gives "999 B".
  while (v >= 1000 && unit < 5) {
    v /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0) std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else std::snprintf(text, sizeof text, "%.2f %s", v, kUnits[unit]);
  return text;
}

}  // namespace

std::string UnreadableEndText(const std::vector<carve::Carver::Stretch>& stretches) {
  uint64_t total = 0;
  for (const auto& s : stretches) total += s.to - s.from;
  // Where: the first stretches by their offsets on the device.
  constexpr std::size_t kShown = 4;
  std::string where;
  for (std::size_t i = 0; i < stretches.size() && i < kShown; ++i) {
    if (i) where += ", ";
    where += Amount(stretches[i].from) + " – " + Amount(stretches[i].to);
  }
  if (stretches.size() > kShown) where += ", …";
  // After the key come three values, each preceded by the separator: the total unreadable bytes,
  // the number of stretches, and up to four ranges followed by an ellipsis.
  std::string text = kUnreadableKey;
  for (const std::string& value : {Amount(total), std::to_string(stretches.size()), where})
    text += kServiceTextSeparator + value;
  return text;
}

}  // namespace zk
