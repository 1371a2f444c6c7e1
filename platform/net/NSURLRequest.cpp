/*
 * Reads and edits headers for requests and responses, matching names through one ASCII
 * case-insensitive compare.
 */
#include "platform/net/NSURLRequest.h"

#include <cctype>
#include <charconv>

namespace zk::net {
// Lengths are compared first, then each byte, so "content-length" equals "Content-Length".
bool HeaderNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace zk::net

using zk::net::HeaderNameEquals;

std::optional<std::string> NSMutableURLRequest::valueForHTTPHeaderField(std::string_view name) const {
  for (const auto& [n, v] : headers_)
    if (HeaderNameEquals(n, name)) return v;
  return std::nullopt;
}

void NSMutableURLRequest::setValue_forHTTPHeaderField(std::optional<std::string> value, std::string_view name) {
  for (auto it = headers_.begin(); it != headers_.end(); ++it) {
    if (!HeaderNameEquals(it->first, name)) continue;
    // Replacing keeps the stored name's spelling and position; nullopt removes only the first
    // match.
    if (value) it->second = std::move(*value);
    else headers_.erase(it);
    return;
  }
  if (value) headers_.emplace_back(std::string(name), std::move(*value));
}

void NSMutableURLRequest::addValue_forHTTPHeaderField(const std::string& value, std::string_view name) {
  for (auto& [n, v] : headers_) {
    if (HeaderNameEquals(n, name)) {
      // E.g. "a" and then "b" give "a, b".
      v += ", " + value;
      return;
    }
  }
  headers_.emplace_back(std::string(name), value);
}

std::optional<std::string> NSHTTPURLResponse::valueForHTTPHeaderField(std::string_view name) const {
  std::optional<std::string> out;
  for (const auto& [n, v] : headers_) {
    if (!HeaderNameEquals(n, name)) continue;
    // Unlike the request lookup, every match is joined: two Accept headers "x" and "y" give "x,
    // y".
    if (out) *out += ", " + v;
    else out = v;
  }
  return out;
}

int64_t NSHTTPURLResponse::expectedContentLength() const {
  auto v = valueForHTTPHeaderField("Content-Length");
  if (!v || v->empty()) return -1;
  int64_t n = -1;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // "12abc", "-5" and a value too large for int64 all give -1.
  if (ec != std::errc() || p != v->data() + v->size() || n < 0) return -1;
  return n;
}
