/*
 * Runs the international login window. A builder, registered once, lays out a login tab and a
 * registration tab that share one panel, plus three external-login buttons. setIsLoginOrRegistered
 * picks the tab, and UpdateLanguage retitles and re-measures the controls for it. Password login
 * and registration call the account service with md5-hashed passwords. External login opens a
 * browser page tagged with a fresh scene id, then polls a signed check address every 3 seconds
 * until a reply reports success, and registers with the returned id. Service replies are handled
 * on the main queue through a weak reference to the controller.
 */
#include "ui/account/UIEnLoginWindowController.h"

#include <mutex>
#include <random>

#include "account/AccountHosts.h"
#include "account/AccountState.h"
#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"
#include "platform/net/NSURLSession.h"
#include "platform/webkit/URLOpener.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "ui/account/AccountAlert.h"
#include "ui/account/AccountWindowParts.h"
#include "ui/account/BackPasswordWindow.h"

using NSColorExternal::ColorHex;
using NSString_MyExtensions::md5;
using NSString_MyExtensions::WidthForString;
namespace parts = AccountWindowParts;

namespace {

std::shared_ptr<UIEnLoginWindowController>& Shared() {
  // The holder is allocated once and never deleted, so static destruction at exit never touches
  // it.
  static auto* shared = new std::shared_ptr<UIEnLoginWindowController>();
  return *shared;
}

std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  using C = UIEnLoginWindowController;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 400, 440),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto root = window->contentView();
  auto content = parts::Panel(owner, *root, "ContentView", NSMakeRect(20, 20, 360, 390));
  auto title = std::make_shared<NSTextField>(NSMakeRect(30, 340, 300, 26));
  title->setEditable(false);
  title->setBordered(false);
  title->setBezeled(false);
  title->setDrawsBackground(false);
  title->setFont(NSFont::systemFontOfSize(18));
  content->addSubview(title);
  owner.setOutlet("ContentTitle", title);
  // The login tab and the registration tab share the panel; one shows.
  auto login = parts::Panel(owner, *content, "LoginView", NSMakeRect(0, 130, 360, 200));
  parts::Field(owner, *login, "LoginAccountText", "LoginAccountBackgroundView", NSMakeRect(30, 145, 300, 40), false);
  parts::Field(owner, *login, "LoginAccountPassdText", "LoginAccountPassdBackgroundView", NSMakeRect(30, 90, 300, 40),
               true);
  parts::FilledButton(owner, *login, "LoginBt", NSMakeRect(30, 35, 300, 40), ZK_SEL(C, LoginBtEvent));
  // The link buttons get their real widths in UpdateLanguage, measured from their localized
  // titles.
  parts::LinkButton(owner, *login, "ToRegisteredBt", NSMakeRect(30, 5, 100, 24), ZK_SEL(C, ToRegisteredBtEvent));
  parts::LinkButton(owner, *login, "ForgotPasswordBt", NSMakeRect(230, 5, 100, 24), ZK_SEL(C, ForgotPasswordBtEvent));
  // The registration tab has the same frame as the login tab; only the hidden flags tell them
  // apart.
  auto reg = parts::Panel(owner, *content, "RegisteredView", NSMakeRect(0, 130, 360, 200));
  parts::Field(owner, *reg, "RegisteredAccountText", "RegisteredAccountBackgroundView", NSMakeRect(30, 160, 300, 36),
               false);
  parts::Field(owner, *reg, "RegisteredPasswordText", "RegisteredPasswordBackgroundView", NSMakeRect(30, 118, 300, 36),
               true);
  parts::Field(owner, *reg, "RegisteredPasswordOKText", "RegisteredPasswordOKBackgroundView",
               NSMakeRect(30, 76, 300, 36), true);
  parts::FilledButton(owner, *reg, "RegisteredBt", NSMakeRect(30, 30, 300, 38), ZK_SEL(C, RegisteredBtEvent));
  parts::LinkButton(owner, *reg, "ToLoginBt", NSMakeRect(30, 3, 300, 24), ZK_SEL(C, ToLoginBtEvent));
  // The caption above the external buttons is centred by UpdateLanguage once its text is known.
  auto caption = std::make_shared<NSTextField>(NSMakeRect(30, 100, 300, 20));
  caption->setEditable(false);
  caption->setBordered(false);
  caption->setBezeled(false);
  caption->setDrawsBackground(false);
  caption->setAlignment(NSTextAlignmentCenter);
  content->addSubview(caption);
  owner.setOutlet("AuthorizationTitle", caption);
  parts::FilledButton(owner, *content, "FacebookBt", NSMakeRect(60, 30, 70, 50), ZK_SEL(C, FacebookBtEvent), "3b5998");
  parts::FilledButton(owner, *content, "TwitterBt", NSMakeRect(145, 30, 70, 50), ZK_SEL(C, TwitterBtEvent), "1da1f2");
  parts::FilledButton(owner, *content, "GoogleBt", NSMakeRect(230, 30, 70, 50), ZK_SEL(C, GoogleBtEvent), "db4437");
  return window;
}

