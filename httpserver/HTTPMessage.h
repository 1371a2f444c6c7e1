// One HTTP/1.x message, request or response: the incoming request is built by
// appending its bytes as they arrive; replies are built field by field and
// serialised for the wire.
//
// Parsing follows the HTTP/1.1 message syntax: a request line "METHOD SP
// target SP HTTP/d.d" (any one-digit major and minor version is accepted so
// that the server itself can refuse unsupported ones), header lines
// "name: value", and an empty line. Lines end in CRLF or a bare LF, empty
// lines before the request line are ignored, header names match without
// regard to case, a repeated field is joined to the earlier value with ", ",
// and a folded continuation line is joined with one space. Bytes after the
// header are the body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr const char* kCFHTTPVersion1_0 = "HTTP/1.0";
inline constexpr const char* kCFHTTPVersion1_1 = "HTTP/1.1";

class HTTPMessage {
 public:
  using Bytes = std::vector<uint8_t>;
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;

  // An empty request to be filled by appendData.
  static HTTPMessage initEmptyRequest();
  static HTTPMessage initRequestWithMethod_URL_version(std::string method, std::string url,
                                                       std::string version);
  // A response; without a description the status line carries the code's
  // standard reason phrase.
  static HTTPMessage initResponseWithStatusCode_description_version(
      int64_t code, std::optional<std::string> description, std::string version);

  // Appends raw bytes of an incoming message. False when they cannot be part
  // of an HTTP message (malformed request or header line); the message then
  // refuses everything after.
  bool appendData(const Bytes& data);
  bool appendData(std::string_view data);
  bool isHeaderComplete() const { return headerComplete_; }

  std::optional<std::string> version() const;
  std::optional<std::string> method() const;
  // The request target as sent (path and query, or an absolute URL).
  std::optional<std::string> url() const;
  int64_t statusCode() const { return isRequest_ ? 0 : statusCode_; }

  HeaderFields allHeaderFields() const { return headers_; }
  std::optional<std::string> headerField(std::string_view name) const;
  // Replaces the field (keeping its place) or appends it; no value removes it.
  void setHeaderField_value(std::string_view name, std::optional<std::string> value);

  // Start line, header lines, empty line and body, as they go on the wire.
  Bytes messageData() const;
  Bytes body() const { return body_; }
  void setBody(Bytes body) { body_ = std::move(body); }

  bool isRequest() const { return isRequest_; }

  // Standard reason phrase of a status code, empty when it has none.
  static std::string reasonPhraseForStatusCode(int64_t code);

 private:
  HTTPMessage() = default;
  bool parseLine(std::string_view line);
  bool parseRequestLine(std::string_view line);
  bool parseHeaderLine(std::string_view line);
  void addField(std::string name, std::string value);

  bool isRequest_ = true;
  bool failed_ = false;
  bool headerComplete_ = false;
  bool sawStartLine_ = false;
  std::string partialLine_;

  std::string method_;
  std::string target_;
  std::string version_;
  int64_t statusCode_ = 0;
  std::string statusDescription_;
  HeaderFields headers_;
  Bytes body_;
};
