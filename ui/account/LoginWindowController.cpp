/*
 * A single shared login window with three tabs on one panel (account and password, phone and code,
 * and registration) plus two web-login buttons. The layout is built in code by a builder
 * registered under the nib name. SelectTab decides which tab view is visible, and ApplyTab resets
 * the fields. Each submit checks its fields and sends a ConfigurationAccount request whose
 * completion comes from Finish: on the main queue, that completion closes the window on success or
 * shows the returned message. The forgotten-password buttons look up the account and hand it to
 * BackPasswordWindow.
 */
#include "ui/account/LoginWindowController.h"

#include <mutex>

#include "account/AccountHosts.h"
#include "account/AccountState.h"
#include "app/Configuration.h"
#include "platform/appkit/NSFont.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Json.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "ui/account/AccountAlert.h"
#include "ui/account/AccountWindowParts.h"
#include "ui/account/BackPasswordWindow.h"

using NSColorExternal::ColorHex;
using NSString_MyExtensions::md5;
namespace parts = AccountWindowParts;

namespace {

// The shared pointer is leaked on purpose so it survives static destruction at exit.
std::shared_ptr<LoginWindowController>& Shared() {
  static auto* shared = new std::shared_ptr<LoginWindowController>();
  return *shared;
}

// Index 0 is the account-name field. ApplyTab empties every entry from index 1 on and handles that
// field on its own, while CloseWin empties all seven.
const char* const kFields[] = {"AccountText",           "AccountPassdText",       "CodeAccountText",
                               "CodeAccountPassdText",  "RegisteredAccountText",  "RegisteredPasswordText",
                               "RegisteredPasswordokText"};

std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  using C = LoginWindowController;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 400, 470),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto root = window->contentView();
  auto content = parts::Panel(owner, *root, "ContentView", NSMakeRect(20, 20, 360, 420));
  // Tab buttons along the top of the panel.
  parts::LinkButton(owner, *content, "LoginAccountBt", NSMakeRect(40, 370, 130, 30), ZK_SEL(C, LoginAccountBtEvent))
      ->setFont(NSFont::systemFontOfSize(15));
  parts::LinkButton(owner, *content, "LoginCodeBt", NSMakeRect(190, 370, 130, 30), ZK_SEL(C, LoginCodeBtEvent))
      ->setFont(NSFont::systemFontOfSize(15));

  auto account = parts::Panel(owner, *content, "AccountView", NSMakeRect(0, 90, 360, 270));
  parts::Field(owner, *account, "AccountText", "LoginInputUserNameBackgroundView", NSMakeRect(30, 200, 300, 40), false);
  parts::Field(owner, *account, "AccountPassdText", "LoginInputPasswordBackgroundView", NSMakeRect(30, 145, 300, 40),
               true);
  parts::FilledButton(owner, *account, "LoginBt", NSMakeRect(30, 80, 300, 40), ZK_SEL(C, LoginBtEvent));
  parts::LinkButton(owner, *account, "LoginRegisteredBt", NSMakeRect(30, 40, 100, 24),
                    ZK_SEL(C, LoginRegisteredBtBtEvent));
  // The forgotten-password entry: reset by phone or by e-mail.
  parts::LinkButton(owner, *account, "ForgotPasswordBt", NSMakeRect(140, 40, 95, 24), ZK_SEL(C, PhoneBackBtEvent));
  parts::LinkButton(owner, *account, "EmailBackBt", NSMakeRect(235, 40, 95, 24), ZK_SEL(C, EmailBackBtEvent));

  auto code = parts::Panel(owner, *content, "CodeView", NSMakeRect(0, 90, 360, 270));
  parts::Field(owner, *code, "CodeAccountText", "PhoneLoginInputUserNameBackgroundView", NSMakeRect(30, 200, 300, 40),
               false);
  parts::Field(owner, *code, "CodeAccountPassdText", "PhoneLoginInputPasswordBackgroundView",
               NSMakeRect(30, 145, 190, 40), false);
  // The send-code button fills a separate panel, so the colour that windowDidLoad gives the panel
  // shows behind the borderless button.
  auto sendBack = parts::Panel(owner, *code, "PhoneLoginSendCodeBackgroundView", NSMakeRect(230, 145, 100, 40));
  parts::LinkButton(owner, *sendBack, "CodeBt", NSMakeRect(0, 0, 100, 40), ZK_SEL(C, CodeBtEvent));
  parts::FilledButton(owner, *code, "CodeLoginBt", NSMakeRect(30, 80, 300, 40), ZK_SEL(C, CodeLoginBtEvent));

  // The three tab views share an origin and overlap, so only their visibility decides which one
  // shows. The registration view is 50 points taller and reaches y = 410, over the tab buttons at
  // 370 to 400, which is why SelectTab hides those buttons on that tab.
  auto reg = parts::Panel(owner, *content, "RegisteredView", NSMakeRect(0, 90, 360, 320));
  parts::Field(owner, *reg, "RegisteredAccountText", "RegisterInputUserNameBackgroundView",
               NSMakeRect(30, 250, 300, 40), false);
  parts::Field(owner, *reg, "RegisteredPasswordText", "RegisterInputPassword1BackgroundView",
               NSMakeRect(30, 195, 300, 40), true);
  parts::Field(owner, *reg, "RegisteredPasswordokText", "RegisterInputPassword2BackgroundView",
               NSMakeRect(30, 140, 300, 40), true);
  parts::FilledButton(owner, *reg, "RegisteredBt", NSMakeRect(30, 80, 300, 40), ZK_SEL(C, RegisteredBtEvent));
  parts::LinkButton(owner, *reg, "RegisteredLoginBt", NSMakeRect(30, 40, 300, 24), ZK_SEL(C, RegisteredLoginBtEvent));

  // WeChat and QQ at the foot of the login tabs.
  // The service names in a size that takes "WeChat" inside the square.
  parts::FilledButton(owner, *content, "WxBt", NSMakeRect(120, 25, 50, 50), ZK_SEL(C, WXBtEvent), "2aae67")
      ->setFont(NSFont::systemFontOfSize(12));
  parts::FilledButton(owner, *content, "QQBt", NSMakeRect(190, 25, 50, 50), ZK_SEL(C, QQBtEvent), "12b7f5")
      ->setFont(NSFont::systemFontOfSize(12));
  return window;
}

}  // namespace

