// Sending a reply: full, single-range, multipart byte-range and chunked
// bodies, pulled from the response in pieces while never more than 512 KiB
// of body waits in the socket's write queue.
#include <algorithm>

#include "httpserver/HTTPConnection.h"
#include "httpserver/HTTPLogging.h"
#include "platform/foundation/Text.h"

// Defined in HTTPConnectionAuthentication.cpp.
std::string HTTPConnectionNewUUIDString();

namespace {

const char* const THIS_FILE = "HTTPConnection";

// Write tags handed back to socket_didWriteDataWithTag. BODY tags free queued size and pull more
// data, HEADER tags need nothing on completion, HTTP_RESPONSE ends the reply and may keep the
// connection, and HTTP_FINAL_RESPONSE ends it and disconnects.
enum : int64_t {
  HTTP_REQUEST_HEADER = 10,
  HTTP_PARTIAL_RESPONSE = 20,
  HTTP_PARTIAL_RESPONSE_HEADER = 21,
  HTTP_PARTIAL_RESPONSE_BODY = 22,
  HTTP_CHUNKED_RESPONSE_HEADER = 30,
  HTTP_CHUNKED_RESPONSE_BODY = 31,
  HTTP_CHUNKED_RESPONSE_FOOTER = 32,
  HTTP_PARTIAL_RANGE_RESPONSE_BODY = 40,
  HTTP_PARTIAL_RANGES_RESPONSE_BODY = 50,
  HTTP_RESPONSE = 90,
  HTTP_FINAL_RESPONSE = 91,
};

constexpr double TIMEOUT_WRITE_HEAD = 30;
// Head, framing and delimiter writes time out after 30 seconds; body writes pass -1 instead.
constexpr double TIMEOUT_WRITE_BODY = -1;

// Copies the bytes into a shared buffer, the form the socket write takes.
HTTPBytes Shared(const std::string& text) { return std::make_shared<std::vector<uint8_t>>(text.begin(), text.end()); }
HTTPBytes Shared(std::vector<uint8_t> bytes) { return std::make_shared<std::vector<uint8_t>>(std::move(bytes)); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Leading white space skipped, digits up to the first other character; false
// without a digit or on overflow.
bool ParseBound(const std::string& text, uint64_t* value) {
  // Examples: " 500" gives 500 and true, "12a" gives 12 and true, "" gives false.
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  uint64_t result = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Rejects a number that would pass UINT64_MAX rather than letting it wrap.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
    any = true;
  }
  *value = result;
  return any;
}

// A null buffer and an empty one both mean nothing was read.
bool HasData(const HTTPBytes& data) { return data && !data->empty(); }

}  // namespace

// --- Ranges ------------------------------------------------------------------------------------

