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
#include "ui/account/AccountAlert.h"
#include "ui/account/AccountWindowParts.h"

using NSColorExternal::ColorHex;
using NSString_MyExtensions::md5;
namespace parts = AccountWindowParts;

namespace {

std::shared_ptr<UIEnLoginWindowController>& Shared() {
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
  parts::Field(owner, *content, "LoginAccountText", "LoginAccountBackgroundView", NSMakeRect(30, 275, 300, 40), false);
  parts::Field(owner, *content, "LoginAccountPassdText", "LoginAccountPassdBackgroundView",
               NSMakeRect(30, 220, 300, 40), true);
  parts::FilledButton(owner, *content, "LoginBt", NSMakeRect(30, 160, 300, 40), ZK_SEL(C, LoginBtEvent));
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
  for (int i = 0; i < 32; ++i) id += digits[random() & 15];
  return id;
}

bool IsOne(const Json::Value& v) {
  if (v.isIntegral()) return v.asInt64() == 1;
  if (v.isString()) return v.asString() == "1";
  return false;
}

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
  if (AuthorizationTimer_) AuthorizationTimer_->invalidate();
}

void UIEnLoginWindowController::windowDidLoad() {
  auto w = window();
  parts::SmallWindowLook(*w, outletAs<NSViewColor>("ContentView").get());
  w->setTitle(LocalizedText("登录"));
  outletAs<NSTextField>("ContentTitle")->setStringValue(LocalizedText("登录"));
  outletAs<NSTextField>("LoginAccountText")->setPlaceholderString(LocalizedText("LoginUserTitle"));
  outletAs<NSTextField>("LoginAccountPassdText")->setPlaceholderString(LocalizedText("LoginPasswordTitle"));
  auto login = outletAs<NSButton>("LoginBt");
  login->setTitle(LocalizedText("登录"));
  ButtonTextColor::setTextColor(*login, NSColor::whiteColor());
  outletAs<NSTextField>("AuthorizationTitle")->setStringValue(LocalizedText("AuthorizeLoginTitle"));
  for (auto [name, title] : {std::pair{"FacebookBt", "Facebook"}, {"TwitterBt", "Twitter"}, {"GoogleBt", "Google"}}) {
    auto b = outletAs<NSButton>(name);
    b->setTitle(title);
    ButtonTextColor::setTextColor(*b, NSColor::whiteColor());
  }
}

void UIEnLoginWindowController::Show(NSObject* sender) {
  showWindow(sender);
  outletAs<NSTextField>("LoginAccountText")
      ->setStringValue(Configuration::shareInstance()->RecordUserName().value_or(""));
}

void UIEnLoginWindowController::Clear() {
  outletAs<NSTextField>("LoginAccountText")->setStringValue("");
  outletAs<NSTextField>("LoginAccountPassdText")->setStringValue("");
}

void UIEnLoginWindowController::Close() {
  Clear();
  close();
}

void UIEnLoginWindowController::ShowMessage(const std::string& text) { AccountAlert::Sheet(text, window()); }

AccountHandler UIEnLoginWindowController::Finish(NSAlertStyle style, const char* buttonKey) {
  std::weak_ptr<UIEnLoginWindowController> weak =
      std::static_pointer_cast<UIEnLoginWindowController>(shared_from_this());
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
  ConfigurationAccount::GetUserInfo_NickName_password_reg_type_LoginTyoe_handler(
      account, account, md5(password), "0", 1, Finish(NSAlertStyleWarning, "确定"));
}

bool UIEnLoginWindowController::IsValidChar(char16_t c) {
  static const std::u16string allowed = u"1234567890abcdefghijklnmopqrstuvwxyz@._";
  const char16_t lower = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  return allowed.find(lower) != std::u16string::npos;
}

bool UIEnLoginWindowController::IsValidEmail(const std::string& text) {
  if (NSLanguage::shareInstance()->International() == 0) return true;
  const std::u16string s = zk::Utf8ToUtf16(text);
  if (s.empty()) return false;
  int at = 0, domainDots = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (!IsValidChar(c)) return false;
    if (c == u'@') ++at;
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
  const char* kind = loginType == 5 ? "facebook" : loginType == 6 ? "twitter" : "google";
  return zk::Format("%@?scene_id=%@&login_type=%@&lc=%@",
                    zk::Format("https://%@/twitter/login.html", std::string(account_hosts::kInternationalSite)),
                    Configuration::shareInstance()->LoginSceneID().value_or(""), std::string(kind),
                    NSLanguage::shareInstance()->lc());
}

void UIEnLoginWindowController::StartExternalLogin(int64_t loginType) {
  AuthorizationLoginType_ = loginType;
  Configuration::shareInstance()->setLoginSceneID(FreshSceneID());
  URLOpener::openURL(GetAuthorizationLoginUrl(static_cast<uint64_t>(loginType)));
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
  if (!scene) return;
  const std::string query =
      zk::Format("lc=%@&product_id=%@&scene_id=%@&uid=%@&version=%@", NSLanguage::shareInstance()->lc(),
                 std::string("2"), *scene, config->MachineCode().substr(0, 16), config->AppVersion());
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
  if (!IsOne(reply["result"]) || !IsOne(reply["login_result"]) || !reply["data"].isObject()) return;
  const Json::Value& data = reply["data"];
  auto text = [](const Json::Value& v) { return v.isString() ? v.asString() : v.isNumeric() ? v.asString() : ""; };
  const std::string id = data.isMember("id") ? text(data["id"]) : "";
  if (id.empty() || !data.isMember("nickname")) return ShowMessage(LocalizedText("AuthorizationFailed"));
  if (AuthorizationTimer_) {
    AuthorizationTimer_->invalidate();
    AuthorizationTimer_.reset();
  }
  // The scene is used up: later replies for it are dropped.
  Configuration::shareInstance()->setLoginSceneID(std::nullopt);
  ConfigurationAccount::Registered_nickname_Password_verify_reg_typ_LoginTyoe_handler(
      id, text(data["nickname"]), md5(AccountState::kExternalPassword), "", RegType(loginType), loginType,
      Finish(NSAlertStyleInformational, "OK"));
}