std::shared_ptr<LoginWindowController> LoginWindowController::shareInstance() {
  auto& shared = Shared();
  // The instance is created on first use and returned on every later call until a reset.
  if (!shared) shared = std::make_shared<LoginWindowController>();
  return shared;
}

void LoginWindowController::resetSharedInstance() {
  auto& shared = Shared();
  // A loaded window is hidden before the reference is cleared, so it does not remain on screen.
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

LoginWindowController::LoginWindowController() : NSWindowController("LoginWindowController") {
  static std::once_flag registered;
  // The builder is registered on the first construction only, including after resets.
  std::call_once(registered, [] { NSNib::registerBuilder("LoginWindowController", &BuildNib); });
}

LoginWindowController::~LoginWindowController() {
  // Stops the countdown timer, whose block holds only a weak pointer.
  if (CodeTime_) CodeTime_->invalidate();
}

void LoginWindowController::windowDidLoad() {
  auto w = window();
  auto content = outletAs<NSViewColor>("ContentView");
  parts::SmallWindowLook(*w, content.get());
  outletAs<NSViewColor>("PhoneLoginSendCodeBackgroundView")->setBackgroundColor(ColorHex("a7d8fd"));
  outletAs<NSViewColor>("PhoneLoginSendCodeBackgroundView")->setCornerRadius(3);
  // Sets a button's localized title and its text colour from a hex string; the lambda captures by
  // reference and is used only inside this method.
  auto title = [&](const char* name, const char* key, const char* colour) {
    auto b = outletAs<NSButton>(name);
    b->setTitle(LocalizedText(key));
    ButtonTextColor::setTextColor(*b, ColorHex(colour));
  };
  title("LoginAccountBt", "账号登录", "158ffa");
  title("LoginCodeBt", "验证码登录", "808080");
  title("LoginBt", "登录", "ffffff");
  title("CodeLoginBt", "登录", "ffffff");
  title("CodeBt", "发送验证码", "158ffa");
  title("LoginRegisteredBt", "注册账号", "158ffa");
  title("ForgotPasswordBt", "手机找回密码", "158ffa");
  title("EmailBackBt", "邮箱找回密码", "158ffa");
  title("RegisteredBt", "注册", "ffffff");
  title("RegisteredLoginBt", "已有账号，去登录", "158ffa");
  title("WxBt", "微信", "ffffff");
  title("QQBt", "QQ", "ffffff");
  outletAs<NSTextField>("AccountText")->setPlaceholderString(LocalizedText("用户名"));
  outletAs<NSTextField>("AccountPassdText")->setPlaceholderString(LocalizedText("密码"));
  outletAs<NSTextField>("CodeAccountText")->setPlaceholderString(LocalizedText("手机号"));
  outletAs<NSTextField>("CodeAccountPassdText")->setPlaceholderString(LocalizedText("验证码"));
  outletAs<NSTextField>("RegisteredAccountText")->setPlaceholderString(LocalizedText("用户名"));
  outletAs<NSTextField>("RegisteredPasswordText")->setPlaceholderString(LocalizedText("密码"));
  outletAs<NSTextField>("RegisteredPasswordokText")->setPlaceholderString(LocalizedText("确认密码"));
  // Zero means no countdown is running, a positive value is the seconds left, and -1 is set after
  // a failed send.
  nCodeTime_ = 0;
  SelectTab(kAccountTab);
  w->setTitle(LocalizedText("登录"));
}

std::string LoginWindowController::Text(const char* field) const { return outletAs<NSTextField>(field)->stringValue(); }

// Every tab change goes through here. One of the three views is visible, and the tab buttons and
// web-login buttons are hidden on the registration tab. The active login tab's title is blue and
// the other's grey; outside the code tab the account title is the blue one.
void LoginWindowController::SelectTab(Tab tab) {
  tab_ = tab;
  outletAs<NSView>("AccountView")->setHidden(tab != kAccountTab);
  outletAs<NSView>("CodeView")->setHidden(tab != kCodeTab);
  outletAs<NSView>("RegisteredView")->setHidden(tab != kRegisteredTab);
  for (const char* name : {"LoginAccountBt", "LoginCodeBt", "WxBt", "QQBt"})
    outletAs<NSView>(name)->setHidden(tab == kRegisteredTab);
  ButtonTextColor::setTextColor(*outletAs<NSButton>("LoginAccountBt"), ColorHex(tab == kCodeTab ? "808080" : "158ffa"));
  ButtonTextColor::setTextColor(*outletAs<NSButton>("LoginCodeBt"), ColorHex(tab == kCodeTab ? "158ffa" : "808080"));
  window()->setTitle(LocalizedText(tab == kRegisteredTab ? "请填写注册用户信息" : "登录"));
}

namespace {
// Step 2's table: the tab, what the account field holds, and the other six emptied.
void ApplyTab(LoginWindowController& c, LoginWindowController::Tab tab, int accountField /*0 kept 1 record 2 empty*/) {
  auto account = c.outletAs<NSTextField>("AccountText");
  if (accountField == 1) account->setStringValue(Configuration::shareInstance()->RecordUserName().value_or(""));
  if (accountField == 2) account->setStringValue("");
  // The loop starts at 1, so the account-name field escapes clearing; a missing recorded user name
  // becomes an empty string.
  for (size_t i = 1; i < std::size(kFields); ++i) c.outletAs<NSTextField>(kFields[i])->setStringValue("");
  (void)tab;
}
}  // namespace

// Opening for login shows the account tab with the recorded user name filled in.
void LoginWindowController::ShowLogin(NSObject* sender) {
  showWindow(sender);
  SelectTab(kAccountTab);
  ApplyTab(*this, kAccountTab, 1);
}
// The registration tab also gets the recorded name in the account field, which is hidden there,
// and all registration fields are emptied.
void LoginWindowController::ShowRegistere(NSObject* sender) {
  showWindow(sender);
  SelectTab(kRegisteredTab);
  ApplyTab(*this, kRegisteredTab, 1);
}
// Switching between the two login tabs keeps the typed account name and empties everything else,
// including the phone number and code.
void LoginWindowController::LoginAccountBtEvent(NSObject*) {
  SelectTab(kAccountTab);
  ApplyTab(*this, kAccountTab, 0);
}
void LoginWindowController::LoginCodeBtEvent(NSObject*) {
  SelectTab(kCodeTab);
  ApplyTab(*this, kCodeTab, 0);
}
// Arriving at registration through the link clears the account name as well.
void LoginWindowController::LoginRegisteredBtBtEvent(NSObject*) {
  SelectTab(kRegisteredTab);
  ApplyTab(*this, kRegisteredTab, 2);
}
void LoginWindowController::RegisteredLoginBtEvent(NSObject*) {
  SelectTab(kAccountTab);
  ApplyTab(*this, kAccountTab, 1);
}

// Every login and registration request gets its completion here. An absent or empty message means
// success and closes the window with all fields cleared; any other message is shown in the given
// alert style.
AccountHandler LoginWindowController::Finish(NSAlertStyle style) {
  std::weak_ptr<LoginWindowController> weak = std::static_pointer_cast<LoginWindowController>(shared_from_this());
  return [weak, style](const std::optional<std::string>& message) {
    // View work runs on the main queue, and a late answer does nothing once the controller is
    // gone.
    DispatchQueue::Main()->async([weak, style, message] {
      auto self = weak.lock();
      if (!self) return;
      if (!message || message->empty())
        self->CloseWin();
      else
        AccountAlert::Run(*message, style);
    });
  };
}

void LoginWindowController::LoginBtEvent(NSObject*) {
  const std::string account = Text("AccountText");
  // Only the account name is required. The same text is sent as user name and nickname, with the
  // md5 digest of the password.
  if (account.empty()) return AccountAlert::Run(LocalizedText("InputUserName"));
  const std::string password = Text("AccountPassdText");
  ConfigurationAccount::GetUserInfo_NickName_password_reg_type_LoginTyoe_handler(account, account, md5(password), "0",
                                                                              1, Finish(NSAlertStyleWarning));
}

void LoginWindowController::CodeLoginBtEvent(NSObject*) {
  const std::string phone = Text("CodeAccountText");
  if (phone.empty()) return AccountAlert::Run(LocalizedText("请输入手机号"));
  const std::string code = Text("CodeAccountPassdText");
  if (code.empty()) return AccountAlert::Run(LocalizedText("请输入验证码"));
  // The phone number is sent as both names, and the password sent is the digest of
  // AccountState::kPhonePassword rather than typed text.
  ConfigurationAccount::Registered_nickname_Password_verify_reg_typ_LoginTyoe_handler(
      phone, phone, md5(AccountState::kPhonePassword), code, "1", 2, Finish(NSAlertStyleInformational));
}

void LoginWindowController::CodeBtEvent(NSObject*) {
  const std::string phone = Text("CodeAccountText");
  if (phone.empty()) return AccountAlert::Run(LocalizedText("请输入手机号"));
  // The phone number serves as both the destination and the user name; no e-mail address is
  // passed.
  const auto message = ConfigurationAccount::SendCode_Email_UserName(phone, "", phone);
  if (message && !message->empty()) {
    // If a countdown is running, its next tick takes the negative branch of CodeTimeEvent, which
    // shows an alert and stops the timer.
    nCodeTime_ = -1;
    return AccountAlert::Run(*message);
  }
  // A running timer is kept. A successful send creates one only when none exists and sets the
  // count with it. The title changes on the first tick a second later, showing 119.
  if (!CodeTime_) {
    std::weak_ptr<LoginWindowController> weak = std::static_pointer_cast<LoginWindowController>(shared_from_this());
    CodeTime_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0, true, [weak](NSTimer&) {
      if (auto self = weak.lock()) self->CodeTimeEvent();
    });
    nCodeTime_ = 120;
  }
}

