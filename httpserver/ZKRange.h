// Byte ranges of "Range" requests, their intersection and their boxed form.
#pragma once

#include <cstdint>
#include <memory>

struct _ZKRange {
  uint64_t location = 0;  // first byte
  uint64_t length = 0;    // number of bytes

  uint64_t end() const { return location + length; }
  bool operator==(const _ZKRange&) const = default;
};

inline _ZKRange ZKMakeRange(uint64_t location, uint64_t length) { return {location, length}; }

// The overlap of two ranges; (0, 0) when they neither overlap nor touch.
// Ranges that only touch give a range of length 0 at the touching point.
_ZKRange intersectZKRanges(_ZKRange a, _ZKRange b);

// A range boxed for storage in lists of values (the value class's range
// extensions, NSValueZKRangeExtensions).
class ZKRangeValue {
 public:
  static std::shared_ptr<ZKRangeValue> valueWithZKRange(_ZKRange range);
  explicit ZKRangeValue(_ZKRange range) : range_(range) {}

  _ZKRange zkrangeValue() const { return range_; }
  // Type encoding the boxed value carries.
  static const char* objCType() { return "{_ZKRange=QQ}"; }
  // -1, 0 or 1: smaller location first, then smaller length.
  int zkrangeCompare(const ZKRangeValue& other) const;

 private:
  _ZKRange range_;
};

using NSValueZKRangeExtensions = ZKRangeValue;
