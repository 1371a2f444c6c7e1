/*
 * Implements range intersection and the boxed range's ordering; the box only wraps a _ZKRange and
 * compares it field by field.
 */
#include "httpserver/ZKRange.h"

#include <algorithm>

_ZKRange intersectZKRanges(_ZKRange a, _ZKRange b) {
  // Touching counts as overlap. Example: {0, 10} and {10, 5} give {10, 0}.
  if (a.end() >= b.location && b.end() >= a.location) {
    uint64_t location = std::max(a.location, b.location);
    uint64_t end = std::min(a.end(), b.end());
    return {location, end - location};
  }
  return {0, 0};
}

std::shared_ptr<ZKRangeValue> ZKRangeValue::valueWithZKRange(_ZKRange range) {
  return std::make_shared<ZKRangeValue>(range);
}

int ZKRangeValue::zkrangeCompare(const ZKRangeValue& other) const {
  const _ZKRange& o = other.range_;
  if (range_.location < o.location) return -1;
  if (range_.location > o.location) return 1;
  if (range_.length < o.length) return -1;
  if (range_.length > o.length) return 1;
  return 0;
}
