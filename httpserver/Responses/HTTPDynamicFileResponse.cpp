/*
 * Runs a template response on top of the asynchronous file reader. Each read fills the buffer,
 * which is scanned for keys framed by the separator. Known keys are replaced in place. The
 * finished front of the buffer goes to the connection, while an open key or a possibly cut
 * separator stays buffered for the next read. The buffer state belongs to the read queue, which
 * isDone queries synchronously.
 */
#include "httpserver/Responses/HTTPDynamicFileResponse.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/Text.h"

std::shared_ptr<HTTPDynamicFileResponse>
HTTPDynamicFileResponse::initWithFilePath_forConnection_separator_replacementDictionary(
    const std::optional<std::string>& filePath, std::weak_ptr<HTTPResponseOwner> connection,
    const std::string& separator, ReplacementDictionary dict) {
  if (separator.empty()) return nullptr;  // scanning would never advance
  auto length = LengthOfFile(filePath);
  if (!length) return nullptr;
  return std::make_shared<HTTPDynamicFileResponse>(*filePath, *length, std::move(connection), separator,
                                                   std::move(dict));
}

// The separator is kept as raw bytes so processReadBuffer can compare it with memcmp.
HTTPDynamicFileResponse::HTTPDynamicFileResponse(std::string path, uint64_t length,
                                                 std::weak_ptr<HTTPResponseOwner> connection,
                                                 std::string separator, ReplacementDictionary dict)
    : HTTPAsyncFileResponse(std::move(path), length, std::move(connection)),
      separator_(separator.begin(), separator.end()),
      replacementDict_(std::move(dict)) {}

bool HTTPDynamicFileResponse::isDone() {
  // When no read queue exists, only an empty file counts as done.
  if (!readQueue_) return fileLength_ == 0;
  bool done = false;
  // The response is done only when the whole file has been read, nothing is left buffered and no
  // piece is waiting.
  readQueue_->sync([&] { done = readOffset_ == fileLength_ && readBufferOffset_ == 0 && !data_; });
  return done;
}

void HTTPDynamicFileResponse::processReadBuffer() {
  const size_t S = separator_.size();
  size_t L = readBufferOffset_;
  // stop is the first position where a whole separator no longer fits. With S=2 and L=10 it is 9.
  size_t stop = L > S ? L - S + 1 : 0;
  bool pending = false;
  size_t s1 = 0;
  size_t p = 0;
  auto separatorAt = [&](size_t at) {
    return std::memcmp(readBuffer_.data() + at, separator_.data(), S) == 0;
  };
  while (p < stop) {
    if (!separatorAt(p)) {
      ++p;
      continue;
    }
    if (!pending) {
      pending = true;
      s1 = p;
      p += S;
      continue;
    }
    const size_t s2 = p;
    pending = false;
    std::string key(readBuffer_.begin() + static_cast<ptrdiff_t>(s1 + S),
                    readBuffer_.begin() + static_cast<ptrdiff_t>(s2));
    // Keys that are not strict UTF-8 are never looked up and stay in the output as they are.
    auto found = zk::DecodeUtf8Strict(key) ? replacementDict_.find(key) : replacementDict_.end();
    if (found == replacementDict_.end()) {
      // The closing separator is not reused as the opening of a new key.
      p = s2 + S;
      continue;
    }
    const std::string& v = found->second;
    const size_t F = s2 + S - s1;
    if (v.size() > F) {
      const size_t d = v.size() - F;
      // A longer value needs d more bytes. The buffer grows by at least 256 bytes when its spare
      // room is short. For example, "%%USER%%" (F=8) replaced by a 12-byte value needs d=4.
      if (readBuffer_.size() - L < d) readBuffer_.resize(readBuffer_.size() + std::max<size_t>(d, 256));
    }
    if (v.size() != F) {
      std::memmove(readBuffer_.data() + s1 + v.size(), readBuffer_.data() + s2 + S, L - (s2 + S));
      L = L + v.size() - F;
      stop = stop + v.size() - F;
    }
    std::memcpy(readBuffer_.data() + s1, v.data(), v.size());
    // Scanning resumes after the inserted value, so text inside a replacement is never expanded
    // again.
    p = s1 + v.size();
  }
  readBufferOffset_ = L;

  std::vector<uint8_t> piece;
  if (readOffset_ == fileLength_) {
    piece.assign(readBuffer_.begin(), readBuffer_.begin() + static_cast<ptrdiff_t>(L));
    readBufferOffset_ = 0;
  } else {
    // Before the end of the file, the bytes from an open separator onward are held back, or else
    // the last S-1 bytes, which may be a cut separator. With no separator, L=10 and S=2, 9 bytes
    // go out and 1 stays.
    const size_t A = pending ? s1 : stop;
    piece.assign(readBuffer_.begin(), readBuffer_.begin() + static_cast<ptrdiff_t>(A));
    std::memmove(readBuffer_.data(), readBuffer_.data() + A, L - A);
    readBufferOffset_ = L - A;
  }
  if (piece.empty()) {
    // Nothing can go out yet (a separator is pending at the start): read on
    // instead of handing over an empty piece, which would stall the reply.
    if (readOffset_ < fileLength_) {
      readMore();
      return;
    }
  }
  deliver(std::move(piece));
}
