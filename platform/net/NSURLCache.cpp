/*
 * Keeps cached GET replies in a deque, oldest stored first, under one mutex, keyed by the request
 * URL without its fragment. Storing derives a freshness lifetime from the reply's headers and
 * refuses replies that have none. Serving compares the entry's age on zk::Clock with that
 * lifetime, unless the request's policy says otherwise. Lookups are linear scans over at most
 * kMaxEntries entries.
 */
#include "platform/net/NSURLCache.h"

#include <cctype>
#include <ctime>

#include "platform/dispatch/Clock.h"

namespace {
constexpr size_t kMaxEntries = 64;
// 1 MiB is 1048576 bytes; a body of exactly that size is still kept.
constexpr size_t kMaxBody = 1 << 20;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An HTTP date (RFC 1123 form) as seconds since 1970.
std::optional<int64_t> ParseHttpDate(const std::string& text) {
  struct tm tm = {};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // The whole text must match the format; trailing characters give nullopt. timegm reads the
  // fields as UTC.
  if (!end || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}
}  // namespace

std::shared_ptr<NSURLCache> NSURLCache::sharedURLCache() {
  static std::shared_ptr<NSURLCache> cache = std::make_shared<NSURLCache>();
  return cache;
}

std::optional<std::string> NSURLCache::KeyFor(const NSURLRequest& request) {
  if (!request.URL() || request.HTTPMethod() != "GET") return std::nullopt;
  // "…/a#x" and "…/a#y" share one entry.
  return request.URL()->withoutFragment();
}

std::optional<double> NSURLCache::FreshnessLifetime(const NSHTTPURLResponse& response) {
  if (response.statusCode() != 200) return std::nullopt;
  std::string control = Lower(response.valueForHTTPHeaderField("Cache-Control").value_or(""));
  // A plain substring test, so either word anywhere in the header refuses the reply.
  if (control.find("no-store") != std::string::npos || control.find("no-cache") != std::string::npos)
    return std::nullopt;
  if (size_t at = control.find("max-age="); at != std::string::npos) {
    size_t i = at + 8;
    int64_t seconds = 0;
    bool any = false;
    // The 1e9 bound ends the digit loop long before int64 overflow. max-age=0, or max-age with no
    // digits, is not storable. Any max-age wins over Expires.
    while (i < control.size() && std::isdigit(static_cast<unsigned char>(control[i])) && seconds < 1000000000) {
      seconds = seconds * 10 + (control[i++] - '0');
      any = true;
    }
    if (!any || seconds <= 0) return std::nullopt;
    return static_cast<double>(seconds);
  }
  auto expires = response.valueForHTTPHeaderField("Expires");
  auto date = response.valueForHTTPHeaderField("Date");
  if (expires && date) {
    auto e = ParseHttpDate(*expires);
    auto d = ParseHttpDate(*date);
    // E.g. an Expires 600 seconds after Date gives 600; an Expires at or before Date is not
    // storable.
    if (e && d && *e > *d) return static_cast<double>(*e - *d);
  }
  return std::nullopt;
}

std::optional<NSCachedURLResponse> NSURLCache::cachedResponseForRequest(const NSURLRequest& request) const {
  auto key = KeyFor(request);
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (e.key == *key) return e.cached;
  return std::nullopt;
}

std::optional<NSCachedURLResponse> NSURLCache::responseToServe(const NSURLRequest& request) const {
  auto key = KeyFor(request);
  if (!key) return std::nullopt;
  auto policy = request.cachePolicy();
  if (policy == NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_) {
    if (e.key != *key) continue;
    // Any policy other than the default takes the entry whatever its age.
    if (policy != NSURLRequestCachePolicy::UseProtocolCachePolicy) return e.cached;
    // An entry stored at 100 with lifetime 60 is served up to, but not including, 160.
    if (zk::Clock::NowSeconds() - e.storedAt < e.lifetime) return e.cached;
    return std::nullopt;
  }
  return std::nullopt;
}

void NSURLCache::storeCachedResponse_forRequest(const NSCachedURLResponse& cached, const NSURLRequest& request) {
  auto key = KeyFor(request);
  auto lifetime = FreshnessLifetime(cached.response);
  if (!key || !lifetime || cached.data.size() > kMaxBody) return;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == *key) {
      // Dropping the old entry first keeps each key only once and moves a re-stored URL to the
      // back.
      entries_.erase(it);
      break;
    }
  }
  // Lookups never move entries, so the front is the oldest stored and is evicted first.
  if (entries_.size() >= kMaxEntries) entries_.pop_front();
  entries_.push_back(Entry{*key, cached, zk::Clock::NowSeconds(), *lifetime});
}

void NSURLCache::removeCachedResponseForRequest(const NSURLRequest& request) {
  auto key = KeyFor(request);
  if (!key) return;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == *key) {
      entries_.erase(it);
      return;
    }
  }
}

void NSURLCache::removeAllCachedResponses() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

size_t NSURLCache::count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}
