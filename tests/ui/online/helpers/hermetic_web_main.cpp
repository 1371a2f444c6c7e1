// (Built as its own program: see CMakeLists.txt.)
// A hermetic run (ZEMVOK_ROOT set) of every web window, as the application
// runs it: no test transport is linked, so only the host map under the root
// says where pages may go. The windows run in a child of the test under
// strace; every connect, sendto, sendmsg and sendmmsg the engine's processes make must
// stay on loopback, while a page of a mapped host still comes from its
// server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <QWebEnginePage>
#include <QWebEngineView>

#include "platform/net/TransportPolicy.h"
#include "platform/webkit/WebView.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "tests/app/app_testing.h"
#include "tests/online/helpers/RecorderServer.h"
#include "ui/account/WebViewLoginWindow.h"
#include "ui/online/WebViewLoginChilWindow.h"
#include "ui/online/WebWindowController.h"

// The web engine frees some of its own objects with a sized delete of
// another size, inside its libraries.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

constexpr const char* kPortVariable = "ZK_HERMETIC_WEB_PORT";

// Runs the windows until `done` holds; false after `seconds`. The cap only
// stops a hung run: a whole run takes under a minute on a loaded machine.
bool PumpUntil(zktest::AppKitDriver& driver, const std::function<bool()>& done, double seconds = 300) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    driver.Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Strace lines of connect, sendto, sendmsg and sendmmsg that reach outside the
// machine: an address outside loopback, a name lookup (port 53 at any
// address: a stub resolver on 127.0.0.53 asks the network in turn), or a
// lookup over a local socket of a resolving service.
std::vector<std::string> OutsideLoopback(const std::string& trace) {
  std::vector<std::string> found;
  static const std::regex address(R"re(inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6, "([^"]+)")re");
  static const std::regex lookup(R"re(sin6?_port=htons\(53\)|sun_path=@?"[^"]*(resolve|nscd|avahi-daemon)[^"]*")re");
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    bool outside = std::regex_search(line, lookup);
    for (auto it = std::sregex_iterator(line.begin(), line.end(), address); it != std::sregex_iterator(); ++it) {
      const std::string a = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      outside |= !(a.rfind("127.", 0) == 0 || a == "::1" || a.rfind("::ffff:127.", 0) == 0);
    }
    if (outside) found.push_back(line);
  }
  return found;
}

// What a web view's page went through since the watch began (right after
// the load was asked for), told when a load never finishes: the address,
// how far the load came, and whether its renderer ended.
class LoadWatch {
 public:
  explicit LoadWatch(WebView& view) : page_(view.engineView()->page()) {
    QObject::connect(page_, &QWebEnginePage::loadStarted, page_, [this] { ++started_; });
    QObject::connect(page_, &QWebEnginePage::loadProgress, page_, [this](int p) { progress_ = p; });
    QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, page_,
                     [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                       renderer_ = "ended with status " + std::to_string(int(status)) + ", code " +
                                   std::to_string(code);
                     });
  }
  std::string Describe() const {
    return "page " + page_->url().toString().toStdString() + ": " + std::to_string(started_) +
           " load(s) started, progress " + std::to_string(progress_) + "%, renderer " + renderer_;
  }

 private:
  QWebEnginePage* page_;
  int started_ = 0;
  int progress_ = 0;
  std::string renderer_ = "running";
};

// A page's references to hosts outside the map. Once the page's load event
// came (its picture, script and frame were tried) and its fetch and web
// socket ended, the page's title becomes kTried.
constexpr const char* kTried = "tried";
std::string ForeignReferences() {
  return "<link rel='dns-prefetch' href='//dns.example.test'>"
         "<link rel='preconnect' href='http://pre.example.test'>"
         "<img src='http://open.weixin.example.test/qrcode.png'>"
         "<script src='https://res.wx.example.test/connect.js'></script>"
         "<iframe src='http://frame.example.test/'></iframe>"
         "<script>var tried = [fetch('http://api.example.test/x').catch(function () {}),"
         " new Promise(function (done) { window.addEventListener('load', done); })];"
         "try { var socket = new WebSocket('ws://socket.example.test/');"
         " tried.push(new Promise(function (done) { socket.onclose = done; })); } catch (e) {}"
         "Promise.all(tried).then(function () { document.title = '" + std::string(kTried) + "'; });</script>";
}

