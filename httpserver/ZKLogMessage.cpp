/*
 * Builds log records. The constructor captures the message with its level, flag and context, the
 * wall-clock time, the thread id from gettid, the current dispatch queue's label and the thread's
 * name. It can also copy the file and function texts so they need not outlive the caller. The
 * options word doubles as the ownership record: the destructor frees a file or function text only
 * when its copy bit survived construction. The base-name helpers strip folders and one extension
 * from a path and back fileName().
 */
#include "httpserver/ZKLogMessage.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dispatch/DispatchQueue.h"

namespace {

// Returns a malloc'd copy including the terminating zero, or null when allocation fails; the
// destructor releases it with free.
char* CopyText(const char* text) {
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

// Example: "src/a.b/File.mm" drops everything through the last slash to give "File.mm", then cuts
// at the last dot to give "File". The view points into path, so it is valid only as long as path
// is.
std::optional<std::string_view> sourceFileBaseName(const char* path) {
  if (!path) return std::nullopt;
  std::string_view text(path);
  size_t slash = text.rfind('/');
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  size_t dot = text.rfind('.');
  if (dot != std::string_view::npos) text = text.substr(0, dot);
  return text;
}

std::optional<std::string> sourceFileBaseName(const char* path, bool /*copy*/) {
  // A std::string always owns its bytes; both forms give a copy here.
  auto view = sourceFileBaseName(path);
  if (!view) return std::nullopt;
  return std::string(*view);
}

ZKLogMessage::ZKLogMessage(std::string logMsg, int32_t level, int32_t flag, int32_t context,
                           const char* file, const char* function, int32_t line,
                           std::shared_ptr<void> tag, int32_t options)
    : logLevel_(level),
      logFlag_(flag),
      logContext_(context),
      logMsg_(std::move(logMsg)),
      timestamp_(std::chrono::system_clock::now()),
      file_(file),
      function_(function),
      lineNumber_(line),
      machThreadID_(static_cast<uint32_t>(gettid())),
      queueLabel_(CopyText(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL))),
      tag_(std::move(tag)),
      options_(options) {
  // Only a copy that was actually made is marked as owned.
  if ((options_ & ZKLogMessageCopyFile) && file_) {
    file_ = CopyText(file_);
  } else {
    // Clearing the bit when no copy was made keeps the destructor from freeing a caller-owned
    // pointer.
    options_ &= ~ZKLogMessageCopyFile;
  }
  if ((options_ & ZKLogMessageCopyFunction) && function_) {
    function_ = CopyText(function_);
  } else {
    options_ &= ~ZKLogMessageCopyFunction;
  }
  // An empty name leaves threadName_ without a value rather than holding an empty string.
  char name[64] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') {
    threadName_ = std::string(name);
  }
}

ZKLogMessage::~ZKLogMessage() {
  if (options_ & ZKLogMessageCopyFile) std::free(const_cast<char*>(file_));
  if (options_ & ZKLogMessageCopyFunction) std::free(const_cast<char*>(function_));
  // queueLabel_ always comes from CopyText, so it is freed without checking the options.
  std::free(queueLabel_);
}

std::string ZKLogMessage::threadID() const {
  char text[16];
  // Example: id 4660 formats as "1234"; 16 bytes hold the at most 8 hex digits of a 32-bit value
  // and the terminator.
  std::snprintf(text, sizeof text, "%x", machThreadID_);
  return text;
}

std::optional<std::string> ZKLogMessage::methodName() const {
  if (!function_) return std::nullopt;
  return std::string(function_);
}