bool HTTPConnection::parseRangeRequest_withContentLength(const std::string& rangeHeader, uint64_t contentLength) {
  // Expects e.g. "bytes=0-99,200-"; the unit is compared without regard to case, and surrounding
  // white space is trimmed.
  const size_t eq = rangeHeader.find('=');
  if (eq == std::string::npos) return false;
  if (zk::CaseInsensitiveCompare(Trimmed(rangeHeader.substr(0, eq)), "bytes") != 0) return false;
  const std::string list = Trimmed(rangeHeader.substr(eq + 1));
  std::vector<_ZKRange> result;
  size_t i = 0;
  // `<=` lets the text after the last comma be read too. A trailing comma yields an empty item,
  // which has no dash and no digits, so it rejects the whole header.
  while (i <= list.size()) {
    size_t j = list.find(',', i);
    if (j == std::string::npos) j = list.size();
    const std::string item = list.substr(i, j - i);
    i = j + 1;
    const size_t dash = item.find('-');
    uint64_t r1 = 0, r2 = 0;
    if (dash == std::string::npos) {
      // A bare number with no dash is taken as that single byte.
      if (!ParseBound(item, &r1) || r1 >= contentLength) return false;
      result.push_back(ZKMakeRange(r1, 1));
      continue;
    }
    const bool hasR1 = ParseBound(item.substr(0, dash), &r1);
    const bool hasR2 = ParseBound(item.substr(dash + 1), &r2);
    if (!hasR1 && !hasR2) return false;
    if (hasR1 && hasR2) {
      if (r1 > r2 || r2 >= contentLength) return false;
      // Inclusive bounds: "0-99" with content length 1000 gives location 0, length 100.
      result.push_back(ZKMakeRange(r1, r2 - r1 + 1));
    } else if (hasR1) {
      if (r1 >= contentLength) return false;
      // Open end: "200-" of 1000 bytes gives location 200, length 800.
      result.push_back(ZKMakeRange(r1, contentLength - r1));
    } else {
      // Suffix: "-500" of 1000 bytes gives location 500, length 500. "-0" and suffixes longer than
      // the content are rejected.
      if (r2 > contentLength || r2 == 0) return false;
      result.push_back(ZKMakeRange(contentLength - r2, r2));
    }
  }
  // Any overlap rejects the whole header. Adjacent ranges such as 0-9,10-19 have an empty
  // intersection and pass.
  for (size_t a = 0; a < result.size(); ++a) {
    for (size_t b = a + 1; b < result.size(); ++b) {
      if (intersectZKRanges(result[a], result[b]).length > 0) return false;
    }
  }
  // Parts are sent in ascending order, whatever order the client listed them in.
  std::sort(result.begin(), result.end(), [](const _ZKRange& x, const _ZKRange& y) {
    return ZKRangeValue(x).zkrangeCompare(ZKRangeValue(y)) < 0;
  });
  // ranges_ changes only on success. On any false return the caller sends the full body and
  // ranges_ stays as finishResponse left it.
  ranges_ = std::move(result);
  rangeIndex_ = 0;
  return true;
}

HTTPMessage HTTPConnection::newUniRangeResponse(uint64_t contentLength) {
  auto response = HTTPMessage::initResponseWithStatusCode_description_version(206, std::nullopt, kCFHTTPVersion1_1);
  const _ZKRange range = (*ranges_)[0];
  response.setHeaderField_value("Content-Length", std::to_string(range.length));
  // The end byte is inclusive: location 0, length 100 of 1000 gives "bytes 0-99/1000".
  response.setHeaderField_value("Content-Range", "bytes " + std::to_string(range.location) + "-" +
                                                     std::to_string(range.location + range.length - 1) + "/" +
                                                     std::to_string(contentLength));
  return response;
}

HTTPMessage HTTPConnection::newMultiRangeResponse(uint64_t contentLength) {
  auto response = HTTPMessage::initResponseWithStatusCode_description_version(206, std::nullopt, kCFHTTPVersion1_1);
  // A fresh boundary per response; the part headers are built here and stored, and the send
  // methods write them later.
  ranges_boundry_ = HTTPConnectionNewUUIDString();
  ranges_headers_.clear();
  uint64_t actualContentLength = 0;
  for (const _ZKRange& range : *ranges_) {
    // Each part header starts with CRLF, which ends the previous part's data, or the blank line
    // after the response head for the first part.
    const std::string header = "\r\n--" + ranges_boundry_ + "\r\n" + "Content-Range: bytes " +
                               std::to_string(range.location) + "-" +
                               std::to_string(range.location + range.length - 1) + "/" +
                               std::to_string(contentLength) + "\r\n\r\n";
    ranges_headers_.emplace_back(header.begin(), header.end());
    actualContentLength += header.size() + range.length;
  }
  // Content-Length must equal exactly what the send methods write: every part header, every
  // range's bytes, and this closing delimiter.
  actualContentLength += ("\r\n--" + ranges_boundry_ + "--\r\n").size();
  response.setHeaderField_value("Content-Length", std::to_string(actualContentLength));
  response.setHeaderField_value("Content-Type", "multipart/byteranges; boundary=" + ranges_boundry_);
  return response;
}

std::vector<uint8_t> HTTPConnection::chunkedTransferSizeLineForLength(uint64_t length) {
  char line[32];
  // Hex without leading zeros: 4096 gives "1000\r\n". 32 bytes hold the at most 16 hex digits plus
  // CRLF.
  int n = snprintf(line, sizeof line, "%llx\r\n", static_cast<unsigned long long>(length));
  return std::vector<uint8_t>(line, line + n);
}

