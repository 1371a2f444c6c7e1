// The account strip in the home window's navigation bar: a customer-service
// button and the login button, which shows the nickname and an icon for the
// kind of login once somebody is logged in. It hears every login and
// log-out as the configuration's login-event delegate.
#pragma once

#include <functional>
#include <memory>

#include "app/Configuration.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSView.h"

class NSHeadView : public NSView, public ConfigurationDelegate {
 public:
  // Builds the strip, becomes the login-event delegate, refreshes and starts
  // the automatic login of the saved account.
  static std::shared_ptr<NSHeadView> initWithFrame(NSRect frame);
  explicit NSHeadView(NSRect frame);

  void ServiceBtEvent(NSObject* sender);
  void LoginBtEvent(NSObject* sender);
  void LoginMessage() override { UpdateUserInfo(); }
  void OutLoginMessage() override { UpdateUserInfo(); }
  // Schedules the refresh on the main queue.
  void UpdateUserInfo();
  void UpdateLanguage();
  void drawRect(NSRect dirtyRect) override;

  // The icon of the login button for a login kind.
  static const char* IconFor(int64_t loginType);

  std::shared_ptr<NSButton> ServiceBt() const { return ServiceBt_; }
  std::shared_ptr<NSButton> LoginBt() const { return LoginBt_; }
  std::function<void()> handlerPersonalCenter;

 private:
  void Build();
  void Refresh();

  std::shared_ptr<NSButton> ServiceBt_;
  std::shared_ptr<NSButton> LoginBt_;
};
