#include "scanservice/carver/CarveSource.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zk::carve {

bool CarveSource::Load(uint64_t pos) {
  if (pos >= size_) return false;
  Touch(pos);
  base_ = pos;
  const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(window_, size_ - pos));
  if (view_) {
    data_ = view_(pos, want);
    filled_ = data_ ? want : 0;
    return filled_ > 0;
  }
  if (buffer_.size() != window_) buffer_.assign(window_, 0);
  data_ = buffer_.data();
  // A device that fails a read as a whole for one bad sector in it still
  // gives the bytes before that sector to smaller reads.
  for (std::size_t n = want;; n /= 2) {
    filled_ = read_(pos, buffer_.data(), n);
    if (filled_ > 0 || n <= 512) break;
  }
  return filled_ > 0;
}

const uint8_t* CarveSource::Span(uint64_t pos, std::size_t count) {
  if (pos > size_ || count > size_ - pos) return nullptr;
  if (lent_ && pos >= lentBase_ && pos - lentBase_ <= lentSize_ && count <= lentSize_ - (pos - lentBase_))
    return lent_ + (pos - lentBase_);
  if (view_) return view_(pos, count);
  if (data_ && pos >= base_ && pos - base_ <= filled_ && count <= filled_ - (pos - base_)) return data_ + (pos - base_);
  return nullptr;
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
  return data_ + (pos - base_);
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
    Touch(pos);
  }
  return -1;
}

namespace {

// Walks search through compressed data, where any one byte turns up every
// 256 bytes but a pair of them far less often: where the processor can,
// candidates are the starts whose first and last bytes both match, 32
// starts at a time, each then compared whole; else memchr on the first byte.
const uint8_t* SearchBytewise(const uint8_t* p, std::size_t n, const uint8_t* pat, std::size_t m, std::size_t i) {
  const uint8_t* const lastStart = p + (n - m);
  for (const uint8_t* at = p + i; at <= lastStart;) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(at, pat[0], static_cast<std::size_t>(lastStart - at) + 1));
    if (!hit) return nullptr;
    if (std::memcmp(hit, pat, m) == 0) return hit;
    at = hit + 1;
  }
  return nullptr;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) const uint8_t* SearchAvx2(const uint8_t* p, std::size_t n, const uint8_t* pat,
                                                          std::size_t m) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(pat[0]));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(pat[m - 1]));
  std::size_t i = 0;
  for (; i + (m - 1) + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + m - 1));
    auto mask = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    while (mask) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(p + at, pat, m) == 0) return p + at;
      mask &= mask - 1;
    }
  }
  return SearchBytewise(p, n, pat, m, i);
}
#endif

// The first place in [p, p + n) where the pattern starts, or nullptr.
const uint8_t* Search(const uint8_t* p, std::size_t n, const uint8_t* pat, std::size_t m) {
  if (m == 0 || n < m) return nullptr;
#if defined(__x86_64__)
  if (m >= 2) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return SearchAvx2(p, n, pat, m);
  }
#endif
  return SearchBytewise(p, n, pat, m, 0);
}

}  // namespace

int64_t FindMemo::Known(std::string_view pattern, uint64_t pos, uint64_t* from, uint64_t* next) {
  std::lock_guard<std::mutex> g(lock_);
  *from = pos;
  *next = UINT64_MAX;
  auto f = facts_.find(pattern);
  if (f == facts_.end()) return -1;
  const Facts& k = f->second;
  for (;;) {
    if (k.at.count(*from)) return static_cast<int64_t>(*from);
    auto e = k.empty.upper_bound(*from);
    if (e != k.empty.begin()) {
      auto before = std::prev(e);
      if (before->second > *from) {  // inside a stretch without the pattern
        *from = before->second;
        continue;
      }
    }
    if (e != k.empty.end()) *next = e->first;
    auto a = k.at.upper_bound(*from);
    if (a != k.at.end()) *next = std::min(*next, a->first);
    return -1;
  }
}