std::vector<uint8_t> HTTPConnection::chunkedTransferFooter() {
  // The leading CRLF closes the last data chunk, then the zero-size chunk and blank line end the
  // body.
  const std::string footer = "\r\n0\r\n\r\n";
  return std::vector<uint8_t>(footer.begin(), footer.end());
}

uint64_t HTTPConnection::writeQueueSize() const {
  uint64_t sum = 0;
  // Sums the sizes of body pieces handed to the socket whose completions have not yet come back.
  for (uint64_t size : responseDataSizes_) sum += size;
  return sum;
}

void HTTPConnection::dropOldestSize() {
  // Completions arrive in write order, so the oldest entry belongs to the write that just
  // finished.
  if (!responseDataSizes_.empty()) responseDataSizes_.pop_front();
}

// --- Sending -----------------------------------------------------------------------------------

void HTTPConnection::writeFullBodyPiece(const HTTPBytes& data) {
  // Recorded before writing so the next writeQueueSize counts this piece.
  responseDataSizes_.push_back(data->size());
  const bool done = httpResponse_->isDone();
  if (replyUnframed_) {
    // Unframed (HTTP/1.0 chunked): the body ends with the connection, so the last piece gets the
    // disconnecting tag.
    asyncSocket_->writeData_withTimeout_tag(data, TIMEOUT_WRITE_BODY,
                                            done ? HTTP_FINAL_RESPONSE : HTTP_PARTIAL_RESPONSE_BODY);
  } else if (replyChunked_) {
    // Size line, data, then either the terminating footer on the last piece or the chunk's CRLF.
    // That CRLF's FOOTER completion pulls the next piece.
    asyncSocket_->writeData_withTimeout_tag(Shared(chunkedTransferSizeLineForLength(data->size())),
                                            TIMEOUT_WRITE_HEAD, HTTP_CHUNKED_RESPONSE_HEADER);
    asyncSocket_->writeData_withTimeout_tag(data, TIMEOUT_WRITE_BODY, HTTP_CHUNKED_RESPONSE_BODY);
    if (done) {
      asyncSocket_->writeData_withTimeout_tag(Shared(chunkedTransferFooter()), TIMEOUT_WRITE_HEAD, HTTP_RESPONSE);
    } else {
      asyncSocket_->writeData_withTimeout_tag(Shared(std::string("\r\n")), TIMEOUT_WRITE_HEAD,
                                              HTTP_CHUNKED_RESPONSE_FOOTER);
    }
  } else {
    asyncSocket_->writeData_withTimeout_tag(data, TIMEOUT_WRITE_BODY,
                                            done ? HTTP_RESPONSE : HTTP_PARTIAL_RESPONSE_BODY);
  }
}

// A chunked response may finish with an empty piece (its last bytes were
// already handed over): end the reply instead of waiting for data that never
// comes.
void HTTPConnection::writeChunkedEndIfDone() {
  // Only chunked or unframed replies whose response reports done are ended here; otherwise nothing
  // is written, and a later responseHasAvailableData resumes.
  if (!(replyChunked_ || replyUnframed_) || !httpResponse_->isDone()) return;
  if (replyUnframed_) {
    httpResponse_->connectionDidClose();
    // Reply state is cleared before the connection is closed after the pending writes.
    finishResponse();
    asyncSocket_->disconnectAfterWriting();
    return;
  }
  // No leading CRLF here: the previous chunk's CRLF was already written with the FOOTER tag.
  asyncSocket_->writeData_withTimeout_tag(Shared(std::string("0\r\n\r\n")), TIMEOUT_WRITE_HEAD, HTTP_RESPONSE);
}

