#include "platform/net/NSHTTPCookieStorage.h"

#include <sstream>

#include "platform/net/URLTransferEngine.h"

namespace {

// One line of the Netscape cookie format: domain, subdomains flag, path,
// secure flag, expiry, name, value, separated by tabs. HttpOnly cookies
// carry the prefix "#HttpOnly_" before the domain.
bool ParseCookieLine(const std::string& line, NSHTTPCookie* cookie) {
  std::vector<std::string> f;
  std::string piece;
  std::istringstream in(line);
  while (std::getline(in, piece, '\t')) f.push_back(piece);
  if (f.size() == 6) f.emplace_back();
  if (f.size() != 7) return false;
  std::string domain = f[0];
  const std::string httpOnly = "#HttpOnly_";
  if (domain.rfind(httpOnly, 0) == 0) domain = domain.substr(httpOnly.size());
  cookie->domain = domain;
  cookie->path = f[2];
  cookie->secure = f[3] == "TRUE";
  cookie->expiresDate = std::atoll(f[4].c_str());
  cookie->sessionOnly = cookie->expiresDate == 0;
  cookie->name = f[5];
  cookie->value = f[6];
  return true;
}

}  // namespace

std::shared_ptr<NSHTTPCookieStorage> NSHTTPCookieStorage::sharedHTTPCookieStorage() {
  static std::shared_ptr<NSHTTPCookieStorage> storage = std::make_shared<NSHTTPCookieStorage>();
  return storage;
}

std::vector<NSHTTPCookie> NSHTTPCookieStorage::cookies() const {
  std::vector<NSHTTPCookie> out;
  int64_t now = static_cast<int64_t>(time(nullptr));
  for (const auto& line : zk::net::URLTransferEngine::shared().CookieLines()) {
    NSHTTPCookie c;
    if (!ParseCookieLine(line, &c)) continue;
    if (!c.sessionOnly && c.expiresDate <= now) continue;
    out.push_back(std::move(c));
  }
  return out;
}

void NSHTTPCookieStorage::deleteCookie(const NSHTTPCookie& cookie) {
  // A cookie of the same name, domain and path that expired long ago
  // replaces the stored one, and the engine drops expired cookies.
  std::string domain = cookie.domain;
  bool subdomains = !domain.empty() && domain[0] == '.';
  std::string line = domain + "\t" + (subdomains ? "TRUE" : "FALSE") + "\t" + cookie.path + "\t" +
                     (cookie.secure ? "TRUE" : "FALSE") + "\t1\t" + cookie.name + "\t" + cookie.value;
  zk::net::URLTransferEngine::shared().CookieCommand(line);
}

void NSHTTPCookieStorage::removeAllCookies() { zk::net::URLTransferEngine::shared().CookieCommand("ALL"); }
