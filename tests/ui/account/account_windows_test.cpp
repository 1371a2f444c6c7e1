// The account strip and the personal centre laid out per kind of login and
// edition, and the password reset, password change and profile windows
// against the recorder account server.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "account/AccountState.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/webkit/URLOpener.h"
#include "tests/account/account_testing.h"
#include "tests/online/helpers/StderrCapture.h"
#include "tests/ui/account/web_testing.h"
#include "toolkit/LocalizedText.h"
#include "ui/account/BackPasswordWindow.h"
#include "ui/account/LoginWindowController.h"
#include "ui/account/ModifyInfoWindow.h"
#include "ui/account/ModifyPasswordWindow.h"
#include "ui/account/NSHeadView.h"
#include "ui/account/NSPersonalCenterView.h"
#include "ui/account/UIEnLoginWindowController.h"

namespace {

using accounttest::ScriptedReply;

// Before each test the domestic edition is on and nobody is logged in; TearDown resets every
// shared window controller and the login event delegate.
class AccountWindowsTest : public accounttest::AccountTest {
 protected:
  zktest::AppKitDriver driver;

  void SetUp() override {
    AccountTest::SetUp();
    if (IsSkipped()) return;
    Edition(false);
    LogIn(false, 0, "");
  }
  void TearDown() override {
    for (auto reset : {&LoginWindowController::resetSharedInstance, &UIEnLoginWindowController::resetSharedInstance,
                       &BackPasswordWindow::resetSharedInstance, &ModifyPasswordWindow::resetSharedInstance,
                       &ModifyInfoWindow::resetSharedInstance})
      reset();
    Configuration::shareInstance()->setLoginEventDelegate(nullptr);
    AccountTest::TearDown();
  }
  // The user name is always "zhang"; the copy-ID check in the centre test expects exactly that on
  // the clipboard.
  void LogIn(bool on, int64_t kind, const std::string& nick) {
    auto c = Configuration::shareInstance();
    c->setIsLogin(on);
    c->setLoginType(kind);
    c->setNickName(nick);
    c->setUserName(std::string("zhang"));
  }
  // Keeps the fixture's edition and the configuration's flag in step; switching only one of them
  // would leave the two editions mixed.
  void Edition(bool international) {
    SetEdition(international);
    Configuration::shareInstance()->setInternational(international);
  }
  static std::shared_ptr<NSWindow> Host(const std::shared_ptr<NSView>& view) {
    auto w = NSWindow::windowWithContentRect_styleMask(view->frame(), NSWindowStyleMaskBorderless);
    w->contentView()->addSubview(view);
    w->orderFront(nullptr);
    return w;
  }
  static std::string Param(const std::string& target, const std::string& key) {
    for (const char* lead : {"?", "&"}) {
      const auto at = target.find(lead + key + "=");
      if (at == std::string::npos) continue;
      const auto start = at + key.size() + 2;
      const auto end = target.find('&', start);
      return target.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return "<none>";
  }
};

// Only the horizontal placement of a frame; the centre's layout cases compare these. A default
// Span is {0, 0}.
struct Span {
  double x, width;
};
Span Of(const NSView& v) { return {v.frame().origin.x, v.frame().size.width}; }
bool operator==(Span a, Span b) { return a.x == b.x && a.width == b.width; }
// Lets gtest print a Span when a comparison fails.
std::ostream& operator<<(std::ostream& o, Span s) { return o << "{" << s.x << ", " << s.width << "}"; }

TEST_F(AccountWindowsTest, StripShowsTheLoginPerKindAndSitsAtTheRightEnd) {
  auto strip = NSHeadView::initWithFrame(NSMakeRect(0, 0, 240, 50));
  auto window = Host(strip);
  driver.Process();
  // Before any login the button shows NoLoginIcon and the localised prompt, with a leading space
  // in the title.
  EXPECT_EQ(strip->LoginBt()->image()->name(), "NoLoginIcon");
  EXPECT_EQ(strip->LoginBt()->title(), " " + LocalizedText("LoginBt"));
  // The strip makes itself the configuration's login event delegate when it is created.
  EXPECT_EQ(Configuration::shareInstance()->LoginEventDelegate(), strip);
  // One icon per login kind; kinds 1 and 9 both map to NoLoginIcon.
  const struct {
    int64_t kind;
    const char* icon;
  } kinds[] = {{1, "NoLoginIcon"},       {2, "PhoneLoginIcon"},   {3, "WXLoginIcon"},    {4, "QQLoginIcon"},
               {5, "FacebookLoginIcon"}, {6, "TwitterLoginIcon"}, {7, "GoogleLoginIcon"}, {9, "NoLoginIcon"}};
  for (const auto& k : kinds) {
    // For each kind the nickname appears as the title with a leading space and as the tooltip
    // without it.
    LogIn(true, k.kind, "小明");
    strip->LoginMessage();
    driver.Process();
    EXPECT_EQ(strip->LoginBt()->image()->name(), k.icon) << k.kind;
    EXPECT_EQ(strip->LoginBt()->title(), " 小明");
    EXPECT_EQ(strip->LoginBt()->toolTip(), "小明");
  }
  // Both buttons at the right end, the login button 5 points after the
  // service button once drawn, ending at the strip's edge.
  driver.Grab(*window);
  // Frames are read after a grab because the strip moves its buttons when drawn.
  const NSRect s = strip->ServiceBt()->frame(), l = strip->LoginBt()->frame();
  EXPECT_EQ(l.origin.x, s.origin.x + s.size.width + 5);
  EXPECT_EQ(l.origin.x + l.size.width, 240);
  // Vertically centred in the 50-point strip: a button 24 high sits at y 13.
  EXPECT_EQ(s.origin.y, (50 - s.size.height) / 2);
  EXPECT_GT(s.origin.x, 5);  // moved right from where it was made
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*window), "account_strip_logged_in").empty());

  // A nickname too long for the strip takes all the room there is: the
  // service button goes to the left end, the login button fills the rest.
  LogIn(true, 3, std::string(60, 'W'));
  strip->LoginMessage();
  driver.Grab(*window);
  // Example: if the service button is 30 wide it sits at 5, and the login button starts at 40 and
  // runs to 240, 200 points wide, with the nickname cut in the middle.
  const double S = strip->ServiceBt()->frame().size.width;
  EXPECT_EQ(strip->ServiceBt()->frame().origin.x, 5);
  EXPECT_EQ(strip->LoginBt()->frame().origin.x, 5 + S + 5);
  EXPECT_EQ(strip->LoginBt()->frame().origin.x + strip->LoginBt()->frame().size.width, 240);
  EXPECT_EQ(strip->LoginBt()->lineBreakMode(), NSLineBreakByTruncatingMiddle);

  // Logged in: the button runs the personal centre's callback, or nothing.
  int calls = 0;
  strip->LoginBtEvent(nullptr);
  strip->handlerPersonalCenter = [&] { ++calls; };
  strip->LoginBtEvent(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(LoginWindowController::shareInstance()->isWindowLoaded());

  // Log-out puts the prompt back; the button then opens the edition's login window.
  AccountState::OutLogin();
  driver.Process();
  EXPECT_EQ(strip->LoginBt()->image()->name(), "NoLoginIcon");
  EXPECT_EQ(strip->LoginBt()->title(), " " + LocalizedText("LoginBt"));
  EXPECT_EQ(strip->LoginBt()->toolTip(), LocalizedText("LoginBt"));
  driver.Grab(*window);
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*window), "account_strip_logged_out").empty());
  strip->LoginBtEvent(nullptr);
  // The domestic edition opens LoginWindowController's window; after the switch to international
  // and a language update the button opens UIEnLoginWindowController's instead.
  EXPECT_TRUE(LoginWindowController::shareInstance()->window()->isVisible());
  Edition(true);
  strip->UpdateLanguage();
  driver.Process();
  strip->LoginBtEvent(nullptr);
  EXPECT_TRUE(UIEnLoginWindowController::shareInstance()->window()->isVisible());
  EXPECT_EQ(strip->LoginBt()->title(), " Log in");
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*window), "account_strip_international").empty());
  // Customer service: the edition's page in the browser.
  std::vector<std::string> opened;
  // The URL opener is replaced so that clicks record the URL instead of launching a browser;
  // returning true reports success, and nullptr puts the normal opener back.
  URLOpener::setOpenerForTesting([&](const std::string&, const std::string& url) {
    opened.push_back(url);
    return true;
  });
  // The first click is made in the international edition and the second in the domestic one; the
  // expected vector follows that order.
  driver.Click(*strip->ServiceBt());
  Edition(false);
  driver.Click(*strip->ServiceBt());
  URLOpener::setOpenerForTesting(nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://www.zemvok.com/support/", "https://www.zemvok.cn/help.html"}));
  window->orderOut(nullptr);
}

