// What every reply body comes from. The connection asks its response hook
// for one response per request and drives it piece by piece on its queue.
//
// contentLength, offset, setOffset, readDataOfLength and isDone are required.
// The rest have defaults that mean "not answered": no delay, status 200, no
// extra header fields, not chunked, nothing to do when the connection closes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using HTTPBytes = std::shared_ptr<const std::vector<uint8_t>>;
using HTTPHeaderDictionary = std::map<std::string, std::string>;

class HTTPResponse {
 public:
  virtual ~HTTPResponse() = default;

  virtual uint64_t contentLength() = 0;
  virtual uint64_t offset() = 0;
  virtual void setOffset(uint64_t offset) = 0;
  // At most length bytes from the current position; null or empty when
  // nothing is available now (the response then calls the connection's
  // responseHasAvailableData later).
  virtual HTTPBytes readDataOfLength(uint64_t length) = 0;
  virtual bool isDone() = 0;

  virtual bool delayResponseHeaders() { return false; }
  virtual int64_t status() { return 200; }
  virtual HTTPHeaderDictionary httpHeaders() { return {}; }
  virtual bool isChunked() { return false; }
  virtual void connectionDidClose() {}
};

using HTTPResponsePtr = std::shared_ptr<HTTPResponse>;

// The connection operations a response may call, from any thread.
class HTTPResponseOwner {
 public:
  virtual ~HTTPResponseOwner() = default;
  virtual void responseHasAvailableData(HTTPResponse* sender) = 0;
  virtual void responseDidAbort(HTTPResponse* sender) = 0;
};
