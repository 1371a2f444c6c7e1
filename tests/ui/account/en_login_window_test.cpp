// The international login window: the e-mail rules, and the external login
// that polls the account server with a fresh scene id per press until the
// scene is authorised with an account id.
#include <gtest/gtest.h>

#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/webkit/URLOpener.h"
#include "tests/account/account_testing.h"
#include "tests/ui/account/web_testing.h"
#include "toolkit/LocalizedText.h"
#include "ui/account/UIEnLoginWindowController.h"

namespace {

using accounttest::ScriptedReply;

// Fixture: each test starts in the international edition with a fresh shared window shown. URL
// opening is captured into opened instead of reaching a browser.
class EnLoginWindowTest : public accounttest::AccountTest {
 protected:
  zktest::AppKitDriver driver;
  std::shared_ptr<UIEnLoginWindowController> w;
  // Every URL the window asked to open, in order. The hook returns true, so the window treats each
  // open as having succeeded.
  std::vector<std::string> opened;

  void SetUp() override {
    AccountTest::SetUp();
    // A skipped base setup leaves nothing to drive, so no window is created.
    if (IsSkipped()) return;
    SetEdition(true);
    URLOpener::setOpenerForTesting([this](const std::string&, const std::string& url) {
      opened.push_back(url);
      return true;
    });
    // Resetting before taking the shared instance gives each test a new controller rather than one
    // left from an earlier test.
    UIEnLoginWindowController::resetSharedInstance();
    w = UIEnLoginWindowController::shareInstance();
    w->Show(nullptr);
    driver.Process();
  }
  void TearDown() override {
    // Our reference is dropped before the shared instance is reset. Clearing the opener hook
    // afterwards restores normal URL opening for later tests.
    w.reset();
    UIEnLoginWindowController::resetSharedInstance();
    URLOpener::setOpenerForTesting(nullptr);
    AccountTest::TearDown();
  }
  // Returns the text after the first "key=" up to the next & or the end, or empty when the key is
  // absent; e.g. Param("a=1&s=ff", "s") gives "ff". It matches by substring, so a key that ends
  // another parameter's name would hit that one first.
  static std::string Param(const std::string& text, const std::string& key) {
    const auto at = text.find(key + "=");
    if (at == std::string::npos) return "";
    const auto end = text.find_first_of("&", at);
    return text.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
  }
};

TEST_F(EnLoginWindowTest, EmailRules) {
  const std::pair<const char*, bool> table[] = {
      {"User@Mail.com", true},   {"a@b.c.d", true},       {"a@b.c.d.e", true},  {"a@b.c.d.e.f", false},
      {"a@b", false},            {"a@.b.com", false},     {"a.@b.com", false},  {"a@b.com.", false},
      {"a@b.com@", false},       {"a@@b.com", false},     {"a-b@c.com", false}, {"a+b@c.com", false},
      {"@b.com", true},          {"a..b@c.com", true},    {"", false},          {"张@b.com", false},
  };
  for (const auto& [text, valid] : table) EXPECT_EQ(UIEnLoginWindowController::IsValidEmail(text), valid) << text;
  // With the international edition off, the check passes even an empty string.
  SetEdition(false);
  EXPECT_TRUE(UIEnLoginWindowController::IsValidEmail(""));
}

TEST_F(EnLoginWindowTest, ExternalLoginPollsWithAFreshSceneUntilAuthorised) {
  // The three polls consume these in order: not yet authorised, authorised without an id (with a
  // string result), then authorised with an id. Any later request gets the default reply.
  international_->Script(ScriptedReply::Text(R"({"result":1,"login_result":0})"));
  international_->Script(ScriptedReply::Text(R"({"result":"1","login_result":1,"data":{"nickname":"n"}})"));
  international_->Script(ScriptedReply::Text(R"({"result":1,"login_result":1,"data":{"id":"fb-9","nickname":"Ann"}})"));
  international_->SetDefault(ScriptedReply::Text(R"({"result":1,"mobile":"","email":""})"));

  driver.Click(*driver.Find<NSButton>(*w, "FacebookBt"));
  const auto first = Configuration::shareInstance()->LoginSceneID();
  ASSERT_TRUE(first && first->size() == 32);
  driver.Click(*driver.Find<NSButton>(*w, "GoogleBt"));  // a second press: new scene, same timer
  const auto scene = Configuration::shareInstance()->LoginSceneID();
  ASSERT_TRUE(scene);
  EXPECT_NE(*scene, *first);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], "https://www.zemvok.com/twitter/login.html?scene_id=" + *scene + "&login_type=google&lc=en_GB");
  EXPECT_EQ(international_->Count(), 0u);  // the first poll comes 3 s after the press

  // The answer is queued in advance; only the second poll's reply raises this alert.
  driver.AnswerAlert(NSAlertFirstButtonReturn);  // "AuthorizationFailed" for the reply without an id
  // Each 3-second advance fires one poll. WaitForRequests waits until tick requests exist in
  // total, and the pumping lets that reply be handled before the next advance.
  for (int tick = 1; tick <= 3; ++tick) {
    driver.Advance(3);
    ASSERT_TRUE(international_->WaitForRequests(tick));
    ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return true; }));
    webtest::PumpFor(driver, 0.3);
  }
  // The window hides only after the third reply carries an id.
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return !w->window()->isVisible(); }));
  auto requests = international_->Requests();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].path(), "/v1.0/login_authorized/check.php");
    EXPECT_EQ(Param(requests[i].query(), "scene_id"), *scene);
    const std::string q = requests[i].query();
    // The s parameter is an MD5 of everything before "&s=" plus a fixed suffix. It is recomputed
    // here to check that each poll signs its own parameters.
    const std::string unsignedPart = q.substr(0, q.find("&s="));
    EXPECT_EQ(Param(q, "s"), zk::Md5Hex(unsignedPart + "Tq7^mWx2LpR9vKbE"));
  }
  EXPECT_EQ(driver.Shown().front(), "alert:|The authorisation failed. Please try again.");
  // The fourth request is the login made after authorisation, carrying the external id with
  // reg_type=3.
  EXPECT_NE(requests[3].target.find("fb-9"), std::string::npos);
  EXPECT_NE(requests[3].target.find("reg_type=3"), std::string::npos) << requests[3].target;
  // Success stops the timer, clears the stored scene id and records login type 7.
  EXPECT_FALSE(w->isPolling());
  EXPECT_FALSE(Configuration::shareInstance()->LoginSceneID().has_value());
  EXPECT_EQ(Configuration::shareInstance()->LoginType(), 7);
  const size_t count = international_->Count();
  // Three poll intervals with no new request show the timer is really gone.
  driver.Advance(9);  // no more polls
  webtest::PumpFor(driver, 0.3);
  EXPECT_EQ(international_->Count(), count);
}

TEST_F(EnLoginWindowTest, TheTitleNamesTheTabShown) {
  EXPECT_EQ(w->window()->title(), LocalizedText("登录"));
  driver.Click(*driver.Find<NSButton>(*w, "ToRegisteredBt"));
  EXPECT_EQ(w->window()->title(), LocalizedText("注册"));
  // Guards against both keys localising to the same text, which would make the title checks pass
  // trivially.
  EXPECT_NE(LocalizedText("注册"), LocalizedText("登录"));
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "login_international_signup").empty());
  driver.Click(*driver.Find<NSButton>(*w, "ToLoginBt"));
  EXPECT_EQ(w->window()->title(), LocalizedText("登录"));
}

TEST_F(EnLoginWindowTest, LooksRight) {
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "login_international").empty());
  EXPECT_EQ(w->window()->backgroundColor()->hexString(), "EEF3F7");
}

}  // namespace