void LoginWindowController::CodeTimeEvent() {
  auto button = outletAs<NSButton>("CodeBt");
  // A positive count lowers it and shows the seconds left on a disabled button. Zero restores the
  // button and drops the timer. A negative count shows the stored message as a warning and drops
  // the timer.
  if (nCodeTime_ >= 1) {
    button->setEnabled(false);
    --nCodeTime_;
    // The count goes into the %d of the localized format.
    button->setTitle(zk::Format(LocalizedText("%d秒后在获取"), nCodeTime_));
    ButtonTextColor::setTextColor(*button, NSColor::whiteColor());
  } else if (nCodeTime_ == 0) {
    button->setEnabled(true);
    button->setTitle(LocalizedText("发送验证码"));
    ButtonTextColor::setTextColor(*button, NSColor::whiteColor());
    CodeTime_->invalidate();
    CodeTime_.reset();
  } else {
    // A missing stored message gives an alert with empty text. The count stays at -1 until the
    // next successful send sets it to 120.
    AccountAlert::Run(MessageInfo_.value_or(""), NSAlertStyleWarning);
    CodeTime_->invalidate();
    CodeTime_.reset();
    MessageInfo_.reset();
  }
}

void LoginWindowController::RegisteredBtEvent(NSObject*) {
  const std::string account = Text("RegisteredAccountText");
  if (account.empty()) return AccountAlert::Run(LocalizedText("InvalidUserName"));
  const std::string password = Text("RegisteredPasswordText");
  // The two password fields only have to match each other.
  if (password != Text("RegisteredPasswordokText")) return AccountAlert::Run(LocalizedText("PassDiff"));
  ConfigurationAccount::Registered_nickname_Password_verify_reg_typ_LoginTyoe_handler(
      account, account, md5(password), "", "0", 1, Finish(NSAlertStyleInformational));
}

