// The response the connection serves files with: reads through a read handle
// that may be shared with other responses, positioning it before every read.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

#include "httpserver/HTTPResponse.h"

// A read handle on one file. Reads name their position, so responses that
// share the handle never disturb each other.
class HTTPReadHandle {
 public:
  // Null when the file cannot be opened.
  static std::shared_ptr<HTTPReadHandle> fileHandleForReadingAtPath(const std::string& path);
  explicit HTTPReadHandle(int fd) : fd_(fd) {}
  ~HTTPReadHandle();
  HTTPReadHandle(const HTTPReadHandle&) = delete;
  HTTPReadHandle& operator=(const HTTPReadHandle&) = delete;

  // The end of the file, that is its current length.
  uint64_t seekToEndOfFile();
  // Up to length bytes at position; fewer at the end of the file.
  std::vector<uint8_t> readDataOfLength_atOffset(uint64_t length, uint64_t position);
  // Whether the handle still shows the file now at path (same device,
  // inode and size).
  bool matchesFileAtPath(const std::string& path) const;

 private:
  int fd_;
};

class HTTPFileHandleResponse : public HTTPResponse {
 public:
  // Null without a handle. The owner, when given, is told when the file
  // turned out shorter than announced.
  static std::shared_ptr<HTTPFileHandleResponse> initWithData(std::shared_ptr<HTTPReadHandle> handle,
                                                              std::weak_ptr<HTTPResponseOwner> owner = {});
  HTTPFileHandleResponse(std::shared_ptr<HTTPReadHandle> handle, std::weak_ptr<HTTPResponseOwner> owner);

  uint64_t contentLength() override { return FileLeng_; }
  uint64_t offset() override { return offset_; }
  void setOffset(uint64_t offset) override { offset_ = offset; }
  HTTPBytes readDataOfLength(uint64_t length) override;
  bool isDone() override { return offset_ >= FileLeng_; }

 private:
  uint64_t offset_ = 0;
  uint64_t FileLeng_ = 0;
  std::shared_ptr<HTTPReadHandle> FileHandle_;
  std::weak_ptr<HTTPResponseOwner> owner_;
};