TEST_F(AccountWindowsTest, CentreOffersTheActionsOfTheLogin) {
  auto centre = NSPersonalCenterView::initWithFrame(NSMakeRect(0, 0, 320, 270));
  auto window = Host(centre);
  centre->RefreshInfo();
  // Logged out from SetUp, the lower strip is hidden but already 296 wide.
  EXPECT_TRUE(centre->DownView()->isHidden());
  EXPECT_EQ(centre->DownView()->frame().size.width, 296);
  EXPECT_EQ(centre->TitleText()->stringValue(), "个人中心");
  // Per case: which buttons show for that edition and login kind, and their spans. A span is only
  // compared when its button shows, so {} is left for the hidden ones.
  struct Case {
    const char* name;
    bool international;
    int64_t kind;
    bool icon, info, password, logout2, line2;
    Span copy, line1, infoSpan, passwordSpan, line2Span, logoutSpan;
  } cases[] = {
      {"domestic account", false, 1, true, true, true, false, true, {0, 98}, {97, 1}, {98, 98}, {196, 98}, {195, 1}, {}},
      {"international e-mail", true, 1, false, false, true, true, true, {0, 83}, {82, 1}, {}, {87, 120}, {211, 1},
       {213, 83}},
      {"domestic phone", false, 2, false, false, false, true, false, {0, 148}, {147, 1}, {}, {}, {}, {148, 148}},
      {"international google", true, 7, false, false, false, true, false, {0, 148}, {147, 1}, {}, {}, {}, {148, 148}},
  };
  // Example: the domestic account splits 296 into three 98-wide buttons at 0, 98 and 196, with
  // 1-point lines at 97 and 195 that cover each button's last column; the phone case uses two of
  // 148.
  for (const auto& c : cases) {
    Edition(c.international);
    LogIn(true, c.kind, "n");
    centre->RefreshInfo();
    EXPECT_FALSE(centre->DownView()->isHidden()) << c.name;
    EXPECT_FALSE(centre->CopyIDBt()->isHidden()) << c.name;
    EXPECT_EQ(!centre->OutLoginBt()->isHidden(), c.icon) << c.name;
    EXPECT_EQ(!centre->ModifyInfoBt()->isHidden(), c.info) << c.name;
    EXPECT_EQ(!centre->ModifyPasswordBt()->isHidden(), c.password) << c.name;
    EXPECT_EQ(!centre->OutLogin2Bt()->isHidden(), c.logout2) << c.name;
    EXPECT_EQ(!centre->Line2()->isHidden(), c.line2) << c.name;
    EXPECT_EQ(Of(*centre->CopyIDBt()), c.copy) << c.name;
    EXPECT_EQ(Of(*centre->Line1()), c.line1) << c.name;
    if (c.info) EXPECT_EQ(Of(*centre->ModifyInfoBt()), c.infoSpan) << c.name;
    if (c.password) EXPECT_EQ(Of(*centre->ModifyPasswordBt()), c.passwordSpan) << c.name;
    if (c.line2) EXPECT_EQ(Of(*centre->Line2()), c.line2Span) << c.name;
    if (c.logout2) EXPECT_EQ(Of(*centre->OutLogin2Bt()), c.logoutSpan) << c.name;
    EXPECT_EQ(centre->CopyIDBt()->frame().size.height, 35) << c.name;
    const std::string shot = std::string("personal_centre_") + (c.international ? "intl_" : "dom_") + std::to_string(c.kind);
    EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*window), shot).empty());
  }
  // Copying the ID leaves the account name alone on the clipboard.
  QGuiApplication::clipboard()->setText("something else");
  centre->CopyIDBtEvnet(nullptr);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "zhang");
  EXPECT_TRUE(centre->isHidden());
  // Logging out from the panel clears the login and closes it.
  centre->setHidden(false);
  centre->OutLogin2Bt()->performClick(nullptr);
  EXPECT_FALSE(Configuration::shareInstance()->isLogin());
  EXPECT_TRUE(centre->isHidden());
  // With no login the strip goes and nothing else changes.
  const Span copy = Of(*centre->CopyIDBt());
  centre->RefreshInfo();
  EXPECT_TRUE(centre->DownView()->isHidden());
  EXPECT_EQ(Of(*centre->CopyIDBt()), copy);
  window->orderOut(nullptr);
}

