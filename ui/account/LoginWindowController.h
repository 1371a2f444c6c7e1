// The login and registration window of the domestic edition: account and
// password, phone number and SMS code (with a 120-second send countdown),
// registration, and the WeChat and QQ page logins.
//
// The three tabs are three pages of the panel of which one shows at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "account/ConfigurationAccount.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "platform/dispatch/NSTimer.h"
#include "toolkit/ui/NSViewColor.h"
#include "ui/account/WebViewLoginWindow.h"

class LoginWindowController : public NSWindowController, public WebViewLoginWindowDelegate {
 public:
  enum Tab { kAccountTab = 0, kCodeTab = 1, kRegisteredTab = 2 };

  static std::shared_ptr<LoginWindowController> shareInstance();
  static void resetSharedInstance();  // tests only
  LoginWindowController();
  ~LoginWindowController() override;

  void windowDidLoad() override;
  void ShowLogin(NSObject* sender);
  void ShowRegistere(NSObject* sender);
  void LoginAccountBtEvent(NSObject* sender);
  void LoginCodeBtEvent(NSObject* sender);
  void LoginRegisteredBtBtEvent(NSObject* sender);
  void RegisteredLoginBtEvent(NSObject* sender);
  void LoginBtEvent(NSObject* sender);
  void CodeLoginBtEvent(NSObject* sender);
  void CodeBtEvent(NSObject* sender);
  void RegisteredBtEvent(NSObject* sender);
  void WXBtEvent(NSObject* sender);
  void QQBtEvent(NSObject* sender);
  void urlLoginInfo_Platform(const std::string& info, uint64_t platform) override;
  void CloseWin();
  void CodeTimeEvent();

  Tab selectedTab() const { return tab_; }
  int32_t nCodeTime() const { return nCodeTime_; }
  bool isCounting() const { return static_cast<bool>(CodeTime_); }

 private:
  void SelectTab(Tab tab);
  // Hands an account answer to the main queue: closes on success, else an
  // alert of that style.
  AccountHandler Finish(NSAlertStyle style);
  std::string Text(const char* field) const;

  Tab tab_ = kAccountTab;
  int32_t nCodeTime_ = 0;
  std::shared_ptr<NSTimer> CodeTime_;
  std::optional<std::string> MessageInfo_;
};
