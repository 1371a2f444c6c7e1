// ".strings" tables: "key" = "value"; pairs with C and C++ comments.
//
// The bytes may be UTF-8 (with or without a byte-order mark) or UTF-16 with
// a byte-order mark (either byte order); a table in property-list form (XML
// or binary dictionary of texts) is read too. Quoted texts understand the
// escapes \" \\ \n \t \r \0 and \Uhhhh (UTF-16, pairs combined); unquoted
// keys and values of letters, digits and _.-:/ are accepted.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zk {

using StringsTable = std::map<std::string, std::string, std::less<>>;

// Parses a table; nullopt when the bytes are not a well-formed table.
std::optional<StringsTable> ParseStringsTable(std::string_view bytes);

// Loads a table file through a cache that notices when the file changes;
// nullptr when the file is missing or malformed. Thread-safe.
std::shared_ptr<const StringsTable> LoadStringsTable(const std::string& path);

}  // namespace zk
