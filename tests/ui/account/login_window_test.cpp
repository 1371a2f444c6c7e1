// The domestic login window against the recorder server: tabs, the input
// checks, account and code logins, the SMS countdown on the virtual clock,
// and the WeChat/QQ answer (an answer without an account id is refused).
#include <gtest/gtest.h>

#include "platform/appkit/testing/AppKitDriver.h"
#include "toolkit/LocalizedText.h"
#include "tests/account/account_testing.h"
#include "tests/ui/account/web_testing.h"
#include "ui/account/LoginWindowController.h"

namespace {

using accounttest::ScriptedReply;

// Fixture: a remembered user name is stored before the window is shown, so the account field opens
// prefilled with it.
class LoginWindowTest : public accounttest::AccountTest {
 protected:
  zktest::AppKitDriver driver;
  std::shared_ptr<LoginWindowController> w;

  void SetUp() override {
    AccountTest::SetUp();
    if (IsSkipped()) return;
    LoginWindowController::resetSharedInstance();
    Configuration::shareInstance()->setRecordUserName(std::string("remembered"));
    w = LoginWindowController::shareInstance();
    w->ShowLogin(nullptr);
    driver.Process();
  }
  void TearDown() override {
    w.reset();
    LoginWindowController::resetSharedInstance();
    AccountTest::TearDown();
  }
  // F and B look up named controls in the window. Closed is true once the window is hidden.
  std::shared_ptr<NSTextField> F(const char* name) { return driver.Find<NSTextField>(*w, name); }
  std::shared_ptr<NSButton> B(const char* name) { return driver.Find<NSButton>(*w, name); }
  bool Closed() { return !w->window()->isVisible(); }
};

TEST_F(LoginWindowTest, TabsKeepOrRefillTheAccountAndEmptyTheRest) {
  EXPECT_EQ(F("AccountText")->stringValue(), "remembered");
  EXPECT_EQ(w->window()->title(), "登录");
  F("AccountText")->setStringValue("typed");
  F("AccountPassdText")->setStringValue("secret");
  // Switching to the code tab and back keeps the typed account but empties the password field.
  driver.Click(*B("LoginCodeBt"));
  EXPECT_EQ(w->selectedTab(), LoginWindowController::kCodeTab);
  // The selected tab's button title is coloured 158FFA.
  EXPECT_EQ(B("LoginCodeBt")->attributedTitle().uniformForegroundColor()->hexString(), "158FFA");
  driver.Click(*B("LoginAccountBt"));
  EXPECT_EQ(F("AccountText")->stringValue(), "typed");
  EXPECT_EQ(F("AccountPassdText")->stringValue(), "");
  // The register tab empties the account field. Returning to login refills the remembered name,
  // not the typed one.
  driver.Click(*B("LoginRegisteredBt"));
  EXPECT_EQ(w->window()->title(), "请填写注册用户信息");
  EXPECT_EQ(F("AccountText")->stringValue(), "");
  driver.Click(*B("RegisteredLoginBt"));
  EXPECT_EQ(F("AccountText")->stringValue(), "remembered");
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "login_domestic").empty());
}

TEST_F(LoginWindowTest, InputChecksSendNothing) {
  // Each case gives the tab handler to call, the fields to fill, the button to press and the
  // localisation key of the alert expected.
  struct Case {
    void (LoginWindowController::*tab)(NSObject*);
    std::vector<std::pair<const char*, const char*>> fields;
    const char* press;
    const char* alert;
  } cases[] = {
      {&LoginWindowController::LoginAccountBtEvent, {{"AccountText", ""}}, "LoginBt", "InputUserName"},
      {&LoginWindowController::LoginCodeBtEvent, {}, "CodeLoginBt", "请输入手机号"},
      {&LoginWindowController::LoginCodeBtEvent, {}, "CodeBt", "请输入手机号"},
      {&LoginWindowController::LoginCodeBtEvent, {{"CodeAccountText", "13800000000"}}, "CodeLoginBt", "请输入验证码"},
      {&LoginWindowController::LoginRegisteredBtBtEvent, {}, "RegisteredBt", "InvalidUserName"},
      {&LoginWindowController::LoginRegisteredBtBtEvent, {{"RegisteredAccountText", "n"}, {"RegisteredPasswordText", "Ab"}, {"RegisteredPasswordokText", "ab"}},
       "RegisteredBt", "PassDiff"},
  };
  size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.press) + " " + c.alert);
    ((*w).*(c.tab))(nullptr);
    driver.Process();
    for (const auto& [name, value] : c.fields) F(name)->setStringValue(value);
    // The alert is modal, so its answer is queued before the click that raises it.
    driver.AnswerAlert(NSAlertFirstButtonReturn);
    driver.Click(*B(c.press));
    // Each case must add exactly one alert, so the running count grows by one per case.
    ASSERT_EQ(driver.Shown().size(), ++shown);
    EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText(c.alert));
  }
  // None of the rejected inputs reached the server.
  EXPECT_EQ(domestic_->Count(), 0u);
}

