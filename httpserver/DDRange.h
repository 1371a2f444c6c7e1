// Byte ranges of "Range" requests, their intersection and their boxed form.
#pragma once

#include <cstdint>
#include <memory>

struct _DDRange {
  uint64_t location = 0;  // first byte
  uint64_t length = 0;    // number of bytes

  uint64_t end() const { return location + length; }
  bool operator==(const _DDRange&) const = default;
};

inline _DDRange DDMakeRange(uint64_t location, uint64_t length) { return {location, length}; }

// The overlap of two ranges; (0, 0) when they neither overlap nor touch.
// Ranges that only touch give a range of length 0 at the touching point.
_DDRange intersectDDRanges(_DDRange a, _DDRange b);

// A range boxed for storage in lists of values.
class DDRangeValue {
 public:
  static std::shared_ptr<DDRangeValue> valueWithDDRange(_DDRange range);
  explicit DDRangeValue(_DDRange range) : range_(range) {}

  _DDRange ddrangeValue() const { return range_; }
  // Type encoding the boxed value carries.
  static const char* objCType() { return "{_DDRange=QQ}"; }
  // -1, 0 or 1: smaller location first, then smaller length.
  int ddrangeCompare(const DDRangeValue& other) const;

 private:
  _DDRange range_;
};
