// Host and process facts, the sysctl readers, the reporter's error values
// and its configuration.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "crashreporter/report/ZKCrashHostInfo.h"
#include "crashreporter/report/ZKCrashProcessInfo.h"
#include "crashreporter/report/ZKCrashReporterConfig.h"
#include "crashreporter/report/ZKCrashReporterError.h"
#include "crashreporter/report/zkcrash_sysctl.h"
#include "platform/sysctl/sysctl.h"

namespace {

// Redirects descriptor 2 into a temporary file while it lives; text() restores the descriptor and
// returns what was captured.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    std::rewind(file_);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  FILE* file_;
  int saved_ = -1;
};

// Answers "kern.osrelease" with a fixed text while it lives.
class FixedRelease {
 public:
  // Follows the usual size-query protocol. A null oldp asks only for the length, which is the text
  // plus its NUL. A buffer that is too small fails with ENOMEM. Otherwise the text is copied with
  // its NUL and the length is set.
  explicit FixedRelease(std::string text) {
    zk::sysctl::registerName("kern.osrelease", [text](void* oldp, size_t* oldlenp) {
      if (oldp == nullptr) {
        *oldlenp = text.size() + 1;
        return 0;
      }
      if (*oldlenp < text.size() + 1) {
        errno = ENOMEM;
        return -1;
      }
      std::memcpy(oldp, text.c_str(), text.size() + 1);
      *oldlenp = text.size() + 1;
      return 0;
    });
  }
  // Registering nullptr removes the fixed answer when the object goes out of scope.
  ~FixedRelease() { zk::sysctl::registerName("kern.osrelease", nullptr); }
};

// The first three dot-separated numbers are taken as major, minor and revision, and trailing text
// such as "-18-amd64" is ignored without logging. "16.0" keeps 16 and 0 but logs because it lacks
// a revision. "abc" gives zeros and logs.
TEST(ReportHostInfo, ParsesTheKernelRelease) {
  struct Case {
    const char* release;
    uint64_t major, minor, revision;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"15.6.0", 15, 6, 0, false},
      {"6.1.0-18-amd64", 6, 1, 0, false},
      {"16.0", 16, 0, 0, true},
      {"abc", 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    // Declared before the capture, so the fixed release stays in place until the log has been
    // read.
    FixedRelease fixed(c.release);
    StderrCapture capture;
    auto info = ZKCrashHostInfo::currentHostInfo();
    std::string log = capture.text();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->darwinVersion().major, c.major);
    EXPECT_EQ(info->darwinVersion().minor, c.minor);
    EXPECT_EQ(info->darwinVersion().revision, c.revision);
    EXPECT_EQ(log, c.logged ? std::string("[ZKCrashReporter] Unexpected kern.osrelease string format: ") +
                                  c.release + "\n"
                            : "");
  }
}

// The parsed version must match the first two numbers of the running kernel's uname release.
TEST(ReportHostInfo, RealKernelReleaseAndAMissingValue) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  unsigned major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(u.release, "%u.%u", &major, &minor), 2);
  auto info = ZKCrashHostInfo::currentHostInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->darwinVersion().major, major);
  EXPECT_EQ(info->darwinVersion().minor, minor);

  // A failing read returns no host info. The log shows errno as a number and as strerror text:
  // ENOENT, 2, "No such file or directory".
  zk::sysctl::registerName("kern.osrelease", [](void*, size_t*) {
    errno = ENOENT;
    return -1;
  });
  StderrCapture capture;
  EXPECT_EQ(ZKCrashHostInfo::currentHostInfo(), nullptr);
  std::string log = capture.text();
  // Removed before the checks so that later tests read the real value again.
  zk::sysctl::registerName("kern.osrelease", nullptr);
  EXPECT_EQ(log, "[ZKCrashReporter] Failed to fetch kern.osrelease value 2: No such file or directory\n");
}

