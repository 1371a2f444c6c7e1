// The reporter's life cycle seen from outside: where the report lives, the
// pending report of a crashed run found, loaded and purged, the second
// enable refused, and live reports (in child processes wherever the
// reporter would be enabled).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "crashreporter/capture/ZKCrashReporter.h"
#include "crashreporter/capture/ZKCrashUnit.h"
#include "crashreporter/report/ZKCrashReport.h"
#include "tests/crashreporter/helpers/crash_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kHelper = std::string(ZK_BINARY_DIR) + "/tests/crashreporter/zk_crash_helper";

// Each test gets a fresh directory from mkdtemp, removed in TearDown, used both as the reporter's
// base path and as the helper's first argument.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zklife-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    base_ = buf.data();
  }
  void TearDown() override { fs::remove_all(base_); }

  ZKCrashReporterConfig::Ref config() const {
    // A configuration rooted at base_, so every report path lands inside the test directory.
    return ZKCrashReporterConfig::initWithSignalHandlerType_symbolicationStrategy_basePath(0, 1, base_);
  }

  // Runs the helper (skipping the test when it is not built); returns the
  // wait status; TMPDIR is set to tmpdir when given.
  int spawnHelper(const std::string& mode, const std::vector<std::string>& extra = {},
                  const std::string& tmpdir = "") {
    // The helper is started directly by its path, with no prefix program.
    std::vector<std::string> args = {kHelper, base_, mode};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
    env.push_back("ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_abort=0:use_sigaltstack=0:detect_leaks=0");
    if (!tmpdir.empty()) env.push_back("TMPDIR=" + tmpdir);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (base_ + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Standard error is discarded; only standard output is kept, for out().
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    EXPECT_EQ(posix_spawn(&pid, kHelper.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    waitpid(pid, &status, 0);
    return status;
  }

  std::string out() const {
    std::ifstream in(base_ + "/stdout.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string base_;
};

TEST_F(LifecycleTest, ReportPathsFollowBasePathAndIdentifier) {
  auto r = ZKCrashReporter::initWithApplicationIdentifier_appVersion_appMarketingVersion_configuration(
      std::string("com/a/b"), std::nullopt, std::nullopt, config());
  ASSERT_NE(r, nullptr);
  // The slashes in com/a/b become underscores in the directory name, and the live report and
  // queued_reports sit inside it.
  EXPECT_EQ(r->crashReportDirectory(), base_ + "/com.zemvok.crashreporter.data/com_a_b");
  EXPECT_EQ(r->crashReportPath(), base_ + "/com.zemvok.crashreporter.data/com_a_b/live_report.zkcrash");
  EXPECT_EQ(r->queuedCrashReportDirectory(), base_ + "/com.zemvok.crashreporter.data/com_a_b/queued_reports");
  // Nothing has crashed under this base path, so no report is pending.
  EXPECT_FALSE(r->hasPendingCrashReport());

  // Creates the directories, which must have mode 0755 once the non-permission bits are masked
  // off.
  ASSERT_TRUE(r->populateCrashReportDirectoryAndReturnError(nullptr));
  EXPECT_TRUE(fs::is_directory(r->queuedCrashReportDirectory()));
  EXPECT_EQ(fs::status(r->crashReportDirectory()).permissions() & fs::perms::all, fs::perms(0755));

  // No identifier: the process name stands in.
  auto unnamed = ZKCrashReporter::initWithConfiguration(config());
  // Without an identifier the reporter takes the process's short name.
  EXPECT_EQ(unnamed->applicationIdentifier(), program_invocation_short_name);
}

TEST_F(LifecycleTest, MissingReportIsNotPendingAndCannotBeLoadedOrPurged) {
  auto r = ZKCrashReporter::initWithConfiguration(config());
  ZKCrashErrorRef error;
  // With no report file, loading gives no data and sets an error.
  EXPECT_FALSE(r->loadPendingCrashReportDataAndReturnError(&error).has_value());
  ASSERT_NE(error, nullptr);
  // The error is reset so the purge check sees only its own error.
  error.reset();
  EXPECT_FALSE(r->purgePendingCrashReportAndReturnError(&error));
  ASSERT_NE(error, nullptr);
  // The purge error wraps the system error ENOENT for the missing file.
  EXPECT_EQ(error->code, ZKCrashReporterErrorOperatingSystem);
  ASSERT_NE(error->underlyingError, nullptr);
  EXPECT_EQ(error->underlyingError->code, ENOENT);
}

TEST_F(LifecycleTest, PendingReportOfACrashedRunIsFoundLoadedAndPurged) {
  if (access(kHelper.c_str(), X_OK) != 0) {
    if (!kCrashHelpersBuilt) GTEST_SKIP() << "crash helpers are not built for ThreadSanitizer";
    GTEST_FAIL() << "crash helper not built";
  }
  // The helper crashes first; a reporter built here with the helper's identifier then finds the
  // report it left.
  int status = spawnHelper("segv_maperr");
  ASSERT_TRUE(WIFSIGNALED(status));
  auto r = ZKCrashReporter::initWithApplicationIdentifier_appVersion_appMarketingVersion_configuration(
      std::string("com.zemvok/crash-helper"), std::string("1.0"), std::nullopt, config());
  ASSERT_TRUE(r->hasPendingCrashReport());
  ZKCrashErrorRef error;
  auto data = r->loadPendingCrashReportDataAndReturnError(&error);
  ASSERT_TRUE(data.has_value());
  auto report = ZKCrashReport::initWithData_error(*data, &error);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->signalInfo()->name(), "SIGSEGV");
  EXPECT_EQ(report->signalInfo()->address(), 16u);
  // Purging removes the report, so hasPendingCrashReport turns false.
  EXPECT_TRUE(r->purgePendingCrashReport());
  EXPECT_FALSE(r->hasPendingCrashReport());
}

TEST_F(LifecycleTest, SecondEnableInTheProcessIsRefusedWithCode3) {
  if (access(kHelper.c_str(), X_OK) != 0) {
    if (!kCrashHelpersBuilt) GTEST_SKIP() << "crash helpers are not built for ThreadSanitizer";
    GTEST_FAIL() << "crash helper not built";
  }
  int status = spawnHelper("enable_twice");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The helper prints the results of its two enable calls; the second must be 3.
  EXPECT_EQ(out(), "0 3\n");
}

TEST_F(LifecycleTest, LiveReportIsUserRequestedAndLeavesNoTemporaryFile) {
  if (access(kHelper.c_str(), X_OK) != 0) {
    if (!kCrashHelpersBuilt) GTEST_SKIP() << "crash helpers are not built for ThreadSanitizer";
    GTEST_FAIL() << "crash helper not built";
  }
  const std::string tmp = base_ + "/tmp";
  fs::create_directories(tmp);
  // TMPDIR points at an empty directory made for this test, so any temporary file the live report
  // left behind would show up there.
  int status = spawnHelper("live", {}, tmp);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(tmp));  // live_crash_report.XXXXXX is gone

  std::ifstream in(base_ + "/live.bin", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ZKCrashErrorRef error;
  auto report = ZKCrashReport::initWithData_error(bytes, &error);
  ASSERT_NE(report, nullptr) << (error ? error->localizedDescription.value_or("") : "");
  // A live report is written without a real crash and records SIGTRAP with code TRAP_TRACE and a
  // single thread.
  EXPECT_EQ(report->signalInfo()->name(), "SIGTRAP");
  EXPECT_EQ(report->signalInfo()->code(), "TRAP_TRACE");
  ASSERT_EQ(report->threads().size(), 1u);
  EXPECT_FALSE(report->threads()[0]->stackFrames().empty());
  // A live report leaves the pending report alone.
  EXPECT_FALSE(fs::exists(base_ + "/com.zemvok.crashreporter.data/com.zemvok_crash-helper/live_report.zkcrash"));
}

TEST_F(LifecycleTest, UnhandledSignalTakesItsDefaultActionInsteadOfSpinning) {
  if (access(kHelper.c_str(), X_OK) != 0) {
    if (!kCrashHelpersBuilt) GTEST_SKIP() << "crash helpers are not built for ThreadSanitizer";
    GTEST_FAIL() << "crash helper not built";
  }
  // In chain_unhandled mode with nohandler, the child must end by SIGUSR1's default action rather
  // than keep running.
  int status = spawnHelper("chain_unhandled", {"nohandler"});
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGUSR1);
}

TEST_F(LifecycleTest, HandOffWritesTheCrashTextAndPurgesEvenABrokenReport) {
  if (access(kHelper.c_str(), X_OK) != 0) {
    if (!kCrashHelpersBuilt) GTEST_SKIP() << "crash helpers are not built for ThreadSanitizer";
    GTEST_FAIL() << "crash helper not built";
  }
  ASSERT_TRUE(WIFSIGNALED(spawnHelper("intdiv")));
  auto r = ZKCrashReporter::initWithApplicationIdentifier_appVersion_appMarketingVersion_configuration(
      std::string("com.zemvok/crash-helper"), std::string("1.0"), std::nullopt, config());
  ASSERT_TRUE(r->hasPendingCrashReport());
  // The hooks choose where the text file goes and receive the formatted text with its file name.
  zk::CrashUnitHooks hooks;
  hooks.logFolder = base_ + "/logs";
  std::string uploaded, uploadedName;
  hooks.crashText = [&](const std::string& text, const std::string& name, const std::string&) {
    uploaded = text;
    uploadedName = name;
  };
  // HandleCrashReport formats the pending report, writes it under logFolder, hands the same text
  // to crashText, purges the report and returns the written path.
  auto path = zk::HandleCrashReport(*r, hooks);
  ASSERT_TRUE(path.has_value());
  // The name must be eight digits, a dash, six digits and .crash.
  EXPECT_TRUE(std::regex_match(uploadedName, std::regex(R"(\d{8}-\d{6}\.crash)"))) << uploadedName;
  std::ifstream in(*path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, uploaded);
  EXPECT_NE(text.find("SIGFPE"), std::string::npos);
  EXPECT_FALSE(r->hasPendingCrashReport());

  // A report that does not decode is purged without a text file.
  ASSERT_TRUE(r->populateCrashReportDirectoryAndReturnError(nullptr));
  // Writes bytes that cannot decode where the pending report is expected.
  std::ofstream(r->crashReportPath()) << "not a report";
  uploaded.clear();
  fs::remove_all(base_ + "/logs");
  // An undecodable report gives no path and no upload, but is still purged.
  EXPECT_FALSE(zk::HandleCrashReport(*r, hooks).has_value());
  EXPECT_TRUE(uploaded.empty());
  EXPECT_FALSE(r->hasPendingCrashReport());
}

TEST_F(LifecycleTest, CrashUnitStaysOffWhenOutputIsATerminal) {
  zk::CrashUnitHooks hooks;
  hooks.outputIsTerminal = true;
  hooks.config = config();
  // With output on a terminal the unit is not installed, and no data directory is created under
  // the base path.
  EXPECT_EQ(zk::InstallCrashUnit(hooks), nullptr);
  EXPECT_FALSE(fs::exists(base_ + "/com.zemvok.crashreporter.data"));
}

}  // namespace
