#include "scanservice/carver/CarveInflate.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace zk::carve {

std::optional<Inflated> InflateStream(CarveSource& source, uint64_t pos, uint64_t limit, int windowBits,
                                      uint64_t maxOutput) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out(256 * 1024);
  Inflated r;
  uint64_t at = pos;
  std::optional<Inflated> result;
  for (;;) {
    if (z.avail_in == 0) {
      std::size_t avail = 0;
      const uint8_t* p = at < limit ? source.Window(at, &avail) : nullptr;
      if (!p || avail == 0) break;  // ran into the limit or the device's end
      const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>({avail, limit - at, 1u << 20}));
      z.next_in = const_cast<Bytef*>(p);
      z.avail_in = static_cast<uInt>(take);
      at += take;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = out.size() - z.avail_out;
    r.crc = static_cast<uint32_t>(crc32(r.crc, out.data(), static_cast<uInt>(made)));
    r.produced += made;
    if (rc == Z_STREAM_END) {
      r.consumed = (at - pos) - z.avail_in;
      result = r;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && z.avail_in != 0) break;
    if (r.produced > maxOutput) break;
    // The window pointer stays valid only until the next read of the source;
    // the loop reads again only once zlib has taken every byte.
  }
  inflateEnd(&z);
  return result;
}

}  // namespace zk::carve
