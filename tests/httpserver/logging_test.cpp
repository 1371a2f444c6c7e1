/*
 * Tests ZKLog, which hands each record to every added logger. Records can be sent synchronously or
 * asynchronously. Each logger runs on its own queue, or on a queue labelled with its name when it
 * has none. flushLog, and the application-termination notification, call flush on each logger.
 * Each logger reports what it saw to a shared EventLog, so the tests can check which queue ran it
 * and whether two loggers overlapped. The processor count set for testing decides whether loggers
 * of one record run one after another or together. Other tests cover message formatting, file
 * tags, borrowed versus copied call-site strings, per-class log levels and ZKAbstractLogger's
 * queue and formatter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpserver/ZKLog.h"
#include "platform/dispatch/NSNotificationCenter.h"

namespace {

using namespace std::chrono_literals;

// Only a hung test waits this long: every wait below ends on its event.
constexpr auto kHung = 120s;

// Records what loggers saw, in the order they saw it.
class EventLog {
 public:
  // notify_all wakes every waitFor, so each one checks the log again for its event.
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    cv_.notify_all();
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Returns true as soon as the event is anywhere in the log, including events added before the
  // call. It returns false only after the timeout.
  bool waitFor(const std::string& event, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (auto& e : events_) {
        if (e == event) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// Records "name:text@queue-label" on entry and "name:text:end" on exit, with the onMessage hook in
// between. Tests use this to see which queue ran the logger and whether loggers overlapped.
class TestLogger : public ZKLogger {
 public:
  TestLogger(std::string name, std::shared_ptr<EventLog> log, dispatch_queue_t queue = nullptr)
      : name_(std::move(name)), log_(std::move(log)), queue_(std::move(queue)) {}

  void logMessage(const std::shared_ptr<ZKLogMessage>& m) override {
    // For a logger without a queue, the tests below expect the label to be the logger's name, for
    // example "X:hello@X".
    log_->add(name_ + ":" + m->logMsg() + "@" + dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
    if (onMessage) onMessage(*m);
    log_->add(name_ + ":" + m->logMsg() + ":end");
  }
  std::shared_ptr<ZKLogFormatter> logFormatter() override { return nullptr; }
  void setLogFormatter(std::shared_ptr<ZKLogFormatter>) override {}
  void didAddLogger() override { log_->add(name_ + ":added"); }
  void willRemoveLogger() override { log_->add(name_ + ":removed"); }
  void flush() override { log_->add(name_ + ":flush"); }
  // queue_ is null unless a queue is passed in, so ZKLog chooses where the logger runs.
  dispatch_queue_t loggerQueue() override { return queue_; }
  std::optional<std::string> loggerName() override { return name_; }

  // Runs between the start and end events, on the logger's queue. Tests use it to block the logger
  // or to inspect the message.
  std::function<void(const ZKLogMessage&)> onMessage;

 private:
  std::string name_;
  std::shared_ptr<EventLog> log_;
  dispatch_queue_t queue_;
};

// Logs at level 7, flag 4 and context 80. The text goes through "%s", so a '%' in it is never read
// as a format. async picks whether the call returns before the loggers have run.
void Log(bool async, const char* text) {
  ZKLog::log_level_flag_context_file_function_line_tag_format(async, 7, 4, 80, __FILE__,
                                                             __func__, __LINE__, nullptr, "%s",
                                                             text);
}

class LoggingTest : public ::testing::Test {
 protected:
  // Removes loggers, then flushes any pending asynchronous records so that none reach the next
  // test. It also sets the processor count back to 4, after tests that change it.
  void TearDown() override {
    ZKLog::removeAllLoggers();
    ZKLog::flushLog();
    ZKLog::setProcessorCountForTesting(4);
  }
};

TEST_F(LoggingTest, ManyAsynchronousRecordsWithoutLoggerNeverBlock) {
  // Runs on another thread, so a hang fails the wait_for below instead of blocking the whole test
  // run.
  auto done = std::async(std::launch::async, [] {
    for (int i = 0; i < 2000; ++i) Log(true, "record");
    ZKLog::flushLog();  // every record has been delivered (to nobody)
  });
  ASSERT_EQ(done.wait_for(kHung), std::future_status::ready);
}

TEST_F(LoggingTest, LoggersRunOnTheirOwnOrNamedQueues) {
  auto events = std::make_shared<EventLog>();
  auto own = dispatch_queue_create("own-queue", DISPATCH_QUEUE_SERIAL);
  auto a = std::make_shared<TestLogger>("A", events, own);
  auto x = std::make_shared<TestLogger>("X", events);
  ZKLog::addLogger(a);
  ZKLog::addLogger(x);
  ZKLog::addLogger(nullptr);  // ignored
  Log(false, "hello");        // synchronous: both have handled it on return
  auto seen = events->events();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "A:hello@own-queue"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "X:hello@X"), seen.end());
  // The "added" events are waited for rather than read directly, so the test does not rely on them
  // arriving before the first message.
  EXPECT_TRUE(events->waitFor("A:added", kHung));
  EXPECT_TRUE(events->waitFor("X:added", kHung));

  // When flushLog returns, each remaining logger has recorded its flush.
  ZKLog::flushLog();
  seen = events->events();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "A:flush"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "X:flush"), seen.end());

  ZKLog::removeLogger(a);
  EXPECT_TRUE(events->waitFor("A:removed", kHung));
  Log(false, "later");
  seen = events->events();
  // After removeLogger, A gets no further records, while X still does.
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "A:later@own-queue"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "X:later@X"), seen.end());
}

TEST_F(LoggingTest, ApplicationTerminationFlushesLoggers) {
  auto events = std::make_shared<EventLog>();
  auto logger = std::make_shared<TestLogger>("T", events);
  ZKLog::addLogger(logger);
  ZKLog::loggingQueue();  // the hub exists and listens
  // Posting this notification makes ZKLog flush its loggers before postNotificationName_object
  // returns.
  NSNotificationCenter::defaultCenter()->postNotificationName_object(
      "NSApplicationWillTerminateNotification", nullptr);
  auto seen = events->events();  // the flush has finished when the post returns
  EXPECT_NE(std::find(seen.begin(), seen.end(), "T:flush"), seen.end());
}

TEST_F(LoggingTest, OneProcessorCallsLoggersOneAfterTheOther) {
  // With one processor, the loggers of a record are called one after another.
  ZKLog::setProcessorCountForTesting(1);
  auto events = std::make_shared<EventLog>();
  auto a = std::make_shared<TestLogger>("A", events);
  auto b = std::make_shared<TestLogger>("B", events);
  // sawB starts true, so the check below fails if A's hook never runs.
  bool sawB = true;
  a->onMessage = [&](const ZKLogMessage&) {
    // B must not have been called while A still runs.
    sawB = events->waitFor("B:1@B", 100ms);
  };
  ZKLog::addLogger(a);
  ZKLog::addLogger(b);
  Log(false, "1");
  EXPECT_FALSE(sawB);
  auto seen = events->events();
  auto aEnd = std::find(seen.begin(), seen.end(), "A:1:end");
  auto bStart = std::find(seen.begin(), seen.end(), "B:1@B");
  ASSERT_NE(aEnd, seen.end());
  ASSERT_NE(bStart, seen.end());
  // A's end event must come before B's start event.
  EXPECT_LT(aEnd - seen.begin(), bStart - seen.begin());
}

TEST_F(LoggingTest, SeveralProcessorsRunLoggersTogetherAndWaitForAll) {
  // With 8 processors, both loggers handle a record together, but the next record waits until both
  // have finished.
  ZKLog::setProcessorCountForTesting(8);
  auto events = std::make_shared<EventLog>();
  auto a = std::make_shared<TestLogger>("A", events);
  auto b = std::make_shared<TestLogger>("B", events);
  std::mutex m;
  std::vector<bool> sawBWhileRunning;
  a->onMessage = [&](const ZKLogMessage& msg) {
    // A waits for B to finish the same record. This can only succeed if B runs while A is still
    // running; if the two ran one after another, the wait would last the whole kHung.
    bool saw = events->waitFor("B:" + msg.logMsg() + ":end", kHung);
    std::lock_guard<std::mutex> lock(m);
    sawBWhileRunning.push_back(saw);
    std::this_thread::sleep_for(20ms);  // the next record must wait for this
  };
  ZKLog::addLogger(a);
  ZKLog::addLogger(b);
  Log(true, "1");
  Log(true, "2");
  ZKLog::flushLog();
  {
    std::lock_guard<std::mutex> lock(m);
    // For both records, B had finished while A was still running.
    EXPECT_EQ(sawBWhileRunning, (std::vector<bool>{true, true}));
  }
  auto seen = events->events();
  auto aEnd1 = std::find(seen.begin(), seen.end(), "A:1:end");
  auto bStart2 = std::find(seen.begin(), seen.end(), "B:2@B");
  ASSERT_NE(aEnd1, seen.end());
  ASSERT_NE(bStart2, seen.end());
  // B starts record 2 only after A has finished record 1, even though B was free earlier.
  EXPECT_LT(aEnd1 - seen.begin(), bStart2 - seen.begin());
}

TEST_F(LoggingTest, FormatsTextsAndKeepsCallSite) {
  auto events = std::make_shared<EventLog>();
  auto logger = std::make_shared<TestLogger>("F", events);
  std::shared_ptr<ZKLogMessage> last;
  logger->onMessage = [&](const ZKLogMessage& m) {
    EXPECT_EQ(m.logContext(), 80);
    EXPECT_EQ(m.logFlag(), 1);
    EXPECT_EQ(m.logLevel(), 3);
    // fileName strips the directory and extension from __FILE__.
    EXPECT_EQ(m.fileName(), "logging_test");
    EXPECT_EQ(m.methodName(), std::string("TestBody"));
    EXPECT_EQ(m.options(), 0);
  };
  ZKLog::addLogger(logger);
  std::string tag = "HTTPConnection";
  int object = 0;
  // %@ takes a std::string, %p a pointer, %% gives a literal percent sign and %s a C string.
  ZKLog::log_level_flag_context_file_function_line_tag_format(
      false, 3, 1, 80, __FILE__, "TestBody", __LINE__, nullptr, "%@[%p]: %d%% of %@ (%s)", tag,
      &object, 50, std::string("it"), "c");
  char pointer[32];
  // The expected pointer text is made with the same %p conversion, so the check does not depend on
  // how the platform prints pointers.
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(&object));
  EXPECT_TRUE(events->waitFor("F:HTTPConnection[" + std::string(pointer) + "]: 50% of it (c):end", kHung));
  // A null format logs nothing.
  ZKLog::log_level_flag_context_file_function_line_tag_format(false, 3, 1, 80, __FILE__, "f", 1,
                                                             nullptr, nullptr);
  // Three events: added, plus the start and end of the one message. The null-format call adds
  // none.
  EXPECT_EQ(events->events().size(), 3u);  // added, message, end
}

// With true, sourceFileBaseName drops the directory and only the last extension. "archive.tar.gz"
// becomes "archive.tar", and the dot in "dir.d" is ignored. A trailing slash gives "" and a null
// path gives nullopt.
TEST(LogMessage, FileTags) {
  struct Case {
    const char* path;
    std::optional<std::string> tag;
  } cases[] = {
      {"/a/b/HTTPServer.m", "HTTPServer"},
      {"HTTPConnection", "HTTPConnection"},
      {"/dir.d/file", "file"},
      {"archive.tar.gz", "archive.tar"},
      {"/a/b/", ""},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sourceFileBaseName(c.path, true), c.tag) << (c.path ? c.path : "(null)");
  }
}

// Without the copy flags, file() and function() return the caller's own pointers. With
// ZKLogMessageCopyFile and ZKLogMessageCopyFunction, the message holds copies at other addresses.
TEST(LogMessage, BorrowsOrCopiesFileAndFunction) {
  std::string file = "/src/HTTPServer.m";
  std::string function = "-[HTTPServer start:]";
  auto queue = dispatch_queue_create("record-queue", DISPATCH_QUEUE_SERIAL);
  std::shared_ptr<ZKLogMessage> borrowed, copied;
  // The messages are made inside dispatch_sync, so queueLabel records "record-queue".
  dispatch_sync(queue, [&] {
    borrowed = std::make_shared<ZKLogMessage>("m", 7, 4, 80, file.c_str(), function.c_str(), 12,
                                              nullptr, 0);
    copied = std::make_shared<ZKLogMessage>("m", 7, 4, 80, file.c_str(), function.c_str(), 12,
                                            nullptr, ZKLogMessageCopyFile | ZKLogMessageCopyFunction);
  });
  EXPECT_EQ(borrowed->file(), file.c_str());
  EXPECT_EQ(borrowed->function(), function.c_str());
  EXPECT_NE(copied->file(), file.c_str());
  EXPECT_NE(copied->function(), function.c_str());
  file.assign(file.size(), 'x');  // the copies do not see the caller's change
  EXPECT_STREQ(copied->file(), "/src/HTTPServer.m");
  EXPECT_EQ(copied->fileName(), "HTTPServer");
  EXPECT_EQ(copied->methodName(), "-[HTTPServer start:]");
  EXPECT_STREQ(copied->queueLabel(), "record-queue");
  EXPECT_EQ(copied->lineNumber(), 12);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", copied->machThreadID());
  // threadID is machThreadID written in lowercase hex with no prefix.
  EXPECT_EQ(copied->threadID(), hex);
  // ASan checks that the copies, and only they, are freed.
}

// Has both a getter and a setter; only such a class counts as registered below.
struct BothLevels {
  static inline int32_t level = 3;
  static int32_t zkLogLevel() { return level; }
  static void zkSetLogLevel(int32_t l) { level = l; }
};
struct OnlyGetter {
  static int32_t zkLogLevel() { return 7; }
};
struct NoLevels {};

TEST(LogLevels, PerClassLevels) {
  // level is static, so it is reset here, because an earlier run of this test would leave it at 1.
  BothLevels::level = 3;
  auto both = ZKLogClass::of<BothLevels>("BothLevels");
  auto getter = ZKLogClass::of<OnlyGetter>("OnlyGetter");
  auto none = ZKLogClass::of<NoLevels>("NoLevels");
  ZKLog::registerClass(both);
  ZKLog::registerClass(getter);
  ZKLog::registerClass(none);

  EXPECT_TRUE(ZKLog::isRegisteredClass(both));
  EXPECT_FALSE(ZKLog::isRegisteredClass(getter));
  EXPECT_FALSE(ZKLog::isRegisteredClass(none));
  auto names = ZKLog::registeredClassNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "BothLevels"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "OnlyGetter"), names.end());

  EXPECT_EQ(ZKLog::logLevelForClass(both), 3);
  EXPECT_EQ(ZKLog::logLevelForClass(getter), -1);  // answers only one of the two
  EXPECT_EQ(ZKLog::logLevelForClassWithName("NoSuchClass"), -1);
  // Goes through BothLevels::zkSetLogLevel, which the check of BothLevels::level at the end
  // confirms.
  ZKLog::setLogLevel_forClassWithName(1, "BothLevels");
  EXPECT_EQ(ZKLog::logLevelForClassWithName("BothLevels"), 1);
  ZKLog::setLogLevel_forClassWithName(5, "NoSuchClass");  // does nothing
  ZKLog::setLogLevel_forClass(5, getter);                  // does nothing
  EXPECT_EQ(BothLevels::level, 1);
}

// Logs "name+" when added to a logger and "name-" when removed, so the tests can check the order
// of formatter changes.
class Formatter : public ZKLogFormatter {
 public:
  explicit Formatter(std::shared_ptr<EventLog> log, std::string name)
      : log_(std::move(log)), name_(std::move(name)) {}
  void didAddToLogger(const std::shared_ptr<ZKLogger>&) override { log_->add(name_ + "+"); }
  void willRemoveFromLogger(const std::shared_ptr<ZKLogger>&) override { log_->add(name_ + "-"); }

 private:
  std::shared_ptr<EventLog> log_;
  std::string name_;
};

// Records, from inside logMessage, whether it runs on its own queue and on the global logging
// queue.
class QueueCheckingLogger : public ZKAbstractLogger {
 public:
  QueueCheckingLogger() : ZKAbstractLogger("QueueCheckingLogger") {}
  void logMessage(const std::shared_ptr<ZKLogMessage>&) override {
    onOwnQueue = isOnInternalLoggerQueue();
    onGlobalQueue = isOnGlobalLoggingQueue();
  }
  bool onOwnQueue = false;
  // Starts true, so the expectation of false only passes if logMessage really ran.
  bool onGlobalQueue = true;
};

TEST_F(LoggingTest, AbstractLoggerQueueAndFormatter) {
  auto logger = std::make_shared<QueueCheckingLogger>();
  // ZKAbstractLogger labels its queue with the name passed to its constructor.
  EXPECT_STREQ(dispatch_queue_get_label(logger->loggerQueue()), "QueueCheckingLogger");
  EXPECT_FALSE(logger->isOnInternalLoggerQueue());
  ZKLog::addLogger(logger);
  Log(false, "x");
  EXPECT_TRUE(logger->onOwnQueue);
  EXPECT_FALSE(logger->onGlobalQueue);

  auto events = std::make_shared<EventLog>();
  auto first = std::make_shared<Formatter>(events, "first");
  auto second = std::make_shared<Formatter>(events, "second");
  logger->setLogFormatter(first);
  logger->setLogFormatter(first);  // the same one again changes nothing
  logger->setLogFormatter(second);
  EXPECT_EQ(logger->logFormatter(), second);
  // Setting the same formatter twice logs nothing. Replacing it logs "-" for the old one before
  // "+" for the new one.
  EXPECT_EQ(events->events(), (std::vector<std::string>{"first+", "first-", "second+"}));
}

}  // namespace
