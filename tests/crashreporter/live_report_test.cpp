// Live reports made in this process, in every form: which thread is marked
// as the crashed one and where its frames come from, the exception section,
// the user-requested flag, the SIGTRAP at the caller, and the temporary
// file that must not stay behind; then the ways a live report fails.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crashreporter/async/zkcrash_async.h"
#include "crashreporter/capture/ZKCrashReporter.h"
#include "crashreporter/report/ZKCrashReport.h"
#include "platform/mach/zk_thread.h"

namespace fs = std::filesystem;

// Each value picks one reporter overload in zk_live_report_requester. Forms without Thread report
// the calling thread; Plain and WithThread get no error pointer.
enum class Form {
  WithThreadExceptionError,
  WithThreadError,
  WithThread,
  WithExceptionError,
  AndReturnError,
  Plain,
};

using LiveResult = std::optional<std::vector<uint8_t>>;

extern "C" {

// Sits in poll on the descriptor until it becomes readable.
__attribute__((noinline)) void zk_live_blocked_in_poll(int fd) {
  pollfd wait = {fd, POLLIN, 0};
  // poll with timeout -1 waits without limit. The loop also retries on 0 or -1 (an interrupted
  // call), so the thread returns only once the descriptor is readable and stays in this frame
  // until then.
  while (poll(&wait, 1, -1) <= 0) {
  }
  __asm__ volatile("");  // keeps the call from becoming a tail call
}

// The one place every form is called from: its return address is the
// signal address the report must carry.
__attribute__((noinline)) LiveResult zk_live_report_requester(ZKCrashReporter* reporter, Form form, thread_t thread,
                                                              const ZKCrashExceptionRecord* exception,
                                                              ZKCrashErrorRef* error) {
  // Every overload is called from this one function, so the signal address always lies inside its
  // body.
  LiveResult result;
  switch (form) {
    case Form::WithThreadExceptionError:
      result = reporter->generateLiveReportWithThread_exception_error(thread, exception, error);
      break;
    case Form::WithThreadError:
      result = reporter->generateLiveReportWithThread_error(thread, error);
      break;
    case Form::WithThread:
      result = reporter->generateLiveReportWithThread(thread);
      break;
    case Form::WithExceptionError:
      result = reporter->generateLiveReportWithException_error(exception, error);
      break;
    case Form::AndReturnError:
      result = reporter->generateLiveReportAndReturnError(error);
      break;
    case Form::Plain:
      result = reporter->generateLiveReport();
      break;
  }
  __asm__ volatile("");
  return result;
}
}

namespace zklive {
// An empty type outside std, used to check how a non-std exception is named.
struct DiskGone {};
}  // namespace zklive

