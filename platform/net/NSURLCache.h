// The shared URL cache: GET replies that say how long they stay fresh
// (Cache-Control max-age, or Expires), kept in memory.
//
// A request with the default cache policy is answered from a fresh entry
// without going to the server; "return cache data else load" takes any
// entry; "reload ignoring local cache data" never reads it. Replies marked
// no-store or no-cache, replies other than 200 and bodies above 1 MB are
// not kept. Ages are measured on zk::Clock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/NSURLRequest.h"

struct NSCachedURLResponse {
  NSHTTPURLResponse response;
  NSData data;
};

class NSURLCache {
 public:
  static std::shared_ptr<NSURLCache> sharedURLCache();

  // The stored entry for the request's URL, fresh or not.
  std::optional<NSCachedURLResponse> cachedResponseForRequest(const NSURLRequest& request) const;
  // The entry the request may be answered from under its cache policy.
  std::optional<NSCachedURLResponse> responseToServe(const NSURLRequest& request) const;
  // Keeps the reply when it is storable (see above); the request must be a GET.
  void storeCachedResponse_forRequest(const NSCachedURLResponse& cached, const NSURLRequest& request);
  void removeCachedResponseForRequest(const NSURLRequest& request);
  void removeAllCachedResponses();
  size_t count() const;

  // Seconds a reply stays fresh; nullopt when it may not be kept.
  static std::optional<double> FreshnessLifetime(const NSHTTPURLResponse& response);

 private:
  struct Entry {
    std::string key;
    NSCachedURLResponse cached;
    double storedAt = 0;
    double lifetime = 0;
  };
  static std::optional<std::string> KeyFor(const NSURLRequest& request);

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};