void HTTPConnection::sendResponseHeadersAndBody() {
  // Headers wait; sentResponseHeaders_ stays false, so responseHasAvailableData comes back here.
  if (httpResponse_->delayResponseHeaders()) return;

  const bool isChunked = httpResponse_->isChunked();
  const uint64_t contentLength = isChunked ? 0 : httpResponse_->contentLength();
  const int64_t status = httpResponse_->status();
  const bool isHTTP10 = request_.version() == std::string(kCFHTTPVersion1_0);
  replyChunked_ = isChunked && !isHTTP10;
  // A chunked body for an HTTP/1.0 request is sent raw, ended by closing the connection.
  replyUnframed_ = isChunked && isHTTP10;

  // Ranges apply to a whole resource only: an error body is never cut up.
  const auto rangeHeader = request_.headerField("Range");
  bool isRangeRequest = false;
  if (!isChunked && status == 200 && rangeHeader) {
    isRangeRequest = parseRangeRequest_withContentLength(*rangeHeader, contentLength);
  }

  // One range gives a plain 206 with Content-Range; several give a multipart/byteranges 206.
  HTTPMessage response = isRangeRequest ? (ranges_->size() == 1 ? newUniRangeResponse(contentLength)
                                                                : newMultiRangeResponse(contentLength))
                                        : HTTPMessage::initResponseWithStatusCode_description_version(
                                              status, std::nullopt, kCFHTTPVersion1_1);
  // Range responses already carry their Content-Length.
  if (!isRangeRequest) {
    if (replyChunked_) {
      response.setHeaderField_value("Transfer-Encoding", std::string("chunked"));
    } else if (replyUnframed_) {
      // An HTTP/1.0 client knows no chunks: the body ends with the connection.
      response.setHeaderField_value("Connection", std::string("close"));
    } else {
      response.setHeaderField_value("Content-Length", std::to_string(contentLength));
    }
  }
  const bool isHead = request_.method() == std::string("HEAD");
  auto header = Shared(preprocessResponse(response));

  // HEAD or an empty fixed-length body: the head alone ends the reply, and an unframed HEAD reply
  // also closes the connection.
  if (isHead || (!isChunked && contentLength == 0)) {
    asyncSocket_->writeData_withTimeout_tag(header, TIMEOUT_WRITE_HEAD,
                                            isHead && replyUnframed_ ? HTTP_FINAL_RESPONSE : HTTP_RESPONSE);
    sentResponseHeaders_ = true;
    return;
  }
  // Its completion does nothing; the body writes that follow drive the rest of the reply.
  asyncSocket_->writeData_withTimeout_tag(header, TIMEOUT_WRITE_HEAD, HTTP_PARTIAL_RESPONSE_HEADER);
  sentResponseHeaders_ = true;

  if (!isRangeRequest) {
    HTTPBytes data = httpResponse_->readDataOfLength(kMaxChunk);
    if (HasData(data)) {
      writeFullBodyPiece(data);
    } else {
      writeChunkedEndIfDone();
    }
  } else if (ranges_->size() == 1) {
    const _ZKRange range = (*ranges_)[0];
    httpResponse_->setOffset(range.location);
    // Starts at the range and reads at most kMaxChunk. If the whole range fits, e.g. 100 bytes of
    // a 100-byte range, that piece already ends the reply.
    HTTPBytes data = httpResponse_->readDataOfLength(std::min(range.length, kMaxChunk));
    if (HasData(data)) {
      responseDataSizes_.push_back(data->size());
      asyncSocket_->writeData_withTimeout_tag(
          data, TIMEOUT_WRITE_BODY, data->size() == range.length ? HTTP_RESPONSE : HTTP_PARTIAL_RANGE_RESPONSE_BODY);
    }
  } else {
    // The multipart body starts with the first part header, then the first range's data.
    asyncSocket_->writeData_withTimeout_tag(Shared(ranges_headers_[0]), TIMEOUT_WRITE_HEAD,
                                            HTTP_PARTIAL_RESPONSE_HEADER);
    const _ZKRange range = (*ranges_)[0];
    httpResponse_->setOffset(range.location);
    HTTPBytes data = httpResponse_->readDataOfLength(std::min(range.length, kMaxChunk));
    if (HasData(data)) {
      responseDataSizes_.push_back(data->size());
      asyncSocket_->writeData_withTimeout_tag(data, TIMEOUT_WRITE_BODY, HTTP_PARTIAL_RANGES_RESPONSE_BODY);
    }
  }
}

