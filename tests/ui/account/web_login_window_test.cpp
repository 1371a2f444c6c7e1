// The WeChat/QQ login page window: the page's answer through
// window.external.jsToNative reaches the opener with the kind, only from the
// main frame of a plain-HTTP page of the domestic sites; pop-ups show in the
// second view.
#include <gtest/gtest.h>

#include <QFile>

#include "tests/app/app_testing.h"
#include "tests/ui/account/web_testing.h"
#include "ui/account/WebViewLoginWindow.h"

namespace {

struct Opener : WebViewLoginWindowDelegate {
  std::vector<std::pair<std::string, uint64_t>> answers;
  void urlLoginInfo_Platform(const std::string& info, uint64_t platform) override { answers.push_back({info, platform}); }
};

class WebLoginWindowTest : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;
  std::shared_ptr<Opener> opener = std::make_shared<Opener>();

  void SetUp() override {
    webtest::PageServer();
    WebViewLoginWindow::resetSharedInstance();
  }
  void TearDown() override { WebViewLoginWindow::resetSharedInstance(); }

  // A page whose script answers at once, before the channel is up.
  static std::string AnsweringPage(const std::string& answer) {
    return "<html><body><script>window.external.jsToNative('" + answer + "');</script>登录</body></html>";
  }
};

TEST_F(WebLoginWindowTest, DomesticPageAnswerReachesTheOpenerWithTheKind) {
  webtest::PageServer().Script(webtest::Html(AnsweringPage(R"({"result":1,"openid":"o1","nickname":"微信用户"})")));
  auto w = WebViewLoginWindow::shareInstance();
  w->LoadURL_Platform_sender(webtest::PageURL(account_hosts::kDomesticSite, "/login_official/login.html"), 3, opener);
  EXPECT_TRUE(w->window()->isVisible());
  EXPECT_TRUE(w->web2()->isHidden());
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return !opener->answers.empty(); }));
  EXPECT_EQ(opener->answers[0].first, R"({"result":1,"openid":"o1","nickname":"微信用户"})");
  EXPECT_EQ(opener->answers[0].second, 3u);
  EXPECT_FALSE(w->window()->isVisible());
  EXPECT_EQ(w->nLoginPlatform(), 3u);
}

TEST_F(WebLoginWindowTest, PagesOfOtherHostsAndFramesAreNotHeard) {
  struct Case {
    const char* name;
    std::string url;
    std::string page;
    bool served;  // an address outside the host table is never asked for
  } cases[] = {
      {"other host", webtest::PageURL("evil.example", "/x.html"), AnsweringPage(R"({"result":1,"openid":"forged"})"),
       true},
      // A domestic page that frames a foreign one: the frame has no bridge,
      // and reaching the top window across origins is refused.
      {"framed foreign page", webtest::PageURL(account_hosts::kDomestic, "/frame.html"),
       "<html><body><iframe src='" + webtest::PageURL("evil.example", "/inner.html") + "'></iframe></body></html>",
       true},
      {"address instead of name", webtest::PageURL("127.0.0.1", "/x.html"), AnsweringPage(R"({"result":1})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebViewLoginWindow::resetSharedInstance();
    const size_t asked = webtest::PageServer().Count();
    if (c.served) {
      webtest::PageServer().Script(webtest::Html(c.page));
      webtest::PageServer().Script(webtest::Html(
          "<script>try{window.external.jsToNative('inner');}catch(e){}"
          "try{window.top.external.jsToNative('top');}catch(e){}</script>"));
    }
    auto w = WebViewLoginWindow::shareInstance();
    w->LoadURL_Platform_sender(c.url, 4, opener);
    ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return w->web()->finishedLoads() > 0; }));
    webtest::PumpFor(driver, 1.0);
    EXPECT_TRUE(opener->answers.empty());
    EXPECT_TRUE(w->window()->isVisible());
    if (!c.served) EXPECT_EQ(webtest::PageServer().Count(), asked);
  }
}

// A frame of another origin inside the login page talks to the page's
// channel itself (with its own copy of the channel library) and calls the
// bridge object; then the main frame answers. Only the main frame is heard,
// whether the frame comes from another site or from another host of the
// same site (which the engine keeps in the page's own process).
TEST_F(WebLoginWindowTest, AFrameOfAnotherOriginTalkingToTheChannelIsNotHeard) {
  QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  ASSERT_TRUE(library.open(QIODevice::ReadOnly));
  const std::string channel = library.readAll().toStdString();
  for (const char* frameHost : {"static.zemvok.cn", "evil.example"}) {
    SCOPED_TRACE(frameHost);
    WebViewLoginWindow::resetSharedInstance();
    opener->answers.clear();
    webtest::PageServer().Script(webtest::Html(
        "<html><body><iframe src='" + webtest::PageURL(frameHost, "/inner.html") +
        "'></iframe><script>window.addEventListener('message', function (e) {"
        "  window.external.jsToNative(JSON.stringify({result: 1, openid: 'genuine', frame: String(e.data)}));"
        "});</script></body></html>"));
    webtest::PageServer().Script(webtest::Html(
        "<html><body><script>" + channel + "</script><script>"
        "function done(how) { parent.postMessage(how, '*'); }"
        "var tries = 0;"
        "function attempt() {"
        "  if (!(window.qt && window.qt.webChannelTransport)) {"
        "    if (++tries < 200) setTimeout(attempt, 10); else done('no channel');"
        "    return;"
        "  }"
        "  new QWebChannel(window.qt.webChannelTransport, function (ch) {"
        "    var forged = JSON.stringify({result: 1, openid: 'forged'});"
        "    ch.objects.zkBridge.jsToNative(forged, '', 'http://www.zemvok.cn/login_official/login.html',"
        "                                   function () { done('tried'); });"
        "  });"
        "}"
        "attempt();</script></body></html>"));
    auto w = WebViewLoginWindow::shareInstance();
    w->LoadURL_Platform_sender(webtest::PageURL(account_hosts::kDomesticSite, "/login_official/login.html"), 3,
                               opener);
    ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return !opener->answers.empty(); }));
    webtest::PumpFor(driver, 0.5);
    ASSERT_EQ(opener->answers.size(), 1u);
    EXPECT_NE(opener->answers[0].first.find("\"openid\":\"genuine\""), std::string::npos) << opener->answers[0].first;
  }
}

