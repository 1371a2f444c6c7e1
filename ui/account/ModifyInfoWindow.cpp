/*
 * Builds and drives the profile window as one shared controller. A builder, registered once, lays
 * out the mobile, e-mail and password fields and two buttons. windowDidLoad styles them, and Show
 * fills the fields from the configuration. OKButtonEvent submits the fields to the account service
 * and handles the answer on the main queue through a weak reference.
 */
#include "ui/account/ModifyInfoWindow.h"

#include <mutex>

#include "account/ConfigurationAccount.h"
#include "app/Configuration.h"
#include "platform/dispatch/DispatchQueue.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "ui/account/AccountAlert.h"
#include "ui/account/AccountWindowParts.h"

using NSColorExternal::ColorHex;
using NSString_MyExtensions::md5;
namespace parts = AccountWindowParts;

namespace {

std::shared_ptr<ModifyInfoWindow>& Shared() {
  // The holder is allocated once and never deleted, so static destruction at exit never touches
  // it, and resetSharedInstance can empty it at any time.
  static auto* shared = new std::shared_ptr<ModifyInfoWindow>();
  return *shared;
}

std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  using C = ModifyInfoWindow;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 400, 310),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto content = parts::Panel(owner, *window->contentView(), "ContentView", NSMakeRect(20, 20, 360, 260));
  parts::Field(owner, *content, "MobileText", "InputPhoneBackgroundView", NSMakeRect(30, 195, 300, 40), false);
  parts::Field(owner, *content, "EmailText", "InputEmailBackgroundView", NSMakeRect(30, 145, 300, 40), false);
  parts::Field(owner, *content, "PasswordText", "InputPasswordBackgroundView", NSMakeRect(30, 95, 300, 40), true);
  owner.outletAs<NSTextField>("MobileText")->setPlaceholderString(LocalizedText("手机号"));
  owner.outletAs<NSTextField>("EmailText")->setPlaceholderString(LocalizedText("邮箱"));
  owner.outletAs<NSTextField>("PasswordText")->setPlaceholderString(LocalizedText("当前密码"));
  parts::FilledButton(owner, *content, "OKButton", NSMakeRect(30, 25, 140, 40), ZK_SEL(C, OKButtonEvent))
      ->setTitle(LocalizedText("确定"));
  parts::FilledButton(owner, *content, "CancelButton", NSMakeRect(190, 25, 140, 40), ZK_SEL(C, CancelButtonEvent),
                      "eef4f8")
      ->setTitle(LocalizedText("取消"));
  return window;
}

}  // namespace

std::shared_ptr<ModifyInfoWindow> ModifyInfoWindow::shareInstance() {
  auto& shared = Shared();
  // The controller is created lazily on first use. Later calls return the same one until
  // resetSharedInstance drops it.
  if (!shared) shared = std::make_shared<ModifyInfoWindow>();
  return shared;
}

void ModifyInfoWindow::resetSharedInstance() {
  auto& shared = Shared();
  // The window is hidden only if it was ever loaded, so a reset never forces the window to be
  // built.
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

ModifyInfoWindow::ModifyInfoWindow() : NSWindowController("ModifyInfoWindow") {
  static std::once_flag registered;
  // call_once keeps a controller constructed after a reset from registering the builder a second
  // time.
  std::call_once(registered, [] { NSNib::registerBuilder("ModifyInfoWindow", &BuildNib); });
}

void ModifyInfoWindow::windowDidLoad() {
  parts::SmallWindowLook(*window(), outletAs<NSViewColor>("ContentView").get());
  window()->setTitle(LocalizedText("修改用户信息"));
  window()->makeFirstResponder(nullptr);
  ButtonTextColor::setTextColor(*outletAs<NSButton>("OKButton"), NSColor::whiteColor());
  ButtonTextColor::setTextColor(*outletAs<NSButton>("CancelButton"), ColorHex("6aa1d4"));
}

void ModifyInfoWindow::Show(NSObject* sender) {
  showWindow(sender);
  auto config = Configuration::shareInstance();
  outletAs<NSTextField>("MobileText")->setStringValue(config->Phone().value_or(""));
  outletAs<NSTextField>("EmailText")->setStringValue(config->Email().value_or(""));
  // The password field is emptied on every showing, while mobile and e-mail are refilled from the
  // saved profile; an absent value becomes an empty field.
  outletAs<NSTextField>("PasswordText")->setStringValue("");
  window()->makeFirstResponder(nullptr);
}

void ModifyInfoWindow::OKButtonEvent(NSObject*) {
  const std::string mobile = outletAs<NSTextField>("MobileText")->stringValue();
  const std::string email = outletAs<NSTextField>("EmailText")->stringValue();
  const std::string password = outletAs<NSTextField>("PasswordText")->stringValue();
  // The weak reference lets the window be reset or released while the request is in flight; the
  // reply is then dropped.
  std::weak_ptr<ModifyInfoWindow> weak = std::static_pointer_cast<ModifyInfoWindow>(shared_from_this());
  ConfigurationAccount::ModifyInfo_Mobile_Password_handler(
      email, mobile, md5(password), [weak](const std::optional<std::string>& message) {
        DispatchQueue::Main()->async([weak, message] {
          auto self = weak.lock();
          if (!self) return;
          // A non-empty message is a failure and leaves the window open. No message, or an empty
          // one, counts as success: the window closes before the success alert.
          if (message && !message->empty()) return AccountAlert::Run(*message);
          self->close();
          AccountAlert::Run(LocalizedText("UserInfoSubmitSuccess"));
        });
      });
}

void ModifyInfoWindow::CancelButtonEvent(NSObject*) { close(); }
