// The update check: version comparison, the request to the edition's update
// server, the result it shows, and when it asks again.
#include <gtest/gtest.h>

#include "app/Configuration.h"
#include "online/OnlineHosts.h"
#include "online/UpdateCheck.h"
#include "platform/dispatch/Dispatch.h"
#include "toolkit/LocalizedText.h"
#include "tests/online/helpers/NetTesting.h"

using namespace nettest;

TEST(UpdateVersion, ComparesDottedNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool bigger;
  } cases[] = {
      {"3.2.10", "3.2.9", true}, {"3.2", "3.2", false},     {"3.2.0", "3.2", false}, {"3.2.0.1", "3.2", true},
      {"3.2", "3.2.1", false},   {"4", "3.9.9", true},      {"3.1.9", "3.2", false}, {"3.x", "3.0", false},
      {"10.0", "9.99", true},    {"3.2.", "3.2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateCheck::isVersion_biggerThanVersion(c.a, c.b), c.bigger) << c.a << " " << c.b;
}

namespace {

class UpdateTest : public NetTest {
 protected:
  // Both editions' update hosts go to the same recorder on port 80, so a test picks the edition
  // with setInternational and is still answered; a fresh UpdateCheck per test means no earlier
  // result carries over.
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(server_.ok());
    Route(online_hosts::kUpdateDomestic, 80, server_);
    Route(online_hosts::kUpdateInternational, 80, server_);
    check_ = std::make_shared<UpdateCheck>();
  }
  // Opens the window: returns whether a check was sent, after it ended.
  bool Show() {
    std::atomic<bool> done{false};
    // ShowCheck returns false when it sends no request; the completion then never runs, so waiting
    // would only time out.
    if (!check_->ShowCheck([&] { done = true; })) return false;
    // Each poll pumps the main run loop, so work queued there, such as the completion, can run
    // while waiting.
    EXPECT_TRUE(WaitUntil([&] {
      NSRunLoop::mainRunLoop()->runPending();
      return done.load();
    }));
    return true;
  }
  RecorderServer server_;
  std::shared_ptr<UpdateCheck> check_;
};

}  // namespace

TEST_F(UpdateTest, ANewerVersionOffersItsDownloadAndIsNotAskedForAgain) {
  // The bundle of the test root says 1.0.0; the domestic edition asks its own host.
  Configuration::shareInstance()->setInternational(false);
  // The unknown "x" field is ignored; "1.0.10" is newer because its third part, 10, is above 0.
  server_.Script(ScriptedReply::Text(R"({"version":"1.0.10","download":"http://dl.example.com/z.dmg","x":1})"));
  EXPECT_TRUE(Show());
  EXPECT_EQ(check_->outcome(), UpdateCheck::Outcome::Newer);
  EXPECT_TRUE(check_->showsUpdateButton());
  EXPECT_EQ(check_->strUrlDownload(), "http://dl.example.com/z.dmg");
  EXPECT_EQ(check_->UpdateInfoText(), LocalizedFormat("检测到软件最新版本[v%@], 是否立即升级？", "1.0.10"));
  EXPECT_TRUE(check_->isLoadUrl());
  // After a Newer outcome a second Show sends nothing, which the single recorded request below
  // confirms.
  EXPECT_FALSE(Show());
  ASSERT_EQ(server_.Count(), 1u);
  // The domestic request is a plain GET carrying only the Host and Accept headers.
  EXPECT_EQ(server_.Requests()[0].raw,
            "GET /update6/macos/newversionex.htm HTTP/1.1\r\nHost: update.zemvok.cn\r\nAccept: */*\r\n\r\n");
}

TEST_F(UpdateTest, TheSameVersionIsUpToDate) {
  Configuration::shareInstance()->setInternational(true);
  // "1.0.0" is not bigger than the bundle's 1.0.0, so the outcome is UpToDate and no update button
  // shows.
  server_.Script(ScriptedReply::Text(R"({"version":"1.0.0","download":"http://dl.example.com/z.dmg"})"));
  EXPECT_TRUE(Show());
  EXPECT_EQ(check_->outcome(), UpdateCheck::Outcome::UpToDate);
  EXPECT_FALSE(check_->showsUpdateButton());
  EXPECT_EQ(check_->UpdateInfoText(), LocalizedText("NewVersionTitle"));
  EXPECT_EQ(server_.Requests()[0].field("Host"), "update.zemvok.com");
}

TEST_F(UpdateTest, AFailedCheckShowsTheErrorAndIsMadeAgain) {
  ScriptedReply drop;
  drop.close = true;
  struct Case {
    ScriptedReply reply;
    const char* what;
  } cases[] = {
      {drop, "no reply"},
      {ScriptedReply::Text("<html>busy</html>"), "not JSON"},
      {ScriptedReply::Text(R"({"download":"x"})"), "no version"},
      {ScriptedReply::Text(R"({"version":3})"), "version not a text"},
      {ScriptedReply::Text(R"(["1.0.1"])"), "not an object"},
      {ScriptedReply::Text(R"({"version":"9.0"})", 404), "error page"},
  };
  // Every failure kind (a dropped connection, non-JSON, a missing or non-text version, an array
  // instead of an object, or a 404 even with a usable body) must give Failed, the network-lost
  // text, no button and no download URL.
  for (const auto& c : cases) {
    server_.Script(c.reply);
    size_t before = server_.Count();
    EXPECT_TRUE(Show()) << c.what;
    // A failure is not remembered: each Show sends a new request.
    EXPECT_EQ(server_.Count(), before + 1) << c.what;
    EXPECT_EQ(check_->outcome(), UpdateCheck::Outcome::Failed) << c.what;
    EXPECT_EQ(check_->UpdateInfoText(), LocalizedText("ErrNetworkLost")) << c.what;
    EXPECT_NE(check_->UpdateInfoText(), LocalizedText("NewVersionTitle"));
    EXPECT_FALSE(check_->showsUpdateButton());
    EXPECT_FALSE(check_->isLoadUrl()) << c.what;
  }
  // After the failures, a good reply still reaches UpToDate.
  server_.Script(ScriptedReply::Text(R"({"version":"1.0.0"})"));
  EXPECT_TRUE(Show());
  EXPECT_EQ(check_->outcome(), UpdateCheck::Outcome::UpToDate);
}