void HTTPConnection::continueSendingStandardResponseBody() {
  const uint64_t queued = writeQueueSize();
  // Reads only what fits below kMaxChunk together with what is still queued; a full queue waits
  // for the next completion.
  if (queued >= kMaxChunk) return;
  HTTPBytes data = httpResponse_->readDataOfLength(kMaxChunk - queued);
  if (HasData(data)) {
    writeFullBodyPiece(data);
  } else {
    writeChunkedEndIfDone();
  }
}

void HTTPConnection::continueSendingSingleRangeResponseBody() {
  const uint64_t queued = writeQueueSize();
  if (queued >= kMaxChunk) return;
  const _ZKRange range = (*ranges_)[0];
  const uint64_t offset = httpResponse_->offset();
  // What remains of the range is measured from the response's current offset. At zero nothing is
  // written, since the last piece already carried HTTP_RESPONSE.
  const uint64_t bytesLeft = range.end() > offset ? range.end() - offset : 0;
  if (bytesLeft == 0) return;
  HTTPBytes data = httpResponse_->readDataOfLength(std::min(bytesLeft, kMaxChunk - queued));
  if (HasData(data)) {
    responseDataSizes_.push_back(data->size());
    asyncSocket_->writeData_withTimeout_tag(
        data, TIMEOUT_WRITE_BODY, data->size() == bytesLeft ? HTTP_RESPONSE : HTTP_PARTIAL_RANGE_RESPONSE_BODY);
  }
}

void HTTPConnection::continueSendingMultiRangeResponseBody() {
  const uint64_t queued = writeQueueSize();
  if (queued >= kMaxChunk) return;
  const uint64_t room = kMaxChunk - queued;
  const _ZKRange range = (*ranges_)[static_cast<size_t>(rangeIndex_)];
  const uint64_t offset = httpResponse_->offset();
  const uint64_t bytesLeft = range.end() > offset ? range.end() - offset : 0;
  // Data writes here never carry the ending tag. Even the last piece of a range leads back to this
  // method, which then finds nothing left and moves on.
  if (bytesLeft > 0) {
    HTTPBytes data = httpResponse_->readDataOfLength(std::min(bytesLeft, room));
    if (HasData(data)) {
      responseDataSizes_.push_back(data->size());
      asyncSocket_->writeData_withTimeout_tag(data, TIMEOUT_WRITE_BODY, HTTP_PARTIAL_RANGES_RESPONSE_BODY);
    }
    return;
  }
  // Moves to the next part: its stored header, then its first data read from its own location.
  if (static_cast<size_t>(++rangeIndex_) < ranges_->size()) {
    asyncSocket_->writeData_withTimeout_tag(Shared(ranges_headers_[static_cast<size_t>(rangeIndex_)]),
                                            TIMEOUT_WRITE_HEAD, HTTP_PARTIAL_RESPONSE_HEADER);
    const _ZKRange next = (*ranges_)[static_cast<size_t>(rangeIndex_)];
    httpResponse_->setOffset(next.location);
    HTTPBytes data = httpResponse_->readDataOfLength(std::min(next.length, room));
    if (HasData(data)) {
      responseDataSizes_.push_back(data->size());
      asyncSocket_->writeData_withTimeout_tag(data, TIMEOUT_WRITE_BODY, HTTP_PARTIAL_RANGES_RESPONSE_BODY);
    }
  } else {
    // After the last part, the closing delimiter ends the reply and is counted in Content-Length.
    asyncSocket_->writeData_withTimeout_tag(Shared("\r\n--" + ranges_boundry_ + "--\r\n"), TIMEOUT_WRITE_HEAD,
                                            HTTP_RESPONSE);
  }
}

void HTTPConnection::finishResponse() {
  // Clearing ranges_ makes the next reply on this connection a non-range one unless a new Range
  // header parses.
  httpResponse_.reset();
  ranges_.reset();
  ranges_headers_.clear();
  ranges_boundry_.clear();
  replyChunked_ = false;
  replyUnframed_ = false;
}

