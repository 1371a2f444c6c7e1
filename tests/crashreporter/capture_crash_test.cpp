// Real crashes of a child process (tests/crashreporter/helpers/
// crash_helper_main.cpp) with the reporter enabled: the child must die by
// its own signal and leave a report that decodes, formats, names the
// signal in Darwin terms, marks the crashed thread with its registers and
// walks the same frames a debugger sees.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crashreporter/report/ZKCrashReport.h"
#include "tests/crashreporter/helpers/crash_test_support.h"
#include "crashreporter/report/ZKCrashReportTextFormatter.h"

// Declared for the loops that copy the parent's environment into the child's.
extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kHelper = std::string(ZK_BINARY_DIR) + "/tests/crashreporter/zk_crash_helper";
// Report subdirectory for the identifier com.zemvok/crash-helper, whose slash becomes an
// underscore as in the lifecycle tests.
const std::string kReportDir = "/com.zemvok.crashreporter.data/com.zemvok_crash-helper";

// One child run: its waitpid status and its captured standard output.
struct ChildRun {
  int status = 0;
  std::string out;
};

class CaptureTest : public ::testing::Test {
 protected:
  // A missing helper is skipped when kCrashHelpersBuilt is false and fails otherwise; each test
  // then gets a fresh directory from mkdtemp under TMPDIR or /tmp, which is passed to the child as
  // its base path.
  void SetUp() override {
    if (access(kHelper.c_str(), X_OK) != 0) {
    if (!kCrashHelpersBuilt) GTEST_SKIP() << "crash helpers are not built for ThreadSanitizer";
    GTEST_FAIL() << "crash helper not built";
  }
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zkcapture-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    base_ = buf.data();
  }
  void TearDown() override {
    // base_ stays empty when SetUp stopped before mkdtemp, and then nothing is removed.
    if (!base_.empty()) fs::remove_all(base_);
  }