void FindMemo::Learn(std::string_view pattern, uint64_t from, uint64_t to, int64_t at) {
  std::lock_guard<std::mutex> g(lock_);
  auto f = facts_.find(pattern);
  if (f == facts_.end()) f = facts_.emplace(std::string(pattern), Facts{}).first;
  Facts& k = f->second;
  if (at >= 0) k.at[static_cast<uint64_t>(at)] = true;
  if (to <= from) return;
  // Joined with the stretches it touches.
  auto e = k.empty.upper_bound(from);
  if (e != k.empty.begin() && std::prev(e)->second >= from) --e;
  while (e != k.empty.end() && e->first <= to) {
    from = std::min(from, e->first);
    to = std::max(to, e->second);
    e = k.empty.erase(e);
  }
  k.empty.emplace(from, to);
}

void FindMemo::Forget(uint64_t below) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& [pattern, k] : facts_) {
    k.at.erase(k.at.begin(), k.at.lower_bound(below));
    while (!k.empty.empty() && k.empty.begin()->second <= below) k.empty.erase(k.empty.begin());
  }
}

int64_t CarveSource::Find(uint64_t pos, uint64_t limit, std::string_view pattern) {
  bool complete;
  if (!finds_) return FindRaw(pos, limit, pattern, &complete);
  const std::size_t m = pattern.size();
  limit = std::min(limit, size_);
  if (m == 0 || limit < m || pos > limit - m) return -1;
  const uint64_t starts = limit - m + 1;  // starts [pos, starts) may hold the pattern
  while (pos < starts) {
    uint64_t from, next;
    const int64_t known = finds_->Known(pattern, pos, &from, &next);
    if (known >= 0) return static_cast<uint64_t>(known) < starts ? known : -1;
    if (from >= starts) return -1;
    // Search only up to the next thing known, a piece at a time; what is
    // found is learnt piece by piece, so that searches of other threads
    // over the same stretch (candidates inside one long file) go on from
    // what this one has done instead of doing it again beside it.
    constexpr uint64_t kPiece = 1u << 20;
    const uint64_t upTo = std::min({starts, next, from + kPiece});
    const int64_t at = FindRaw(from, upTo + m - 1, pattern, &complete);
    if (at >= 0) {
      finds_->Learn(pattern, from, static_cast<uint64_t>(at), at);
      return at;
    }
    if (!complete) return -1;
    finds_->Learn(pattern, from, upTo, -1);
    pos = upTo;
  }
  return -1;
}

int64_t CarveSource::FindRaw(uint64_t pos, uint64_t limit, std::string_view pattern, bool* complete) {
  *complete = false;
  const std::size_t m = pattern.size();
  if (m == 0) return -1;
  limit = std::min(limit, size_);
  const auto* pat = reinterpret_cast<const uint8_t*>(pattern.data());
  std::vector<uint8_t> tail, whole;
  while (pos < limit && limit - pos >= m) {
    std::size_t avail;
    const uint8_t* p = Window(pos, &avail);
    if (!p) return -1;
    const std::size_t span = static_cast<std::size_t>(std::min<uint64_t>(avail, limit - pos));
    // Every start whose pattern lies in the window, searched in place.
    if (span >= m)
      if (const uint8_t* hit = Search(p, span, pat, m)) return static_cast<int64_t>(pos + (hit - p));
    Touch(pos + span);
    if (span == limit - pos) break;
    // The starts whose pattern runs past the window: those whose bytes so
    // far match are read whole (reading moves the window, so the tail is
    // kept aside first).
    const std::size_t from = span >= m ? span - m + 1 : 0;
    tail.assign(p + from, p + span);
    for (std::size_t k = 0; k < tail.size(); ++k) {
      if (std::memcmp(tail.data() + k, pat, tail.size() - k) != 0) continue;
      whole.resize(m);
      if (!Get(pos + from + k, whole.data(), m)) return -1;
      if (std::memcmp(whole.data(), pat, m) == 0) return static_cast<int64_t>(pos + from + k);
    }
    pos += span;
  }
  *complete = true;
  return -1;
}

}  // namespace zk::carve