// 32 hexadecimal digits from the system's random source.
std::string FreshSceneID() {
  std::random_device random;
  std::string id;
  static const char digits[] = "0123456789abcdef";
  // Each character takes the low four bits of one random value, so the id is always 32 lower-case
  // hex characters.
  for (int i = 0; i < 32; ++i) id += digits[random() & 15];
  return id;
}

// The flag may come as the number 1 or the string "1"; any other type or value is false.
bool IsOne(const Json::Value& v) {
  if (v.isIntegral()) return v.asInt64() == 1;
  if (v.isString()) return v.asString() == "1";
  return false;
}

// Maps the external kinds 5, 6 and 7 to registration types; any other kind gives "0".
std::string RegType(int64_t kind) {
  switch (kind) {
    case 5: return "2";
    case 6: return "1";
    case 7: return "3";
    default: return "0";
  }
}

}  // namespace

std::shared_ptr<UIEnLoginWindowController> UIEnLoginWindowController::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<UIEnLoginWindowController>();
  return shared;
}

void UIEnLoginWindowController::resetSharedInstance() {
  auto& shared = Shared();
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

UIEnLoginWindowController::UIEnLoginWindowController() : NSWindowController("UIEnLoginWindowController") {
  static std::once_flag registered;
  std::call_once(registered, [] { NSNib::registerBuilder("UIEnLoginWindowController", &BuildNib); });
}

UIEnLoginWindowController::~UIEnLoginWindowController() {
  // The repeating poll timer is stopped together with the controller.
  if (AuthorizationTimer_) AuthorizationTimer_->invalidate();
}

void UIEnLoginWindowController::windowDidLoad() {
  auto w = window();
  parts::SmallWindowLook(*w, outletAs<NSViewColor>("ContentView").get());
  auto closeButton = w->standardWindowButton(NSWindowCloseButton);
  // The title-bar close button is routed to CloseButtonEvent, so closing the window also clears
  // the fields.
  closeButton->setTarget(shared_from_this());
  closeButton->setAction(ZK_SEL(UIEnLoginWindowController, CloseButtonEvent));
  for (auto [name, title] : {std::pair{"FacebookBt", "Facebook"}, {"TwitterBt", "Twitter"}, {"GoogleBt", "Google"}}) {
    auto b = outletAs<NSButton>(name);
    b->setTitle(title);
    ButtonTextColor::setTextColor(*b, NSColor::whiteColor());
  }
  // The first time the window loads, it opens on the login tab.
  setIsLoginOrRegistered(false);
}

void UIEnLoginWindowController::Show(NSObject* sender) {
  showWindow(sender);
  // Show keeps whichever tab was last shown, whereas ShowLogin and ShowRegistere force one.
  setIsLoginOrRegistered(isLoginOrRegistered_);
}
void UIEnLoginWindowController::ShowLogin(NSObject* sender) {
  showWindow(sender);
  setIsLoginOrRegistered(false);
}
void UIEnLoginWindowController::ShowRegistere(NSObject* sender) {
  showWindow(sender);
  setIsLoginOrRegistered(true);
}
void UIEnLoginWindowController::ToRegisteredBtEvent(NSObject*) { setIsLoginOrRegistered(true); }
void UIEnLoginWindowController::ToLoginBtEvent(NSObject*) { setIsLoginOrRegistered(false); }
void UIEnLoginWindowController::CloseButtonEvent(NSObject*) { Close(); }

void UIEnLoginWindowController::setIsLoginOrRegistered(bool registration) {
  isLoginOrRegistered_ = registration;
  outletAs<NSView>("RegisteredView")->setHidden(!registration);
  outletAs<NSView>("LoginView")->setHidden(registration);
  // Retitling runs on every switch, because the window title and the heading depend on the tab.
  UpdateLanguage();
}

void UIEnLoginWindowController::UpdateLanguage() {
  // This does nothing until the window is loaded, since the outlets exist only then.
  if (!isWindowLoaded()) return;
  // The title names the tab shown, as the panel's heading does.
  window()->setTitle(LocalizedText(isLoginOrRegistered_ ? "注册" : "登录"));
  auto title = [&](const char* name, const char* key, std::shared_ptr<NSColor> colour) {
    auto b = outletAs<NSButton>(name);
    b->setTitle(LocalizedText(key));
    ButtonTextColor::setTextColor(*b, std::move(colour));
    return b;
  };
  if (isLoginOrRegistered_) {
    outletAs<NSTextField>("ContentTitle")->setStringValue(LocalizedText("注册"));
    outletAs<NSTextField>("RegisteredAccountText")->setPlaceholderString(LocalizedText("输入邮箱"));
    outletAs<NSTextField>("RegisteredPasswordText")->setPlaceholderString(LocalizedText("输入密码"));
    outletAs<NSTextField>("RegisteredPasswordOKText")->setPlaceholderString(LocalizedText("确认密码"));
    title("RegisteredBt", "注册", NSColor::whiteColor());
    title("ToLoginBt", "登录", ColorHex("69a6fb"));
  } else {
    outletAs<NSTextField>("ContentTitle")->setStringValue(LocalizedText("登录"));
    // Each time the login tab is shown, the account field is refilled from the remembered user
    // name, replacing whatever was typed.
    outletAs<NSTextField>("LoginAccountText")
        ->setStringValue(Configuration::shareInstance()->RecordUserName().value_or(""));
    outletAs<NSTextField>("LoginAccountText")->setPlaceholderString(LocalizedText("LoginUserTitle"));
    outletAs<NSTextField>("LoginAccountPassdText")->setPlaceholderString(LocalizedText("LoginPasswordTitle"));
    auto login = title("LoginBt", "登录", NSColor::whiteColor());
    const NSRect l = login->frame();
    auto toRegistered = title("ToRegisteredBt", "RegisterBt", ColorHex("69a6fb"));
    // Each link is its title's width at 12 points plus 10. "Register" lines up with the login
    // button's left edge and "forgot password" with its right edge. Example: with the login button
    // spanning 30 to 330, an 80-point forgot title gives width 90 at x = 240.
    const double rw = WidthForString(toRegistered->title(), 12) + 10;
    toRegistered->setFrame(NSMakeRect(l.origin.x, toRegistered->frame().origin.y, rw, toRegistered->frame().size.height));
    auto forgot = title("ForgotPasswordBt", "ForgotPawssBt", ColorHex("69a6fb"));
    const double fw = WidthForString(forgot->title(), 12) + 10;
    forgot->setFrame(NSMakeRect(l.origin.x + l.size.width - fw, forgot->frame().origin.y, fw, forgot->frame().size.height));
  }
  auto caption = outletAs<NSTextField>("AuthorizationTitle");
  caption->setStringValue(LocalizedText("AuthorizeLoginTitle"));
  // The caption is centred across the panel: a 150-point text gives width 170 at x = (360 − 170)/2
  // = 95.
  const double cw = WidthForString(caption->stringValue(), 12) + 20;
  const double panel = outletAs<NSView>("ContentView")->frame().size.width;
  caption->setFrame(NSMakeRect((panel - cw) * 0.5, caption->frame().origin.y, cw, caption->frame().size.height));
}

void UIEnLoginWindowController::RegisteredBtEvent(NSObject*) {
  const std::string address = outletAs<NSTextField>("RegisteredAccountText")->stringValue();
  // An empty address is refused even in the domestic edition, where IsValidEmail accepts anything.
  if (address.empty() || !IsValidEmail(address)) return ShowMessage(LocalizedText("InvalidEmail"));
  const std::string password = outletAs<NSTextField>("RegisteredPasswordText")->stringValue();
  if (password != outletAs<NSTextField>("RegisteredPasswordOKText")->stringValue())
    return ShowMessage(LocalizedText("PassDiff"));
  // The address serves as both account name and nickname; the verification code is empty, the
  // registration type is "0" and the login kind is 1.
  ConfigurationAccount::Registered_nickname_Password_verify_reg_typ_LoginTyoe_handler(
      address, address, md5(password), "", "0", 1, Finish(NSAlertStyleInformational, "确定"));
}

void UIEnLoginWindowController::ForgotPasswordBtEvent(NSObject*) {
  const std::string address = outletAs<NSTextField>("LoginAccountText")->stringValue();
  if (address.empty()) return ShowMessage(LocalizedText("InputUserName"));
  if (!IsValidEmail(address)) return ShowMessage(LocalizedText("InvalidEmail"));
  std::weak_ptr<UIEnLoginWindowController> weak =
      std::static_pointer_cast<UIEnLoginWindowController>(shared_from_this());
  // The account is looked up first, and only one with a stored e-mail address gets a reset mail
  // through the back-password window.
  ConfigurationAccount::CheckUserName_handler(
      address, [weak, address](const std::optional<std::string>& message, const std::optional<std::string>&,
                               const std::optional<std::string>& email) {
        DispatchQueue::Main()->async([weak, address, message, email] {
          auto self = weak.lock();
          if (!self) return;
          if (message && !message->empty()) return AccountAlert::Run(*message);
          if (email && !email->empty())
            return BackPasswordWindow::shareInstance()->BackPasswordEmail_Email_sendr(address, *email, self.get());
          // An account found without an e-mail address cannot be reset this way, so a generic
          // error is shown.
          AccountAlert::Run(LocalizedText("ErrWhenModifyPassword"));
        });
      });
}

void UIEnLoginWindowController::Clear() {
  for (const char* name : {"LoginAccountText", "LoginAccountPassdText", "RegisteredAccountText",
                           "RegisteredPasswordText", "RegisteredPasswordOKText"})
    outletAs<NSTextField>(name)->setStringValue("");
}

void UIEnLoginWindowController::Close() {
  // The fields are cleared before closing, so no typed password is still there the next time the
  // window opens.
  Clear();
  close();
}

// Messages from local checks appear as a sheet on this window, while service failures in Finish
// use a standalone alert.
void UIEnLoginWindowController::ShowMessage(const std::string& text) { AccountAlert::Sheet(text, window()); }

AccountHandler UIEnLoginWindowController::Finish(NSAlertStyle style, const char* buttonKey) {
  std::weak_ptr<UIEnLoginWindowController> weak =
      std::static_pointer_cast<UIEnLoginWindowController>(shared_from_this());
  // The account service calls the returned handler. Success (no message, or an empty one) clears
  // and closes the window; a failure shows the message with the given style and button key.
  return [weak, style, buttonKey](const std::optional<std::string>& message) {
    DispatchQueue::Main()->async([weak, style, buttonKey, message] {
      auto self = weak.lock();
      if (!self) return;
      if (!message || message->empty())
        self->Close();
      else
        AccountAlert::Run(*message, style, buttonKey);
    });
  };
}

void UIEnLoginWindowController::LoginBtEvent(NSObject*) {
  const std::string account = outletAs<NSTextField>("LoginAccountText")->stringValue();
  if (account.empty()) return ShowMessage(LocalizedText("InputUserName"));
  const std::string password = outletAs<NSTextField>("LoginAccountPassdText")->stringValue();
  // The account text is sent as both account and nickname, with registration type "0" and login
  // kind 1.
  ConfigurationAccount::GetUserInfo_NickName_password_reg_type_LoginTyoe_handler(
      account, account, md5(password), "0", 1, Finish(NSAlertStyleWarning, "确定"));
}

// Upper-case A to Z are first folded to lower case, so letters pass in either case. Any other
// character must be a digit, a lower-case letter, '@', '.' or '_'.
bool UIEnLoginWindowController::IsValidChar(char16_t c) {
  static const std::u16string allowed = u"1234567890abcdefghijklnmopqrstuvwxyz@._";
  const char16_t lower = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  return allowed.find(lower) != std::u16string::npos;
}

bool UIEnLoginWindowController::IsValidEmail(const std::string& text) {
  // The domestic edition accepts every address; only the international edition applies the checks
  // below.
  if (NSLanguage::shareInstance()->International() == 0) return true;
  const std::u16string s = zk::Utf8ToUtf16(text);
  if (s.empty()) return false;
  int at = 0, domainDots = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (!IsValidChar(c)) return false;
    if (c == u'@') ++at;
    // Only dots after an '@' count as domain dots.
    if (c == u'.' && at > 0) ++domainDots;
    if (i + 1 < s.size()) {
      const char16_t next = s[i + 1];
      if ((c == u'@' && next == u'.') || (c == u'.' && next == u'@')) return false;
    }
  }
  if (s.back() == u'.' || s.back() == u'@') return false;
  return at == 1 && domainDots >= 1 && domainDots <= 3;
}

