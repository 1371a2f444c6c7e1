// The update window over the update check, the simple feedback form over
// the statistics client's suggestion report, and the plain page windows
// (fresh loads, bounded reloads of a page that cannot load), each against
// servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "online/OnlineHosts.h"
#include "online/UpdateCheck.h"
#include "online/UserActionAnalysis.h"
#include "platform/webkit/URLOpener.h"
#include "tests/app/app_testing.h"
#include "tests/online/helpers/NetTesting.h"
#include "tests/ui/account/web_testing.h"
#include "toolkit/LocalizedText.h"
#include "ui/online/NSWindowControllerCheckUpdateApp.h"
#include "ui/online/NSWindowControllerFeedback.h"
#include "ui/online/WebViewLoginChilWindow.h"
#include "ui/online/WebWindowController.h"

namespace {

using nettest::ScriptedReply;

// Each test reaches its server through a routed host name. The URL opener is replaced, so any link
// the app would open is recorded in `opened` instead of being opened.
class OnlineWindowsTest : public nettest::NetTest {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;
  nettest::RecorderServer server;
  std::vector<std::string> opened;

  // Stopping on server.ok() keeps a test from driving windows against a server that never started.
  // A fixed interface language makes the literal titles and texts below comparable.
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(server.ok());
    NSLanguage::shareInstance()->setLanguage(1);
    // The opener captures this fixture, so TearDown puts back nullptr before the fixture goes
    // away.
    URLOpener::setOpenerForTesting([this](const std::string&, const std::string& url) {
      opened.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    URLOpener::setOpenerForTesting(nullptr);
    NetTest::TearDown();
  }
};

TEST_F(OnlineWindowsTest, UpdateWindowShowsTheResultAndAsksOnlyUntilAnAnswerCame) {
  // With international off, the check goes to the domestic update host, which is routed to the
  // recording server.
  Route(online_hosts::kUpdateDomestic, 80, server);
  Configuration::shareInstance()->setInternational(false);
  // Both singletons are reset first, because a result cached from an earlier test would let the
  // window show it without asking.
  UpdateCheck::resetSharedInstance();
  NSWindowControllerCheckUpdateApp::resetSharedInstance();
  auto w = NSWindowControllerCheckUpdateApp::shareInstance();
  // The controls are looked up by identifier on every call rather than kept.
  auto info = [&] { return driver.Find<NSTextField>(*w, "UpdateInfoText")->stringValue(); };
  auto button = [&] { return driver.Find<NSButton>(*w, "UpdateAppButton"); };

  // No answer: the network error, no button; the next opening asks again.
  ScriptedReply drop;
  // A reply that closes the connection gives the check no answer at all.
  drop.close = true;
  server.SetDefault(drop);
  w->Show(nullptr);
  EXPECT_EQ(w->window()->title(), "检查更新");
  // Waiting for the check to finish is not enough on its own: Process lets the window apply the
  // result before its text is read.
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return !UpdateCheck::shareInstance()->isChecking(); }));
  driver.Process();
  EXPECT_EQ(info(), LocalizedText("ErrNetworkLost"));
  EXPECT_TRUE(button()->isHidden());
  // This is the request count so far. The second opening must add one, which shows that a failed
  // check is not remembered.
  const size_t asked = server.Count();

  server.SetDefault(ScriptedReply::Text(R"({"version":"99.0.1","download":"http://dl.zemvok.cn/z.dmg"})"));
  w->Show(nullptr);
  ASSERT_TRUE(server.WaitForRequests(asked + 1));
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return !UpdateCheck::shareInstance()->isChecking(); }));
  driver.Process();
  EXPECT_EQ(info(), "检测到软件最新版本[v99.0.1], 是否立即升级？");
  EXPECT_FALSE(button()->isHidden());
  EXPECT_EQ(button()->title(), LocalizedText("UpdateAppBt"));
  // The click goes through the test opener, so `opened` holding exactly the download URL shows the
  // button opened that link. The window stays up afterwards.
  driver.Click(*button());
  EXPECT_EQ(opened, std::vector<std::string>{"http://dl.zemvok.cn/z.dmg"});
  EXPECT_TRUE(w->window()->isVisible());
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "update_window").empty());

  // Answered once: showing it again shows the same result without asking.
  w->close();
  // Once an answer came, showing the window must not ask again. The 0.3 s pump gives a stray
  // request time to reach the server before the counts are compared.
  const size_t count = server.Count();
  w->Show(nullptr);
  webtest::PumpFor(driver, 0.3);
  EXPECT_EQ(server.Count(), count);
  EXPECT_EQ(info(), "检测到软件最新版本[v99.0.1], 是否立即升级？");
  // Both are reset again so the cached answer does not carry over into other tests.
  NSWindowControllerCheckUpdateApp::resetSharedInstance();
  UpdateCheck::resetSharedInstance();
}

