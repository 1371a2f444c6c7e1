// The shared cookie store of every URL request of the program: cookies a
// server sets come back on later requests to it, as the platform does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct NSHTTPCookie {
  std::string name;
  std::string value;
  std::string domain;  // as stored: a leading "." for domain cookies
  std::string path;
  bool secure = false;
  bool sessionOnly = true;  // no expiry date
  int64_t expiresDate = 0;  // seconds since 1970 when not session-only
};

class NSHTTPCookieStorage {
 public:
  static std::shared_ptr<NSHTTPCookieStorage> sharedHTTPCookieStorage();

  std::vector<NSHTTPCookie> cookies() const;
  void deleteCookie(const NSHTTPCookie& cookie);
  // Not on the platform's class; clears everything at once.
  void removeAllCookies();
};
