// The process-wide logging hub.
//
// Callers build a record and hand it to the hub, which runs every registered
// logger on that logger's own serial queue. At most 1000 records may wait
// for delivery; a caller that would be the next one waits. With no logger
// registered every record is built, queued, passed to nobody and dropped.
//
// Classes can take part in per-class log levels by answering two class-level
// operations, zkLogLevel and zkSetLogLevel; the hub finds them in its class
// list (ZKLog::registerClass).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "httpserver/ZKLogMessage.h"

class ZKLogger;

// What a logger's formatter may be told. What it does beyond that is the
// business of concrete loggers.
class ZKLogFormatter {
 public:
  virtual ~ZKLogFormatter() = default;
  virtual std::optional<std::string> formatLogMessage(const ZKLogMessage& message) {
    return message.logMsg();
  }
  virtual void didAddToLogger(const std::shared_ptr<ZKLogger>& /*logger*/) {}
  virtual void willRemoveFromLogger(const std::shared_ptr<ZKLogger>& /*logger*/) {}
};

// What a logger provides. logMessage, logFormatter and setLogFormatter are
// required; the rest are optional and do nothing unless a logger overrides
// them.
class ZKLogger {
 public:
  virtual ~ZKLogger() = default;
  // Called on the logger's queue, one record at a time.
  virtual void logMessage(const std::shared_ptr<ZKLogMessage>& logMessage) = 0;
  virtual std::shared_ptr<ZKLogFormatter> logFormatter() = 0;
  virtual void setLogFormatter(std::shared_ptr<ZKLogFormatter> formatter) = 0;

  virtual void didAddLogger() {}
  virtual void willRemoveLogger() {}
  virtual void flush() {}
  // The queue the hub must use for this logger; none lets the hub make one.
  virtual dispatch_queue_t loggerQueue() { return nullptr; }
  // Label of a queue the hub makes for the logger; none leaves it unlabelled.
  virtual std::optional<std::string> loggerName() { return std::nullopt; }
};

struct ZKLoggerNode {
  std::shared_ptr<ZKLogger> logger;
  dispatch_queue_t loggerQueue;

  ZKLoggerNode(std::shared_ptr<ZKLogger> aLogger, dispatch_queue_t aQueue)
      : logger(std::move(aLogger)), loggerQueue(std::move(aQueue)) {}
  static std::shared_ptr<ZKLoggerNode> nodeWithLogger_loggerQueue(std::shared_ptr<ZKLogger> logger,
                                                                  dispatch_queue_t queue) {
    return std::make_shared<ZKLoggerNode>(std::move(logger), std::move(queue));
  }
};

// A class as the hub's class list knows it: its name and whichever of the two
// level operations it answers.
struct ZKLogClass {
  std::string name;
  std::function<int32_t()> zkLogLevel;
  std::function<void(int32_t)> zkSetLogLevel;

  // Describes T by the static members it has.
  template <class T>
  static std::shared_ptr<const ZKLogClass> of(std::string className) {
    auto c = std::make_shared<ZKLogClass>();
    c->name = std::move(className);
    if constexpr (requires { { T::zkLogLevel() } -> std::convertible_to<int32_t>; }) {
      c->zkLogLevel = [] { return static_cast<int32_t>(T::zkLogLevel()); };
    }
    if constexpr (requires(int32_t level) { T::zkSetLogLevel(level); }) {
      c->zkSetLogLevel = [](int32_t level) { T::zkSetLogLevel(level); };
    }
    return c;
  }
};
using ZKLogClassRef = std::shared_ptr<const ZKLogClass>;

class ZKLog {
 public:
  static dispatch_queue_t loggingQueue();

  static void addLogger(std::shared_ptr<ZKLogger> logger);
  static void removeLogger(std::shared_ptr<ZKLogger> logger);
  static void removeAllLoggers();

  // Waits for room among the 1000 waiting records, then delivers on the
  // logging queue; synchronously means after every logger has handled it.
  static void queueLogMessage_asynchronously(std::shared_ptr<ZKLogMessage> logMessage,
                                             bool asynchronously);

  // printf-style format; "%@" takes a text (std::string or const char*).
  // File and function are borrowed: they must outlive the record (string
  // literals and __FILE__ do). A null format logs nothing.
  template <class... Args>
  static void log_level_flag_context_file_function_line_tag_format(
      bool asynchronous, int32_t level, int32_t flag, int32_t context, const char* file,
      const char* function, int32_t line, std::shared_ptr<void> tag, const char* format,
      const Args&... args) {
    logWithFormat(asynchronous, level, flag, context, file, function, line, std::move(tag), format,
                  logArgument(args)...);
  }
  static void log_level_flag_context_file_function_line_tag_format_args(
      bool asynchronous, int32_t level, int32_t flag, int32_t context, const char* file,
      const char* function, int32_t line, std::shared_ptr<void> tag, const char* format,
      va_list args);

  // Flushes every logger and returns when all have finished.
  static void flushLog();
  // Called when the application terminates: flushes.
  static void applicationWillTerminate();

  // Per-class levels.
  // Adds a class to the class list (replacing one of the same name).
  static void registerClass(ZKLogClassRef cls);
  static bool isRegisteredClass(const ZKLogClassRef& cls);
  static std::vector<ZKLogClassRef> registeredClasses();
  static std::vector<std::string> registeredClassNames();
  static int32_t logLevelForClass(const ZKLogClassRef& cls);
  static int32_t logLevelForClassWithName(const std::string& name);
  static void setLogLevel_forClass(int32_t level, const ZKLogClassRef& cls);
  static void setLogLevel_forClassWithName(int32_t level, const std::string& name);

  // The host's processor count as the hub uses it; tests may set another.
  static uint32_t processorCount();
  static void setProcessorCountForTesting(uint32_t count);

 private:
  static void logWithFormat(bool asynchronous, int32_t level, int32_t flag, int32_t context,
                            const char* file, const char* function, int32_t line,
                            std::shared_ptr<void> tag, const char* format, ...);

  // Texts travel as C strings through the argument list.
  static const char* logArgument(const std::string& s) { return s.c_str(); }
  static const char* logArgument(const char* s) { return s; }
  static const char* logArgument(char* s) { return s; }
  template <class T>
  static auto logArgument(const std::shared_ptr<T>& p) {
    return static_cast<const void*>(p.get());
  }
  template <class T>
  static T logArgument(const T& value) {
    static_assert(std::is_scalar_v<T>, "log arguments are numbers, pointers or texts");
    return value;
  }
};

// The abstract base of concrete loggers. It owns a serial queue labelled with
// the logger's name and marked with the logger itself.
class ZKAbstractLogger : public ZKLogger, public std::enable_shared_from_this<ZKAbstractLogger> {
 public:
  explicit ZKAbstractLogger(std::string className = "ZKAbstractLogger");
  ~ZKAbstractLogger() override;

  void logMessage(const std::shared_ptr<ZKLogMessage>& logMessage) override;
  std::shared_ptr<ZKLogFormatter> logFormatter() override;
  void setLogFormatter(std::shared_ptr<ZKLogFormatter> formatter) override;
  dispatch_queue_t loggerQueue() override { return loggerQueue_; }
  std::optional<std::string> loggerName() override { return className_; }

  bool isOnGlobalLoggingQueue() const;
  bool isOnInternalLoggerQueue() const;

 protected:
  std::shared_ptr<ZKLogFormatter> formatter_;  // touched only on the logger queue

 private:
  std::string className_;
  dispatch_queue_t loggerQueue_;
};
