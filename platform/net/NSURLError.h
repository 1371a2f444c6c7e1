// Errors of the URL session, in the platform's URL error domain.
#pragma once

#include <cstdint>
#include <string>

// Gives URL errors a domain string and the platform's URL error codes, all of them negative; a
// default NSError is an unknown error in this domain.
inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";

enum NSURLErrorCode : int64_t {
  NSURLErrorUnknown = -1,
  NSURLErrorCancelled = -999,
  NSURLErrorBadURL = -1000,
  NSURLErrorTimedOut = -1001,
  NSURLErrorUnsupportedURL = -1002,
  NSURLErrorCannotFindHost = -1003,
  NSURLErrorCannotConnectToHost = -1004,
  NSURLErrorNetworkConnectionLost = -1005,
  NSURLErrorHTTPTooManyRedirects = -1007,
  NSURLErrorBadServerResponse = -1011,
  NSURLErrorSecureConnectionFailed = -1200,
  NSURLErrorServerCertificateUntrusted = -1202,
  NSURLErrorCannotDecodeRawData = -1015,
  NSURLErrorResourceUnavailable = -1008,
};

struct NSError {
  std::string domain = NSURLErrorDomain;
  int64_t code = NSURLErrorUnknown;
  std::string localizedDescription;

  // The code is an int64_t, so values outside the enum pass through unchanged; the domain is
  // always the URL domain.
  static NSError URLError(int64_t code, std::string description) {
    return NSError{NSURLErrorDomain, code, std::move(description)};
  }
};