// Whether the page in the view has tried every foreign reference.
bool Tried(WebView& view) { return view.engineView()->page()->title().toStdString() == kTried; }

}  // namespace

// Run by the test below, in the child under strace.
TEST(HermeticWebWindows, OpenEveryWindow) {
  const char* port = std::getenv(kPortVariable);
  if (!port) GTEST_SKIP() << "the windows run in the child of ReachNothingOutsideTheHostMap";
  ASSERT_FALSE(ZkNetTestTransport) << "this program must not link the test transport";
  zktest::AppRoot root;
  // Only the domestic web site is mapped; the account server is not.
  root.Write("net-hosts.json", std::string("{\"hosts\": {\"www.zemvok.cn:80\": ") + port + "}}");
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox", 1);
  WebView::Prepare();
  zktest::AppKitDriver driver;

  // The WeChat and QQ login pages, as the domestic login window opens them.
  auto login = WebViewLoginWindow::shareInstance();
  login->LoadURL_Platform_sender("http://www.zemvok.cn/login_official/login.html", 3, nullptr);
  LoadWatch loginWatch(*login->web());
  ASSERT_TRUE(PumpUntil(driver, [&] { return login->web()->finishedLoads() >= 1; })) << loginWatch.Describe();
  ASSERT_TRUE(PumpUntil(driver, [&] { return Tried(*login->web()); }))
      << "the login page never tried its own requests; " << loginWatch.Describe();
  login->LoadURL_Platform_sender("http://account.zemvok.cn/v2.1/login_authorized/qq/login.php", 4, nullptr);
  ASSERT_TRUE(PumpUntil(driver, [&] { return login->web()->finishedLoads() >= 2; })) << loginWatch.Describe();

  auto plain = WebWindowController::shareInstance();
  plain->LoadURL_Showid("http://www.zemvok.cn/help.html", nullptr);
  LoadWatch plainWatch(*plain->WebView_());
  ASSERT_TRUE(PumpUntil(driver, [&] { return plain->WebView_()->finishedLoads() >= 1; })) << plainWatch.Describe();
  ASSERT_TRUE(PumpUntil(driver, [&] { return Tried(*plain->WebView_()); }))
      << "the help page never tried its own requests; " << plainWatch.Describe();

  auto child = WebViewLoginChilWindow::shareInstance();
  auto view = child->Load_sender("http://www.zemvok.cn/aux.html", nullptr);
  LoadWatch childWatch(*view);
  ASSERT_TRUE(PumpUntil(driver, [&] { return view->finishedLoads() >= 1; })) << childWatch.Describe();
  ASSERT_TRUE(PumpUntil(driver, [&] { return Tried(*view); }))
      << "the child window's page never tried its own requests; " << childWatch.Describe();
}