// A login page that widens its origin to the site (document.domain) lets a
// frame of another host of the site reach its window.external: nothing is
// taken from the page from then on, neither the frame's call nor the page's.
TEST_F(WebLoginWindowTest, APageThatWidensItsOriginIsNoLongerHeard) {
  webtest::PageServer().Script(webtest::Html(
      "<html><body><script>document.domain = 'zemvok.cn';"
      "window.addEventListener('message', function (e) {"
      "  window.external.jsToNative(JSON.stringify({result: 1, openid: 'page'}));"
      "  document.title = 'done ' + e.data;"
      "});</script><iframe src='" + webtest::PageURL("static.zemvok.cn", "/inner.html") +
      "'></iframe></body></html>"));
  webtest::PageServer().Script(webtest::Html(
      "<html><body><script>var how = 'no access';"
      "try { document.domain = 'zemvok.cn';"
      "  top.external.jsToNative(JSON.stringify({result: 1, openid: 'forged'})); how = 'tried'; } catch (e) {}"
      "parent.postMessage(how, '*');</script></body></html>"));
  auto w = WebViewLoginWindow::shareInstance();
  w->LoadURL_Platform_sender(webtest::PageURL(account_hosts::kDomesticSite, "/login_official/login.html"), 3, opener);
  std::string title;
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] {
    w->web()->evaluateJavaScript("document.title", [&](const std::string& t) { title = t; });
    return title.rfind("done", 0) == 0;
  }));
  EXPECT_EQ(title, "done tried");  // the frame did reach the page's bridge
  webtest::PumpFor(driver, 0.5);
  EXPECT_TRUE(opener->answers.empty()) << opener->answers[0].first;
  EXPECT_TRUE(w->window()->isVisible());
}

TEST_F(WebLoginWindowTest, OnlyTheDomesticSitesAreTrusted) {
  const std::pair<std::string, bool> table[] = {
      {"http://www.zemvok.cn/login_official/login.html", true},
      {"http://account.zemvok.cn/v2.1/login_authorized/qq/login.php", true},
      {"http://ACCOUNT.zemvok.cn:80/x", true},
      // The login pages are plain HTTP on the default port; another port or
      // scheme is another origin that nothing says may answer.
      {"https://account.zemvok.cn/x", false},
      {"http://account.zemvok.cn:8080/x", false},
      {"ws://www.zemvok.cn/x", false},
      {"http://www.zemvok.cn.evil.example/", false},
      {"http://evil.example/?www.zemvok.cn", false},
      {"file:///www.zemvok.cn/x.html", false},
      {"data:text/html,www.zemvok.cn", false},
      {"http://www.zemvok.com/", false},
      {"", false},
  };
  for (const auto& [url, trusted] : table) EXPECT_EQ(WebViewLoginWindow::IsTrustedPage(url), trusted) << url;
}

TEST_F(WebLoginWindowTest, PopupOpensInTheSecondViewAtEightHundredBySixHundred) {
  webtest::PageServer().Script(webtest::Html(
      "<html><body><a id=a href='/popup.html' target='_blank'>x</a><script>"
      "window.open('/popup.html','_blank');</script></body></html>"));
  webtest::PageServer().Script(webtest::Html("<html><body style='background:#158ffa'>授权</body></html>"));
  auto w = WebViewLoginWindow::shareInstance();
  w->LoadURL_Platform_sender(webtest::PageURL(account_hosts::kDomestic, "/v2.1/login_authorized/qq/login.php"), 4,
                             opener);
  ASSERT_TRUE(webtest::PumpUntil(driver, [&] { return !w->web2()->isHidden() && w->web2()->finishedLoads() > 0; }));
  EXPECT_TRUE(webtest::PumpUntil(driver, [&] { return w->window()->frame().size.width == 800; }))
      << "the window never took the pop-up's width";
  EXPECT_EQ(w->window()->frame().size, (NSSize{800, 600}));
  EXPECT_NE(w->web2()->mainFrameURL().find("/popup.html"), std::string::npos);
  // Loading again hides the pop-up view.
  webtest::PageServer().Script(webtest::Html("<html><body>again</body></html>"));
  w->LoadURL_Platform_sender(webtest::PageURL(account_hosts::kDomestic, "/again.html"), 3, opener);
  EXPECT_TRUE(w->web2()->isHidden());
  EXPECT_EQ(w->nLoginPlatform(), 3u);
}

}  // namespace
