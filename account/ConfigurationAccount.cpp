/*
 * Turns each account operation into one signed query, sends it through AccountRequest and passes
 * the Reply's message to the caller's handler. Every query is built from a Context taken at call
 * time plus the operation's own fields. The asynchronous operations attach their side effects to
 * the completion, so those effects run only on success and before the handler. Registration chains
 * into a login, and a login hands the reply to AccountState::LoginRecord. The four modify.php
 * operations share one query builder and differ in by_pass, the confirming field and what they
 * keep.
 */
#include "account/ConfigurationAccount.h"

#include <memory>
#include <utility>

#include "account/AccountRequest.h"
#include "account/AccountState.h"
#include "app/Configuration.h"
#include "platform/foundation/UserDefaults.h"
#include "toolkit/LocalizedText.h"

namespace {

using Context = AccountRequest::Context;
using Reply = AccountRequest::Reply;

// Sent as product_id in every query built here.
constexpr const char* kProductId = "2";

// Lets every operation accept an empty handler without a check at each call site.
void Call(const AccountHandler& handler, const std::optional<std::string>& message) {
  if (handler) handler(message);
}

// modify.php serves four operations with one query layout.
struct ModifyFields {
  std::string byPass, email, mobile, newPass, password, userName, verify;
};

// All ten keys always go out in alphabetical order, with unused ones empty. A password change, for
// example, sends "email=&lc=...&mobile=&newpass=...", so all four operations share one layout.
std::string ModifyQuery(const Context& c, const ModifyFields& f) {
  return AccountRequest::Query({{"by_pass", f.byPass},
                                {"email", f.email},
                                {"lc", c.lc},
                                {"mobile", f.mobile},
                                {"newpass", f.newPass},
                                {"password", f.password},
                                {"product_id", kProductId},
                                {"username", f.userName},
                                {"verify", f.verify},
                                {"version", c.version}});
}

// Sends a modify.php request; `onSuccess` runs before the handler hears nil.
void SendModify(const Context& c, const ModifyFields& f, std::function<void()> onSuccess, AccountHandler handler) {
  AccountRequest::SendAsynchronous(
      AccountRequest::Address(c.international, "modify.php", ModifyQuery(c, f)),
      [onSuccess = std::move(onSuccess), handler = std::move(handler)](const Reply& reply) {
        // onSuccess runs first, so a handler reading the configuration already sees the kept
        // values. On failure nothing is kept and the handler gets the message.
        if (reply.success && onSuccess) onSuccess();
        Call(handler, reply.message);
      });
}

// Keeps the e-mail and the mobile of a profile change that the server accepted.
std::function<void()> KeepContact(const std::string& email, const std::string& mobile) {
  // The configuration is captured when the request starts, so the values go to that instance even
  // if the shared one is reset before the reply. Empty texts keep the stored value rather than
  // clearing it.
  auto config = Configuration::shareInstance();
  return [config, email, mobile] {
    if (!email.empty()) config->setEmail(email);
    if (!mobile.empty()) config->setPhone(mobile);
  };
}

void GetUserInfo(const Context& c, const std::string& userName, const std::string& nickName,
                 const std::string& password, const std::string& regType, int64_t loginType,
                 AccountHandler handler) {
  // The nickname is not sent; it is captured only so LoginRecord can store the caller's value. The
  // partner id is left out of the login query.
  const std::string query = AccountRequest::Query({{"lc", c.lc},
                                                   {"password", password},
                                                   {"product_id", kProductId},
                                                   {"reg_type", regType},
                                                   {"uid", c.uid},
                                                   {"username", userName},
                                                   {"version", c.version}});
  auto config = Configuration::shareInstance();
  AccountRequest::SendAsynchronous(
      AccountRequest::Address(c.international, "getuserinfo.php", query),
      [config, userName, nickName, password, loginType, handler = std::move(handler)](const Reply& reply) {
        // The account is recorded before the handler runs, so the handler already sees the
        // logged-in state.
        if (reply.success) AccountState::LoginRecord(*config, userName, nickName, password, loginType, reply.object);
        Call(handler, reply.message);
      });
}

}  // namespace

void ConfigurationAccount::Registered_nickname_Password_verify_reg_typ_LoginTyoe_handler(
    const std::string& userName, const std::string& nickname, const std::string& password, const std::string& verify,
    const std::string& regType, int64_t loginType, AccountHandler handler) {
  const Context c = Context::Current();
  // adid is always "0", and register.php is the only query here that carries partner_id.
  const std::string query = AccountRequest::Query({{"adid", "0"},
                                                   {"lc", c.lc},
                                                   {"partner_id", c.partner},
                                                   {"password", password},
                                                   {"product_id", kProductId},
                                                   {"reg_type", regType},
                                                   {"uid", c.uid},
                                                   {"username", userName},
                                                   {"verify", verify},
                                                   {"version", c.version}});
  AccountRequest::SendAsynchronous(
      AccountRequest::Address(c.international, "register.php", query),
      [c, userName, nickname, password, regType, loginType, handler = std::move(handler)](const Reply& reply) mutable {
        if (!reply.success) {
          Call(handler, reply.message);
          return;
        }
        // A new account ends as a login; its handler answers the caller.
        GetUserInfo(c, userName, nickname, password, regType, loginType, std::move(handler));
      });
}

