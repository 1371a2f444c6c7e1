/*
 * Streams a file as a response body without blocking the connection. The file is opened lazily on
 * the first setOffset or readDataOfLength call, with a dispatch read source on a private serial
 * queue. readDataOfLength either hands over a finished piece from data_, or records the wanted
 * length and resumes the source. onReadable then reads, pauses the source, and deliver stores the
 * piece and tells the connection, which calls readDataOfLength again to collect it. State touched
 * by the event handler is read and written on the read queue.
 */
#include "httpserver/Responses/HTTPAsyncFileResponse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "httpserver/HTTPLogging.h"

namespace {
const char* const THIS_FILE = "HTTPAsyncFileResponse";
}

// Gives nullopt for a missing path or a failed stat, logging a warning; otherwise the size comes
// from st_size.
std::optional<uint64_t> HTTPAsyncFileResponse::LengthOfFile(const std::optional<std::string>& filePath) {
  if (!filePath) {
    HTTPLogWarn("%@: Init failed - Nil filePath", THIS_FILE);
    return std::nullopt;
  }
  struct stat st {};
  if (stat(filePath->c_str(), &st) != 0) {
    HTTPLogWarn("%@: Init failed - Unable to get file attributes. filePath: %@", THIS_FILE, *filePath);
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

// Returns null when the length cannot be found; the file itself is opened only on first use.
std::shared_ptr<HTTPAsyncFileResponse> HTTPAsyncFileResponse::initWithFilePath_forConnection(
    const std::optional<std::string>& filePath, std::weak_ptr<HTTPResponseOwner> connection) {
  auto length = LengthOfFile(filePath);
  if (!length) return nullptr;
  return std::make_shared<HTTPAsyncFileResponse>(*filePath, *length, std::move(connection));
}

HTTPAsyncFileResponse::HTTPAsyncFileResponse(std::string path, uint64_t length,
                                             std::weak_ptr<HTTPResponseOwner> connection)
    : connection_(std::move(connection)), filePath_(std::move(path)), fileLength_(length) {}

// The handler is cleared so no late event runs. A suspended source is resumed because its cancel
// handler, which closes the file, runs only once the source is resumed.
HTTPAsyncFileResponse::~HTTPAsyncFileResponse() {
  if (readSource_) {
    // The cancel handler closes the descriptor.
    readSource_->setEventHandler(nullptr);
    dispatch_source_cancel(readSource_);
    if (readSourceSuspended_) dispatch_resume(readSource_);
  }
}

void HTTPAsyncFileResponse::abort() {
  std::shared_ptr<HTTPResponseOwner> owner;
  // Called from the event handler, the flag is set directly, because a sync onto the current read
  // queue would deadlock; the owner is told only after leaving the queue.
  if (readQueue_ && readQueue_->isCurrent()) {
    owner = connection_.lock();
    abortedOnReadQueue_ = true;
  } else if (readQueue_) {
    readQueue_->sync([&] {
      owner = connection_.lock();
      abortedOnReadQueue_ = true;
    });
  } else {
    owner = connection_.lock();
  }
  if (owner) owner->responseDidAbort(this);
  if (!(readQueue_ && readQueue_->isCurrent())) aborted_ = true;
}

bool HTTPAsyncFileResponse::openFileAndSetupReadSource() {
  // O_NONBLOCK keeps a read from blocking the read queue; the descriptor is closed only by the
  // source's cancel handler.
  fileFD_ = ::open(filePath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fileFD_ == -1) {
    HTTPLogError("%@: Unable to open file. filePath: %@", THIS_FILE, filePath_);
    abort();
    return false;
  }
  // The read queue exists only after a successful open, so earlier aborts take the branch that
  // touches no queue.
  readQueue_ = dispatch_queue_create("HTTPAsyncFileResponse", DISPATCH_QUEUE_SERIAL);
  readSource_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(fileFD_), 0,
                                       readQueue_);
  std::weak_ptr<HTTPAsyncFileResponse> weakSelf = weak_from_this();
  dispatch_source_set_event_handler(readSource_, [weakSelf] {
    if (auto self = weakSelf.lock()) self->onReadable();
  });
  // The descriptor is copied by value, so the cancel handler can close it even after the response
  // is gone.
  const int fd = fileFD_;
  dispatch_source_set_cancel_handler(readSource_, [fd] { ::close(fd); });
  // dispatch_source_create returns a suspended source; the flag records that so the first
  // resumeReadSource balances it.
  readSourceSuspended_ = true;
  return true;
}

bool HTTPAsyncFileResponse::openFileIfNeeded() {
  if (aborted_) return false;
  if (fileFD_ != -1) return true;
  return openFileAndSetupReadSource();
}

// The flag keeps dispatch suspend and resume calls balanced, which dispatch requires.
void HTTPAsyncFileResponse::pauseReadSource() {
  if (!readSourceSuspended_) {
    readSourceSuspended_ = true;
    dispatch_suspend(readSource_);
  }
}

void HTTPAsyncFileResponse::resumeReadSource() {
  if (readSourceSuspended_) {
    readSourceSuspended_ = false;
    dispatch_resume(readSource_);
  }
}

void HTTPAsyncFileResponse::cancelReadSource() {
  dispatch_source_cancel(readSource_);
  if (readSourceSuspended_) {
    readSourceSuspended_ = false;
    dispatch_resume(readSource_);
  }
}

// Offset, buffer and any uncollected piece are reset on the read queue, so the next piece starts
// exactly at the new offset; a failed lseek aborts the response.
void HTTPAsyncFileResponse::setOffset(uint64_t offset) {
  if (!openFileIfNeeded()) return;
  fileOffset_ = offset;
  bool failed = false;
  readQueue_->sync([&] {
    readOffset_ = offset;
    readBufferOffset_ = 0;
    data_.reset();
    failed = lseek(fileFD_, static_cast<off_t>(offset), SEEK_SET) == -1;
  });
  if (failed) {
    HTTPLogError("%@[%p]: lseek failed - errno(%i) filePath(%@)", THIS_FILE, static_cast<void*>(this),
                 errno, filePath_);
    abort();
  }
}

// A waiting piece is collected first and advances fileOffset_ by its size, e.g. 4096 bytes.
// Otherwise a read is scheduled and null is returned, which tells the connection to wait for
// responseHasAvailableData.
HTTPBytes HTTPAsyncFileResponse::readDataOfLength(uint64_t length) {
  if (aborted_) return nullptr;
  if (fileFD_ != -1) {
    // The piece is written on the read queue; take it there.
    std::optional<std::vector<uint8_t>> piece;
    readQueue_->sync([&] {
      piece = std::move(data_);
      data_.reset();
    });
    if (piece) {
      fileOffset_ += piece->size();
      return std::make_shared<std::vector<uint8_t>>(std::move(*piece));
    }
  }
  if (!openFileIfNeeded()) return nullptr;
  readQueue_->sync([&] {
    // After an abort the source stays paused and no further read is scheduled.
    if (abortedOnReadQueue_) return;
    readRequestLength_ = length;
    resumeReadSource();
  });
  return nullptr;
}

void HTTPAsyncFileResponse::onReadable() {
  if (abortedOnReadQueue_) {
    pauseReadSource();
    return;
  }
  // For a read source this is the number of bytes estimated to be readable.
  const uint64_t available = dispatch_source_get_data(readSource_);
  // Always ask for something: bytes a subclass keeps back must not make the
  // request length run below zero.
  const uint64_t requested =
      readRequestLength_ > readBufferOffset_ ? readRequestLength_ - readBufferOffset_ : std::max<uint64_t>(readRequestLength_, 4096);
  const uint64_t fileLeft = fileLength_ > readOffset_ ? fileLength_ - readOffset_ : 0;
  // Example: with no request length, requested is max(0, 4096) = 4096; with 100000 bytes available
  // and 3000 left in the file, k is 3000.
  const uint64_t k = std::min({available, requested, fileLeft});
  // The buffer grows when too small and never shrinks, so repeated reads reuse it.
  if (readBuffer_.size() - readBufferOffset_ < k) {
    readBuffer_.resize(readBufferOffset_ + static_cast<size_t>(k));
  }
  // k is 0 once readOffset_ reaches fileLength_, which is handled like end of file.
  ssize_t result = k == 0 ? 0 : ::read(fileFD_, readBuffer_.data() + readBufferOffset_, static_cast<size_t>(k));
  if (result < 0) {
    HTTPLogError("%@: Error(%i) reading file(%@)", THIS_FILE, errno, filePath_);
    pauseReadSource();
    abort();
    return;
  }
  // End of file before fileLength_ bytes were read aborts the response rather than sending a short
  // body.
  if (result == 0) {
    HTTPLogError("%@: Read EOF on file(%@)", THIS_FILE, filePath_);
    pauseReadSource();
    abort();
    return;
  }
  readOffset_ += static_cast<uint64_t>(result);
  readBufferOffset_ += static_cast<size_t>(result);
  // Each event yields one piece; the source stays paused until the next readDataOfLength asks for
  // more.
  pauseReadSource();
  processReadBuffer();
}

// Runs on the read queue; the owner may call readDataOfLength from another thread, which then
// syncs on this queue to take data_.
void HTTPAsyncFileResponse::deliver(std::vector<uint8_t> piece) {
  data_ = std::move(piece);
  if (auto owner = connection_.lock()) owner->responseHasAvailableData(this);
}

void HTTPAsyncFileResponse::readMore() {
  // Resumed once the current event handler has returned, so that the source
  // delivers a fresh event.
  std::weak_ptr<HTTPAsyncFileResponse> weakSelf = weak_from_this();
  dispatch_async(readQueue_, [weakSelf] {
    auto self = weakSelf.lock();
    if (self && !self->abortedOnReadQueue_ && !dispatch_source_testcancel(self->readSource_)) self->resumeReadSource();
  });
}

void HTTPAsyncFileResponse::processReadBuffer() {
  // Copies only the filled part of the buffer and rewinds readBufferOffset_, so the next read
  // refills the buffer from its start.
  std::vector<uint8_t> piece(readBuffer_.begin(), readBuffer_.begin() + static_cast<ptrdiff_t>(readBufferOffset_));
  readBufferOffset_ = 0;
  deliver(std::move(piece));
}

void HTTPAsyncFileResponse::connectionDidClose() {
  // A response whose file was never opened has no source to cancel.
  if (fileFD_ == -1 || !readQueue_) return;
  // Dropping the owner on the read queue stops any further availability calls; cancelling the
  // source closes the descriptor through the cancel handler.
  readQueue_->sync([&] {
    connection_.reset();
    cancelReadSource();
  });
  readSource_->setEventHandler(nullptr);
}
