// List helpers shared by the windows.
#pragma once

#include <string>
#include <vector>

namespace NSArray_MyExtensions {

// A new list of the texts sorted case-insensitively (case-folded, then by
// UTF-16 code units); equal texts keep their order.
std::vector<std::string> sorted_ABC(const std::vector<std::string>& texts);

}  // namespace NSArray_MyExtensions