TEST(HermeticWebWindows, ReachNothingOutsideTheHostMap) {
  if (std::getenv(kPortVariable)) GTEST_SKIP() << "the child runs the windows only";
  nettest::RecorderServer server;
  ASSERT_TRUE(server.ok());
  server.SetDefault(nettest::ScriptedReply::Text("<html><body>页面" + ForeignReferences() + "</body></html>"));

  ASSERT_EQ(std::system("command -v strace >/dev/null"), 0) << "strace is needed to watch the windows' run";
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zk-hermetic-web-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir.data())) << dir;
  const std::string trace = std::string(dir) + "/trace";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv(kPortVariable, std::to_string(server.port()).c_str(), 1);
    // LeakSanitizer cannot run under ptrace; the leak checks run elsewhere.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    // Only the watched calls stop the engine's threads (--seccomp-bpf):
    // stopping on every call slowed its start under load by minutes.
    execlp("strace", "strace", "-f", "--seccomp-bpf", "-qq", "-e", "trace=connect,sendto,sendmsg,sendmmsg", "-o", trace.c_str(),
           self.c_str(), "--gtest_filter=HermeticWebWindows.OpenEveryWindow", static_cast<char*>(nullptr));
    std::perror("cannot run strace");
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the windows' run under strace failed; its own output is above";

  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_NE(text.str().find("connect("), std::string::npos) << "strace saw no connection at all";
  for (const auto& line : OutsideLoopback(text.str())) ADD_FAILURE() << "reached outside loopback: " << line;

  // The mapped site's pages came from its server; the unmapped server's did not.
  std::vector<std::string> paths;
  for (const auto& r : server.Requests()) paths.push_back(r.path());
  auto asked = [&](const std::string& p) { return std::count(paths.begin(), paths.end(), p) > 0; };
  EXPECT_TRUE(asked("/login_official/login.html"));
  EXPECT_TRUE(asked("/help.html"));
  EXPECT_TRUE(asked("/aux.html"));
  EXPECT_FALSE(asked("/v2.1/login_authorized/qq/login.php"));
  std::filesystem::remove_all(dir);
}

// The check itself: a line that reaches outside the machine, or asks a
// name server, is caught; one that stays on it is not.
TEST(HermeticWebWindows, TheTraceCheckCatchesOutsideAddresses) {
  const std::string trace =
      "12 connect(5, {sa_family=AF_INET, sin_port=htons(443), sin_addr=inet_addr(\"10.255.255.53\")}, 16) = 0\n"
      "12 connect(6, {sa_family=AF_INET, sin_port=htons(8080), sin_addr=inet_addr(\"127.0.0.1\")}, 16) = 0\n"
      "13 sendto(7, \"x\", 1, 0, {sa_family=AF_INET6, sin6_port=htons(80), sin6_flowinfo=htonl(0), "
      "inet_pton(AF_INET6, \"2001:db8::1\", &sin6_addr), sin6_scope_id=0}, 28) = 1\n"
      "13 connect(8, {sa_family=AF_UNIX, sun_path=\"/run/x\"}, 110) = 0\n"
      // A name lookup through the loopback stub resolver, and over the
      // resolving service's own socket.
      "14 sendto(9, \"q\", 1, 0, {sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr(\"127.0.0.53\")}, 16) = 1\n"
      "14 connect(10, {sa_family=AF_UNIX, sun_path=\"/run/systemd/resolve/io.systemd.Resolve\"}, 110) = 0\n"
      "15 connect(11, {sa_family=AF_INET6, sin6_port=htons(8080), sin6_flowinfo=htonl(0), "
      "inet_pton(AF_INET6, \"::1\", &sin6_addr), sin6_scope_id=0}, 28) = 0\n"
      // Several datagrams in one call, the second to a name server.
      "16 sendmmsg(12, [{msg_hdr={msg_name={sa_family=AF_INET, sin_port=htons(8080), sin_addr=inet_addr(\"127.0.0.1\")}, "
      "msg_namelen=16, msg_iov=[{iov_base=\"a\", iov_len=1}], msg_iovlen=1, msg_controllen=0, msg_flags=0}, msg_len=1}, "
      "{msg_hdr={msg_name={sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr(\"192.0.2.1\")}, msg_namelen=16, "
      "msg_iov=[{iov_base=\"q\", iov_len=1}], msg_iovlen=1, msg_controllen=0, msg_flags=0}, msg_len=1}], 2, 0) = 2\n";
  const auto found = OutsideLoopback(trace);
  ASSERT_EQ(found.size(), 5u);
  EXPECT_NE(found[0].find("10.255.255.53"), std::string::npos);
  EXPECT_NE(found[1].find("2001:db8::1"), std::string::npos);
  EXPECT_NE(found[2].find("127.0.0.53"), std::string::npos);
  EXPECT_NE(found[3].find("io.systemd.Resolve"), std::string::npos);
  EXPECT_NE(found[4].find("sendmmsg"), std::string::npos);
}
