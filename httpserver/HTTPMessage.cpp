/*
 * Parses an incoming HTTP/1.x request a chunk at a time and builds messages for the wire.
 * appendData cuts the input at each LF and keeps an unfinished line in partialLine_. It strips one
 * trailing CR and hands each line to parseLine, which sends it to the request-line or header-line
 * parser. When the empty line sets headerComplete_, all later bytes are appended to the body. The
 * request and response factories mark the start line as seen and the header as complete, so
 * appended data goes straight to the body. Any parse failure sets failed_, and every later
 * appendData call then returns false.
 */
#include "httpserver/HTTPMessage.h"

#include <algorithm>

namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds an ASCII capital to lower case, e.g. 'Q' (0x51) becomes 'q' (0x71); only
  // ASCII letters land in 'a'..'z' after the fold.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// An empty string is not a token, so an empty method or header name ("GET" missing, or ": x") is
// rejected.
bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly eight characters with one digit on each side of the dot: "HTTP/1.1" and "HTTP/9.9" pass,
// while "HTTP/10.0" and "HTTP/1" fail on length.
bool IsVersion(std::string_view v) {
  return v.size() == 8 && v.substr(0, 5) == "HTTP/" && IsDigit(v[5]) && v[6] == '.' &&
         IsDigit(v[7]);
}

bool IsOws(char c) { return c == ' ' || c == '\t'; }

// Only blanks and tabs are trimmed; a CR never reaches here because appendData removes it before
// parsing.
std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && IsOws(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsOws(s.back())) s.remove_suffix(1);
  return s;
}

// Field values may hold visible characters, blanks and obsolete 8-bit text,
// never control characters.
bool IsFieldValue(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

// ASCII-only case folding: only 'A'..'Z' are lowered, and all other bytes must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

HTTPMessage HTTPMessage::initEmptyRequest() { return HTTPMessage(); }

// Both flags are set, so the accessors report the given values at once and any appendData goes to
// the body.
HTTPMessage HTTPMessage::initRequestWithMethod_URL_version(std::string method, std::string url,
                                                           std::string version) {
  HTTPMessage m;
  m.method_ = std::move(method);
  m.target_ = std::move(url);
  m.version_ = std::move(version);
  m.sawStartLine_ = true;
  m.headerComplete_ = true;
  return m;
}

HTTPMessage HTTPMessage::initResponseWithStatusCode_description_version(
    int64_t code, std::optional<std::string> description, std::string version) {
  HTTPMessage m;
  m.isRequest_ = false;
  m.statusCode_ = code;
  // Only a missing description falls back to the standard phrase; an explicit "" is kept. A code
  // with no phrase, e.g. 299, gives "HTTP/1.1 299 " followed by CRLF.
  m.statusDescription_ = description ? std::move(*description) : reasonPhraseForStatusCode(code);
  m.version_ = std::move(version);
  m.sawStartLine_ = true;
  m.headerComplete_ = true;
  return m;
}

bool HTTPMessage::appendData(const Bytes& data) {
  return appendData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool HTTPMessage::appendData(std::string_view data) {
  // The failure is sticky: once a line is rejected, no further input is accepted.
  if (failed_) return false;
  while (!data.empty()) {
    if (headerComplete_) {
      // Once the header is complete, the rest of this chunk and every later chunk is body, so the
      // loop stops here.
      body_.insert(body_.end(), data.begin(), data.end());
      return true;
    }
    size_t nl = data.find('\n');
    // Without an LF the fragment waits in partialLine_, so "Hos" followed by "t: a\r\n" parses as
    // the one line "Host: a".
    if (nl == std::string_view::npos) {
      partialLine_.append(data);
      return true;
    }
    partialLine_.append(data.substr(0, nl));
    data.remove_prefix(nl + 1);
    // Moving out leaves partialLine_ in an unspecified state, so it is cleared explicitly before
    // the next fragment is appended.
    std::string line = std::move(partialLine_);
    partialLine_.clear();
    // Dropping one CR lets both CRLF and bare LF end a line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!parseLine(line)) {
      failed_ = true;
      return false;
    }
  }
  return true;
}

bool HTTPMessage::parseLine(std::string_view line) {
  if (!sawStartLine_) {
    if (line.empty()) return true;  // stray empty lines before the request line
    if (!isRequest_) return false;
    if (!parseRequestLine(line)) return false;
    sawStartLine_ = true;
    return true;
  }
  // The first empty line after the request line ends the header.
  if (line.empty()) {
    headerComplete_ = true;
    return true;
  }
  return parseHeaderLine(line);
}

bool HTTPMessage::parseRequestLine(std::string_view line) {
  // Splits at the first two spaces, so "GET /a b HTTP/1.1" gives the version "b HTTP/1.1", which
  // IsVersion rejects.
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method) || target.empty() || !IsVersion(version)) return false;
  // Control characters, space and DEL are refused anywhere in the target.
  for (char c : target) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  // Fields are stored only after every check passes, so a rejected line leaves the message
  // unchanged.
  method_.assign(method);
  target_.assign(target);
  version_.assign(version);
  return true;
}

