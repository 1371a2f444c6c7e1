// The password reset window: a verification code sent by SMS or e-mail,
// the new password twice, and the reset request. The login windows open it
// once their forgotten-password step has found the account.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/NSWindowController.h"
#include "platform/dispatch/NSTimer.h"
#include "toolkit/ui/NSProgressHUD.h"

class BackPasswordWindow : public NSWindowController {
 public:
  static std::shared_ptr<BackPasswordWindow> shareInstance();
  static void resetSharedInstance();  // tests only
  BackPasswordWindow();
  ~BackPasswordWindow() override;

  void windowDidLoad() override;
  void BackPasswordPhone_Phone_sendr(const std::string& account, const std::string& phone, NSObject* sender);
  void BackPasswordEmail_Email_sendr(const std::string& account, const std::string& email, NSObject* sender);
  void GetCodeBtEven(NSObject* sender);
  void GetCodeTimeEvent();
  void OKBtEvent(NSObject* sender);
  void UpdateLanguage();

  int32_t nGetCodeTime() const { return nGetCodeTime_; }
  bool isCounting() const { return static_cast<bool>(GetCodeTime_); }
  const std::string& strAccount() const { return strAccount_; }
  const std::optional<std::string>& strMoblie() const { return strMoblie_; }
  const std::optional<std::string>& strEmail() const { return strEmail_; }

 private:
  void Open(const std::string& account, const std::string& shown, NSObject* sender);

  std::string strAccount_;
  std::optional<std::string> strMoblie_, strEmail_;
  std::shared_ptr<NSTimer> GetCodeTime_;
  int32_t nGetCodeTime_ = 0;
  std::shared_ptr<NSProgressHUD> busy_;
};