std::string UIEnLoginWindowController::GetAuthorizationLoginUrl(uint64_t loginType) const {
  // Any kind other than 5 or 6 is treated as Google.
  const char* kind = loginType == 5 ? "facebook" : loginType == 6 ? "twitter" : "google";
  return zk::Format("%@?scene_id=%@&login_type=%@&lc=%@",
                    zk::Format("https://%@/twitter/login.html", std::string(account_hosts::kInternationalSite)),
                    Configuration::shareInstance()->LoginSceneID().value_or(""), std::string(kind),
                    NSLanguage::shareInstance()->lc());
}

void UIEnLoginWindowController::StartExternalLogin(int64_t loginType) {
  // The kind is stored for the timer, which always polls for the button pressed last.
  AuthorizationLoginType_ = loginType;
  // Each attempt gets a fresh scene id, which names this browser session in both the page address
  // and the poll.
  Configuration::shareInstance()->setLoginSceneID(FreshSceneID());
  URLOpener::openURL(GetAuthorizationLoginUrl(static_cast<uint64_t>(loginType)));
  // Only one timer is kept: pressing another button reuses it and just changes the kind and scene
  // it polls for.
  if (!AuthorizationTimer_) {
    std::weak_ptr<UIEnLoginWindowController> weak =
        std::static_pointer_cast<UIEnLoginWindowController>(shared_from_this());
    AuthorizationTimer_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(3.0, true, [weak](NSTimer&) {
      if (auto self = weak.lock()) self->AuthorizationTimerEvent();
    });
  }
}

