/*
 * Intersects byte ranges and orders boxed ranges, first by location and then by length; ranges
 * where one ends exactly where the other starts count as overlapping.
 */
#include "httpserver/DDRange.h"

#include <algorithm>

_DDRange intersectDDRanges(_DDRange a, _DDRange b) {
  // Touching counts: (0, 10) and (10, 5) pass both tests because 10 >= 10, giving (10, 0).
  if (a.end() >= b.location && b.end() >= a.location) {
    uint64_t location = std::max(a.location, b.location);
    uint64_t end = std::min(a.end(), b.end());
    return {location, end - location};
  }
  return {0, 0};
}

std::shared_ptr<DDRangeValue> DDRangeValue::valueWithDDRange(_DDRange range) {
  return std::make_shared<DDRangeValue>(range);
}

int DDRangeValue::ddrangeCompare(const DDRangeValue& other) const {
  const _DDRange& o = other.range_;
  if (range_.location < o.location) return -1;
  if (range_.location > o.location) return 1;
  if (range_.length < o.length) return -1;
  if (range_.length > o.length) return 1;
  return 0;
}