TEST_F(OnlineWindowsTest, SimpleFeedbackFormSendsTheSuggestionReport) {
  Route(online_hosts::kStatisticsDomestic, 80, server);
  // The statistics client is pointed at the domestic host, which is routed to the recording
  // server.
  UserActionAnalysis::resetSharedInstance();
  UserActionAnalysis::shareInstance()->SetDomainName(online_hosts::kStatisticsDomestic);
  NSWindowControllerFeedback::resetSharedInstance();
  auto w = NSWindowControllerFeedback::shareInstance();
  w->Show(nullptr);
  driver.Process();
  auto content = driver.Find<NSTextField>(*w, "Content");
  EXPECT_EQ(driver.Find<NSButton>(*w, "SubmitButton")->title(), "提交");
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "simple_feedback").empty());

  // Every alert in this test must offer the close title as its first button, and each is answered
  // with that button.
  auto closeButtonOf = [](NSAlert& alert) {
    EXPECT_EQ(alert.buttons().front()->title(), "关闭");
    return NSAlertFirstButtonReturn;
  };
  // The answer is queued before the click, since the alert comes up during it.
  driver.AnswerAlert(closeButtonOf);
  driver.Click(*driver.Find<NSButton>(*w, "SubmitButton"));
  // Empty content only brings up the input prompt; no request reaches the server.
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("inputSuggest"));
  EXPECT_EQ(server.Count(), 0u);

  // Refused: the window and its text stay for another try.
  content->setStringValue("扫描很慢");
  // The next request is answered with "0", which the form treats as refused, as the suggestFail
  // alert below shows.
  server.Script(ScriptedReply::Text("0"));
  driver.AnswerAlert(closeButtonOf);
  driver.Click(*driver.Find<NSButton>(*w, "SubmitButton"));
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("suggestFail"));
  EXPECT_TRUE(w->window()->isVisible());
  EXPECT_EQ(content->stringValue(), "扫描很慢");

  // "1" is taken as accepted: the window closes first, and then the success alert shows.
  server.Script(ScriptedReply::Text("1"));
  driver.AnswerAlert([&](NSAlert&) {
    EXPECT_FALSE(w->window()->isVisible());  // closed before the alert
    return NSAlertFirstButtonReturn;
  });
  driver.Click(*driver.Find<NSButton>(*w, "SubmitButton"));
  EXPECT_EQ(driver.Shown().back(), "alert:|" + LocalizedText("suggestOK"));
  auto requests = server.Requests();
  // One request comes from the refused try and one from this one; the accepted one is the second.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path(), "/suggest.ashx");
  EXPECT_FALSE(requests[1].body.empty());
  // Showing it again keeps what was typed.
  w->Show(nullptr);
  EXPECT_EQ(content->stringValue(), "扫描很慢");
  NSWindowControllerFeedback::resetSharedInstance();
  UserActionAnalysis::resetSharedInstance();
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
  // Binding to port 0 lets the system pick a free loopback port. getsockname reads which port it
  // is, and closing the socket leaves that port with no listener.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class PageWindowsTest : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;
  // Both page windows are singletons, so their load and reload counts are reset before and after
  // each test.
  void SetUp() override {
    webtest::PageServer();
    WebViewLoginChilWindow::resetSharedInstance();
    WebWindowController::resetSharedInstance();
  }
  void TearDown() override {
    WebViewLoginChilWindow::resetSharedInstance();
    WebWindowController::resetSharedInstance();
  }
};