void UIEnLoginWindowController::FacebookBtEvent(NSObject*) { StartExternalLogin(5); }
void UIEnLoginWindowController::TwitterBtEvent(NSObject*) { StartExternalLogin(6); }
void UIEnLoginWindowController::GoogleBtEvent(NSObject*) { StartExternalLogin(7); }

void UIEnLoginWindowController::AuthorizationTimerEvent() { AuthorizationComplete(AuthorizationLoginType_); }

void UIEnLoginWindowController::AuthorizationComplete(int64_t loginType) {
  auto config = Configuration::shareInstance();
  const auto scene = config->LoginSceneID();
  // Without a scene id no attempt is pending, for example after a successful login cleared it, so
  // the tick sends nothing.
  if (!scene) return;
  const std::string query =
      zk::Format("lc=%@&product_id=%@&scene_id=%@&uid=%@&version=%@", NSLanguage::shareInstance()->lc(),
                 std::string("2"), *scene, config->MachineCode().substr(0, 16), config->AppVersion());
  // The signature is the md5 of the query followed by a key constant; it is appended as parameter
  // s.
  const std::string sign = md5(query + account_hosts::kInternationalKey);
  const std::string url = zk::Format("https://%@%@login_authorized/check.php?%@&s=%@",
                                     std::string(account_hosts::kInternational),
                                     std::string(account_hosts::kInternationalPrefix), query, sign);
  auto request = NSMutableURLRequest::requestWithURL_cachePolicy_timeoutInterval(
      NSURL::URLWithString(url), NSURLRequestCachePolicy::UseProtocolCachePolicy, 10.0);
  std::weak_ptr<UIEnLoginWindowController> weak =
      std::static_pointer_cast<UIEnLoginWindowController>(shared_from_this());
  const std::string polledScene = *scene;
  auto task = NSURLSession::sharedSession()->dataTaskWithRequest(
      request, [weak, loginType, polledScene](const std::optional<NSData>& data, const auto&, const auto&) {
        // A request that brings no data is dropped, and the next tick asks again.
        if (!data) return;
        std::string body(data->begin(), data->end());
        DispatchQueue::Main()->async([weak, loginType, polledScene, body] {
          auto self = weak.lock();
          // A reply to an earlier attempt's scene is stale.
          if (!self || Configuration::shareInstance()->LoginSceneID() != polledScene) return;
          self->HandlePollReply(body, loginType);
        });
      });
  task->resume();
}