// The string readers return malloc'd buffers that the caller frees. kern.osrelease and
// kern.osversion match uname's release and version.
TEST(ReportSysctl, ReadsHostValuesByName) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  char* release = zkcrash_sysctl_read_string("kern.osrelease");
  ASSERT_NE(release, nullptr);
  EXPECT_STREQ(release, u.release);
  free(release);
  char* build = zkcrash_sysctl_read_string("kern.osversion");
  ASSERT_NE(build, nullptr);
  EXPECT_STREQ(build, u.version);
  free(build);

  int32_t logical = 0, physical = 0;
  ASSERT_TRUE(zkcrash_sysctl_read_int("hw.logicalcpu_max", &logical));
  // The logical count equals the configured processor count. The physical count must lie between 1
  // and the logical count.
  EXPECT_EQ(logical, sysconf(_SC_NPROCESSORS_CONF));
  ASSERT_TRUE(zkcrash_sysctl_read_int("hw.physicalcpu_max", &physical));
  EXPECT_GE(physical, 1);
  EXPECT_LE(physical, logical);

  int32_t type = 0;
  // Checked only on an x86_64 host, where the value must be the one the formatter tests name
  // X86-64.
  if (std::string(u.machine) == "x86_64") {
    ASSERT_TRUE(zkcrash_sysctl_read_int("hw.cputype", &type));
    EXPECT_EQ(type, 0x1000007);
  }

  std::ifstream product("/sys/devices/virtual/dmi/id/product_name");
  std::string expectedModel;
  std::getline(product, expectedModel);
  char* model = zkcrash_sysctl_read_string("hw.model");
  // hw.model follows the DMI product name. When that file is missing or empty the reader returns
  // null.
  if (expectedModel.empty()) {
    EXPECT_EQ(model, nullptr);
  } else {
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model, expectedModel);
  }
  free(model);

  size_t length = 99;
  errno = 0;
  // An unknown name gives null with errno ENOENT, and the length argument is left as it was.
  EXPECT_EQ(zkcrash_sysctl_read_bytes("sysctl.proc_native", &length), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(length, 99u);
  int32_t v;
  EXPECT_FALSE(zkcrash_sysctl_read_int("no.such.name", &v));
}

// Traced through the handler: a size query answers 4, the fetch then needs 5 and fails with
// ENOMEM. The next query answers 6 and the fetch needs 7, failing again. The third query answers 8
// and the fetch fits. That is six calls, so the reader asks for the size again after every ENOMEM.
TEST(ReportSysctl, AValueThatGrowsIsReadAgainUntilItFits) {
  int calls = 0;
  // Each answer is one byte longer than the one before, up to 8 bytes.
  zk::sysctl::registerName("test.growing", [&calls](void* oldp, size_t* oldlenp) {
    size_t size = static_cast<size_t>(4 + std::min(calls++, 4));
    if (oldp != nullptr && *oldlenp < size) {
      errno = ENOMEM;
      return -1;
    }
    if (oldp != nullptr) std::memset(oldp, 'x', size);
    *oldlenp = size;
    return 0;
  });
  size_t length = 0;
  void* bytes = zkcrash_sysctl_read_bytes("test.growing", &length);
  zk::sysctl::registerName("test.growing", nullptr);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(std::string(static_cast<char*>(bytes), length), "xxxxxxxx");
  EXPECT_EQ(calls, 6);  // two sizes that went stale, then size and fetch
  free(bytes);
}

// The result is the length of the longest well-formed UTF-8 prefix, stopping at a NUL or at max. A
// sequence cut off by max, or broken by a bad byte, is left out entirely. For example, with max 3
// the euro sign's first two bytes fit but its third does not, so only 'a' counts and the result is
// 1. A five-byte lead 0xF8 is rejected, while a byte order mark counts as an ordinary three-byte
// character.
TEST(ReportSysctl, Utf8ValidPrefix) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t max;
    size_t expected;
  };
  const std::vector<Case> cases = {
      {"ascii up to the NUL", {'Z', 'e', 'm', 0, 'x'}, 5, 3},
      {"sixteen bytes, no NUL", std::vector<uint8_t>(16, 'a'), 16, 16},
      {"lead byte then NUL", {0xC3, 0x00}, 16, 0},
      {"two-byte letter", {'Z', 0xC3, 0xA9, 'm'}, 4, 4},
      {"three-byte letter cut by the limit", {'a', 0xE2, 0x82, 0xAC}, 3, 1},
      {"four-byte letter", {0xF0, 0x9F, 0x98, 0x80, 'x'}, 5, 5},
      {"bad continuation", {'a', 0xC3, 'b'}, 3, 1},
      {"stray continuation", {'a', 0x80, 'b'}, 3, 1},
      {"five-byte lead", {0xF8, 0x88, 0x80, 0x80, 0x80}, 5, 0},
      {"byte order mark kept", {0xEF, 0xBB, 0xBF, 'a', 'b'}, 5, 5},
      {"byte order mark needs three bytes", {0xEF, 0xBB, 0xBF}, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zkcrash_utf8_valid_prefix_length(c.bytes.data(), c.max), c.expected) << c.what;
}