void ConfigurationAccount::GetUserInfo_NickName_password_reg_type_LoginTyoe_handler(
    const std::string& userName, const std::string& nickName, const std::string& password, const std::string& regType,
    int64_t loginType, AccountHandler handler) {
  GetUserInfo(Context::Current(), userName, nickName, password, regType, loginType, std::move(handler));
}

void ConfigurationAccount::ModifyInfo_Mobile_Password_handler(const std::string& email, const std::string& mobile,
                                                              const std::string& password, AccountHandler handler) {
  ModifyFields f;
  // by_pass "1" confirms the change with the password, and verify goes out empty.
  f.byPass = "1";
  f.email = email;
  f.mobile = mobile;
  f.password = password;
  f.userName = Configuration::shareInstance()->UserName().value_or("");
  SendModify(Context::Current(), f, KeepContact(email, mobile), std::move(handler));
}

void ConfigurationAccount::BindingInfo_Mobile_Verify_handler(const std::string& email, const std::string& mobile,
                                                             const std::string& verify, AccountHandler handler) {
  ModifyFields f;
  // by_pass "0" confirms the change with the code, and the password field goes out empty.
  f.byPass = "0";
  f.email = email;
  f.mobile = mobile;
  f.userName = Configuration::shareInstance()->UserName().value_or("");
  f.verify = verify;
  SendModify(Context::Current(), f, KeepContact(email, mobile), std::move(handler));
}

void ConfigurationAccount::ModifyPassword_OldPassword_NewPassword_handler(const std::string& userName,
                                                                          const std::string& oldPassword,
                                                                          const std::string& newPassword,
                                                                          AccountHandler handler) {
  ModifyFields f;
  f.byPass = "1";
  f.newPass = newPassword;
  f.password = oldPassword;
  f.userName = userName;
  auto config = Configuration::shareInstance();
  SendModify(
      Context::Current(), f,
      [config, newPassword] {
        config->setPassword(newPassword);
        // The literal must match kPasswordKey in the other files, or the next launch would load
        // the old password.
        NSUserDefaults::standardUserDefaults()->setObject_forKey(newPassword, "Password_Key");
      },
      std::move(handler));
}

void ConfigurationAccount::BackPassword_Email_Mobile_NewPassword_Verify_handler(
    const std::string& userName, const std::string& email, const std::string& mobile, const std::string& newPassword,
    const std::string& verify, AccountHandler handler) {
  ModifyFields f;
  f.byPass = "0";
  f.email = email;
  f.mobile = mobile;
  f.newPass = newPassword;
  f.userName = userName;
  f.verify = verify;
  // There is no onSuccess here; SendModify skips a null one, so only the handler learns the
  // result.
  SendModify(Context::Current(), f, nullptr, std::move(handler));
}

std::optional<std::string> ConfigurationAccount::SendCode_Email_UserName(const std::string& mobile,
                                                                         const std::string& email,
                                                                         const std::string& userName) {
  const Context c = Context::Current();
  // A mobile number wins when both are given.
  const bool byMobile = !mobile.empty();
  // Example: when both mobile and email are given, the request sends by_mobile=1, the mobile and
  // an empty email. Only an empty mobile sends the e-mail, and then the mobile goes out empty.
  const std::string query = AccountRequest::Query({{"by_mobile", byMobile ? "1" : "0"},
                                                   {"email", byMobile ? std::string() : email},
                                                   {"lc", c.lc},
                                                   {"mobile", byMobile ? mobile : std::string()},
                                                   {"product_id", kProductId},
                                                   {"username", userName},
                                                   {"version", c.version}});
  // Only the message is kept: nullopt when the server answered with "result" 1.
  return AccountRequest::SendSynchronous(AccountRequest::Address(c.international, "sendcaptcha.php", query)).message;
}

void ConfigurationAccount::CheckUserName_handler(const std::string& userName, const CheckUserNameHandler& handler) {
  const Context c = Context::Current();
  const std::string query = AccountRequest::Query(
      {{"lc", c.lc}, {"product_id", kProductId}, {"username", userName}, {"version", c.version}});
  const Reply reply =
      AccountRequest::SendSynchronous(AccountRequest::Address(c.international, "checkusername.php", query));
  // The request is sent even when no handler will read its reply.
  if (!handler) return;
  if (!reply.success) {
    handler(reply.message, std::nullopt, std::nullopt);
    return;
  }
  // A nonzero isExist means the name is taken. That is reported as success with the mobile and
  // e-mail, either of which may be nullopt; zero gives the localized "UserNotExist" text.
  if (AccountRequest::IntegerValue(reply.object["isExist"]) != 0) {
    handler(std::nullopt, AccountRequest::TextValue(reply.object["mobile"]),
            AccountRequest::TextValue(reply.object["email"]));
    return;
  }
  handler(LocalizedText("UserNotExist"), std::nullopt, std::nullopt);
}