void LoginWindowController::WXBtEvent(NSObject*) {
  // Each web-login button opens the shared web-login window on its own page with its own platform
  // number, passing this controller as the sender.
  WebViewLoginWindow::shareInstance()->LoadURL_Platform_sender(
      zk::Format("http://%@/login_official/login.html", std::string(account_hosts::kDomesticSite)), 3,
      std::static_pointer_cast<LoginWindowController>(shared_from_this()));
}

void LoginWindowController::QQBtEvent(NSObject*) {
  WebViewLoginWindow::shareInstance()->LoadURL_Platform_sender(
      zk::Format("http://%@/v2.1/login_authorized/qq/login.php", std::string(account_hosts::kDomestic)), 4,
      std::static_pointer_cast<LoginWindowController>(shared_from_this()));
}

// Takes the JSON answer of a web login. An empty, unparsable, non-object or unsuccessful answer is
// dropped without an alert. Success needs result to be the integer 1 or the string "1":
// {"result":"1"} passes, while {"result":2} does not.
void LoginWindowController::urlLoginInfo_Platform(const std::string& info, uint64_t platform) {
  if (info.empty()) return;
  const auto parsed = zk::ParseJson(info);
  if (!parsed || !parsed->isObject()) return;
  const Json::Value& answer = *parsed;
  const Json::Value& result = answer["result"];
  const bool ok = (result.isIntegral() && result.asInt64() == 1) || (result.isString() && result.asString() == "1");
  if (!ok) return;
  // Without an account id the answer would log into one shared empty
  // account: it is refused like a failed login.
  const std::string openid = answer["openid"].isString() ? answer["openid"].asString() : "";
  if (openid.empty()) return;
  // A missing or non-string nickname is sent as empty.
  const std::string nickname = answer["nickname"].isString() ? answer["nickname"].asString() : "";
  // The openid becomes the account name, the platform number is passed on as the login type, and
  // the password sent is the digest of AccountState::kExternalPassword.
  ConfigurationAccount::Registered_nickname_Password_verify_reg_typ_LoginTyoe_handler(
      openid, nickname, md5(AccountState::kExternalPassword), "", "2", static_cast<int64_t>(platform),
      Finish(NSAlertStyleInformational));
}

