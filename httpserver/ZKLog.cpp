/*
 * Implements the process-wide logging hub as a lazily created singleton. The singleton holds the
 * logger list, a serial logging queue, a dispatch group, a counting semaphore and the per-class
 * level list. The public calls hop onto the logging queue, where changes to the logger list and
 * message delivery are serialized. Each record is fanned out to every logger's own queue, and the
 * hub waits for all of them before the next record. A semaphore slot is taken before a record is
 * queued and is returned after delivery. The class list sits apart under a mutex and can be read
 * from any thread.
 */
#include "httpserver/ZKLog.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/dispatch/NSNotificationCenter.h"

namespace {

// Its address marks the global logging queue.
char gLoggingQueueIdentityKey;

// loggingGroup is shared by delivery and flushing. Both run only on the serial logging queue, so
// their waits never overlap.
struct LogHub {
  std::vector<ZKLoggerNode> loggers;  // touched only on the logging queue
  dispatch_queue_t loggingQueue;
  dispatch_group_t loggingGroup;
  dispatch_semaphore_t queueSemaphore;
  std::atomic<uint32_t> processorCount{1};

  std::mutex classesMutex;
  std::vector<ZKLogClassRef> classes;  // the class list, in registration order

  LogHub() {
    loggers.reserve(4);
    loggingQueue = dispatch_queue_create("zemvok.logging", DISPATCH_QUEUE_SERIAL);
    dispatch_queue_set_specific(loggingQueue, &gLoggingQueueIdentityKey, &gLoggingQueueIdentityKey);
    loggingGroup = dispatch_group_create();
    // The initial count is the cap on records waiting for delivery. queueLogMessage_asynchronously
    // takes a slot and DeliverMessage returns it.
    queueSemaphore = dispatch_semaphore_create(1000);
    long n = sysconf(_SC_NPROCESSORS_CONF);
    processorCount = n > 0 ? static_cast<uint32_t>(n) : 1;
    // On the terminate notification every logger is flushed, so records already queued are written
    // out before the process ends.
    NSNotificationCenter::defaultCenter()->addObserver_selector_name_object(
        this, [](const NSNotification&) { ZKLog::applicationWillTerminate(); },
        std::string("NSApplicationWillTerminateNotification"), nullptr);
  }
};

LogHub& Hub() {
  // Allocated once and never deleted, so the hub stays usable while other statics are being torn
  // down.
  static LogHub* hub = new LogHub();  // lives for the whole process
  return *hub;
}

// Runs on the logging queue.
void AddLogger(const std::shared_ptr<ZKLogger>& logger) {
  // A logger's own queue is used when it offers one. Otherwise a new serial queue is made and
  // labelled with the logger's name, or left unlabelled. didAddLogger then runs asynchronously on
  // that queue.
  dispatch_queue_t queue = logger->loggerQueue();
  if (!queue) {
    std::optional<std::string> name = logger->loggerName();
    queue = dispatch_queue_create(name ? name->c_str() : "", DISPATCH_QUEUE_SERIAL);
  }
  Hub().loggers.emplace_back(logger, queue);
  dispatch_async(queue, [logger] { logger->didAddLogger(); });
}

// Only the first node holding this logger is removed. willRemoveLogger is queued on the node's
// queue before the node is erased, and the block keeps the logger alive until it runs.
void RemoveLogger(const std::shared_ptr<ZKLogger>& logger) {
  auto& loggers = Hub().loggers;
  for (auto it = loggers.begin(); it != loggers.end(); ++it) {
    if (it->logger == logger) {
      dispatch_async(it->loggerQueue, [logger] { logger->willRemoveLogger(); });
      loggers.erase(it);
      return;
    }
  }
}

void RemoveAllLoggers() {
  auto& loggers = Hub().loggers;
  for (auto& node : loggers) {
    std::shared_ptr<ZKLogger> logger = node.logger;
    dispatch_async(node.loggerQueue, [logger] { logger->willRemoveLogger(); });
  }
  loggers.clear();
}

// On several cores the loggers run concurrently under the group. On one core they run one after
// another with dispatch_sync. Either way every logger has finished before the slot is returned.
// With no loggers, only the semaphore signal happens.
void DeliverMessage(const std::shared_ptr<ZKLogMessage>& message) {
  LogHub& hub = Hub();
  if (hub.processorCount.load() > 1) {
    // Loggers run in parallel, each on its own queue; the next record waits
    // for all of them.
    for (auto& node : hub.loggers) {
      std::shared_ptr<ZKLogger> logger = node.logger;
      dispatch_group_async(hub.loggingGroup, node.loggerQueue,
                      [logger, message] { logger->logMessage(message); });
    }
    dispatch_group_wait(hub.loggingGroup, DISPATCH_TIME_FOREVER);
  } else {
    for (auto& node : hub.loggers) {
      std::shared_ptr<ZKLogger> logger = node.logger;
      // Capturing by reference is sound here because dispatch_sync returns only after the block
      // has run.
      dispatch_sync(node.loggerQueue, [&logger, &message] { logger->logMessage(message); });
    }
  }
  dispatch_semaphore_signal(hub.queueSemaphore);
}

// Every logger flushes concurrently on its own queue. The logging queue stays blocked until all of
// them finish, so no new record is delivered mid-flush.
void FlushLoggers() {
  LogHub& hub = Hub();
  for (auto& node : hub.loggers) {
    std::shared_ptr<ZKLogger> logger = node.logger;
    dispatch_group_async(hub.loggingGroup, node.loggerQueue, [logger] { logger->flush(); });
  }
  dispatch_group_wait(hub.loggingGroup, DISPATCH_TIME_FOREVER);
}

// Turns "%@" into "%s"; every other conversion stays as written.
std::string CFormat(const char* format) {
  std::string out;
  for (const char* p = format; *p; ++p) {
    out.push_back(*p);
    if (*p != '%') continue;
    ++p;
    while (*p && std::string_view("-+ #0123456789.*'hlLqjzt").find(*p) != std::string_view::npos) {
      out.push_back(*p++);
    }
    if (!*p) break;
    out.push_back(*p == '@' ? 's' : *p);
  }
  return out;
}

// The first pass formats a copy of args into a 512-byte stack buffer. If the text is longer, n
// gives its exact length, and a second pass uses the original args. For example, 700 characters
// allocate 701 and trim to 700. A negative n gives an empty string.
std::string FormatArgs(const char* format, va_list args) {
  std::string cformat = CFormat(format);
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, cformat.c_str(), copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), cformat.c_str(), args);
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace


