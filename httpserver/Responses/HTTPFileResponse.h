// A file of the local file system served by path, read with blocking calls
// on the connection's queue. Opened at the first setOffset or read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "httpserver/HTTPResponse.h"

class HTTPFileResponse : public HTTPResponse {
 public:
  // Null when the path is missing or its attributes cannot be read.
  static std::shared_ptr<HTTPFileResponse> initWithFilePath_forConnection(
      const std::optional<std::string>& filePath, std::weak_ptr<HTTPResponseOwner> connection);
  HTTPFileResponse(std::string resolvedPath, uint64_t length, std::weak_ptr<HTTPResponseOwner> connection);
  ~HTTPFileResponse() override;

  const std::string& filePath() const { return filePath_; }
  uint64_t contentLength() override { return fileLength_; }
  uint64_t offset() override { return fileOffset_; }
  void setOffset(uint64_t offset) override;
  HTTPBytes readDataOfLength(uint64_t length) override;
  bool isDone() override { return fileOffset_ == fileLength_; }

  void abort();

 private:
  bool openFile();
  bool openFileIfNeeded();

  std::weak_ptr<HTTPResponseOwner> connection_;
  std::string filePath_;
  uint64_t fileLength_;
  uint64_t fileOffset_ = 0;
  bool aborted_ = false;
  int fileFD_ = -1;
  std::vector<uint8_t> buffer_;
};