TEST_F(LoginWindowTest, AccountLoginSendsTheHashAndClosesTheWindow) {
  domestic_->Script(ScriptedReply::Text(R"({"result":1,"mobile":"","email":""})"));
  F("AccountText")->setStringValue("zhang");
  F("AccountPassdText")->setStringValue("pw");
  driver.Click(*B("LoginBt"));
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return Closed(); }));
  auto requests = domestic_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The password travels as the MD5 hex of "pw". The raw-request check shows the plain password
  // never appears as a parameter value.
  EXPECT_NE(requests[0].target.find("password=" + zk::Md5Hex("pw")), std::string::npos) << requests[0].target;
  EXPECT_EQ(requests[0].raw.find("=pw&"), std::string::npos);
  // A successful login also empties the account field.
  EXPECT_EQ(F("AccountText")->stringValue(), "");
}

TEST_F(LoginWindowTest, RefusedLoginShowsTheServerTextAndKeepsTheInput) {
  domestic_->SetDefault(ScriptedReply::Text(R"({"result":0,"errMsg":"密码错误"})"));
  F("AccountText")->setStringValue("zhang");
  F("AccountPassdText")->setStringValue("bad");
  std::string style;
  // The handler records the alert's style while answering it.
  driver.AnswerAlert([&](NSAlert& a) {
    style = a.alertStyle() == NSAlertStyleWarning ? "warning" : "other";
    return NSAlertFirstButtonReturn;
  });
  driver.Click(*B("LoginBt"));
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return !driver.Shown().empty(); }));
  EXPECT_EQ(driver.Shown().back(), "alert:|密码错误");
  EXPECT_EQ(style, "warning");
  EXPECT_FALSE(Closed());
  // A refused login leaves the window open and the typed account in place.
  EXPECT_EQ(F("AccountText")->stringValue(), "zhang");
}

TEST_F(LoginWindowTest, SendCodeCountsDownOnTheClock) {
  driver.Click(*B("LoginCodeBt"));
  F("CodeAccountText")->setStringValue("13800000000");
  driver.Click(*B("CodeBt"));
  EXPECT_EQ(domestic_->Count(), 1u);
  // The send sets the count to 120, but the button stays enabled until the first one-second tick.
  EXPECT_EQ(w->nCodeTime(), 120);
  EXPECT_TRUE(B("CodeBt")->isEnabled());  // until the first tick
  driver.Advance(1);
  EXPECT_EQ(B("CodeBt")->title(), "119秒后在获取");
  EXPECT_FALSE(B("CodeBt")->isEnabled());
  driver.Advance(1);
  EXPECT_EQ(B("CodeBt")->title(), "118秒后在获取");
  // After 2 ticks the count is 118, so 118 more seconds bring it to 0 while the button stays
  // disabled.
  driver.Advance(118);
  EXPECT_EQ(B("CodeBt")->title(), "0秒后在获取");
  EXPECT_FALSE(B("CodeBt")->isEnabled());
  // The tick after zero ends the countdown, which is 121 ticks in all. It restores the original
  // title and re-enables the button.
  driver.Advance(1);
  EXPECT_EQ(B("CodeBt")->title(), "发送验证码");
  EXPECT_TRUE(B("CodeBt")->isEnabled());
  EXPECT_FALSE(w->isCounting());
}

TEST_F(LoginWindowTest, FailedSendShowsTheMessageAndStartsNoCountdown) {
  domestic_->SetDefault(ScriptedReply::Text(R"({"result":0,"errMsg":"发送太频繁"})"));
  driver.Click(*B("LoginCodeBt"));
  F("CodeAccountText")->setStringValue("13800000000");
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  driver.Click(*B("CodeBt"));
  EXPECT_EQ(driver.Shown().back(), "alert:|发送太频繁");
  // A failed send leaves the count at -1, with no timer.
  EXPECT_EQ(w->nCodeTime(), -1);
  EXPECT_FALSE(w->isCounting());
}

TEST_F(LoginWindowTest, ExternalAnswerNeedsResultOneAndAnAccountId) {
  // Refused answers are a result other than 1, a missing openid, an empty openid, unparsable text
  // and an empty string.
  const char* refused[] = {R"({"result":0,"openid":"o","nickname":"n"})", R"({"result":1,"nickname":"n"})",
                           R"({"result":1,"openid":"","nickname":"n"})", "not json", ""};
  for (const char* answer : refused) w->urlLoginInfo_Platform(answer, 3);
  // The brief pump gives any request or alert caused by the refused answers time to appear.
  webtest::PumpFor(driver, 0.3);
  EXPECT_EQ(domestic_->Count(), 0u);
  EXPECT_TRUE(driver.Shown().empty());

  // An accepted answer logs in with the openid. Its second argument, 4, is the login type stored
  // afterwards.
  w->urlLoginInfo_Platform(R"({"result":1,"openid":"wx-77","nickname":"微信用户"})", 4);
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return Closed(); }));
  auto requests = domestic_->Requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_NE(requests[0].target.find("wx-77"), std::string::npos);
  EXPECT_NE(requests[0].target.find("reg_type=2"), std::string::npos) << requests[0].target;
  EXPECT_EQ(Configuration::shareInstance()->LoginType(), 4);
}

}  // namespace
