// Start-up and shutdown of the application, each run in a child process
// with its own hermetic root: the order of the steps, the first launch
// (guide) against later ones (home window), the hand-off of a crash report
// left by a child that really crashed, the orderly exit, and that a
// hermetic run talks to the mapped hosts only.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <openssl/evp.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "online/AesCipher.h"
#include "online/UserActionAnalysis.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "shell/AppDelegate.h"
#include "tests/online/helpers/RecorderServer.h"
#include "tests/platform/foundation_testing.h"
#include "tests/shell/shell_child.h"
#include "ui/home/NSGuideWindowController.h"
#include "ui/home/NSHomeWindowController.h"

extern char** environ;

namespace shelltest {

std::map<std::string, Scenario>& Scenarios() {
  static auto* m = new std::map<std::string, Scenario>();
  return *m;
}

zk::NSTaskResult RunScenario(const std::string& name, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["ZK_SHELL_SCENARIO"] = name;
  for (const auto& [k, v] : extra) {
    if (v.empty()) env.erase(k);
    else env[k] = v;
  }
  return zk::RunTask(zk::paths::ExecutablePath(), {"--gtest_filter=ShellChild.Scenario"}, std::nullopt, env);
}

}  // namespace shelltest

namespace {

using nettest::RecorderServer;
using nettest::ScriptedReply;

// Runs Qt's loop (and the main queue) for a while, real time.
void Spin(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    NSApplication::DrainMainRunLoop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What the child saw, for the parent to read: one "key=value" a line.
void Report(const std::map<std::string, std::string>& values) {
  std::string text;
  for (const auto& [k, v] : values) text += k + "=" + v + "\n";
  zk::WriteFileAtomically(zk::paths::HermeticRoot().value() + "/child-report.txt", text);
}

std::shared_ptr<AppDelegate> StartApplication() {
  NSApplication::EnsureToolkit();
  auto delegate = std::make_shared<AppDelegate>();
  NSApp()->setDelegate(delegate);
  delegate->applicationDidFinishLaunching();
  Spin(0.2);
  return delegate;
}

std::map<std::string, std::string> WindowReport(const AppDelegate& d) {
  auto visible = [](NSWindowController* c) {
    return c && c->isWindowLoaded() && c->window()->isVisible() ? "1" : "0";
  };
  return {{"guide", d.GuideWindow() ? "1" : "0"},
          {"home", d.HomeWindow() ? "1" : "0"},
          {"guideVisible", visible(d.GuideWindow().get())},
          {"homeVisible", visible(d.HomeWindow().get())},
          {"helpMenu", d.HelpMenu() ? d.HelpMenu()->title() : ""}};
}

// Start-up as the application runs it; the windows are reported, then the
// child quits through the quit item once the parent drops "quit-now".
ZK_SHELL_SCENARIO(StartUp) {
  auto delegate = StartApplication();
  auto report = WindowReport(*delegate);
  Report(report);
  if (!getenv("ZK_SHELL_QUIT")) return 0;
  const std::string flag = zk::paths::HermeticRoot().value() + "/quit-now";
  for (int i = 0; i < 30000 && !zk::FileExists(flag); ++i) Spin(0.01);
  // A user action of this run, which the exit event carries.
  UserActionAnalysis::shareInstance()->AddLog_uTimes_bHasValue_lpValue("1001", 1, false, "");
  delegate->OutAppEvent(nullptr);  // ends the process through the exit path
  return 3;
}

// The first launch's guide: the computer choice stores the flag, opens the
// home window and closes the guide.
ZK_SHELL_SCENARIO(PickComputer) {
  auto delegate = StartApplication();
  auto guide = delegate->GuideWindow();
  if (!guide) return 2;
  zktest::AppKitDriver driver;
  driver.Click(*guide->outletAs<NSView>("RecoveryPCBt"));
  Spin(0.3);
  Report(WindowReport(*delegate));
  return 0;
}

// A crash for real, after the crash unit is installed as at start-up.
ZK_SHELL_SCENARIO(CrashAfterStartUp) {
  auto delegate = StartApplication();
  // An unmapped page (not null, which the sanitizer would catch first).
  volatile int* nowhere = reinterpret_cast<volatile int*>(uintptr_t{64});
  *nowhere = 1;
  return 4;
}

std::map<std::string, std::string> ReadReport(const std::string& root) {
  std::map<std::string, std::string> values;
  std::ifstream in(root + "/child-report.txt");
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::string Decrypt(const std::string& body) {
  auto cipher = zk::Base64Decode(body);
  if (!cipher) return "<not base64>";
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(kStatisticsKey), nullptr);
  std::string out(cipher->size() + 16, '\0');
  int n = 0, m = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(cipher->data()), static_cast<int>(cipher->size()));
  const bool ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return "<bad padding>";
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Every log file of the hermetic log folder, joined in name order.
std::string Logs() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(zk::paths::LogFolder(), ec))
    if (e.path().extension() == ".log") names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  std::string all;
  for (const auto& n : names) all += zk::ReadWholeFile(n).value_or("");
  return all;
}

