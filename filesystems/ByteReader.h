// Little-endian reads over bytes that came from a medium. A read that would
// leave the span gives 0 instead of touching memory outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zk::fs {

using Bytes = std::span<const uint8_t>;

inline uint8_t Le8(Bytes b, std::size_t off) { return off < b.size() ? b[off] : 0; }

inline uint16_t Le16(Bytes b, std::size_t off) {
  if (off > b.size() || b.size() - off < 2) return 0;
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

inline uint32_t Le32(Bytes b, std::size_t off) {
  if (off > b.size() || b.size() - off < 4) return 0;
  return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
         (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

inline uint64_t Le64(Bytes b, std::size_t off) {
  if (off > b.size() || b.size() - off < 8) return 0;
  return static_cast<uint64_t>(Le32(b, off)) | (static_cast<uint64_t>(Le32(b, off + 4)) << 32);
}

// True when the span holds exactly the given text at off.
inline bool HasText(Bytes b, std::size_t off, std::string_view text) {
  if (off > b.size() || b.size() - off < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (b[off + i] != static_cast<uint8_t>(text[i])) return false;
  return true;
}

// A sub-span, empty when [off, off + len) does not lie inside b.
inline Bytes Slice(Bytes b, std::size_t off, std::size_t len) {
  if (off > b.size() || b.size() - off < len) return {};
  return b.subspan(off, len);
}

}  // namespace zk::fs