namespace {

// A thread blocked in zk_live_blocked_in_poll until the object goes away.
class BlockedThread {
 public:
  // The new thread stores its own Mach thread id and then blocks. The constructor spins until that
  // id is nonzero before looking for the thread's syscall file.
  BlockedThread() {
    EXPECT_EQ(pipe(fds_), 0);
    thread_ = std::thread([this] {
      tid_ = mach_thread_self();
      zk_live_blocked_in_poll(fds_[0]);
    });
    while (tid_.load() == 0) std::this_thread::yield();
    // Wait until the kernel shows it inside poll (7) or ppoll (271).
    const std::string syscallFile = "/proc/self/task/" + std::to_string(tid_.load()) + "/syscall";
    // At 1 ms per pass the loop gives up after about five minutes and then carries on without
    // failing.
    for (int i = 0; i < 300000; ++i) {  // the cap only stops a hung test
      std::ifstream in(syscallFile);
      long number = -1;
      in >> number;
      if (number == 7 || number == 271) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The byte must be written before the join: it makes the read end readable, poll returns and the
  // thread exits. Joining first would hang.
  ~BlockedThread() {
    EXPECT_EQ(write(fds_[1], "x", 1), 1);
    thread_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  thread_t tid() const { return tid_.load(); }

 private:
  int fds_[2] = {-1, -1};
  // Atomic because the new thread writes it while the constructor reads it.
  std::atomic<thread_t> tid_{0};
  std::thread thread_;
};

class LiveReportTest : public ::testing::Test {
 protected:
  // Reports write a temporary file under TMPDIR, so TMPDIR is pointed at a private folder each
  // test can check for emptiness.
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    savedTmp_ = tmp != nullptr ? std::optional<std::string>(tmp) : std::nullopt;
    // An empty TMPDIR is treated like an unset one and /tmp is used.
    std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zklive-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    base_ = buf.data();
    tmp_ = base_ + "/tmp";
    fs::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
    auto config = ZKCrashReporterConfig::initWithSignalHandlerType_symbolicationStrategy_basePath(0, 1, base_);
    reporter_ = ZKCrashReporter::initWithApplicationIdentifier_appVersion_appMarketingVersion_configuration(
        std::string("com.zemvok.live"), std::string("3.1"), std::nullopt, config);
    ASSERT_NE(reporter_, nullptr);
  }
  // Puts back the caller's TMPDIR, or removes it when there was none, then deletes everything the
  // test created.
  void TearDown() override {
    if (savedTmp_)
      setenv("TMPDIR", savedTmp_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(base_);
  }

  // Matches by substring, so decorated or qualified symbol names still count.
  static bool HasFrameOf(const ZKCrashReportThreadInfo& thread, const std::string& symbol) {
    for (const auto& f : thread.stackFrames())
      if (f->symbolInfo() && f->symbolInfo()->symbolName().find(symbol) != std::string::npos) return true;
    return false;
  }

  // Lists each thread's frames, used in failure messages.
  static std::string Describe(const ZKCrashReport& report) {
    std::string text;
    for (const auto& t : report.threads()) {
      text += "thread" + std::string(t->crashed() ? " (crashed)" : "") + ":";
      for (const auto& f : t->stackFrames()) text += " " + (f->symbolInfo() ? f->symbolInfo()->symbolName() : "?");
      text += "\n";
    }
    return text;
  }

  std::optional<std::string> savedTmp_;
  std::string base_, tmp_;
  ZKCrashReporter::Ref reporter_;
};

struct FormCase {
  const char* name;
  Form form;
  bool ofOtherThread;  // the blocked thread is asked about (else the calling one)
  bool withException;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// Nine cases. The fifth passes the calling thread's own handle through the thread-taking overload.
const FormCase kForms[] = {
    {"thread, exception, error", Form::WithThreadExceptionError, true, true},
    {"thread, no exception, error", Form::WithThreadExceptionError, true, false},
    {"thread, error", Form::WithThreadError, true, false},
    {"thread", Form::WithThread, true, false},
    {"calling thread by its handle, exception", Form::WithThreadExceptionError, false, true},
    {"exception, error", Form::WithExceptionError, false, true},
    {"no exception, error", Form::WithExceptionError, false, false},
    {"error", Form::AndReturnError, false, false},
    {"plain", Form::Plain, false, false},
};

// One report per form, each its own test: a report of this test program
// takes seconds under the sanitizers.
class LiveReportFormTest : public LiveReportTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(LiveReportFormTest, MarksItsThreadAndCarriesWhatItWasGiven) {
  const FormCase& c = GetParam();
  BlockedThread blocked;
  ZKCrashExceptionRecord exception;
  try {
    // at(3) on an empty vector throws std::out_of_range, which is then captured as a record.
    std::vector<int>().at(3);
  } catch (...) {
    exception = ZKCrashExceptionRecord::recordOfException(std::current_exception());
  }
  ASSERT_EQ(exception.name, "std::out_of_range");
  ASSERT_FALSE(exception.reason.empty());

  const thread_t thread = c.ofOtherThread ? blocked.tid() : mach_thread_self();
  ZKCrashErrorRef error;
  // The exception is passed only for cases that ask for one; forms that take none never read it.
  LiveResult data = zk_live_report_requester(reporter_.get(), c.form, thread,
                                             c.withException ? &exception : nullptr, &error);
  ASSERT_TRUE(data.has_value()) << (error ? error->localizedDescription.value_or("") : "");
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(fs::is_empty(tmp_));  // live_crash_report.XXXXXX is gone
  // A live report leaves no pending crash report behind.
  EXPECT_FALSE(reporter_->hasPendingCrashReport());

  // The raw message is decoded to reach the user-requested flag.
  auto message = ZKCrashReport::decodeCrashData_error(data->data(), data->size(), &error);
  ASSERT_NE(message, nullptr);
  ASSERT_NE(message->report_info, nullptr);
  EXPECT_TRUE(message->report_info->user_requested);
  auto report = ZKCrashReport::initWithData_error(*data, &error);
  ASSERT_NE(report, nullptr) << (error ? error->localizedDescription.value_or("") : "");
  const std::string threads = Describe(*report);

  // A live report is shown as a SIGTRAP with code TRAP_TRACE and carries no Mach exception
  // section.
  EXPECT_EQ(report->signalInfo()->name(), "SIGTRAP");
  EXPECT_EQ(report->signalInfo()->code(), "TRAP_TRACE");
  EXPECT_EQ(report->machExceptionInfo(), nullptr);
  const uint64_t at = report->signalInfo()->address();
  const uint64_t requester = reinterpret_cast<uint64_t>(&zk_live_report_requester);
  // The address must fall in the first 4096 bytes after the requester's entry point, that is, a
  // return address inside it.
  EXPECT_GT(at, requester);
  EXPECT_LT(at, requester + 4096);

  ASSERT_EQ(report->hasExceptionInfo(), c.withException);
  if (c.withException) {
    EXPECT_EQ(report->exceptionInfo()->exceptionName(), "std::out_of_range");
    EXPECT_EQ(report->exceptionInfo()->exceptionReason(), exception.reason);
  }

  ZKCrashReportThreadInfoRef marked;
  int markedCount = 0;
  bool callerListed = false, blockedListed = false;
  for (const auto& t : report->threads()) {
    if (t->crashed()) {
      marked = t;
      ++markedCount;
    }
    callerListed = callerListed || HasFrameOf(*t, "zk_live_report_requester");
    blockedListed = blockedListed || HasFrameOf(*t, "zk_live_blocked_in_poll");
  }
  // Exactly one thread is marked as crashed.
  ASSERT_EQ(markedCount, 1) << threads;
  ASSERT_EQ(marked->registers().size(), 21u);
  ASSERT_FALSE(marked->stackFrames().empty());
  // The first listed register must equal the marked thread's first frame's instruction pointer.
  EXPECT_EQ(marked->registers()[0]->registerValue(), marked->stackFrames()[0]->instructionPointer());
  EXPECT_TRUE(blockedListed) << threads;
  if (c.ofOtherThread) {
    // Its own registers and frames, read from the thread while it waits;
    // the calling thread is left out.
    EXPECT_TRUE(HasFrameOf(*marked, "zk_live_blocked_in_poll")) << threads;
    EXPECT_FALSE(callerListed) << threads;
  } else {
    // Captured where it stands: the requester's frame returns to exactly
    // the signal's address.
    EXPECT_TRUE(HasFrameOf(*marked, "zk_live_report_requester")) << threads;
    bool returnsToAddress = false;
    for (const auto& f : marked->stackFrames()) returnsToAddress = returnsToAddress || f->instructionPointer() == at;
    EXPECT_TRUE(returnsToAddress) << threads;
  }
}

// Keeps only alphanumeric characters, so "thread, exception, error" becomes
// "threadexceptionerror", a name gtest accepts.
INSTANTIATE_TEST_SUITE_P(Forms, LiveReportFormTest, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p)
                             if (isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST_F(LiveReportTest, MissingTemporaryFolderGivesThePosixError) {
  BlockedThread blocked;
  const std::string missing = base_ + "/no-such-folder";
  // Points TMPDIR at a folder that does not exist, so creating the temporary file fails.
  setenv("TMPDIR", missing.c_str(), 1);
  for (Form form : {Form::WithThreadExceptionError, Form::AndReturnError, Form::WithExceptionError}) {
    SCOPED_TRACE(static_cast<int>(form));
    ZKCrashErrorRef error;
    // No exception is passed. Each error-taking form must return nothing and fill in the error.
    EXPECT_FALSE(zk_live_report_requester(reporter_.get(), form, blocked.tid(), nullptr, &error).has_value());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, ZKCrashReporterErrorDomain);
    EXPECT_EQ(error->code, ZKCrashReporterErrorOperatingSystem);
    EXPECT_EQ(error->localizedDescription.value_or(""), "Failed to create temporary path");
    ASSERT_NE(error->underlyingError, nullptr);
    EXPECT_EQ(error->underlyingError->domain, ZKCrashPOSIXErrorDomain);
    EXPECT_EQ(error->underlyingError->code, ENOENT);
  }
  // The forms without an error pointer just give nothing.
  EXPECT_FALSE(reporter_->generateLiveReport().has_value());
  EXPECT_FALSE(reporter_->generateLiveReportWithThread(blocked.tid()).has_value());
  // The reporter does not create the missing folder.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(LiveReportTest, ThreadThatIsNotOursIsRefusedBeforeAnythingIsWritten) {
  thread_t ended = 0;
  // Joined before use, so the id belongs to a thread that has already ended.
  std::thread([&] { ended = mach_thread_self(); }).join();
  // A null port, an ended thread and an arbitrary value: each must be refused with
  // KERN_INVALID_ARGUMENT before any temporary file appears.
  const thread_t cases[] = {MACH_PORT_NULL, ended, 0x7ffffff0};
  for (thread_t thread : cases) {
    SCOPED_TRACE(thread);
    ZKCrashErrorRef error;
    EXPECT_FALSE(reporter_->generateLiveReportWithThread_error(thread, &error).has_value());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, ZKCrashReporterErrorOperatingSystem);
    ASSERT_NE(error->underlyingError, nullptr);
    EXPECT_EQ(error->underlyingError->domain, ZKCrashMachErrorDomain);
    EXPECT_EQ(error->underlyingError->code, KERN_INVALID_ARGUMENT);
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

TEST_F(LiveReportTest, ReportsAskedForAtOnceFromTwoThreadsBothComplete) {
  // Each writer parks every other thread; two at once must not park each
  // other for good.
  std::atomic<int> done{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < 2; ++i)
    askers.emplace_back([&] {
      ZKCrashErrorRef error;
      // Only successful reports are counted; both must succeed.
      if (reporter_->generateLiveReportAndReturnError(&error).has_value()) ++done;
    });
  for (auto& t : askers) t.join();
  EXPECT_EQ(done.load(), 2);
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST(ExceptionRecord, NamesAnExceptionTheWayAnUncaughtOneIsRecorded) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string expectName, expectReason;
  };
  // The name is the thrown type's name, and the reason is what() only for a std::exception;
  // otherwise it is empty.
  const Case cases[] = {
      {"runtime_error", [] { throw std::runtime_error("disk went away"); }, "std::runtime_error", "disk went away"},
      {"not a std::exception", [] { throw 42; }, "int", ""},
      {"own type", [] { throw zklive::DiskGone(); }, "zklive::DiskGone", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::exception_ptr caught;
    try {
      c.raise();
    } catch (...) {
      caught = std::current_exception();
    }
    ZKCrashExceptionRecord record = ZKCrashExceptionRecord::recordOfException(caught);
    EXPECT_EQ(record.name, c.expectName);
    EXPECT_EQ(record.reason, c.expectReason);
  }
  // A null exception_ptr gives the name std::exception and an empty reason.
  ZKCrashExceptionRecord none = ZKCrashExceptionRecord::recordOfException(nullptr);
  EXPECT_EQ(none.name, "std::exception");
  EXPECT_EQ(none.reason, "");
}

}  // namespace
