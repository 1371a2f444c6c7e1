// Real crashes of a child process (helpers/mach_crash_helper_main.cpp)
// with the reporter in its Mach-exception mode: the exception server
// writes the report while the faulting thread waits, the exception is then
// answered as not handled and the child dies by its own signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "crashreporter/report/ZKCrashReport.h"
#include "tests/crashreporter/helpers/crash_test_support.h"
#include "crashreporter/report/ZKCrashReportTextFormatter.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kHelper = std::string(ZK_BINARY_DIR) + "/tests/crashreporter/zk_mach_crash_helper";
const std::string kReportDir = "/com.zemvok.crashreporter.data/zk_mach_crash_helper";

struct ChildRun {
  int status = 0;
  std::string out;
  std::string err;
};

class MachCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The helper must exist and be executable; when it is missing, the test is skipped only if
    // kCrashHelpersBuilt is false, which is the ThreadSanitizer case, and fails otherwise.
    if (access(kHelper.c_str(), X_OK) != 0) {
    if (!kCrashHelpersBuilt) GTEST_SKIP() << "crash helpers are not built for ThreadSanitizer";
    GTEST_FAIL() << "Mach crash helper not built";
  }
    const char* tmp = getenv("TMPDIR");
    // Falls back to /tmp when TMPDIR is unset or empty. mkdtemp rewrites the six X's in place, so
    // the template is copied into a writable, NUL-terminated buffer rather than passed as a
    // std::string.
    std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zkmach-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    // base_ is the child's first argument and the root of all its output, so TearDown removes
    // every report, log and captured stream in one call.
    base_ = buf.data();
  }
  void TearDown() override {
    if (!base_.empty()) fs::remove_all(base_);
  }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Runs the helper as "helper <base_> <mode>" and blocks until it ends. stdout and stderr go to
  // files under base_ and are read back only after waitpid. If posix_spawn fails, the returned run
  // keeps status 0 and empty output.
  ChildRun spawn(const std::string& mode) {
    std::vector<std::string> args = {kHelper, base_, mode};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // Any inherited ASAN_OPTIONS entry is dropped so that the replacement below is the only one
    // the child sees.
    for (char** e = environ; *e != nullptr; ++e)
      if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
    // The sanitizer's own fault and abort handlers are switched off. This leaves the Mach
    // exception path to the reporter and lets the default action kill the child with the expected
    // signal.
    env.push_back(
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:"
        "handle_sigtrap=0:use_sigaltstack=0:detect_leaks=0:allow_user_segv_handler=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (base_ + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (base_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    ChildRun run;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return run;
    waitpid(pid, &run.status, 0);
    run.out = slurp(base_ + "/stdout.txt");
    run.err = slurp(base_ + "/stderr.txt");
    return run;
  }

  // kReportDir starts with a slash, so the live report sits at
  // base_/com.zemvok.crashreporter.data/zk_mach_crash_helper/live_report.zkcrash. Every mode uses
  // this same path.
  std::string reportPath() const { return base_ + kReportDir + "/live_report.zkcrash"; }

  // Parses the raw report bytes and keeps a formatted text copy in text_. The tests attach that
  // copy to failed assertions, and stderr is attached when parsing fails.
  ZKCrashReport::Ref load() {
    std::string bytes = slurp(reportPath());
    ZKCrashErrorRef error;
    auto report = ZKCrashReport::initWithData_error(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                    &error);
    EXPECT_NE(report, nullptr) << slurp(base_ + "/stderr.txt");
    if (report) text_ = ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(*report, 0);
    return report;
  }

  std::string base_;
  std::string text_;
};

struct MachCase {
  const char* mode;
  int signal;
  int64_t type;
  int64_t code;
  // With ~0 the codes[1] check is skipped. The int3 case uses it because only the segv_maperr case
  // has a known fault address, 16.
  uint64_t address;  // the second code; ~0 when not checked
  const char* signalName;
};

// Each row gives a helper mode and what the report must hold. segv_maperr expects EXC_BAD_ACCESS
// (1) with code 1 and address 16, reported as SIGSEGV. int3 expects EXC_BREAKPOINT (6) with code
// 2, reported as SIGTRAP.
const MachCase kMachCrashes[] = {
    {"segv_maperr", SIGSEGV, 1, 1, 16, "SIGSEGV"},
    {"int3", SIGTRAP, 6, 2, ~0ull, "SIGTRAP"},
};