TEST_F(AccountWindowsTest, ForgottenPasswordOpensTheResetWindowByPhone) {
  auto login = LoginWindowController::shareInstance();
  login->ShowLogin(nullptr);
  login->outletAs<NSTextField>("AccountText")->setStringValue("zhang");
  // An account without a mobile: no reset by phone.
  domestic_->Script(ScriptedReply::Text(R"({"result":1,"isExist":1,"mobile":"","email":"z@a.cn"})"));
  // The answer is queued before the click that raises the alert.
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  driver.Click(*driver.Find<NSButton>(*login, "ForgotPasswordBt"));
  driver.Process();
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("ErrWhenModifyPassword"));
  domestic_->Script(ScriptedReply::Text(R"({"result":1,"isExist":1,"mobile":"13800000000","email":""})"));
  driver.Click(*driver.Find<NSButton>(*login, "ForgotPasswordBt"));
  driver.Process();
  auto w = BackPasswordWindow::shareInstance();
  ASSERT_TRUE(w->isWindowLoaded());
  EXPECT_TRUE(w->window()->isVisible());
  // The window's account field shows the mobile, while strAccount keeps the name that was typed.
  EXPECT_EQ(driver.Find<NSTextField>(*w, "AccountText")->stringValue(), "13800000000");
  EXPECT_EQ(w->strAccount(), "zhang");
  EXPECT_EQ(w->window()->title(), "重置密码");
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "reset_password").empty());

  // Two code requests within the countdown: two requests, one countdown.
  auto code = driver.Find<NSButton>(*w, "GetCodeBt");
  // The count before the loop proves that both requests reached the server.
  const size_t before = domestic_->Count();
  for (int i = 0; i < 2; ++i) {
    driver.AnswerAlert(NSAlertFirstButtonReturn);
    w->GetCodeBtEven(nullptr);
    EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("VerifySendByPhone"));
  }
  auto requests = domestic_->Requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests.back().path(), "/v2.1/sendcaptcha.php");
  EXPECT_EQ(Param(requests.back().target, "mobile"), "13800000000");
  // Two requests left one countdown: it starts at 120, drops by one per second of the virtual
  // clock, and the button stays disabled while it runs.
  EXPECT_EQ(code->title(), "120");
  EXPECT_FALSE(code->isEnabled());
  driver.Advance(1);
  EXPECT_EQ(code->title(), "119");
  // Opening it again by e-mail keeps the running countdown.
  w->BackPasswordEmail_Email_sendr("li", "li@a.cn", nullptr);
  EXPECT_FALSE(w->strMoblie().has_value());
  EXPECT_EQ(code->title(), "119");
  EXPECT_FALSE(code->isEnabled());
  // 1 + 119 = 120 s shows "0"; one more second puts the localised label back, enables the button
  // and ends the counting.
  driver.Advance(119);
  EXPECT_EQ(code->title(), "0");
  driver.Advance(1);
  EXPECT_EQ(code->title(), LocalizedText("获取验证码"));
  EXPECT_TRUE(code->isEnabled());
  EXPECT_FALSE(w->isCounting());
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  w->GetCodeBtEven(nullptr);
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("VerifySendByEmail"));
  EXPECT_EQ(Param(domestic_->Requests().back().target, "mobile"), "");
  EXPECT_EQ(Param(domestic_->Requests().back().target, "email"), "li@a.cn");

  // Confirming: the checks first, then the reset with the hash of the new password.
  auto field = [&](const char* name) { return driver.Find<NSTextField>(*w, name); };
  // Neither the empty confirmation nor the one with mismatched passwords may reach the server.
  const size_t sent = domestic_->Count();
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  w->OKBtEvent(nullptr);
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("ErrWhenResetPassWord"));
  field("CodeInput")->setStringValue("4321");
  field("PasswordInput")->setStringValue("Neu");
  // The repeat differs only in case, and that is refused as PassDiff.
  field("RepeatPasswordInput")->setStringValue("neu");
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  w->OKBtEvent(nullptr);
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("PassDiff"));
  EXPECT_EQ(domestic_->Count(), sent);
  field("RepeatPasswordInput")->setStringValue("Neu");
  domestic_->Script(ScriptedReply::Text(R"({"result":1})"));
  // The success alert checks that the window is already closed when it appears.
  driver.AnswerAlert([&](NSAlert&) {
    EXPECT_FALSE(w->window()->isVisible());  // closed first
    return NSAlertFirstButtonReturn;
  });
  w->OKBtEvent(nullptr);
  // The reset reply is handled asynchronously, so the driver is pumped until the window closes;
  // the ASSERT stops the test if that never happens.
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return !w->window()->isVisible(); }));
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("PasswordHaschange"));
  const auto reset = domestic_->Requests().back().target;
  // The new password goes out only as an MD5 hex digest; the user name is "li" from the e-mail
  // reopen, and no "=Neu" appears anywhere in the target.
  EXPECT_EQ(Param(reset, "newpass"), zk::Md5Hex("Neu"));
  EXPECT_EQ(Param(reset, "verify"), "4321");
  EXPECT_EQ(Param(reset, "username"), "li");
  EXPECT_EQ(reset.find("=Neu"), std::string::npos);
}

