// One log record: the formatted text with where and when it was made.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Option bits of a record.
enum : int32_t {
  ZKLogMessageCopyFile = 1 << 0,      // keep a private copy of the file path
  ZKLogMessageCopyFunction = 1 << 1,  // keep a private copy of the function name
};

// The file name of a source path without folders and extension: the text
// after the last "/" up to the last "." after it. A dot inside a folder name
// starts no extension. No path gives no name.
std::optional<std::string_view> sourceFileBaseName(const char* path);
std::optional<std::string> sourceFileBaseName(const char* path, bool copy);

class ZKLogMessage {
 public:
  // Without the copy options the record keeps the caller's file and
  // function pointers, which must then outlive it. The record also takes the
  // time, the calling thread's id and name and the current queue's label.
  ZKLogMessage(std::string logMsg, int32_t level, int32_t flag, int32_t context, const char* file,
               const char* function, int32_t line, std::shared_ptr<void> tag, int32_t options);
  ~ZKLogMessage();
  ZKLogMessage(const ZKLogMessage&) = delete;
  ZKLogMessage& operator=(const ZKLogMessage&) = delete;

  int32_t logLevel() const { return logLevel_; }
  int32_t logFlag() const { return logFlag_; }
  int32_t logContext() const { return logContext_; }
  const std::string& logMsg() const { return logMsg_; }
  std::chrono::system_clock::time_point timestamp() const { return timestamp_; }
  const char* file() const { return file_; }
  const char* function() const { return function_; }
  int32_t lineNumber() const { return lineNumber_; }
  uint32_t machThreadID() const { return machThreadID_; }
  const char* queueLabel() const { return queueLabel_; }
  const std::optional<std::string>& threadName() const { return threadName_; }
  const std::shared_ptr<void>& tag() const { return tag_; }
  int32_t options() const { return options_; }

  // The thread id in lower-case hexadecimal.
  std::string threadID() const;
  // The file's base name, referring to the record's file text.
  std::optional<std::string_view> fileName() const { return sourceFileBaseName(file_); }
  std::optional<std::string> methodName() const;

 private:
  int32_t logLevel_;
  int32_t logFlag_;
  int32_t logContext_;
  std::string logMsg_;
  std::chrono::system_clock::time_point timestamp_;
  const char* file_;
  const char* function_;
  int32_t lineNumber_;
  uint32_t machThreadID_;
  char* queueLabel_;
  std::optional<std::string> threadName_;
  std::shared_ptr<void> tag_;
  int32_t options_;
};
