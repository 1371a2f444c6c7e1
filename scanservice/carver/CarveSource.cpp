#include "scanservice/carver/CarveSource.h"

#include <algorithm>

namespace zk::carve {

bool CarveSource::Load(uint64_t pos) {
  if (pos >= size_) return false;
  if (buffer_.size() != window_) buffer_.assign(window_, 0);
  base_ = pos;
  const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(window_, size_ - pos));
  filled_ = read_(pos, buffer_.data(), want);
  return filled_ > 0;
}

const uint8_t* CarveSource::Window(uint64_t pos, std::size_t* available) {
  *available = 0;
  if (pos >= size_) return nullptr;
  if (lent_ && pos >= lentBase_ && pos - lentBase_ < lentSize_) {
    // The lent bytes, or the own window when it reaches further from pos.
    const std::size_t lentAvail = lentSize_ - static_cast<std::size_t>(pos - lentBase_);
    const bool windowFurther = pos >= base_ && pos < base_ + filled_ && base_ + filled_ > lentBase_ + lentSize_;
    if (!windowFurther) {
      *available = lentAvail;
      return lent_ + (pos - lentBase_);
    }
  }
  if (!(pos >= base_ && pos < base_ + filled_)) {
    if (!Load(pos)) return nullptr;
  }
  *available = filled_ - static_cast<std::size_t>(pos - base_);
  return buffer_.data() + (pos - base_);
}

bool CarveSource::Get(uint64_t pos, void* out, std::size_t count) {
  uint8_t* dst = static_cast<uint8_t*>(out);
  while (count > 0) {
    std::size_t avail;
    const uint8_t* p = Window(pos, &avail);
    if (!p) return false;
    const std::size_t take = std::min(avail, count);
    std::memcpy(dst, p, take);
    dst += take;
    pos += take;
    count -= take;
  }
  return true;
}

bool CarveSource::BE16(uint64_t pos, uint32_t& v) {
  uint8_t b[2];
  if (!Get(pos, b, 2)) return false;
  v = (uint32_t(b[0]) << 8) | b[1];
  return true;
}
bool CarveSource::BE32(uint64_t pos, uint32_t& v) {
  uint8_t b[4];
  if (!Get(pos, b, 4)) return false;
  v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return true;
}
bool CarveSource::BE64(uint64_t pos, uint64_t& v) {
  uint32_t hi, lo;
  if (!BE32(pos, hi) || !BE32(pos + 4, lo)) return false;
  v = (uint64_t(hi) << 32) | lo;
  return true;
}
bool CarveSource::LE16(uint64_t pos, uint32_t& v) {
  uint8_t b[2];
  if (!Get(pos, b, 2)) return false;
  v = b[0] | (uint32_t(b[1]) << 8);
  return true;
}
bool CarveSource::LE32(uint64_t pos, uint32_t& v) {
  uint8_t b[4];
  if (!Get(pos, b, 4)) return false;
  v = b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  return true;
}
bool CarveSource::LE64(uint64_t pos, uint64_t& v) {
  uint32_t lo, hi;
  if (!LE32(pos, lo) || !LE32(pos + 4, hi)) return false;
  v = (uint64_t(hi) << 32) | lo;
  return true;
}

int64_t CarveSource::FindByte(uint64_t pos, uint64_t limit, uint8_t b) {
  limit = std::min(limit, size_);
  while (pos < limit) {
    std::size_t avail;
    const uint8_t* p = Window(pos, &avail);
    if (!p) return -1;
    const std::size_t span = static_cast<std::size_t>(std::min<uint64_t>(avail, limit - pos));
    const void* hit = std::memchr(p, b, span);
    if (hit) return static_cast<int64_t>(pos + (static_cast<const uint8_t*>(hit) - p));
    pos += span;
  }
  return -1;
}

int64_t CarveSource::Find(uint64_t pos, uint64_t limit, std::string_view pattern) {
  if (pattern.empty()) return -1;
  limit = std::min(limit, size_);
  std::vector<uint8_t> tmp(pattern.size());
  while (pos + pattern.size() <= limit) {
    const int64_t at = FindByte(pos, limit - pattern.size() + 1, static_cast<uint8_t>(pattern[0]));
    if (at < 0) return -1;
    if (Get(static_cast<uint64_t>(at), tmp.data(), tmp.size()) &&
        std::memcmp(tmp.data(), pattern.data(), pattern.size()) == 0)
      return at;
    pos = static_cast<uint64_t>(at) + 1;
  }
  return -1;
}

}  // namespace zk::carve
