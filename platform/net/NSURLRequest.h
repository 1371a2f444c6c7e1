// A URL request and the HTTP response to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/NSURL.h"

using NSData = std::vector<uint8_t>;

enum class NSURLRequestCachePolicy {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
  ReturnCacheDataDontLoad = 3,
};

// Requests are plain values; "mutable" and immutable are the same type here.
class NSMutableURLRequest {
 public:
  static constexpr double kDefaultTimeout = 60.0;

  NSMutableURLRequest() = default;
  explicit NSMutableURLRequest(std::optional<NSURL> url,
                               NSURLRequestCachePolicy policy = NSURLRequestCachePolicy::UseProtocolCachePolicy,
                               double timeout = kDefaultTimeout)
      : URL_(std::move(url)), cachePolicy_(policy), timeoutInterval_(timeout) {}
  static NSMutableURLRequest requestWithURL(std::optional<NSURL> url) { return NSMutableURLRequest(std::move(url)); }
  static NSMutableURLRequest requestWithURL_cachePolicy_timeoutInterval(std::optional<NSURL> url,
                                                                         NSURLRequestCachePolicy policy,
                                                                         double timeout) {
    return NSMutableURLRequest(std::move(url), policy, timeout);
  }

  const std::optional<NSURL>& URL() const { return URL_; }
  void setURL(std::optional<NSURL> url) { URL_ = std::move(url); }
  const std::string& HTTPMethod() const { return HTTPMethod_; }
  void setHTTPMethod(std::string method) { HTTPMethod_ = std::move(method); }
  const std::optional<NSData>& HTTPBody() const { return HTTPBody_; }
  void setHTTPBody(std::optional<NSData> body) { HTTPBody_ = std::move(body); }
  void setHTTPBody(std::string_view body) { HTTPBody_ = NSData(body.begin(), body.end()); }
  NSURLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(NSURLRequestCachePolicy p) { cachePolicy_ = p; }
  // Seconds the connection may stay idle (no byte moving) before it fails
  // with "timed out"; not a limit on the whole transfer.
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double t) { timeoutInterval_ = t; }

  // Header fields in the order they were first set; names compare without case.
  const std::vector<std::pair<std::string, std::string>>& allHTTPHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
  // Replaces the field (any case); nullopt removes it.
  void setValue_forHTTPHeaderField(std::optional<std::string> value, std::string_view name);
  // Appends ", value" to a field that is set, else sets it.
  void addValue_forHTTPHeaderField(const std::string& value, std::string_view name);

 private:
  std::optional<NSURL> URL_;
  std::string HTTPMethod_ = "GET";
  std::optional<NSData> HTTPBody_;
  NSURLRequestCachePolicy cachePolicy_ = NSURLRequestCachePolicy::UseProtocolCachePolicy;
  double timeoutInterval_ = kDefaultTimeout;
  std::vector<std::pair<std::string, std::string>> headers_;
};
using NSURLRequest = NSMutableURLRequest;

class NSHTTPURLResponse {
 public:
  NSHTTPURLResponse() = default;
  NSHTTPURLResponse(std::optional<NSURL> url, int64_t status, std::vector<std::pair<std::string, std::string>> headers)
      : URL_(std::move(url)), statusCode_(status), headers_(std::move(headers)) {}

  const std::optional<NSURL>& URL() const { return URL_; }
  int64_t statusCode() const { return statusCode_; }
  // Header fields as received, in order (a repeated field appears repeatedly).
  const std::vector<std::pair<std::string, std::string>>& allHeaderFields() const { return headers_; }
  // The field's value (repeated fields joined with ", "); names compare without case.
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
  // Content-Length when the server sent a readable one, else -1.
  int64_t expectedContentLength() const;

 private:
  std::optional<NSURL> URL_;
  int64_t statusCode_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
};

namespace zk::net {
bool HeaderNameEquals(std::string_view a, std::string_view b);
}