void LoginWindowController::PhoneBackBtEvent(NSObject*) { ForgotPassword(true); }
void LoginWindowController::EmailBackBtEvent(NSObject*) { ForgotPassword(false); }

// Looks up the typed account name first. The answer is handled on the main queue: it opens the
// reset window with the chosen kind of address when the lookup returned one, and shows a message
// otherwise.
void LoginWindowController::ForgotPassword(bool byPhone) {
  const std::string account = Text("AccountText");
  if (account.empty()) return AccountAlert::Run(LocalizedText("请输入用户名。"));
  std::weak_ptr<LoginWindowController> weak = std::static_pointer_cast<LoginWindowController>(shared_from_this());
  ConfigurationAccount::CheckUserName_handler(
      account, [weak, account, byPhone](const std::optional<std::string>& message,
                                        const std::optional<std::string>& mobile,
                                        const std::optional<std::string>& email) {
        DispatchQueue::Main()->async([weak, account, byPhone, message, mobile, email] {
          auto self = weak.lock();
          if (!self) return;
          // A lookup error takes priority; next, the chosen destination must be present and
          // non-empty, and an address of the other kind is never used instead.
          if (message && !message->empty()) return AccountAlert::Run(*message);
          if (byPhone && mobile && !mobile->empty())
            return BackPasswordWindow::shareInstance()->BackPasswordPhone_Phone_sendr(account, *mobile, self.get());
          if (!byPhone && email && !email->empty())
            return BackPasswordWindow::shareInstance()->BackPasswordEmail_Email_sendr(account, *email, self.get());
          AccountAlert::Run(LocalizedText("ErrWhenModifyPassword"));
        });
      });
}

// Emptying all seven fields before closing means a reopened window starts blank, apart from what
// ShowLogin or ShowRegistere fills in again.
void LoginWindowController::CloseWin() {
  for (const char* name : kFields) outletAs<NSTextField>(name)->setStringValue("");
  close();
}
