/*
 * Builds and drives the password-change window, one shared controller like the profile window. A
 * builder, registered once, lays out three secure fields, a grey hint line and two buttons. Show
 * clears the fields and calls UpdateLanguage, which sets every localized title, placeholder, hint
 * and button colour. OKButtonEvent checks that the new password was typed the same twice, then
 * sends the saved user name with both passwords hashed by md5; the reply is handled on the main
 * queue.
 */
#include "ui/account/ModifyPasswordWindow.h"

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

std::shared_ptr<ModifyPasswordWindow>& Shared() {
  static auto* shared = new std::shared_ptr<ModifyPasswordWindow>();
  return *shared;
}

std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  using C = ModifyPasswordWindow;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 400, 330),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto content = parts::Panel(owner, *window->contentView(), "ContentView", NSMakeRect(20, 20, 360, 280));
  parts::Field(owner, *content, "OldPasswordInput", "InputOldPasswordView", NSMakeRect(30, 215, 300, 40), true);
  parts::Field(owner, *content, "NewPasswordInput", "InputNewPasswordView", NSMakeRect(30, 165, 300, 40), true);
  parts::Field(owner, *content, "RepeatPasswordInput", "InputRestPasswordView", NSMakeRect(30, 115, 300, 40), true);
  // The hint is a plain label with no editing, border, bezel or background, so it reads as text on
  // the panel.
  auto hint = std::make_shared<NSTextField>(NSMakeRect(30, 82, 300, 20));
  hint->setEditable(false);
  hint->setBordered(false);
  hint->setBezeled(false);
  hint->setDrawsBackground(false);
  hint->setFont(NSFont::systemFontOfSize(12));
  hint->setTextColor(ColorHex("808080"));
  content->addSubview(hint);
  // It is registered as outlet "TitleText" so UpdateLanguage can reach it by name, like the fields
  // made by parts::Field.
  owner.setOutlet("TitleText", hint);
  parts::FilledButton(owner, *content, "OKButton", NSMakeRect(30, 25, 140, 40), ZK_SEL(C, OKButtonEvent));
  parts::FilledButton(owner, *content, "CancelButton", NSMakeRect(190, 25, 140, 40), ZK_SEL(C, CancelButtonEvent),
                      "eef4f8");
  return window;
}

}  // namespace

std::shared_ptr<ModifyPasswordWindow> ModifyPasswordWindow::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<ModifyPasswordWindow>();
  return shared;
}

// Reports whether a controller exists without creating one, so callers can update its language
// without building it.
bool ModifyPasswordWindow::isShared() { return static_cast<bool>(Shared()); }

void ModifyPasswordWindow::resetSharedInstance() {
  auto& shared = Shared();
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

ModifyPasswordWindow::ModifyPasswordWindow() : NSWindowController("ModifyPasswordWindow") {
  static std::once_flag registered;
  std::call_once(registered, [] { NSNib::registerBuilder("ModifyPasswordWindow", &BuildNib); });
}

void ModifyPasswordWindow::windowDidLoad() {
  parts::SmallWindowLook(*window(), outletAs<NSViewColor>("ContentView").get());
  window()->setTitle(LocalizedText("修改密码"));
}

void ModifyPasswordWindow::Show(NSObject* sender) {
  showWindow(sender);
  window()->makeFirstResponder(nullptr);
  // All three fields are cleared on every showing, so nothing typed in an earlier attempt stays in
  // them.
  for (const char* name : {"OldPasswordInput", "NewPasswordInput", "RepeatPasswordInput"})
    outletAs<NSTextField>(name)->setStringValue("");
  UpdateLanguage();
}

void ModifyPasswordWindow::UpdateLanguage() {
  // The outlets exist only once the window is loaded, so before that there is nothing to retitle.
  if (!isWindowLoaded()) return;
  window()->setTitle(LocalizedText("修改密码"));
  auto ok = outletAs<NSButton>("OKButton");
  ok->setTitle(LocalizedText("确定"));
  ButtonTextColor::setTextColor(*ok, NSColor::whiteColor());
  auto cancel = outletAs<NSButton>("CancelButton");
  cancel->setTitle(LocalizedText("取消"));
  ButtonTextColor::setTextColor(*cancel, ColorHex("6aa1d4"));
  outletAs<NSTextField>("OldPasswordInput")->setPlaceholderString(LocalizedText("输入旧密码"));
  outletAs<NSTextField>("NewPasswordInput")->setPlaceholderString(LocalizedText("输入新密码"));
  outletAs<NSTextField>("RepeatPasswordInput")->setPlaceholderString(LocalizedText("重复新密码"));
  outletAs<NSTextField>("TitleText")->setStringValue(LocalizedText("提示：密码可以为空"));
}

void ModifyPasswordWindow::OKButtonEvent(NSObject*) {
  const std::string old = outletAs<NSTextField>("OldPasswordInput")->stringValue();
  const std::string fresh = outletAs<NSTextField>("NewPasswordInput")->stringValue();
  // Only the new password and its repeat are compared. The old one is not checked here, and an
  // empty new password passes when both fields are empty.
  if (fresh != outletAs<NSTextField>("RepeatPasswordInput")->stringValue())
    return AccountAlert::Run(LocalizedText("PassDiff"));
  std::weak_ptr<ModifyPasswordWindow> weak = std::static_pointer_cast<ModifyPasswordWindow>(shared_from_this());
  ConfigurationAccount::ModifyPassword_OldPassword_NewPassword_handler(
      Configuration::shareInstance()->UserName().value_or(""), md5(old), md5(fresh),
      [weak](const std::optional<std::string>& message) {
        DispatchQueue::Main()->async([weak, message] {
          auto self = weak.lock();
          if (!self) return;
          // As in the profile window, a non-empty message means failure and keeps the window open.
          // Otherwise the window closes and the change is reported.
          if (message && !message->empty()) return AccountAlert::Run(*message);
          self->close();
          AccountAlert::Run(LocalizedText("PasswordHaschange"));
        });
      });
}

void ModifyPasswordWindow::CancelButtonEvent(NSObject*) { close(); }