bool HTTPMessage::parseHeaderLine(std::string_view line) {
  // parseLine has already handled empty lines, so front() always has a character here.
  if (IsOws(line.front())) {
    // Folded continuation of the previous field.
    if (headers_.empty()) return false;
    std::string_view more = TrimOws(line);
    if (!IsFieldValue(more)) return false;
    std::string& value = headers_.back().second;
    // A blank continuation adds nothing; otherwise exactly one space joins it, e.g. "a" and "  b"
    // give "a b".
    if (!more.empty()) {
      if (!value.empty()) value.push_back(' ');
      value.append(more);
    }
    return true;
  }
  // Splits at the first colon, so "Host: a:80" gives the value "a:80", while "Host : a" fails
  // because "Host " is not a token.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  std::string_view value = TrimOws(line.substr(colon + 1));
  if (!IsToken(name) || !IsFieldValue(value)) return false;
  addField(std::string(name), std::string(value));
  return true;
}

// Repeats are merged into the first field and keep its spelling: "Accept: a" then "accept: b"
// gives one "Accept" field with "a, b".
void HTTPMessage::addField(std::string name, std::string value) {
  for (auto& field : headers_) {
    if (EqualsIgnoringCase(field.first, name)) {
      field.second += ", ";
      field.second += value;
      return;
    }
  }
  headers_.emplace_back(std::move(name), std::move(value));
}

// Empty until a request line has been parsed or the message came from a factory.
std::optional<std::string> HTTPMessage::version() const {
  if (!sawStartLine_) return std::nullopt;
  return version_;
}

std::optional<std::string> HTTPMessage::method() const {
  if (!isRequest_ || !sawStartLine_) return std::nullopt;
  return method_;
}

std::optional<std::string> HTTPMessage::url() const {
  if (!isRequest_ || !sawStartLine_) return std::nullopt;
  return target_;
}

std::optional<std::string> HTTPMessage::headerField(std::string_view name) const {
  for (const auto& field : headers_) {
    if (EqualsIgnoringCase(field.first, name)) return field.second;
  }
  return std::nullopt;
}

// Only the first match is replaced or erased; returning right after erase keeps the invalidated
// iterator unused.
void HTTPMessage::setHeaderField_value(std::string_view name, std::optional<std::string> value) {
  for (auto it = headers_.begin(); it != headers_.end(); ++it) {
    if (EqualsIgnoringCase(it->first, name)) {
      if (value) {
        it->second = std::move(*value);
      } else {
        headers_.erase(it);
      }
      return;
    }
  }
  if (value) headers_.emplace_back(std::string(name), std::move(*value));
}

// Writes the fields in stored order, then the empty line, then the raw body; no Content-Length is
// added here. A 404 response made without a description starts with "HTTP/1.1 404 Not Found".
HTTPMessage::Bytes HTTPMessage::messageData() const {
  std::string head;
  if (isRequest_) {
    head = method_ + " " + target_ + " " + version_ + "\r\n";
  } else {
    head = version_ + " " + std::to_string(statusCode_) + " " + statusDescription_ + "\r\n";
  }
  for (const auto& field : headers_) {
    head += field.first;
    head += ": ";
    head += field.second;
    head += "\r\n";
  }
  head += "\r\n";
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

// Unlisted codes return an empty string.
std::string HTTPMessage::reasonPhraseForStatusCode(int64_t code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 426: return "Upgrade Required";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}
