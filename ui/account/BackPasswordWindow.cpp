/*
 * A single shared window for resetting a password. Its layout is built in code by a builder
 * registered once under the controller's nib name, and windowDidLoad styles it. Callers open it
 * through one of two entry methods, which record the account and whether the code goes to a phone
 * or to an e-mail address. The code button sends a code and starts a countdown on a repeating
 * one-second timer. The OK button sends the reset request, and its answer is handled on the main
 * queue.
 */
#include "ui/account/BackPasswordWindow.h"

#include <mutex>

#include "account/ConfigurationAccount.h"
#include "platform/appkit/NSImageView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "ui/account/AccountAlert.h"
#include "ui/account/AccountWindowParts.h"

using NSColorExternal::ColorHex;
namespace parts = AccountWindowParts;

namespace {

std::shared_ptr<BackPasswordWindow>& Shared() {
  // The shared pointer is heap-allocated and never deleted, so it is not destroyed during static
  // destruction at exit.
  static auto* shared = new std::shared_ptr<BackPasswordWindow>();
  return *shared;
}

// Every outlet that later methods look up with outletAs is registered here, so a renamed outlet
// has to change in both places.
std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  using C = BackPasswordWindow;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 400, 370),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto content = parts::Panel(owner, *window->contentView(), "ContentView", NSMakeRect(20, 20, 360, 320));
  auto accountBack = parts::Panel(owner, *content, "AccountBackgroundView", NSMakeRect(30, 250, 300, 40));
  auto icon = std::make_shared<NSImageView>(NSMakeRect(10, 10, 20, 20));
  icon->setImage(NSImage::imageNamed("NoLoginIcon"));
  accountBack->addSubview(icon);
  owner.setOutlet("AccountIcon", icon);
  auto account = std::make_shared<NSTextField>(NSMakeRect(38, 9, 252, 22));
  account->setEditable(false);
  account->setBordered(false);
  account->setBezeled(false);
  account->setDrawsBackground(false);
  account->setFont(NSFont::systemFontOfSize(13));
  accountBack->addSubview(account);
  owner.setOutlet("AccountText", account);
  parts::Field(owner, *content, "CodeInput", "CodeInputBackgroundView", NSMakeRect(30, 195, 190, 40), false);
  auto code = std::make_shared<NSButton>(NSMakeRect(230, 195, 100, 40));
  code->setTarget(owner.shared_from_this());
  code->setAction(ZK_SEL(C, GetCodeBtEven));
  content->addSubview(code);
  owner.setOutlet("GetCodeBt", code);
  parts::Field(owner, *content, "PasswordInput", "PasswordInputBackgroundView", NSMakeRect(30, 140, 300, 40), true);
  parts::Field(owner, *content, "RepeatPasswordInput", "RepeatPasswordInputBackgroundView",
               NSMakeRect(30, 85, 300, 40), true);
  parts::FilledButton(owner, *content, "OKBt", NSMakeRect(30, 25, 300, 40), ZK_SEL(C, OKBtEvent));
  return window;
}

}  // namespace

std::shared_ptr<BackPasswordWindow> BackPasswordWindow::shareInstance() {
  auto& shared = Shared();
  // The instance is created on first use; later calls return the same one until
  // resetSharedInstance clears it.
  if (!shared) shared = std::make_shared<BackPasswordWindow>();
  return shared;
}