std::vector<std::string> CrashFiles() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(zk::paths::LogFolder(), ec))
    if (e.path().extension() == ".crash") names.push_back(e.path().string());
  return names;
}

class ShellStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    server_.SetDefault(ScriptedReply::Text("1"));
    root_.InstallResources();
    // The log folder's parent exists on every system; the folder itself is
    // made at start-up.
    std::filesystem::create_directories(root_.path() + "/Library/Logs");
    // Every host the application knows goes to the recorder; nothing else
    // is reachable in a hermetic run.
    std::string hosts;
    for (const char* host : {"stat.zemvok.com", "stat.zemvok.cn", "tj.zemvok.cn", "update.zemvok.com",
                             "update.zemvok.cn", "www.zemvok.com", "www.zemvok.cn"}) {
      for (int port : {80, 443}) {
        if (!hosts.empty()) hosts += ", ";
        hosts += "\"" + std::string(host) + ":" + std::to_string(port) + "\": " + std::to_string(server_.port());
      }
    }
    root_.Write("net-hosts.json", "{\"hosts\": {" + hosts + "}}");
  }

  // Paths of the requests the recorder has seen, in order.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const auto& r : server_.Requests()) paths.push_back(r.path());
    return paths;
  }

  size_t CountPath(const std::string& path) {
    const auto p = Paths();
    return static_cast<size_t>(std::count(p.begin(), p.end(), path));
  }

  RecorderServer server_;
  zktest::HermeticRoot root_;
};

TEST_F(ShellStartUp, FirstLaunchShowsTheGuideAndLaterLaunchesTheHomeWindow) {
  auto first = shelltest::RunScenario("StartUp");
  ASSERT_EQ(first.status, 0) << first.standardError;
  auto report = ReadReport(root_.path());
  EXPECT_EQ(report["guide"], "1");
  EXPECT_EQ(report["guideVisible"], "1");
  EXPECT_EQ(report["home"], "0");
  EXPECT_EQ(report["helpMenu"], "Help");

  // The steps in their order, the first window between the reports and the
  // menu texts.
  const std::string logs = Logs();
  size_t at = 0;
  for (const char* step : {"[启动] Load", "[启动] Privilege", "[启动] Statistics", "[启动] UpInstallation",
                           "[启动] UpActive", "[启动] GuideWindow", "[启动] UpdateLanguage",
                           "[启动] InstallCrashUnit"}) {
    const size_t found = logs.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " missing or out of order in:\n" << logs;
    at = found;
  }
  // Installation (1) then activity (3), both accepted.
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path(), "/action.ashx");
  EXPECT_NE(Decrypt(requests[0].body).find("\"TypeId\" : 1"), std::string::npos) << Decrypt(requests[0].body);
  EXPECT_NE(Decrypt(requests[1].body).find("\"TypeId\" : 3"), std::string::npos) << Decrypt(requests[1].body);

  // Closing the guide without a choice stores nothing: the guide again.
  ASSERT_EQ(shelltest::RunScenario("StartUp").status, 0);
  EXPECT_EQ(ReadReport(root_.path())["guide"], "1");
  // The same day: no report is sent again.
  EXPECT_EQ(server_.Count(), 2u);

  // The computer choice stores the flag and opens the home window.
  ASSERT_EQ(shelltest::RunScenario("PickComputer").status, 0);
  report = ReadReport(root_.path());
  EXPECT_EQ(report["home"], "1");
  EXPECT_EQ(report["homeVisible"], "1");
  EXPECT_EQ(report["guideVisible"], "0");

  ASSERT_EQ(shelltest::RunScenario("StartUp").status, 0);
  report = ReadReport(root_.path());
  EXPECT_EQ(report["guide"], "0");
  EXPECT_EQ(report["home"], "1");
  EXPECT_EQ(report["homeVisible"], "1");
  EXPECT_EQ(Logs().find("is not in the host map"), std::string::npos);
}