TEST(ReportProcessInfo, DecodesKernelRecords) {
  zk::sysctl::kinfo_proc record;
  std::memset(&record, 0, sizeof record);
  record.kp_proc.p_flag = zk::sysctl::P_TRACED;
  // The decoded name stops at 16 bytes even though the following byte is not a NUL.
  std::memcpy(record.kp_proc.p_comm, "ABCDEFGHIJKLMNOPQ", 17);  // 16 bytes and no NUL within
  // The start time is kept as seconds and microseconds, unchanged.
  record.kp_proc.p_starttime = {1700000000, 250000};
  record.kp_eproc.e_ppid = 9;
  auto info = ZKCrashProcessInfo::initWithProcessID_record(77, record);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->processName(), std::optional<std::string>("ABCDEFGHIJKLMNOP"));
  EXPECT_TRUE(info->isTraced());
  EXPECT_EQ(info->processID(), 77);
  EXPECT_EQ(info->parentProcessID(), 9);
  EXPECT_EQ(info->startTime().tv_sec, 1700000000);
  EXPECT_EQ(info->startTime().tv_usec, 250000);

  std::memset(record.kp_proc.p_comm, 0, sizeof record.kp_proc.p_comm);
  // A name that starts with a byte order mark comes back unchanged, mark included.
  std::memcpy(record.kp_proc.p_comm, "\xEF\xBB\xBFzk", 5);
  EXPECT_EQ(ZKCrashProcessInfo::initWithProcessID_record(77, record)->processName(),
            std::optional<std::string>("\xEF\xBB\xBFzk"));

  std::memset(record.kp_proc.p_comm, 0, sizeof record.kp_proc.p_comm);
  // A lone lead byte has no valid prefix. The name is then absent and a log line names the pid,
  // but the record still yields process info. Clearing p_flag makes isTraced false.
  record.kp_proc.p_comm[0] = static_cast<char>(0xC3);
  record.kp_proc.p_flag = 0;
  StderrCapture capture;
  info = ZKCrashProcessInfo::initWithProcessID_record(77, record);
  std::string log = capture.text();
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(info->processName());
  EXPECT_FALSE(info->isTraced());
  EXPECT_NE(log.find("[ZKCrashReporter] -[ZKCrashProcessInfo initWithProcessID:]:"), std::string::npos) << log;
  EXPECT_NE(log.find(": Failed to decode p_comm for pid=77 as UTF-8!\n"), std::string::npos) << log;
}

// The facts come from the running test process itself.
TEST(ReportProcessInfo, FactsOfThisProcess) {
  auto info = ZKCrashProcessInfo::currentProcessInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->processID(), getpid());
  EXPECT_EQ(info->parentProcessID(), getppid());
  char name[32] = {};
  ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);  // the main thread's name
  EXPECT_EQ(info->processName(), std::optional<std::string>(name));

  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  EXPECT_LE(info->startTime().tv_sec, now.tv_sec);
  // The start time must lie within the last day and carry microseconds in the range 0 to 999999.
  EXPECT_GT(info->startTime().tv_sec, now.tv_sec - 24 * 3600);  // a test run is young
  EXPECT_GE(info->startTime().tv_usec, 0);
  EXPECT_LT(info->startTime().tv_usec, 1000000);
}

TEST(ReportProcessInfo, AChildProcessAndATracedOne) {
  // The pipe makes the parent wait until the child has renamed itself. pause() keeps the child
  // alive until it is killed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, "zk-child-proc");
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);

  auto info = ZKCrashProcessInfo::initWithProcessID(child);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->processName(), std::optional<std::string>("zk-child-proc"));
  EXPECT_EQ(info->parentProcessID(), getpid());
  EXPECT_FALSE(info->isTraced());

  // Attaching can be refused by the system. In that case the traced check is skipped, and the test
  // reports a skip only after the reaped-process check has also run.
  bool attached = ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0;
  if (attached) {
    auto traced = ZKCrashProcessInfo::initWithProcessID(child);
    ASSERT_NE(traced, nullptr);
    EXPECT_TRUE(traced->isTraced());
    ptrace(PTRACE_DETACH, child, nullptr, nullptr);
  }
  kill(child, SIGKILL);
  int status;
  waitpid(child, &status, 0);

  // Reaped: the process table has no record of it, and that is not logged.
  StderrCapture capture;
  // After waitpid has reaped the child, the lookup finds no record, returns null and logs nothing.
  EXPECT_EQ(ZKCrashProcessInfo::initWithProcessID(child), nullptr);
  EXPECT_EQ(capture.text(), "");
  if (!attached) GTEST_SKIP() << "ptrace attach is not permitted here; the traced flag was not checked";
}