dispatch_queue_t ZKLog::loggingQueue() { return Hub().loggingQueue; }

void ZKLog::addLogger(std::shared_ptr<ZKLogger> logger) {
  if (!logger) return;
  dispatch_async(Hub().loggingQueue, [logger] { AddLogger(logger); });
}

void ZKLog::removeLogger(std::shared_ptr<ZKLogger> logger) {
  if (!logger) return;
  dispatch_async(Hub().loggingQueue, [logger] { RemoveLogger(logger); });
}

void ZKLog::removeAllLoggers() {
  dispatch_async(Hub().loggingQueue, [] { RemoveAllLoggers(); });
}

// The caller blocks here while 1000 records are already waiting. The synchronous path may capture
// by reference because dispatch_sync waits for delivery to finish.
void ZKLog::queueLogMessage_asynchronously(std::shared_ptr<ZKLogMessage> logMessage,
                                           bool asynchronously) {
  LogHub& hub = Hub();
  dispatch_semaphore_wait(hub.queueSemaphore, DISPATCH_TIME_FOREVER);
  if (asynchronously) {
    dispatch_async(hub.loggingQueue, [logMessage] { DeliverMessage(logMessage); });
  } else {
    dispatch_sync(hub.loggingQueue, [&logMessage] { DeliverMessage(logMessage); });
  }
}

void ZKLog::logWithFormat(bool asynchronous, int32_t level, int32_t flag, int32_t context,
                          const char* file, const char* function, int32_t line,
                          std::shared_ptr<void> tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_level_flag_context_file_function_line_tag_format_args(asynchronous, level, flag, context,
                                                            file, function, line, std::move(tag),
                                                            format, args);
  va_end(args);
}

void ZKLog::log_level_flag_context_file_function_line_tag_format_args(
    bool asynchronous, int32_t level, int32_t flag, int32_t context, const char* file,
    const char* function, int32_t line, std::shared_ptr<void> tag, const char* format,
    va_list args) {
  // A null format returns before a semaphore slot is taken, so it costs nothing.
  if (!format) return;
  auto message = std::make_shared<ZKLogMessage>(FormatArgs(format, args), level, flag, context,
                                                file, function, line, std::move(tag), 0);
  queueLogMessage_asynchronously(std::move(message), asynchronous);
}

// The logging queue is serial, so every record queued before this call is delivered before the
// loggers flush.
void ZKLog::flushLog() {
  dispatch_sync(Hub().loggingQueue, [] { FlushLoggers(); });
}

void ZKLog::applicationWillTerminate() { flushLog(); }

// A duplicate name replaces the existing entry in place, keeping its position in the list.
void ZKLog::registerClass(ZKLogClassRef cls) {
  if (!cls) return;
  LogHub& hub = Hub();
  std::lock_guard<std::mutex> lock(hub.classesMutex);
  // One entry per class name, as in a runtime's class list.
  for (auto& known : hub.classes) {
    if (known->name == cls->name) {
      known = std::move(cls);
      return;
    }
  }
  hub.classes.push_back(std::move(cls));
}

