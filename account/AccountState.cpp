/*
 * Records, refreshes and clears the logged-in account in the shared Configuration. It mirrors the
 * account to the user defaults that the Configuration constructor reads at the next launch.
 * LoginRecord runs after a successful login reply and calls SaveUserInfo, which is what marks the
 * account logged in; OutLogin undoes both. ReloginFor maps the saved kind to what RefreshUserInfo
 * sends through ConfigurationAccount.
 */
#include "account/AccountState.h"

#include "account/AccountRequest.h"
#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// These key texts must stay equal to those in Configuration.cpp and to the password literal in
// ConfigurationAccount.cpp.
constexpr const char* kUserNameKey = "UserName_Key";
constexpr const char* kNicknameKey = "Nickname_Key";
constexpr const char* kPasswordKey = "Password_Key";
constexpr const char* kRecordUserNameKey = "RecordUserName_Key";
constexpr const char* kAutomaticLoginKey = "AutomaticLogin_Key";

}  // namespace

void AccountState::LoginRecord(Configuration& config, const std::string& userName, const std::string& nickName,
                               const std::string& password, int64_t loginType, const Json::Value& reply) {
  config.setUserName(userName);
  config.setNickName(nickName);
  config.setPassword(password);
  config.setLoginType(loginType);
  SaveUserInfo(config, reply);
  auto defaults = NSUserDefaults::standardUserDefaults();
  defaults->setObject_forKey(userName, kUserNameKey);
  defaults->setObject_forKey(nickName, kNicknameKey);
  defaults->setObject_forKey(password, kPasswordKey);
  defaults->setInteger_forKey(loginType, kAutomaticLoginKey);
  // Only kind 1 remembers the account name; other kinds leave the previously remembered one in
  // place.
  if (loginType == 1) {
    config.setRecordUserName(userName);
    defaults->setObject_forKey(userName, kRecordUserNameKey);
  }
}

void AccountState::SaveUserInfo(const Json::Value& reply) { SaveUserInfo(*Configuration::shareInstance(), reply); }

void AccountState::SaveUserInfo(Configuration& config, const Json::Value& reply) {
  // The success check is repeated here, so a direct call with a failed reply changes nothing.
  if (!reply.isObject() || AccountRequest::IntegerValue(reply["result"]) != 1) return;
  config.setPhone(AccountRequest::TextValue(reply["mobile"]).value_or(""));
  config.setEmail(AccountRequest::TextValue(reply["email"]).value_or(""));
  config.setIsLogin(true);
  // Told before the token changes: a delegate reading it still sees the
  // previous login's.
  if (auto delegate = config.LoginEventDelegate()) delegate->LoginMessage();
  const Json::Value& jwt = reply["jwt"];
  // A missing or non-text "jwt" clears the stored token.
  config.setJwt(jwt.isString() ? std::optional<std::string>(jwt.asString()) : std::nullopt);
}

void AccountState::OutLogin() {
  auto config = Configuration::shareInstance();
  config->setIsLogin(false);
  config->setPassword(std::string());
  config->setNickName(std::string());
  config->setLoginType(0);
  auto defaults = NSUserDefaults::standardUserDefaults();
  // The user name was not cleared, so it is written back unchanged. The nickname and password go
  // out empty and the kind goes out as 0.
  defaults->setObject_forKey(config->UserName(), kUserNameKey);
  defaults->setObject_forKey(config->NickName(), kNicknameKey);
  defaults->setObject_forKey(config->Password(), kPasswordKey);
  defaults->setInteger_forKey(config->LoginType(), kAutomaticLoginKey);
  config->setPhone(std::nullopt);
  config->setEmail(std::nullopt);
  if (auto delegate = config->LoginEventDelegate()) delegate->OutLoginMessage();
}

std::optional<AccountState::Relogin> AccountState::ReloginFor(bool international, int64_t saved) {
  if (international) {
    switch (saved) {
      case 7: return Relogin{"3", 7};
      case 6: return Relogin{"1", 6};
      case 5: return Relogin{"2", 5};
      // Example: an international account saved as kind 3 (WeChat) falls to this default and logs
      // in again as kind 1 with registration type "0".
      default: return Relogin{"0", 1};
    }
  }
  switch (saved) {
    case 1: return Relogin{"0", 1};
    case 2: return Relogin{"1", 2};
    case 3: return Relogin{"2", 3};
    case 4: return Relogin{"2", 4};
    // Domestic kinds 3 and 4 both send "2" but keep their own kind; 0, 5, 6 and 7 give nullopt.
    default: return std::nullopt;
  }
}

void AccountState::RefreshUserInfo(AccountHandler handler) {
  auto config = Configuration::shareInstance();
  const bool international = NSLanguage::shareInstance()->International() != 0;
  auto relogin = ReloginFor(international, config->LoginType());
  if (!relogin) return;
  ConfigurationAccount::GetUserInfo_NickName_password_reg_type_LoginTyoe_handler(
      config->UserName().value_or(""), config->NickName().value_or(""), config->Password().value_or(""),
      relogin->regType, relogin->loginType, std::move(handler));
}
