// The one rule by which every visible text is looked up: the key in the
// strings table "Language" of the resource folder "<AppLanguage>.lproj",
// where AppLanguage is the user default naming the current language.
// A missing folder, table or key gives the key itself.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Format.h"

std::string LocalizedText(std::string_view key);

// The localised text of `key` used as a format (checked against the
// arguments; a table text never reaches the C library's printf).
template <typename... A>
std::string LocalizedFormat(std::string_view key, const A&... args) {
  return zk::Format(LocalizedText(key), args...);
}
