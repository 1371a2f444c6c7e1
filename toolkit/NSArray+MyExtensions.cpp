/*
 * Returns a sorted copy of the texts; std::stable_sort with a case-insensitive "less" keeps texts
 * that compare equal in their input order.
 */
#include "toolkit/NSArray+MyExtensions.h"

#include <algorithm>

#include "platform/foundation/Text.h"

namespace NSArray_MyExtensions {

std::vector<std::string> sorted_ABC(const std::vector<std::string>& texts) {
  std::vector<std::string> out = texts;
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return zk::CaseInsensitiveCompare(a, b) < 0; });
  return out;
}

}  // namespace NSArray_MyExtensions