void UIEnLoginWindowController::HandlePollReply(const std::string& body, int64_t loginType) {
  const auto parsed = zk::ParseJson(body);
  if (!parsed || !parsed->isObject()) return;
  const Json::Value& reply = *parsed;
  // Both result and login_result must be 1 and data must be an object. Anything else is ignored
  // silently, and polling continues.
  if (!IsOne(reply["result"]) || !IsOne(reply["login_result"]) || !reply["data"].isObject()) return;
  const Json::Value& data = reply["data"];
  // Strings and numbers both become text, so the id works in either form; other types become
  // empty.
  auto text = [](const Json::Value& v) { return v.isString() ? v.asString() : v.isNumeric() ? v.asString() : ""; };
  const std::string id = data.isMember("id") ? text(data["id"]) : "";
  // A success reply without an id or nickname is reported as a failed authorization, and the timer
  // is left running.
  if (id.empty() || !data.isMember("nickname")) return ShowMessage(LocalizedText("AuthorizationFailed"));
  if (AuthorizationTimer_) {
    AuthorizationTimer_->invalidate();
    AuthorizationTimer_.reset();
  }
  // The scene is used up: later replies for it are dropped.
  Configuration::shareInstance()->setLoginSceneID(std::nullopt);
  // The external account is registered with its id as the account name, a shared fixed password
  // hashed by md5, and the registration type for its kind. The reply then closes the window or
  // shows an alert.
  ConfigurationAccount::Registered_nickname_Password_verify_reg_typ_LoginTyoe_handler(
      id, text(data["nickname"]), md5(AccountState::kExternalPassword), "", RegType(loginType), loginType,
      Finish(NSAlertStyleInformational, "OK"));
}
