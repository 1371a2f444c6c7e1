// The logged-in account kept in the configuration: the login record that a
// successful login runs, the reply fields it keeps, the log-out and the
// automatic login with the saved account, and the user defaults that keep
// an account across launches.
//
// Login kinds (LoginType) and the registration type each sends:
//   1 account name or e-mail with password  "0"
//   2 phone number with SMS code             "1"
//   3 WeChat, 4 QQ, 5 Facebook               "2"
//   6 Twitter                                "1"
//   7 Google                                 "3"
// The login-event delegate hears LoginMessage on the queue the login reply
// arrives on, and OutLoginMessage on the thread that logs out; it hops to
// the main queue before it touches a view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "account/ConfigurationAccount.h"
#include "platform/foundation/Json.h"

class Configuration;

class AccountState {
 public:
  // The fixed passwords whose MD5 the phone-code and external logins send.
  static constexpr const char* kPhonePassword = "KVMQWPLEXT30962";
  static constexpr const char* kExternalPassword = "RXNHJQZWCLV8271";

  // What a successful login stores, in this order: the user, nickname,
  // password and kind of the call; the reply fields (SaveUserInfo, which
  // tells the delegate); the user defaults; for kind 1 the remembered
  // account name. The nickname kept is the caller's, not the reply's.
  static void LoginRecord(Configuration& config, const std::string& userName, const std::string& nickName,
                          const std::string& password, int64_t loginType, const Json::Value& reply);

  // Keeps the mobile, the e-mail (empty texts when absent) and the token of a
  // login reply whose "result" is 1 and marks the account logged in; the
  // delegate hears LoginMessage before the token changes. Any other reply
  // changes nothing.
  static void SaveUserInfo(const Json::Value& reply);
  static void SaveUserInfo(Configuration& config, const Json::Value& reply);

  // Logs out: no password, nickname or kind, here and in the user defaults
  // (the user name stays for the login form), no mobile or e-mail; then the
  // delegate hears OutLoginMessage.
  static void OutLogin();

  // The registration type and login kind with which the saved kind logs in
  // again in an edition; nullopt when the domestic edition has nothing to
  // log in with.
  struct Relogin {
    std::string regType;
    int64_t loginType = 0;
  };
  static std::optional<Relogin> ReloginFor(bool international, int64_t savedLoginType);

  // Logs in again with the saved account (user name, nickname and password
  // hash as saved). When the edition has no login for the saved kind, nothing
  // is sent and the handler is never called.
  static void RefreshUserInfo(AccountHandler handler);
};
