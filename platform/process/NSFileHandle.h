// A file descriptor with the reading and writing calls programs use on it.
// Writing to a pipe whose reader is gone fails (false) instead of raising
// SIGPIPE in the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/DispatchSource.h"

class NSFileHandle : public std::enable_shared_from_this<NSFileHandle> {
 public:
  static std::shared_ptr<NSFileHandle> initWithFileDescriptor_closeOnDealloc(int fd, bool closeOnDealloc);
  // Reads give end of file at once, writes are thrown away.
  static std::shared_ptr<NSFileHandle> fileHandleWithNullDevice();
  static std::shared_ptr<NSFileHandle> fileHandleWithStandardInput();
  static std::shared_ptr<NSFileHandle> fileHandleWithStandardOutput();
  static std::shared_ptr<NSFileHandle> fileHandleWithStandardError();
  // nullptr when the file cannot be opened (it is never created here).
  static std::shared_ptr<NSFileHandle> fileHandleForReadingAtPath(const std::string& path);
  static std::shared_ptr<NSFileHandle> fileHandleForWritingAtPath(const std::string& path);

  // -1 once closed.
  int fileDescriptor() const;
  // Reads until end of file.
  std::vector<uint8_t> readDataToEndOfFile();
  // Reads up to length bytes, fewer only at end of file.
  std::vector<uint8_t> readDataOfLength(size_t length);
  // Waits for some data and returns what one read gives; empty at end of file.
  std::vector<uint8_t> availableData();
  // Writes everything; false on an error (closed pipe, full disk).
  bool writeData(const void* bytes, size_t length);
  bool writeData(std::string_view bytes) { return writeData(bytes.data(), bytes.size()); }
  bool writeData(const std::vector<uint8_t>& bytes) { return writeData(bytes.data(), bytes.size()); }
  uint64_t offsetInFile() const;
  uint64_t seekToEndOfFile();
  void seekToFileOffset(uint64_t offset);
  void closeFile();

  // Called on a private queue whenever data can be read (also at end of
  // file: availableData() is then empty, and the handler should clear itself
  // with nullptr). nullptr stops it.
  void setReadabilityHandler(std::function<void(NSFileHandle&)> handler);

  NSFileHandle(int fd, bool closeOnDealloc);
  ~NSFileHandle();
  NSFileHandle(const NSFileHandle&) = delete;
  NSFileHandle& operator=(const NSFileHandle&) = delete;

 private:
  mutable std::mutex mutex_;
  int fd_;
  bool owns_;
  dispatch_source_t readability_;
};