// --- Write completions ----------------------------------------------------------------------------

void HTTPConnection::socket_didWriteDataWithTag(const ZKAsyncSocketPtr&, int64_t tag) {
  // Completions that arrive after the socket has been cleared are ignored.
  if (!asyncSocket_) return;
  switch (tag) {
    case HTTP_PARTIAL_RESPONSE_BODY:
      dropOldestSize();
      if (httpResponse_) continueSendingStandardResponseBody();
      break;
    case HTTP_CHUNKED_RESPONSE_BODY:
      // Only the size is freed; the chunk's CRLF, written next with the FOOTER tag, pulls the
      // following piece, so each chunk leads to one read.
      dropOldestSize();
      break;
    case HTTP_CHUNKED_RESPONSE_FOOTER:
      if (httpResponse_) continueSendingStandardResponseBody();
      break;
    case HTTP_PARTIAL_RANGE_RESPONSE_BODY:
      dropOldestSize();
      if (httpResponse_) continueSendingSingleRangeResponseBody();
      break;
    case HTTP_PARTIAL_RANGES_RESPONSE_BODY:
      dropOldestSize();
      if (httpResponse_) continueSendingMultiRangeResponseBody();
      break;
    case HTTP_RESPONSE:
    case HTTP_FINAL_RESPONSE: {
      dropOldestSize();
      if (httpResponse_) httpResponse_->connectionDidClose();
      // HTTP_FINAL_RESPONSE always closes.
      if (tag == HTTP_FINAL_RESPONSE) {
        finishResponse();
        asyncSocket_->disconnect();
        break;
      }
      // Queried before finishResponse resets the reply state.
      const bool doneWithConnection = shouldDie();
      finishResponse();
      if (doneWithConnection) {
        asyncSocket_->disconnect();
      } else {
        // Keep-alive: request state is reset before the next request is read on the same socket.
        request_ = HTTPMessage::initEmptyRequest();
        numHeaderLines_ = 0;
        sentResponseHeaders_ = false;
        responseDataSizes_.clear();
        startReadingRequest();
      }
      break;
    }
    default:
      break;
  }
}

// --- Callbacks from responses ---------------------------------------------------------------------

void HTTPConnection::responseHasAvailableData(HTTPResponse* sender) {
  // The block holds only a weak reference; if the connection is gone by the time it runs, nothing
  // happens. The work is moved onto connectionQueue_.
  std::weak_ptr<HTTPConnection> weakSelf = weak_from_this();
  dispatch_async(connectionQueue_, [weakSelf, sender] {
    auto self = weakSelf.lock();
    if (!self) return;
    // A finished or replaced response may still call; only the current one is served.
    if (!self->httpResponse_ || sender != self->httpResponse_.get() || !self->asyncSocket_) {
      HTTPLogWarn("%@[%p]: %@ - Sender is not current httpResponse", THIS_FILE, static_cast<void*>(self.get()),
                  "responseHasAvailableData:");
      return;
    }
    // The first data may arrive before headers were sent (e.g. delayed headers); afterwards the
    // kind of body picks the continuation.
    if (!self->sentResponseHeaders_) {
      self->sendResponseHeadersAndBody();
    } else if (!self->ranges_) {
      self->continueSendingStandardResponseBody();
    } else if (self->ranges_->size() == 1) {
      self->continueSendingSingleRangeResponseBody();
    } else {
      self->continueSendingMultiRangeResponseBody();
    }
  });
}

void HTTPConnection::responseDidAbort(HTTPResponse* sender) {
  std::weak_ptr<HTTPConnection> weakSelf = weak_from_this();
  dispatch_async(connectionQueue_, [weakSelf, sender] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (!self->httpResponse_ || sender != self->httpResponse_.get() || !self->asyncSocket_) {
      HTTPLogWarn("%@[%p]: %@ - Sender is not current httpResponse", THIS_FILE, static_cast<void*>(self.get()),
                  "responseDidAbort:");
      return;
    }
    // Closes after the writes already queued; the reply stays cut short.
    self->asyncSocket_->disconnectAfterWriting();
  });
}