TEST_F(ShellStartUp, HandsOffTheReportOfACrashedRun) {
  // The reporter's own handlers take the signal, not the sanitizer's.
  auto crashed = shelltest::RunScenario(
      "CrashAfterStartUp",
      {{"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0:use_sigaltstack=0:detect_leaks=0"}});
  ASSERT_EQ(crashed.reason, NSTask::TerminationReason::UncaughtSignal) << crashed.status << crashed.standardError;
  EXPECT_TRUE(CrashFiles().empty());
  const size_t before = CountPath("/error.ashx");
  EXPECT_EQ(before, 0u);

  ASSERT_EQ(shelltest::RunScenario("StartUp").status, 0);
  auto files = CrashFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string text = zk::ReadWholeFile(files[0]).value_or("");
  EXPECT_NE(text.find("SIGSEGV"), std::string::npos) << text.substr(0, 400);
  const std::string logs = Logs();
  EXPECT_NE(logs.find("[AppDelegate+Crash] Crashed with signal SIGSEGV"), std::string::npos);
  // The text goes to the statistics server as an error report.
  for (int i = 0; i < 15000 && CountPath("/error.ashx") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(CountPath("/error.ashx"), 1u);
  EXPECT_NE(Decrypt(server_.Requests().back().body).find("SIGSEGV"), std::string::npos);

  // The report was purged: the next launch hands nothing off.
  ASSERT_EQ(shelltest::RunScenario("StartUp").status, 0);
  EXPECT_EQ(CrashFiles().size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(CountPath("/error.ashx"), 1u);
}

TEST_F(ShellStartUp, QuitRemovesThePreviewDiskAndSendsTheExitEvent) {
  // A first launch: the quit item has no home window yet, so it unloads
  // the kernel extension and exits at once.
  const std::string preview = zk::paths::OwnHomePath() + "/.DiskZemvok";
  std::filesystem::create_directories(preview);
  zk::WriteFileAtomically(preview + "/thumb.jpg", "x");

  zk::NSTaskResult result;
  std::thread child([&] { result = shelltest::RunScenario("StartUp", {{"ZK_SHELL_QUIT", "1"}}); });
  for (int i = 0; i < 15000 && Logs().find("[启动] InstallCrashUnit") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  root_.Write("quit-now", "1");
  child.join();
  EXPECT_EQ(result.status, 0) << result.standardError;
  EXPECT_EQ(result.reason, NSTask::TerminationReason::Exit);
  EXPECT_FALSE(zk::FileExists(preview));
  ASSERT_EQ(CountPath("/event.ashx"), 1u);
  EXPECT_NE(Decrypt(server_.Requests().back().body).find("1001"), std::string::npos);
  EXPECT_EQ(Logs().find("is not in the host map"), std::string::npos);
}

}  // namespace

// The child's entry: runs the scenario named in the environment.
TEST(ShellChild, Scenario) {
  const char* name = getenv("ZK_SHELL_SCENARIO");
  if (!name) GTEST_SKIP() << "runs only as a child of the start-up tests";
  auto it = shelltest::Scenarios().find(name);
  ASSERT_NE(it, shelltest::Scenarios().end()) << name;
  std::fflush(nullptr);
  _exit(it->second());
}
