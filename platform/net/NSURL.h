// URLs as the URL session takes them.
//
// URLWithString is strict the way the platform's URL type is: a text with a
// character that may not stand in a URL (blanks, non-ASCII, quotes, angle
// brackets, backslash, braces, "|", "^", "`", control characters), a "%"
// that does not start two hexadecimal digits, a second "#", a bad scheme or
// a port that is not a number gives no URL at all. A request without a URL
// fails with "unsupported URL" and reaches no server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class NSURL {
 public:
  // nullopt when the text is not a URL by the rules above.
  static std::optional<NSURL> URLWithString(std::string_view text);

  const std::string& absoluteString() const { return text_; }
  // Lower-cased scheme ("http"); empty for a relative reference.
  const std::string& scheme() const { return scheme_; }
  // Host as written, lower-cased; empty when there is no authority.
  const std::string& host() const { return host_; }
  // The explicit port, if any.
  std::optional<int> port() const { return port_; }
  // The port of the connection: the explicit one, else 80 for http and 443
  // for https (0 for other schemes).
  int effectivePort() const;
  const std::string& path() const { return path_; }
  // The text after "?" up to "#", if there is a "?".
  const std::optional<std::string>& query() const { return query_; }
  // The URL without its fragment, as it goes on the wire.
  std::string withoutFragment() const;

  bool operator==(const NSURL& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

namespace zk::net {

// Percent-escapes (UTF-8, "%XX" upper case) every byte that may not stand in
// a URL, leaving the reserved and unreserved characters and "%" followed by
// two hexadecimal digits as they are: the text then parses as a URL when its
// structure allows.
std::string AddingPercentEscapes(std::string_view text);

}  // namespace zk::net
