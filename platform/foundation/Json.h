// JSON through jsoncpp.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <string_view>

namespace zk {

// Parses JSON text (comments refused, nesting bounded); nullopt when it is not JSON.
std::optional<Json::Value> ParseJson(std::string_view text);
// jsoncpp's styled writer (indented, "key" : value).
std::string StyledJson(const Json::Value& value);
// One line, no blanks.
std::string CompactJson(const Json::Value& value);

}  // namespace zk
