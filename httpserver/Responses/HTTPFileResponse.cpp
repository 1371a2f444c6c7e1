/*
 * Serves a file by path with blocking reads. The factory resolves the path and records its size
 * from stat. The descriptor is opened on the first setOffset or read. Any failure to open, seek or
 * read calls abort, which tells the connection and makes every later setOffset or read return
 * early.
 */
#include "httpserver/Responses/HTTPFileResponse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "httpserver/HTTPLogging.h"

namespace {
const char* const THIS_FILE = "HTTPFileResponse";
}

std::shared_ptr<HTTPFileResponse> HTTPFileResponse::initWithFilePath_forConnection(
    const std::optional<std::string>& filePath, std::weak_ptr<HTTPResponseOwner> connection) {
  if (!filePath) {
    HTTPLogWarn("%@: Init failed - Nil filePath", THIS_FILE);
    return nullptr;
  }
  char resolved[PATH_MAX];
  // If realpath fails, the path is used as given, and stat then decides whether it is usable.
  std::string path = realpath(filePath->c_str(), resolved) ? std::string(resolved) : *filePath;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    HTTPLogWarn("%@: Init failed - Unable to get file attributes. filePath: %@", THIS_FILE, path);
    return nullptr;
  }
  return std::make_shared<HTTPFileResponse>(path, static_cast<uint64_t>(st.st_size), std::move(connection));
}

HTTPFileResponse::HTTPFileResponse(std::string resolvedPath, uint64_t length,
                                   std::weak_ptr<HTTPResponseOwner> connection)
    : connection_(std::move(connection)), filePath_(std::move(resolvedPath)), fileLength_(length) {}

HTTPFileResponse::~HTTPFileResponse() {
  if (fileFD_ != -1) ::close(fileFD_);
}

void HTTPFileResponse::abort() {
  // The owner is told before the flag is set. From then on, openFileIfNeeded refuses.
  if (auto owner = connection_.lock()) owner->responseDidAbort(this);
  aborted_ = true;
}

bool HTTPFileResponse::openFile() {
  fileFD_ = ::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fileFD_ == -1) {
    HTTPLogError("%@[%p]: Unable to open file. filePath: %@", THIS_FILE, static_cast<void*>(this), filePath_);
    abort();
    return false;
  }
  return true;
}

bool HTTPFileResponse::openFileIfNeeded() {
  if (aborted_) return false;
  if (fileFD_ != -1) return true;
  return openFile();
}

void HTTPFileResponse::setOffset(uint64_t offset) {
  if (!openFileIfNeeded()) return;
  fileOffset_ = offset;
  if (lseek(fileFD_, static_cast<off_t>(offset), SEEK_SET) == -1) {
    HTTPLogError("%@[%p]: lseek failed - errno(%i) filePath(%@)", THIS_FILE, static_cast<void*>(this),
                 errno, filePath_);
    abort();
  }
}

HTTPBytes HTTPFileResponse::readDataOfLength(uint64_t length) {
  if (!openFileIfNeeded()) return nullptr;
  // An offset set past the recorded length leaves nothing to read instead of wrapping around.
  const uint64_t left = fileLength_ > fileOffset_ ? fileLength_ - fileOffset_ : 0;
  const size_t k = static_cast<size_t>(std::min(length, left));
  if (k == 0) return nullptr;
  // The buffer only grows, to the largest request seen, and is reused across reads.
  if (buffer_.size() < k) buffer_.resize(k);
  ssize_t result = ::read(fileFD_, buffer_.data(), k);
  if (result < 0) {
    HTTPLogError("%@: Error(%i) reading file(%@)", THIS_FILE, errno, filePath_);
    abort();
    return nullptr;
  }
  // Reaching end of file before fileLength_ means the announced length can no longer be met, so
  // the response aborts.
  if (result == 0) {
    HTTPLogError("%@: Read EOF on file(%@)", THIS_FILE, filePath_);
    abort();
    return nullptr;
  }
  fileOffset_ += static_cast<uint64_t>(result);
  // The bytes are copied out because buffer_ is overwritten by the next read.
  return std::make_shared<std::vector<uint8_t>>(buffer_.begin(), buffer_.begin() + result);
}
