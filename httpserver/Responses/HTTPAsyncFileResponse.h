// A file served by path and read on a private serial queue, one piece per
// request of the connection: the read source is resumed when the connection
// asks for data that is not ready, reads once, pauses again and tells the
// connection. The ready piece is stored and taken on the read queue.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "httpserver/HTTPResponse.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"

class HTTPAsyncFileResponse : public HTTPResponse,
                              public std::enable_shared_from_this<HTTPAsyncFileResponse> {
 public:
  static std::shared_ptr<HTTPAsyncFileResponse> initWithFilePath_forConnection(
      const std::optional<std::string>& filePath, std::weak_ptr<HTTPResponseOwner> connection);
  HTTPAsyncFileResponse(std::string path, uint64_t length, std::weak_ptr<HTTPResponseOwner> connection);
  ~HTTPAsyncFileResponse() override;

  const std::string& filePath() const { return filePath_; }
  uint64_t contentLength() override { return fileLength_; }
  uint64_t offset() override { return fileOffset_; }
  void setOffset(uint64_t offset) override;
  HTTPBytes readDataOfLength(uint64_t length) override;
  bool isDone() override { return fileOffset_ == fileLength_; }
  void connectionDidClose() override;
  bool isAsynchronous() const { return true; }

  void abort();

 protected:
  // Reads the size of the file; false (with the warning logged) when it
  // cannot be read.
  static std::optional<uint64_t> LengthOfFile(const std::optional<std::string>& filePath);

  // Runs on the read queue after each successful read: turns the buffered
  // bytes into the ready piece and tells the connection.
  virtual void processReadBuffer();
  // Read queue: hands a piece to the connection.
  void deliver(std::vector<uint8_t> piece);
  // Read queue: reads more without telling the connection (a subclass that
  // could hand over nothing yet).
  void readMore();

  bool openFileIfNeeded();
  bool openFileAndSetupReadSource();
  void pauseReadSource();
  void resumeReadSource();
  void cancelReadSource();
  void onReadable();

  std::weak_ptr<HTTPResponseOwner> connection_;  // read queue
  std::string filePath_;
  uint64_t fileLength_;
  uint64_t fileOffset_ = 0;  // connection queue
  bool aborted_ = false;     // connection queue (set from the read queue through abort)
  int fileFD_ = -1;
  // Read queue only.
  uint64_t readOffset_ = 0;
  std::optional<std::vector<uint8_t>> data_;
  std::vector<uint8_t> readBuffer_;  // size() is the capacity
  size_t readBufferOffset_ = 0;
  uint64_t readRequestLength_ = 0;
  dispatch_queue_t readQueue_;
  dispatch_source_t readSource_;
  bool readSourceSuspended_ = false;
  bool abortedOnReadQueue_ = false;
};