void BackPasswordWindow::resetSharedInstance() {
  auto& shared = Shared();
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

BackPasswordWindow::BackPasswordWindow() : NSWindowController("BackPasswordWindow") {
  static std::once_flag registered;
  // call_once limits the registration to the first construction, even when instances are created
  // again after a reset.
  std::call_once(registered, [] { NSNib::registerBuilder("BackPasswordWindow", &BuildNib); });
}

BackPasswordWindow::~BackPasswordWindow() {
  // Invalidating stops the repeating timer; its block holds only a weak pointer, so it would
  // otherwise keep firing with nothing to call.
  if (GetCodeTime_) GetCodeTime_->invalidate();
}

void BackPasswordWindow::windowDidLoad() {
  // The account background is a plain Panel, so this loop is where it gets its colour; the field
  // backgrounds receive the same values a second time.
  parts::SmallWindowLook(*window(), outletAs<NSViewColor>("ContentView").get());
  for (const char* name : {"AccountBackgroundView", "CodeInputBackgroundView", "PasswordInputBackgroundView",
                           "RepeatPasswordInputBackgroundView"}) {
    auto v = outletAs<NSViewColor>(name);
    v->setBackgroundColor(ColorHex("eef4f8"));
    v->setCornerRadius(3);
  }
  auto code = outletAs<NSButton>("GetCodeBt");
  code->setBezelStyle(NSBezelStyleRecessed);
  code->setButtonType(NSButtonTypeMomentaryPushIn);
  code->setFocusRingType(NSFocusRingTypeNone);
  code->setBordered(false);
  code->setWantsLayer(true);
  code->layer()->setBackgroundColor(ColorHex("A7D8FD"));
  code->layer()->setCornerRadius(3);
  code->layer()->setMasksToBounds(true);
}

void BackPasswordWindow::Open(const std::string& account, const std::string& shown, NSObject* sender) {
  // The window is shown first, which loads it, so the outlets filled below exist.
  showWindow(sender);
  // `shown` is the phone number or e-mail address on display, while `account` is what the requests
  // use.
  outletAs<NSTextField>("AccountText")->setStringValue(shown);
  strAccount_ = account;
  for (const char* name : {"CodeInput", "PasswordInput", "RepeatPasswordInput"})
    outletAs<NSTextField>(name)->setStringValue("");
  UpdateLanguage();
}

void BackPasswordWindow::BackPasswordPhone_Phone_sendr(const std::string& account, const std::string& phone,
                                                        NSObject* sender) {
  strMoblie_ = phone;
  // Only one of the two destinations stays set; the requests pass the unset one as an empty
  // string, and the confirmation text depends on which one is set.
  strEmail_.reset();
  Open(account, phone, sender);
}

void BackPasswordWindow::BackPasswordEmail_Email_sendr(const std::string& account, const std::string& email,
                                                        NSObject* sender) {
  strEmail_ = email;
  strMoblie_.reset();
  Open(account, email, sender);
}

void BackPasswordWindow::UpdateLanguage() {
  // Before the window is loaded there are no outlets to update.
  if (!isWindowLoaded()) return;
  window()->setTitle(LocalizedText("重置密码"));
  auto code = outletAs<NSButton>("GetCodeBt");
  // A running countdown keeps its number.
  if (!GetCodeTime_) code->setTitle(LocalizedText("获取验证码"));
  ButtonTextColor::setTextColor(*code, ColorHex("0889fa"));
  auto ok = outletAs<NSButton>("OKBt");
  ok->setTitle(LocalizedText("重置密码"));
  ButtonTextColor::setTextColor(*ok, NSColor::whiteColor());
  for (auto [name, key] : {std::pair{"CodeInput", "输入验证码"}, {"PasswordInput", "新密码"},
                           {"RepeatPasswordInput", "重复新密码"}}) {
    auto field = outletAs<NSTextField>(name);
    field->setPlaceholderString(LocalizedText(key));
    field->setToolTip(LocalizedText(key));
  }
}

void BackPasswordWindow::GetCodeBtEven(NSObject*) {
  if (strAccount_.empty()) return AccountAlert::Run(LocalizedText("获取账户失败"));
  const auto message =
      ConfigurationAccount::SendCode_Email_UserName(strMoblie_.value_or(""), strEmail_.value_or(""), strAccount_);
  // A non-empty message from the send call is an error and is shown; no countdown starts in that
  // case.
  if (message && !message->empty()) return AccountAlert::Run(*message);
  if (!GetCodeTime_) {
    // The block captures a weak pointer, so the timer does not keep the controller alive, and
    // ticks after the controller is gone do nothing.
    std::weak_ptr<BackPasswordWindow> weak = std::static_pointer_cast<BackPasswordWindow>(shared_from_this());
    GetCodeTime_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0, true, [weak](NSTimer&) {
      if (auto self = weak.lock()) self->GetCodeTimeEvent();
    });
    // The title reads 120 at once and the first tick shows 119 a second later. The tick after the
    // count reaches 0 re-enables the button, about 121 seconds after the press.
    nGetCodeTime_ = 120;
    auto code = outletAs<NSButton>("GetCodeBt");
    code->setTitle("120");
    ButtonTextColor::setTextColor(*code, ColorHex("0889fa"));
    code->setEnabled(false);
  }
  AccountAlert::Run(LocalizedText(strMoblie_ ? "VerifySendByPhone" : "VerifySendByEmail"));
}

void BackPasswordWindow::GetCodeTimeEvent() {
  auto code = outletAs<NSButton>("GetCodeBt");
  // While the count is above zero, each tick lowers it and shows the number. The first tick at
  // zero restores the button and drops the timer, which lets the next send start a fresh one.
  if (nGetCodeTime_ > 0) {
    --nGetCodeTime_;
    code->setTitle(std::to_string(nGetCodeTime_));
    ButtonTextColor::setTextColor(*code, ColorHex("0889fa"));
    return;
  }
  code->setTitle(LocalizedText("获取验证码"));
  code->setEnabled(true);
  ButtonTextColor::setTextColor(*code, ColorHex("0889fa"));
  if (GetCodeTime_) GetCodeTime_->invalidate();
  GetCodeTime_.reset();
}

void BackPasswordWindow::OKBtEvent(NSObject*) {
  const std::string code = outletAs<NSTextField>("CodeInput")->stringValue();
  // Both checks run before any request is made; the two password fields only have to match each
  // other.
  if (code.empty()) return AccountAlert::Run(LocalizedText("ErrWhenResetPassWord"));
  const std::string password = outletAs<NSTextField>("PasswordInput")->stringValue();
  if (password != outletAs<NSTextField>("RepeatPasswordInput")->stringValue())
    return AccountAlert::Run(LocalizedText("PassDiff"));
  // A progress display left from an earlier press is hidden before a new one is shown, so only one
  // stays on screen.
  if (busy_) busy_->Hidden();
  busy_ = NSProgressHUD::ShowMessage_Window(LocalizedText("重置中..."), window());
  std::weak_ptr<BackPasswordWindow> weak = std::static_pointer_cast<BackPasswordWindow>(shared_from_this());
  // The request carries the md5 digest of the password, not the typed text.
  ConfigurationAccount::BackPassword_Email_Mobile_NewPassword_Verify_handler(
      strAccount_, strEmail_.value_or(""), strMoblie_.value_or(""), NSString_MyExtensions::md5(password), code,
      [weak](const std::optional<std::string>& message) {
        // The UI work is posted to the main queue; the weak pointer skips it if the controller has
        // gone by then.
        DispatchQueue::Main()->async([weak, message] {
          auto self = weak.lock();
          if (!self) return;
          if (self->busy_) self->busy_->Hidden();
          self->busy_.reset();
          // On a failure message the window stays open with its input for another try; on success
          // it closes first and the success alert follows.
          if (message && !message->empty()) return AccountAlert::Run(*message);
          self->close();
          AccountAlert::Run(LocalizedText("PasswordHaschange"));
        });
      });
}