TEST_F(AccountWindowsTest, InternationalRegistrationAndForgottenPassword) {
  Edition(true);
  auto w = UIEnLoginWindowController::shareInstance();
  w->Show(nullptr);
  driver.Click(*driver.Find<NSButton>(*w, "ToRegisteredBt"));
  EXPECT_TRUE(w->isLoginOrRegistered());
  EXPECT_EQ(driver.Find<NSTextField>(*w, "ContentTitle")->stringValue(), LocalizedText("注册"));
  auto field = [&](const char* name) { return driver.Find<NSTextField>(*w, name); };
  struct Case {
    const char* email;
    const char* password;
    const char* repeat;
    const char* shown;
  } refused[] = {{"", "a", "a", "InvalidEmail"}, {"a-b@c.com", "a", "a", "InvalidEmail"}, {"a@b.com", "a", "A", "PassDiff"}};
  for (const auto& c : refused) {
    field("RegisteredAccountText")->setStringValue(c.email);
    field("RegisteredPasswordText")->setStringValue(c.password);
    field("RegisteredPasswordOKText")->setStringValue(c.repeat);
    driver.AnswerAlert(NSAlertFirstButtonReturn);
    driver.Click(*driver.Find<NSButton>(*w, "RegisteredBt"));
    driver.Process();
    EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText(c.shown)) << c.email;
  }
  EXPECT_EQ(international_->Count(), 0u);
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "login_international_register").empty());
  // Both passwords empty pass; the registration ends as a login.
  field("RegisteredPasswordText")->setStringValue("");
  field("RegisteredPasswordOKText")->setStringValue("");
  international_->SetDefault(ScriptedReply::Text(R"({"result":1,"mobile":"","email":"a@b.com"})"));
  driver.Click(*driver.Find<NSButton>(*w, "RegisteredBt"));
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return !w->window()->isVisible(); }));
  auto requests = international_->Requests();
  // At least two requests: register first, then the login that the registration ends with.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].path(), "/v1.0/register.php");
  EXPECT_EQ(Param(requests[0].target, "password"), zk::Md5Hex(""));
  // After a successful registration the account field is cleared.
  EXPECT_EQ(field("RegisteredAccountText")->stringValue(), "");

  // Forgotten password: by e-mail only.
  w->ShowLogin(nullptr);
  EXPECT_FALSE(w->isLoginOrRegistered());
  field("LoginAccountText")->setStringValue("a@b.com");
  // The international edition resets by e-mail only, so an account that has only a mobile is
  // refused.
  international_->Script(ScriptedReply::Text(R"({"result":1,"isExist":1,"mobile":"139","email":""})"));
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  driver.Click(*driver.Find<NSButton>(*w, "ForgotPasswordBt"));
  driver.Process();
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("ErrWhenModifyPassword"));
  international_->Script(ScriptedReply::Text(R"({"result":1,"isExist":1,"mobile":"","email":"a@b.com"})"));
  driver.Click(*driver.Find<NSButton>(*w, "ForgotPasswordBt"));
  driver.Process();
  auto reset = BackPasswordWindow::shareInstance();
  ASSERT_TRUE(reset->window()->isVisible());
  // The reset window keeps the e-mail from the lookup reply.
  EXPECT_EQ(reset->strEmail(), std::optional<std::string>("a@b.com"));
  EXPECT_EQ(reset->window()->title(), "Reset password");
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*reset->window()), "reset_password_international").empty());
}