// The page is on a port with no listener, so each load fails. The window then schedules a reload
// after kReloadDelay, at most kMaxReloads times.
TEST_F(PageWindowsTest, AnUnreachablePageIsRetriedAFewTimesWithAPause) {
  auto w = WebViewLoginChilWindow::shareInstance();
  auto web = w->Load_sender("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/page.html", nullptr);
  EXPECT_TRUE(w->window()->isVisible());
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return web->finishedLoads() >= 1; }));
  // The first failure has already counted one reload, yet the half-second pump shows no second
  // load: the pause waits on the driver's clock.
  EXPECT_EQ(w->reloads(), 1);
  webtest::PumpFor(driver, 0.5);
  EXPECT_EQ(web->finishedLoads(), 1);  // nothing before the pause is over
  // Each advance by one delay releases one reload. For example, with kMaxReloads of 3 the loop
  // expects loads 2, 3 and 4, four in all.
  for (int i = 2; i <= WebViewLoginChilWindow::kMaxReloads + 1; ++i) {
    driver.Advance(WebViewLoginChilWindow::kReloadDelay);
    ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return web->finishedLoads() >= i; })) << i;
  }
  EXPECT_EQ(w->reloads(), WebViewLoginChilWindow::kMaxReloads);
  // Once the limit is reached, advancing three more delays and pumping adds no load.
  driver.Advance(WebViewLoginChilWindow::kReloadDelay * 3);
  webtest::PumpFor(driver, 0.5);
  EXPECT_EQ(web->finishedLoads(), WebViewLoginChilWindow::kMaxReloads + 1);
}

TEST_F(PageWindowsTest, FreshLoadsAndThePlainWindow) {
  auto& pages = webtest::PageServer();
  pages.SetDefault(webtest::Html("<html><body style='font-size:30px'>帮助 Help</body></html>"));
  // Counts requests for /aux.html; each matching path adds one.
  auto pageLoads = [&] {
    size_t n = 0;
    for (const auto& r : pages.Requests()) n += r.path() == "/aux.html";
    return n;
  };
  auto w = WebViewLoginChilWindow::shareInstance();
  const std::string url = webtest::PageURL(account_hosts::kDomesticSite, "/aux.html");
  auto web = w->Load_sender(url, nullptr);
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return web->finishedLoads() >= 1; }));
  // Loading the same URL again goes back to the network. The two successful loads leave the reload
  // count at zero.
  w->Load_sender(url, nullptr);
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return web->finishedLoads() >= 2; }));
  EXPECT_EQ(pageLoads(), 2u);  // both from the network
  EXPECT_EQ(w->reloads(), 0);
  const NSRect frame = WebViewLoginChilWindow::webViewFrame();
  EXPECT_EQ(frame.size.width, 800);
  EXPECT_EQ(frame.size.height, 600);

  auto plain = WebWindowController::shareInstance();
  // The plain window shows at once, before its page has finished loading.
  plain->LoadURL_Showid(webtest::PageURL(account_hosts::kDomesticSite, "/plain.html"), nullptr);
  EXPECT_TRUE(plain->window()->isVisible());
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return plain->WebView_()->finishedLoads() >= 1; }));
  EXPECT_NE(plain->WebView_()->mainFrameURL().find("/plain.html"), std::string::npos);
}

}  // namespace
