/*
 * Serves a file through a read handle using positioned reads, so several responses sharing one
 * descriptor each keep their own offset. The response fixes its length at construction from the
 * file's end. It tells its owner when a read comes back shorter than asked.
 */
#include "httpserver/Responses/HTTPFileHandleResponse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

std::shared_ptr<HTTPReadHandle> HTTPReadHandle::fileHandleForReadingAtPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return nullptr;
  return std::make_shared<HTTPReadHandle>(fd);
}

HTTPReadHandle::~HTTPReadHandle() { ::close(fd_); }

uint64_t HTTPReadHandle::seekToEndOfFile() {
  // A failed seek reports a length of 0. Reads use pread, so the position this seek leaves behind
  // does not matter to them.
  off_t end = lseek(fd_, 0, SEEK_END);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

std::vector<uint8_t> HTTPReadHandle::readDataOfLength_atOffset(uint64_t length, uint64_t position) {
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  size_t done = 0;
  // Partial reads are continued. A zero result (end of file) or an error stops the loop, and the
  // vector is trimmed to what arrived.
  while (done < bytes.size()) {
    ssize_t r = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(position + done));
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  bytes.resize(done);
  return bytes;
}

bool HTTPReadHandle::matchesFileAtPath(const std::string& path) const {
  struct stat open {}, now {};
  if (fstat(fd_, &open) != 0 || stat(path.c_str(), &now) != 0) return false;
  // A change of size alone also counts as a mismatch, even on the same device and inode.
  return open.st_dev == now.st_dev && open.st_ino == now.st_ino && open.st_size == now.st_size;
}

std::shared_ptr<HTTPFileHandleResponse> HTTPFileHandleResponse::initWithData(
    std::shared_ptr<HTTPReadHandle> handle, std::weak_ptr<HTTPResponseOwner> owner) {
  if (!handle) return nullptr;
  return std::make_shared<HTTPFileHandleResponse>(std::move(handle), std::move(owner));
}

HTTPFileHandleResponse::HTTPFileHandleResponse(std::shared_ptr<HTTPReadHandle> handle,
                                               std::weak_ptr<HTTPResponseOwner> owner)
    : FileHandle_(std::move(handle)), owner_(std::move(owner)) {
  // The length is taken once here, and contentLength and isDone rely on it from then on.
  FileLeng_ = FileHandle_->seekToEndOfFile();
}

HTTPBytes HTTPFileHandleResponse::readDataOfLength(uint64_t length) {
  // Past the end the difference would wrap; read nothing there.
  const uint64_t k = offset_ < FileLeng_ ? std::min(length, FileLeng_ - offset_) : 0;
  if (k == 0) return nullptr;
  auto bytes = std::make_shared<std::vector<uint8_t>>(FileHandle_->readDataOfLength_atOffset(k, offset_));
  offset_ += bytes->size();
  if (bytes->size() < k) {
    // The file shrank: the reply cannot reach its announced length, so the
    // connection closes once what was read has gone out.
    if (auto owner = owner_.lock()) owner->responseDidAbort(this);
  }
  return bytes;
}