TEST_F(AccountWindowsTest, PasswordChangeSendsHashesAndKeepsTheNewOne) {
  // Stderr is captured for the whole test so the end can check that no typed password was written
  // to it.
  nettest::StderrCapture log;
  LogIn(true, 1, "n");
  auto w = ModifyPasswordWindow::shareInstance();
  w->Show(nullptr);
  EXPECT_EQ(w->window()->title(), "修改密码");
  auto field = [&](const char* name) { return driver.Find<NSTextField>(*w, name); };
  field("OldPasswordInput")->setStringValue("Alt0815");
  field("NewPasswordInput")->setStringValue("Geheim771");
  // The repeat differs only in case, so the change is refused before any request is made.
  field("RepeatPasswordInput")->setStringValue("geheim771");
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  driver.Click(*driver.Find<NSButton>(*w, "OKButton"));
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("PassDiff"));
  EXPECT_EQ(domestic_->Count(), 0u);
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "modify_password").empty());

  // Refused: the message, and the input stays.
  field("RepeatPasswordInput")->setStringValue("Geheim771");
  // On result 0 the alert shows the reply's errMsg as it stands, and the typed fields are kept.
  domestic_->Script(ScriptedReply::Text(R"({"result":0,"errMsg":"旧密码错误"})"));
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  driver.Click(*driver.Find<NSButton>(*w, "OKButton"));
  // The refusal arrives asynchronously, so the driver is pumped until that alert is the last one
  // shown.
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return driver.Shown().back() == "alert:|旧密码错误"; }));
  EXPECT_EQ(field("NewPasswordInput")->stringValue(), "Geheim771");
  // Accepted: closed before the alert, the new hash kept.
  domestic_->Script(ScriptedReply::Text(R"({"result":1})"));
  driver.AnswerAlert([&](NSAlert&) {
    EXPECT_FALSE(w->window()->isVisible());
    return NSAlertFirstButtonReturn;
  });
  driver.Click(*driver.Find<NSButton>(*w, "OKButton"));
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return !w->window()->isVisible(); }));
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("PasswordHaschange"));
  const auto target = domestic_->Requests().back().target;
  // Both the old and the new password go out as MD5 hex digests, the plain text never appears, and
  // the configuration keeps the new hash.
  EXPECT_EQ(Param(target, "password"), zk::Md5Hex("Alt0815"));
  EXPECT_EQ(Param(target, "newpass"), zk::Md5Hex("Geheim771"));
  EXPECT_EQ(target.find("Geheim771"), std::string::npos);
  EXPECT_EQ(Configuration::shareInstance()->Password(), std::optional<std::string>(zk::Md5Hex("Geheim771")));
  // Reopened: fresh fields.
  w->Show(nullptr);
  EXPECT_EQ(field("OldPasswordInput")->stringValue(), "");
  EXPECT_EQ(field("NewPasswordInput")->stringValue(), "");
  // No password typed here reaches the log.
  const std::string text = log.Text();
  // The mismatched repeat is checked too, since it was typed as well.
  for (const char* typed : {"Alt0815", "Geheim771", "geheim771"}) EXPECT_EQ(text.find(typed), std::string::npos) << typed;
}

