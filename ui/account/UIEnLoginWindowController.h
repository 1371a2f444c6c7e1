// The login window of the international edition: e-mail login and
// registration, and the Facebook, Twitter and Google logins that happen in
// the user's browser while this window polls the account server every 3
// seconds for the scene's authorisation.
//
// Every external-login press makes a fresh random scene id, so no two
// installations (and no two attempts) can pick up each other's
// authorisation; it is dropped when the poll completes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "account/ConfigurationAccount.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSWindowController.h"
#include "platform/dispatch/NSTimer.h"
#include "ui/account/WebViewLoginWindow.h"

class UIEnLoginWindowController : public NSWindowController, public WebViewLoginWindowDelegate {
 public:
  static std::shared_ptr<UIEnLoginWindowController> shareInstance();
  static void resetSharedInstance();  // tests only
  UIEnLoginWindowController();
  ~UIEnLoginWindowController() override;

  void windowDidLoad() override;
  void Show(NSObject* sender);
  void LoginBtEvent(NSObject* sender);
  void FacebookBtEvent(NSObject* sender);
  void TwitterBtEvent(NSObject* sender);
  void GoogleBtEvent(NSObject* sender);
  void Close();
  void Clear();

  std::string GetAuthorizationLoginUrl(uint64_t loginType) const;
  void AuthorizationTimerEvent();
  void AuthorizationComplete(int64_t loginType);
  static bool IsValidEmail(const std::string& text);
  static bool IsValidChar(char16_t c);
  void ShowMessage(const std::string& text);
  // Never made the web login window's delegate: answers are ignored.
  void urlLoginInfo_Platform(const std::string&, uint64_t) override {}

  int64_t AuthorizationLoginType() const { return AuthorizationLoginType_; }
  bool isPolling() const { return static_cast<bool>(AuthorizationTimer_); }

 private:
  void StartExternalLogin(int64_t loginType);
  void HandlePollReply(const std::string& body, int64_t loginType);
  AccountHandler Finish(NSAlertStyle style, const char* buttonKey);

  std::shared_ptr<NSTimer> AuthorizationTimer_;
  int64_t AuthorizationLoginType_ = 0;
};