TEST(ReportErrors, DomainCodesAndUnderlyingErrors) {
  EXPECT_STREQ(ZKCrashReporterErrorDomain, "ZKCrashReporterErrorDomain");
  EXPECT_STREQ(ZKCrashReporterException, "ZKCrashReporterException");

  // A NULL out-pointer makes nothing.
  zkcrash_set_error(nullptr, 0, "x", nullptr);
  zkcrash_set_posix_error(nullptr, ENOENT, "x");
  zkcrash_set_mach_error(nullptr, 5, "x");
  zkcrash_report_set_error(nullptr, 2, "x");

  ZKCrashErrorRef error;
  // The POSIX helper wraps the errno value in an underlying error in the POSIX domain, with no
  // description. The outer error carries the reporter's domain, the OperatingSystem code and the
  // given message.
  zkcrash_set_posix_error(&error, ENOENT, "Could not open the report");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, "ZKCrashReporterErrorDomain");
  EXPECT_EQ(error->code, ZKCrashReporterErrorOperatingSystem);
  EXPECT_EQ(error->localizedDescription, std::optional<std::string>("Could not open the report"));
  ASSERT_NE(error->underlyingError, nullptr);
  EXPECT_EQ(error->underlyingError->domain, "NSPOSIXErrorDomain");
  EXPECT_EQ(error->underlyingError->code, 2);
  EXPECT_FALSE(error->underlyingError->localizedDescription);

  // Reusing an error pointer overwrites its contents. A Mach error also uses code 1 and keeps its
  // kernel code in the underlying error.
  zkcrash_set_mach_error(&error, 5, "Could not set the exception ports");
  EXPECT_EQ(error->code, 1);
  EXPECT_EQ(error->underlyingError->domain, "NSMachErrorDomain");
  EXPECT_EQ(error->underlyingError->code, 5);

  // Passing nullptr as the underlying error clears the one left by the previous call.
  zkcrash_set_error(&error, ZKCrashReporterErrorAlreadyEnabled, "Already enabled", nullptr);
  EXPECT_EQ(error->code, 3);
  EXPECT_EQ(error->underlyingError, nullptr);

  // The report helper sets the same domain with the given code and message, and no underlying
  // error.
  zkcrash_report_set_error(&error, ZKCrashReporterErrorCrashReportInvalid, "bad");
  EXPECT_EQ(error->domain, "ZKCrashReporterErrorDomain");
  EXPECT_EQ(error->code, 2);
  EXPECT_EQ(error->localizedDescription, std::optional<std::string>("bad"));
  EXPECT_EQ(error->underlyingError, nullptr);
}

// Each initialiser fills any setting it does not take with the defaults: handler type 0, strategy
// 0, the uncaught-exception handler on, and no base path.
TEST(ReportConfig, EachInitialiserFillsTheRest) {
  struct Case {
    const char* what;
    ZKCrashReporterConfig::Ref config;
    uint64_t type, strategy;
    bool uncaught;
    std::optional<std::string> base;
  };
  const std::optional<std::string> none;
  const std::vector<Case> cases = {
      {"default", ZKCrashReporterConfig::defaultConfiguration(), 0, 0, true, none},
      {"init", ZKCrashReporterConfig::init(), 0, 0, true, none},
      {"base path", ZKCrashReporterConfig::initWithBasePath("/tmp/r"), 0, 0, true, "/tmp/r"},
      {"type and strategy", ZKCrashReporterConfig::initWithSignalHandlerType_symbolicationStrategy(1, 3),
       1, 3, true, none},
      {"with base path",
       ZKCrashReporterConfig::initWithSignalHandlerType_symbolicationStrategy_basePath(1, 7, "/b"), 1, 7,
       true, "/b"},
      {"without the uncaught handler",
       ZKCrashReporterConfig::
           initWithSignalHandlerType_symbolicationStrategy_shouldRegisterUncaughtExceptionHandler(0, 1, false),
       0, 1, false, none},
      {"everything",
       ZKCrashReporterConfig::
           initWithSignalHandlerType_symbolicationStrategy_shouldRegisterUncaughtExceptionHandler_basePath(
               5, 2, false, "/c"),
       5, 2, false, "/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.config->signalHandlerType(), c.type);
    EXPECT_EQ(c.config->symbolicationStrategy(), c.strategy);
    EXPECT_EQ(c.config->shouldRegisterUncaughtExceptionHandler(), c.uncaught);
    EXPECT_EQ(c.config->basePath(), c.base);
  }
}

}  // namespace
