// DNS-SD service publication over the Avahi client. Without a running Avahi
// daemon publication fails cleanly: the delegate hears didNotPublish with an
// error dictionary, nothing is faked. Delegate calls come on the service's
// delivery queue (or, without one, on Avahi's own thread).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

class NSNetService;

inline constexpr const char* NSNetServicesErrorCode = "NSNetServicesErrorCode";
inline constexpr const char* NSNetServicesErrorDomain = "NSNetServicesErrorDomain";
// Error codes as the platform numbers them.
inline constexpr int64_t NSNetServicesUnknownError = -72000;
inline constexpr int64_t NSNetServicesCollisionError = -72001;
inline constexpr int64_t NSNetServicesBadArgumentError = -72004;

class NSNetServiceDelegate {
 public:
  virtual ~NSNetServiceDelegate() = default;
  virtual void netServiceDidPublish(NSNetService& /*sender*/) {}
  virtual void netService_didNotPublish(NSNetService& /*sender*/,
                                        const std::map<std::string, int64_t>& /*errorDict*/) {}
};

class NSNetService {
 public:
  // type such as "_http._tcp."; domain "local." or empty for the default.
  NSNetService(std::string domain, std::string type, std::string name, int port);
  ~NSNetService();
  NSNetService(const NSNetService&) = delete;
  NSNetService& operator=(const NSNetService&) = delete;

  void setDelegate(std::weak_ptr<NSNetServiceDelegate> delegate, dispatch_queue_t deliveryQueue);
  void publish();
  void stop();

  const std::string& domain() const { return domain_; }
  const std::string& type() const { return type_; }
  // The published name (the daemon may rename on a collision).
  std::string name();
  bool setTXTRecordData(const std::optional<std::vector<uint8_t>>& data);

  // TXT record data: length-prefixed "key=value" strings.
  static std::vector<uint8_t> dataFromTXTRecordDictionary(const std::map<std::string, std::string>& txt);

  struct Impl;

 private:
  void reportFailure(int64_t code);
  void reportSuccess();
  void registerService();

  std::string domain_;
  std::string type_;
  std::string name_;
  int port_;
  std::optional<std::vector<uint8_t>> txt_;
  std::weak_ptr<NSNetServiceDelegate> delegate_;
  dispatch_queue_t deliveryQueue_;
  std::mutex mutex_;
  std::unique_ptr<Impl> impl_;
};
