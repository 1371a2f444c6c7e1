/*
 * Parses URL text by first checking every character, then cutting off the fragment, the scheme,
 * the authority (host and port, with user info dropped) and the query, leaving the path. The full
 * text is kept as given; equality and withoutFragment work on it. AddingPercentEscapes uses the
 * same character test to escape what the parser would reject.
 */
#include "platform/net/NSURL.h"

#include <cctype>

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Unreserved and reserved characters of a URL, and "%" (checked apart).
bool IsUrlChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Rejects non-ASCII bytes, control characters, the space and DEL before any class test.
  if (u >= 0x80 || u <= 0x20 || u == 0x7f) return false;
  if (std::isalnum(u)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
    case '+': case ',': case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<NSURL> NSURL::URLWithString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int hashes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!IsUrlChar(c)) return std::nullopt;
    // "a%4" (size 3) fails because index 3 lies past the end.
    if (c == '%' && (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])))
      return std::nullopt;
    if (c == '#' && ++hashes > 1) return std::nullopt;
  }
  NSURL url;
  url.text_ = std::string(text);
  std::string_view rest = text;
  // The fragment is cut first, so a "?" or ":" inside it touches neither the query nor the scheme.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // A scheme is letters first, then letters, digits, "+", "-" or ".", up to
  // the first ":" that comes before any "/", "?".
  size_t colon = rest.find(':');
  size_t firstDelimiter = rest.find_first_of("/?");
  // "a/b:c" has its colon after a "/" and so has no scheme; "mailto:x" gets scheme "mailto" and
  // path "x".
  if (colon != std::string_view::npos && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
    for (char c : scheme)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme_ = Lower(scheme);
    rest = rest.substr(colon + 1);
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view hostPart = authority;
    std::string_view portPart;
    bool hasPort = false;
    // A bracketed host keeps its brackets and may be followed only by ":" and a port.
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      hostPart = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        portPart = after.substr(1);
        hasPort = true;
      }
    } else if (size_t pc = authority.find(':'); pc != std::string_view::npos) {
      hostPart = authority.substr(0, pc);
      portPart = authority.substr(pc + 1);
      hasPort = true;
    }
    // A bracket in a host that does not start with "[" is rejected.
    if (hostPart.find_first_of("[]") != std::string_view::npos && hostPart[0] != '[') return std::nullopt;
    // An empty port, as in "host:", is accepted and leaves port_ unset. At most five digits keep
    // the sum within int before the 65535 check.
    if (hasPort && !portPart.empty()) {
      if (portPart.size() > 5) return std::nullopt;
      int port = 0;
      for (char c : portPart) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        port = port * 10 + (c - '0');
      }
      if (port > 65535) return std::nullopt;
      url.port_ = port;
    }
    url.host_ = Lower(hostPart);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query_ = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  url.path_ = std::string(rest);
  return url;
}

int NSURL::effectivePort() const {
  if (port_) return *port_;
  if (scheme_ == "http") return 80;
  if (scheme_ == "https") return 443;
  return 0;
}

std::string NSURL::withoutFragment() const {
  size_t hash = text_.find('#');
  return hash == std::string::npos ? text_ : text_.substr(0, hash);
}

namespace zk::net {

std::string AddingPercentEscapes(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool keep = IsUrlChar(c);
    // A "%" not followed by two hex digits is itself escaped, to "%25", so the output never holds
    // a bad escape.
    if (c == '%') keep = i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2]);
    if (keep) {
      out += c;
    } else {
      unsigned char u = static_cast<unsigned char>(c);
      out += '%';
      // Each byte is escaped on its own: a two-byte UTF-8 character gives two "%XX" groups.
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace zk::net
