// The account operations of the configuration: every exchange with the
// account server (register, log in, change or bind mobile and e-mail,
// change and reset the password, send a verification code, check a user
// name).
//
// Each builds one signed GET request (see AccountRequest), sends it and
// hands the caller nothing on success or the text to show. The
// asynchronous operations return at once; their reply, their effects on the
// account and the handler run on the shared URL session's queue, never on
// the main thread. SendCode and CheckUserName wait on the calling thread.
// A handler may be empty: the request is still sent and its effects still
// happen. A failure never changes the account.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// nullopt on success, otherwise the text to show (never empty).
using AccountHandler = std::function<void(const std::optional<std::string>& message)>;
// Message as above; on success the account's mobile and e-mail.
using CheckUserNameHandler = std::function<void(const std::optional<std::string>& message,
                                                const std::optional<std::string>& mobile,
                                                const std::optional<std::string>& email)>;

class ConfigurationAccount {
 public:
  // Registers (password as an MD5 hex text; the nickname is not sent) and,
  // when the server accepts, logs in with the same values and handler: the
  // handler is called once, by the login.
  static void Registered_nickname_Password_verify_reg_typ_LoginTyoe_handler(
      const std::string& userName, const std::string& nickname, const std::string& password,
      const std::string& verify, const std::string& regType, int64_t loginType, AccountHandler handler);
  // Logs in; on success the account is recorded (AccountState) before the
  // handler hears of it.
  static void GetUserInfo_NickName_password_reg_type_LoginTyoe_handler(const std::string& userName,
                                                                      const std::string& nickName,
                                                                      const std::string& password,
                                                                      const std::string& regType,
                                                                      int64_t loginType, AccountHandler handler);
  // Changes the logged-in account's e-mail and mobile, confirmed by its
  // password; on success the non-empty ones are kept in the configuration.
  static void ModifyInfo_Mobile_Password_handler(const std::string& email, const std::string& mobile,
                                                 const std::string& password, AccountHandler handler);
  // The same confirmed by a verification code.
  static void BindingInfo_Mobile_Verify_handler(const std::string& email, const std::string& mobile,
                                                const std::string& verify, AccountHandler handler);
  // On success the new password is kept and saved for the next launch.
  static void ModifyPassword_OldPassword_NewPassword_handler(const std::string& userName,
                                                             const std::string& oldPassword,
                                                             const std::string& newPassword, AccountHandler handler);
  // Sets a new password with a verification code; nothing is kept.
  static void BackPassword_Email_Mobile_NewPassword_Verify_handler(const std::string& userName,
                                                                   const std::string& email,
                                                                   const std::string& mobile,
                                                                   const std::string& newPassword,
                                                                   const std::string& verify, AccountHandler handler);
  // Asks for a verification code, by SMS when a mobile is given (the e-mail
  // is then sent empty), else by e-mail. Waits; nullopt when it was sent.
  static std::optional<std::string> SendCode_Email_UserName(const std::string& mobile, const std::string& email,
                                                           const std::string& userName);
  // Asks whether the user name exists. Waits; the handler runs before the
  // method returns.
  static void CheckUserName_handler(const std::string& userName, const CheckUserNameHandler& handler);
};
