// A body held in memory.
#pragma once

#include "httpserver/HTTPResponse.h"

// The offset is its own. setOffset stores any value unchecked, and readDataOfLength returns null
// once the offset reaches or passes the size.
class HTTPDataResponse : public HTTPResponse {
 public:
  explicit HTTPDataResponse(HTTPBytes data);
  static std::shared_ptr<HTTPDataResponse> initWithData(HTTPBytes data) {
    return std::make_shared<HTTPDataResponse>(std::move(data));
  }

  uint64_t contentLength() override;
  uint64_t offset() override { return offset_; }
  void setOffset(uint64_t offset) override { offset_ = offset; }
  HTTPBytes readDataOfLength(uint64_t length) override;
  bool isDone() override;

 private:
  HTTPBytes data_;
  uint64_t offset_ = 0;
};

// Status only, empty body.
class HTTPErrorResponse : public HTTPResponse {
 public:
  // The code is stored as given and reported by status(). No check limits it to error codes.
  explicit HTTPErrorResponse(int32_t code) : status_(code) {}
  static std::shared_ptr<HTTPErrorResponse> initWithErrorCode(int32_t code) {
    return std::make_shared<HTTPErrorResponse>(code);
  }
  uint64_t contentLength() override { return 0; }
  uint64_t offset() override { return 0; }
  // Offsets are ignored and the body is always empty, so the response counts as done from the
  // start.
  void setOffset(uint64_t) override {}
  HTTPBytes readDataOfLength(uint64_t) override { return nullptr; }
  bool isDone() override { return true; }
  int64_t status() override { return status_; }

 private:
  int64_t status_;
};

// 302 to a location.
class HTTPRedirectResponse : public HTTPResponse {
 public:
  explicit HTTPRedirectResponse(std::string path) : redirectPath_(std::move(path)) {}
  static std::shared_ptr<HTTPRedirectResponse> initWithPath(std::string path) {
    return std::make_shared<HTTPRedirectResponse>(std::move(path));
  }
  uint64_t contentLength() override { return 0; }
  uint64_t offset() override { return 0; }
  void setOffset(uint64_t) override {}
  HTTPBytes readDataOfLength(uint64_t) override { return nullptr; }
  bool isDone() override { return true; }
  int64_t status() override { return 302; }
  // Location, holding the path exactly as given, is the only header this response adds. The status
  // stays 302 whatever the path is.
  HTTPHeaderDictionary httpHeaders() override { return {{"Location", redirectPath_}}; }

 private:
  std::string redirectPath_;
};
