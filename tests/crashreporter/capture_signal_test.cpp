// The signal handler's callback chain, driven by real signals in this
// process (SIGUSR1 and SIGUSR2, which the chain handles without dying),
// and the signal names the writer prints in Darwin terms.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "crashreporter/capture/ZKCrashLogWriter.h"
#include "crashreporter/capture/ZKCrashSignalHandler.h"

namespace {

std::atomic<int> g_calls{0};
std::atomic<int> g_nextResult{-1};

// Passes the signal on, records what the rest of the chain said, and
// reports it handled so the test process survives.
bool passOn(int signo, siginfo_t* info, void* uap, void*, signal_callback_link* next) {
  ++g_calls;
  g_nextResult = zkcrash_signal_call_next(next, signo, info, uap) ? 1 : 0;
  return true;
}

// Counts itself, then hands over to the rest of the chain.
bool countAndPass(int signo, siginfo_t* info, void* uap, void*, signal_callback_link* next) {
  ++g_calls;
  zkcrash_signal_call_next(next, signo, info, uap);
  return true;
}

class SignalChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZKCrashSignalHandler::resetHandlers();
    g_calls = 0;
    g_nextResult = -1;
  }
  void TearDown() override { ZKCrashSignalHandler::resetHandlers(); }
};

TEST_F(SignalChainTest, EarlierIgnoreCountsAsHandledAndDefaultAsNot) {
  struct Case {
    int signo;
    void (*earlier)(int);
    int expected;
  };
  // SIGUSR2's earlier default would end the process: passOn still answers
  // handled, the chain's own answer is what is checked.
  for (const Case& c : {Case{SIGUSR1, SIG_IGN, 1}, Case{SIGUSR2, SIG_DFL, 0}}) {
    SCOPED_TRACE(c.signo);
    ZKCrashSignalHandler::resetHandlers();
    g_nextResult = -1;
    signal(c.signo, c.earlier);
    // The action is installed once per process; later registrations of
    // the same signal keep the first earlier action, so each signal is used
    // for one case only.
    ASSERT_TRUE(ZKCrashSignalHandler::sharedHandler()->registerHandlerForSignal_callback_context_error(
        c.signo, passOn, nullptr, nullptr));
    raise(c.signo);
    EXPECT_EQ(g_nextResult.load(), c.expected);
  }
}

TEST_F(SignalChainTest, CallbackRegisteredTwiceRunsTwiceOverOneAction) {
  auto* handler = ZKCrashSignalHandler::sharedHandler();
  signal(SIGUSR1, SIG_IGN);
  const size_t actionsBefore = ZKCrashSignalHandler::previousActionCountForTesting();
  ASSERT_TRUE(handler->registerHandlerForSignal_callback_context_error(SIGUSR1, countAndPass, nullptr, nullptr));
  ASSERT_TRUE(handler->registerHandlerForSignal_callback_context_error(SIGUSR1, countAndPass, nullptr, nullptr));
  EXPECT_EQ(ZKCrashSignalHandler::callbackCountForTesting(), 3u);  // twice, then the pass-through
  EXPECT_EQ(ZKCrashSignalHandler::previousActionCountForTesting(), actionsBefore + 1);
  raise(SIGUSR1);
  EXPECT_EQ(g_calls.load(), 2);
}

TEST_F(SignalChainTest, RegisteringAgainAfterAResetDoesNotChainToItself) {
  auto* handler = ZKCrashSignalHandler::sharedHandler();
  signal(SIGUSR1, SIG_IGN);
  ASSERT_TRUE(handler->registerHandlerForSignal_callback_context_error(SIGUSR1, passOn, nullptr, nullptr));
  ZKCrashSignalHandler::resetHandlers();
  // The action in force is now our own trampoline.
  ASSERT_TRUE(handler->registerHandlerForSignal_callback_context_error(SIGUSR1, passOn, nullptr, nullptr));
  raise(SIGUSR1);
  EXPECT_EQ(g_calls.load(), 1);
  EXPECT_EQ(g_nextResult.load(), 0);  // the default stands in, not a second run of the chain
}

TEST_F(SignalChainTest, InvalidSignalIsRefusedWithAPosixError) {
  ZKCrashErrorRef error;
  EXPECT_FALSE(
      ZKCrashSignalHandler::sharedHandler()->registerHandlerForSignal_callback_context_error(SIGKILL, passOn, nullptr,
                                                                                            &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, ZKCrashReporterErrorOperatingSystem);
  ASSERT_NE(error->underlyingError, nullptr);
  EXPECT_EQ(error->underlyingError->domain, ZKCrashPOSIXErrorDomain);
  EXPECT_EQ(error->underlyingError->code, EINVAL);
  EXPECT_EQ(error->localizedDescription.value_or(""), "Failed to register signal handler");
}

TEST(SignalNames, DarwinNumberingAndTables) {
  struct Case {
    int linuxSigno, linuxCode;
    const char* name;
    const char* code;
  };
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, "SIGSEGV", "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SIGSEGV", "SEGV_ACCERR"},
      {SIGBUS, BUS_ADRERR, "SIGBUS", "BUS_ADRERR"},     {SIGFPE, FPE_INTDIV, "SIGFPE", "FPE_INTDIV"},
      {SIGFPE, FPE_FLTDIV, "SIGFPE", "FPE_FLTDIV"},     {SIGILL, ILL_ILLOPN, "SIGILL", "ILL_ILLOPN"},
      {SIGILL, ILL_PRVOPC, "SIGILL", "ILL_PRVOPC"},     {SIGTRAP, 0x80, "SIGTRAP", "TRAP_BRKPT"},
      {SIGABRT, SI_TKILL, "SIGABRT", "#0"},             {SIGUSR1, 0, "SIGUSR1", nullptr},
      {SIGSYS, 0, "SIGSYS", nullptr},                   {SIGCHLD, 0, "SIGCHLD", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int signo = zkcrash_darwin_signo(c.linuxSigno);
    ASSERT_NE(zkcrash_signal_name(signo), nullptr);
    EXPECT_STREQ(zkcrash_signal_name(signo), c.name);
    const char* code = zkcrash_signal_code_name(signo, zkcrash_darwin_signal_code(c.linuxSigno, c.linuxCode));
    if (c.code != nullptr) EXPECT_STREQ(code, c.code);
  }
  EXPECT_EQ(zkcrash_signal_name(40), nullptr);
  EXPECT_EQ(zkcrash_signal_code_name(40, 3), nullptr);
  EXPECT_EQ(zkcrash_darwin_signo(40), 40);
}

}  // namespace