  // Spawns "<prefix...> helper base mode args..." with the sanitizer's
  // signal handling off; returns its wait status and its standard output.
  ChildRun spawn(const std::vector<std::string>& prefix, const std::string& mode,
            const std::vector<std::string>& extra = {}) {
    // prefix lets a test run the helper under another program, as the gdb test does; posix_spawnp
    // finds that program on PATH.
    std::vector<std::string> args = prefix;
    args.push_back(kHelper);
    args.push_back(base_);
    args.push_back(mode);
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Any inherited ASAN_OPTIONS is dropped and replaced so the sanitizer leaves the fault signals
    // and the alternate stack to the reporter's handlers.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
    env.push_back(
        "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:"
        "handle_sigtrap=0:use_sigaltstack=0:detect_leaks=0:allow_user_segv_handler=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Both output streams go to files in the test directory; stderr is read later for walker
    // messages and for failure output.
    std::string outPath = base_ + "/stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (base_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    ChildRun run;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    // After a failed spawn the run keeps status 0, which the callers' WIFSIGNALED checks reject.
    if (rc != 0) return run;
    waitpid(pid, &run.status, 0);
    run.out = slurp(outPath);
    return run;
  }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string reportPath() const { return base_ + kReportDir + "/live_report.zkcrash"; }

  // Decodes the report and checks that it formats; the text is kept for
  // failure messages.
  ZKCrashReport::Ref load(const std::string& path) {
    std::string bytes = slurp(path);
    ZKCrashErrorRef error;
    auto report = ZKCrashReport::initWithData_error(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                    &error);
    // On failure the decoder's description and the child's stderr are printed together.
    EXPECT_NE(report, nullptr) << (error ? error->localizedDescription.value_or("") : "") << "\n"
                               << slurp(base_ + "/stderr.txt");
    // text_ is rebuilt only for a report that decoded, and it is appended to later assertion
    // messages.
    if (report) text_ = ZKCrashReportTextFormatter::stringValueForCrashReport_withTextFormat(*report, 0);
    return report;
  }

  // Returns the first thread flagged as crashed, or nullptr when none is.
  static ZKCrashReportThreadInfoRef crashedThread(const ZKCrashReport& r) {
    for (const auto& t : r.threads())
      if (t->crashed()) return t;
    return nullptr;
  }

  static std::vector<std::string> symbols(const ZKCrashReportThreadInfo& t) {
    std::vector<std::string> names;
    // Frames without symbol info appear as ?, so indexes still line up with stackFrames.
    for (const auto& f : t.stackFrames()) names.push_back(f->symbolInfo() ? f->symbolInfo()->symbolName() : "?");
    return names;
  }

  std::string base_;
  std::string text_;
};

// One helper crash mode with the Linux signal the child must die by, the Darwin-style name and
// code the report must show, and whether named caller frames can be checked.
struct CrashCase {
  const char* mode;
  int linuxSignal;
  const char* name;
  const char* code;
  bool throughHelperFrames;  // the crash site's callers are on the stack
};

// stack_overflow has no fixed code, so either SEGV code is accepted, and its stack is too deep for
// the caller checks.
const CrashCase kCrashes[] = {
    {"segv_maperr", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", true},
    {"segv_accerr", SIGSEGV, "SIGSEGV", "SEGV_ACCERR", true},
    {"bus_adrerr", SIGBUS, "SIGBUS", "BUS_ADRERR", true},
    {"intdiv", SIGFPE, "SIGFPE", "FPE_INTDIV", true},
    {"ud2", SIGILL, "SIGILL", "ILL_ILLOPN", true},
    {"int3", SIGTRAP, "SIGTRAP", "TRAP_BRKPT", true},
    {"abort", SIGABRT, "SIGABRT", "#0", true},
    {"out_of_range", SIGABRT, "SIGABRT", "#0", true},
    {"stack_overflow", SIGSEGV, "SIGSEGV", nullptr, false},
};

TEST_F(CaptureTest, EachCrashDiesByItsSignalAndLeavesADecodableReport) {
  for (const CrashCase& c : kCrashes) {
    SCOPED_TRACE(c.mode);
    // The old report is removed so the existence check proves this run wrote one.
    fs::remove(reportPath());
    ChildRun run = spawn({}, c.mode);
    // The child must still die by the signal itself, not exit or hang, after the report is
    // written.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
    EXPECT_EQ(WTERMSIG(run.status), c.linuxSignal);
    ASSERT_TRUE(fs::exists(reportPath()));
    auto report = load(reportPath());
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->signalInfo()->name(), c.name);
    if (c.code != nullptr) EXPECT_EQ(report->signalInfo()->code(), c.code);
    else EXPECT_TRUE(report->signalInfo()->code() == "SEGV_MAPERR" || report->signalInfo()->code() == "SEGV_ACCERR");
    auto crashed = crashedThread(*report);
    ASSERT_NE(crashed, nullptr) << text_;
    // The crashed thread carries 21 registers with rip first, and rip must equal the first frame's
    // instruction pointer.
    ASSERT_EQ(crashed->registers().size(), 21u);
    EXPECT_EQ(crashed->registers()[0]->registerName(), "rip");
    ASSERT_FALSE(crashed->stackFrames().empty());
    EXPECT_EQ(crashed->registers()[0]->registerValue(), crashed->stackFrames()[0]->instructionPointer());
    EXPECT_NE(text_.find(std::string("Exception Type:  ") + c.name), std::string::npos) << text_;
    if (c.throughHelperFrames) {
      // The walk reaches through the crash site's callers to main.
      std::vector<std::string> names = symbols(*crashed);
      // An optimised build may move a function's unlikely paths into a part
      // of its own, named "<function>.cold".
      auto at = [&](const std::string& n) {
        // at gives the index of the first name equal to n or n.cold, or names.size() when absent,
        // so the last check proves _main was found and the chain site < level1 < level2 < main
        // orders the walk.
        return std::find_if(names.begin(), names.end(),
                            [&](const std::string& s) { return s == n || s == n + ".cold"; }) -
               names.begin();
      };
      ptrdiff_t site = at("_zk_crash_site"), l1 = at("_zk_crash_level1"), l2 = at("_zk_crash_level2"),
                main = at("_main");
      EXPECT_LT(site, l1) << text_;
      EXPECT_LT(l1, l2) << text_;
      EXPECT_LT(l2, main) << text_;
      EXPECT_LT(main, static_cast<ptrdiff_t>(names.size())) << text_;
    } else {
      // Deep recursion fills the walk: it stops at 512 frames, and the reporter logs that it ended
      // early.
      EXPECT_EQ(symbols(*crashed)[0], "_zk_crash_recurse") << text_;
      EXPECT_EQ(crashed->stackFrames().size(), 512u);
      EXPECT_NE(slurp(base_ + "/stderr.txt").find("Terminated stack walking early: Unknown error"), std::string::npos);
    }
  }
}

TEST_F(CaptureTest, UncaughtExceptionIsRecordedWithTypeAndReason) {
  // This mode aborts through an uncaught std::out_of_range, whose type and a reason naming vector
  // must be recorded.
  ChildRun run = spawn({}, "out_of_range");
  ASSERT_TRUE(WIFSIGNALED(run.status));
  auto report = load(reportPath());
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(report->hasExceptionInfo());
  EXPECT_EQ(report->exceptionInfo()->exceptionName(), "std::out_of_range");
  EXPECT_NE(report->exceptionInfo()->exceptionReason().find("vector"), std::string::npos);
}

TEST_F(CaptureTest, OtherThreadsAreListedWithTheirStacks) {
  ChildRun run = spawn({}, "threads");
  ASSERT_TRUE(WIFSIGNALED(run.status));
  auto report = load(reportPath());
  ASSERT_NE(report, nullptr);
  // The threads mode leaves exactly two threads, numbered in list order and each with frames; only
  // the crashed one carries registers.
  ASSERT_EQ(report->threads().size(), 2u) << text_;
  int crashed = 0;
  for (size_t i = 0; i < report->threads().size(); ++i) {
    const auto& t = report->threads()[i];
    EXPECT_EQ(t->threadNumber(), static_cast<int64_t>(i));
    crashed += t->crashed();
    EXPECT_FALSE(t->stackFrames().empty()) << text_;
    if (!t->crashed()) EXPECT_TRUE(t->registers().empty());
  }
  EXPECT_EQ(crashed, 1);
}

TEST_F(CaptureTest, ImagesCarryBuildIdsAndTheExecutablePath) {
  spawn({}, "segv_maperr");
  auto report = load(reportPath());
  ASSERT_NE(report, nullptr);
  bool sawHelper = false, sawLibc = false;
  for (const auto& img : report->images()) {
    // canonical resolves the build path to the form the image list records; the helper image must
    // carry a build id in imageUUID.
    if (img->imageName() == fs::canonical(kHelper).string()) {
      sawHelper = true;
      EXPECT_TRUE(img->imageUUID().has_value());
    }
    // libc is matched by substring since its full path and version vary.
    if (img->imageName().find("libc.so") != std::string::npos) sawLibc = true;
  }
  EXPECT_TRUE(sawHelper) << text_;
  EXPECT_TRUE(sawLibc) << text_;
}

// The crashed thread's frames against gdb's backtrace of the same crash in
// the same process: gdb stops at the fault, prints the pc of every frame
// that is on the stack (not the tail-call and inline frames it adds from
// debug information), and passes the signal on to the reporter.
TEST_F(CaptureTest, FramesMatchADebuggerBacktrace) {
  // The test fails rather than skips when gdb is missing.
  if (system("command -v gdb >/dev/null 2>&1") != 0) GTEST_FAIL() << "gdb is not installed";
  for (const char* mode : {"segv_maperr", "intdiv", "abort"}) {
    SCOPED_TRACE(mode);
    fs::remove(reportPath());
    // gdb runs the helper, stops at the fault, prints ZKPC and the hex pc of each normal frame
    // from newest to oldest, then continues so the signal reaches the reporter.
    ChildRun run = spawn({"gdb", "-nx", "-batch", "-ex", "run", "-ex",
                     "python exec(\"f=gdb.newest_frame()\\nwhile f is not None:\\n if f.type() == gdb.NORMAL_FRAME: "
                     "print('ZKPC %x' % f.pc())\\n f=f.older()\")",
                     "-ex", "continue", "--args"},
                    mode);
    std::vector<uint64_t> gdbPcs;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("ZKPC ", 0) == 0) gdbPcs.push_back(std::stoull(line.substr(5), nullptr, 16));
    ASSERT_GE(gdbPcs.size(), 4u) << run.out;
    ASSERT_TRUE(fs::exists(reportPath())) << run.out;
    auto report = load(reportPath());
    ASSERT_NE(report, nullptr);
    auto crashed = crashedThread(*report);
    ASSERT_NE(crashed, nullptr);
    const auto& frames = crashed->stackFrames();
    // Both walks must agree on every frame they both produce, and on at
    // least the crash site and its three callers.
    const size_t common = std::min(frames.size(), gdbPcs.size());
    ASSERT_GE(common, 4u) << text_;
    for (size_t i = 0; i < common; ++i)
      EXPECT_EQ(frames[i]->instructionPointer(), gdbPcs[i]) << "frame " << i << "\n" << text_ << run.out;
  }
}

}  // namespace