TEST_F(MachCaptureTest, ServerThreadWritesTheReportAndTheChildDiesByItsSignal) {
  for (const MachCase& c : kMachCrashes) {
    SCOPED_TRACE(c.mode);
    // Both modes write to the same live report path, so the previous case's file is deleted first.
    // Without this, the exists check could pass on a stale report.
    fs::remove(reportPath());
    ChildRun run = spawn(c.mode);
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.err;
    EXPECT_EQ(WTERMSIG(run.status), c.signal);
    ASSERT_TRUE(fs::exists(reportPath())) << run.err;
    auto report = load();
    ASSERT_NE(report, nullptr);
    ASSERT_TRUE(report->machExceptionInfo()) << text_;
    EXPECT_EQ(report->machExceptionInfo()->type(), static_cast<uint64_t>(c.type));
    ASSERT_EQ(report->machExceptionInfo()->codes().size(), 2u);
    EXPECT_EQ(report->machExceptionInfo()->codes()[0], static_cast<uint64_t>(c.code));
    if (c.address != ~0ull) EXPECT_EQ(report->machExceptionInfo()->codes()[1], c.address);
    EXPECT_EQ(report->signalInfo()->name(), c.signalName);

    // The process has two threads then: the faulting one (marked, with the
    // fault's registers) and the exception server's.
    ASSERT_EQ(report->threads().size(), 2u) << text_;
    int crashed = 0;
    for (const auto& t : report->threads()) {
      if (!t->crashed()) continue;
      ++crashed;
      // The crashed thread carries 21 registers, and register 0 must equal frame 0's instruction
      // pointer. This ties the saved fault state to the unwound stack.
      ASSERT_EQ(t->registers().size(), 21u);
      ASSERT_FALSE(t->stackFrames().empty());
      EXPECT_EQ(t->registers()[0]->registerValue(), t->stackFrames()[0]->instructionPointer());
      ASSERT_TRUE(t->stackFrames()[0]->symbolInfo()) << text_;
      EXPECT_EQ(t->stackFrames()[0]->symbolInfo()->symbolName(), "_zk_mach_crash_site") << text_;
    }
    // Exactly one thread may be marked crashed; the exception server's thread must not be.
    EXPECT_EQ(crashed, 1) << text_;
  }
}

TEST_F(MachCaptureTest, OtherThreadsAreListedBesideTheServer) {
  ChildRun run = spawn("threads");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  auto report = load();
  ASSERT_NE(report, nullptr);
  // The third thread is the one the "threads" mode starts, listed next to the faulting thread and
  // the exception server.
  EXPECT_EQ(report->threads().size(), 3u) << text_;
  int crashed = 0;
  for (const auto& t : report->threads()) {
    crashed += t->crashed();
    EXPECT_FALSE(t->stackFrames().empty()) << text_;
  }
  EXPECT_EQ(crashed, 1);
}

TEST_F(MachCaptureTest, EarlierHandlerThatTakesTheExceptionLeavesNoReport) {
  ChildRun run = spawn("earlier_success");
  // Here the child must exit normally with status 0. It must not die by a signal, because the
  // earlier handler resolved the fault.
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status << "\n" << run.err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  // The earlier handler got the fault in its own (64-bit code) form, made
  // the page writable, and the faulting write then went through.
  EXPECT_NE(run.out.find("earlier id=2405 type=1 code=2"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("survived"), std::string::npos) << run.out;
  // When the earlier handler answers success, the reporter writes nothing at all.
  EXPECT_FALSE(fs::exists(reportPath()));
}

TEST_F(MachCaptureTest, StartUpHandOffTurnsTheCrashIntoATextFileAndPurgesIt) {
  ChildRun crash = spawn("segv_maperr");
  ASSERT_TRUE(WIFSIGNALED(crash.status)) << crash.err;
  ASSERT_TRUE(fs::exists(reportPath()));

  // A second run in "handoff" mode finds the live report left by the crash. It turns the report
  // into logs/<8 digits>-<6 digits>.crash, prints that name after "crash ", and deletes the live
  // report.
  ChildRun start = spawn("handoff");
  ASSERT_TRUE(WIFEXITED(start.status)) << start.err;
  EXPECT_EQ(WEXITSTATUS(start.status), 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(start.out, m, std::regex(R"(crash (\d{8}-\d{6}\.crash))"))) << start.out;
  const std::string file = base_ + "/logs/" + m[1].str();
  ASSERT_TRUE(fs::exists(file));
  const std::string text = slurp(file);
  EXPECT_NE(text.find("SIGSEGV"), std::string::npos) << text;
  EXPECT_NE(text.find("zk_mach_crash_site"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(reportPath()));
  EXPECT_NE(start.out.find("enabled 1"), std::string::npos) << start.out;
}

}  // namespace