// A class counts only when it answers both level operations. Membership in the list is not checked
// here.
bool ZKLog::isRegisteredClass(const ZKLogClassRef& cls) {
  return cls && cls->zkLogLevel && cls->zkSetLogLevel;
}

// The list is copied under the lock and filtered outside it. Classes that answer just one of the
// two operations are left out.
std::vector<ZKLogClassRef> ZKLog::registeredClasses() {
  LogHub& hub = Hub();
  std::vector<ZKLogClassRef> all;
  {
    std::lock_guard<std::mutex> lock(hub.classesMutex);
    all = hub.classes;
  }
  std::vector<ZKLogClassRef> result;
  for (auto& cls : all) {
    if (isRegisteredClass(cls)) result.push_back(cls);
  }
  return result;
}

std::vector<std::string> ZKLog::registeredClassNames() {
  std::vector<std::string> names;
  for (auto& cls : registeredClasses()) names.push_back(cls->name);
  return names;
}

namespace {

// Returns the first entry with this name, or null for an unknown name. A null entry then reads as
// -1 or makes the setter a no-op.
ZKLogClassRef ClassNamed(const std::string& name) {
  LogHub& hub = Hub();
  std::lock_guard<std::mutex> lock(hub.classesMutex);
  for (auto& cls : hub.classes) {
    if (cls->name == name) return cls;
  }
  return nullptr;
}

}  // namespace

// Returns -1 for a null class, an unknown class or a class answering only one operation.
int32_t ZKLog::logLevelForClass(const ZKLogClassRef& cls) {
  if (isRegisteredClass(cls)) return cls->zkLogLevel();
  return -1;
}

int32_t ZKLog::logLevelForClassWithName(const std::string& name) {
  return logLevelForClass(ClassNamed(name));
}

void ZKLog::setLogLevel_forClass(int32_t level, const ZKLogClassRef& cls) {
  if (isRegisteredClass(cls)) cls->zkSetLogLevel(level);
}

void ZKLog::setLogLevel_forClassWithName(int32_t level, const std::string& name) {
  setLogLevel_forClass(level, ClassNamed(name));
}

uint32_t ZKLog::processorCount() { return Hub().processorCount.load(); }

// Zero becomes 1, which selects the one-at-a-time delivery path.
void ZKLog::setProcessorCountForTesting(uint32_t count) {
  Hub().processorCount = count ? count : 1;
}

// --- ZKAbstractLogger -----------------------------------------------------

ZKAbstractLogger::ZKAbstractLogger(std::string className)
    : className_(std::move(className)) {
  // The queue is labelled with the class name, which is also what loggerName reports.
  loggerQueue_ = dispatch_queue_create(className_.c_str(), DISPATCH_QUEUE_SERIAL);
  // The logger marks its own queue: key and value are the logger.
  dispatch_queue_set_specific(loggerQueue_, this, this);
}

ZKAbstractLogger::~ZKAbstractLogger() = default;

void ZKAbstractLogger::logMessage(const std::shared_ptr<ZKLogMessage>& /*logMessage*/) {}

// Hops onto the logging queue and then the logger queue, the same order setLogFormatter uses, so
// formatter_ is read only where it is written.
std::shared_ptr<ZKLogFormatter> ZKAbstractLogger::logFormatter() {
  std::shared_ptr<ZKLogFormatter> result;
  dispatch_sync(ZKLog::loggingQueue(), [&] {
    dispatch_sync(loggerQueue_, [&] { result = formatter_; });
  });
  return result;
}

// Both hops are asynchronous. Setting the same formatter again does nothing. The old formatter is
// told before it is replaced, and the new one after it is stored.
void ZKAbstractLogger::setLogFormatter(std::shared_ptr<ZKLogFormatter> formatter) {
  std::shared_ptr<ZKAbstractLogger> self = shared_from_this();
  dispatch_async(ZKLog::loggingQueue(), [self, formatter] {
    dispatch_async(self->loggerQueue_, [self, formatter] {
      if (formatter == self->formatter_) return;
      if (self->formatter_) self->formatter_->willRemoveFromLogger(self);
      self->formatter_ = formatter;
      if (formatter) formatter->didAddToLogger(self);
    });
  });
}

// Only the logging queue carries this key, set when the hub is built, so a non-null value means
// the code runs there.
bool ZKAbstractLogger::isOnGlobalLoggingQueue() const {
  return dispatch_get_specific(&gLoggingQueueIdentityKey) != nullptr;
}

// The logger's own address is the key set on its queue in the constructor.
bool ZKAbstractLogger::isOnInternalLoggerQueue() const {
  return dispatch_get_specific(this) != nullptr;
}
