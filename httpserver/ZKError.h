// Error objects of the server and the socket: a domain, a code and texts
// under the usual information keys.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

// Key and domain strings share their names with the usual Foundation keys, so texts stored in
// userInfo can be looked up under the same names.
inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

// Immutable once built: there are no setters, so a shared ZKErrorPtr can be handed around without
// copies diverging.
class ZKError {
 public:
  using UserInfo = std::map<std::string, std::string>;

  ZKError(std::string domain, int64_t code, UserInfo userInfo = {})
      : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

  // Builds the shared-pointer form that ZKErrorPtr names, with the same arguments as the
  // constructor.
  static std::shared_ptr<ZKError> errorWithDomain_code_userInfo(std::string domain, int64_t code,
                                                                UserInfo userInfo = {}) {
    return std::make_shared<ZKError>(std::move(domain), code, std::move(userInfo));
  }

  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const UserInfo& userInfo() const { return userInfo_; }

  // A missing key gives nullopt rather than an empty string, so callers can tell an absent text
  // from an empty one.
  std::optional<std::string> valueForKey(const std::string& key) const {
    auto it = userInfo_.find(key);
    if (it == userInfo_.end()) return std::nullopt;
    return it->second;
  }
  // The three localized accessors are plain lookups of the keys above. Nothing is composed from
  // the domain or code when a key is absent.
  std::optional<std::string> localizedDescription() const {
    return valueForKey(NSLocalizedDescriptionKey);
  }
  std::optional<std::string> localizedFailureReason() const {
    return valueForKey(NSLocalizedFailureReasonErrorKey);
  }
  std::optional<std::string> localizedRecoverySuggestion() const {
    return valueForKey(NSLocalizedRecoverySuggestionErrorKey);
  }

 private:
  std::string domain_;
  int64_t code_;
  UserInfo userInfo_;
};

using ZKErrorPtr = std::shared_ptr<ZKError>;
