/*
 * Builds the record text of one found file as a JSON object whose members are all strings, and
 * reads member values back as text. WriteRecordText and EscapeJsonString both go through
 * AppendEscaped, so keys and values are escaped the same way.
 */
#include "scan/RecordText.h"

#include <cstdio>

namespace zk::scan {

namespace {

void AppendEscaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    // Read as unsigned so that bytes of 0x80 and above, such as UTF-8 sequences, reach the default
    // branch and are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
}

}  // namespace

std::string EscapeJsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendEscaped(out, text);
  return out;
}

std::string WriteRecordText(const std::vector<std::pair<std::string, std::string>>& members) {
  // Written once per found file, so sized once and escaped in place.
  std::size_t size = 2;
  // An estimate made before escaping: each key and value plus room for its quotes, colon and
  // separator; escapes can grow the text past it.
  for (const auto& [key, value] : members) size += key.size() + value.size() + 8;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    AppendEscaped(out, key);
    out += "\":\"";
    AppendEscaped(out, value);
    out += '"';
  }
  out += '}';
  return out;
}

std::optional<std::string> MemberText(const Json::Value& dict, const char* key) {
  if (!dict.isObject() || !dict.isMember(key)) return std::nullopt;
  const Json::Value& v = dict[key];
  if (v.isString()) return v.asString();
  if (v.isBool()) return std::string(v.asBool() ? "1" : "0");
  if (v.isInt64()) return std::to_string(v.asInt64());
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  if (v.isDouble()) {
    char buf[64];
    // Seventeen significant digits are enough to read the same double back.
    std::snprintf(buf, sizeof buf, "%.17g", v.asDouble());
    return std::string(buf);
  }
  return std::nullopt;
}

}  // namespace zk::scan