TEST_F(AccountWindowsTest, ProfileWindowSendsWhatIsTyped) {
  LogIn(true, 1, "n");
  auto c = Configuration::shareInstance();
  // The stored phone and e-mail fill the form when it opens.
  c->setPhone(std::string("13800000000"));
  c->setEmail(std::string("old@a.cn"));
  auto w = ModifyInfoWindow::shareInstance();
  w->Show(nullptr);
  auto field = [&](const char* name) { return driver.Find<NSTextField>(*w, name); };
  EXPECT_EQ(field("MobileText")->stringValue(), "13800000000");
  EXPECT_EQ(field("EmailText")->stringValue(), "old@a.cn");
  EXPECT_EQ(w->window()->title(), "修改用户信息");
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "modify_info").empty());
  // The e-mail is emptied, the mobile changed and a password typed before submitting.
  field("EmailText")->setStringValue("");
  field("MobileText")->setStringValue("13900000000");
  field("PasswordText")->setStringValue("pw");
  domestic_->Script(ScriptedReply::Text(R"({"result":1})"));
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  driver.Click(*driver.Find<NSButton>(*w, "OKButton"));
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return !w->window()->isVisible(); }));
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("UserInfoSubmitSuccess"));
  const auto target = domestic_->Requests().back().target;
  // The empty e-mail is sent as an empty value, but the configuration keeps the old e-mail while
  // taking the new phone.
  EXPECT_EQ(Param(target, "email"), "");
  EXPECT_EQ(Param(target, "mobile"), "13900000000");
  EXPECT_EQ(Param(target, "password"), zk::Md5Hex("pw"));
  EXPECT_EQ(c->Email(), std::optional<std::string>("old@a.cn"));
  EXPECT_EQ(c->Phone(), std::optional<std::string>("13900000000"));
  // Reopened after a failure: fresh fields.
  w->Show(nullptr);
  // Reopening the window clears the password field.
  EXPECT_EQ(field("PasswordText")->stringValue(), "");
}

}  // namespace
