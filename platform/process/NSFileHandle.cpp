/*
 * Wraps one POSIX descriptor behind a mutex that guards only the descriptor number and the
 * readability source; reads and writes copy the number out under the lock and then run without it.
 * Reads and writes retry on EINTR, and on EAGAIN from a non-blocking descriptor they wait in poll
 * until it is ready, so they act the same on either kind. closeFile and the destructor cancel the
 * readability source before closing the descriptor, and closeFile leaves -1 behind, so every later
 * call sees a closed handle.
 */
#include "platform/process/NSFileHandle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>


namespace {

// Largest single read: readDataOfLength grows its buffer by at most this much per pass, and
// availableData reads once into a buffer this size.
constexpr size_t kReadChunk = 65536;

// Blocks SIGPIPE on this thread for the life of the scope and swallows one
// that a write raised, so a closed pipe gives EPIPE and nothing else.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  // When SIGPIPE was already pending before the guard, that earlier signal is left alone and is
  // delivered once the old mask returns. Otherwise the one raised by the failed write is taken off
  // the pending set with a zero wait, so it never arrives.
  void Raised() {
    if (wasPending_) return;
    timespec zero{};
    sigtimedwait(&set_, nullptr, &zero);
  }
  ~NoSigpipe() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t set_;
  sigset_t old_;
  bool wasPending_;
};

}  // namespace

NSFileHandle::NSFileHandle(int fd, bool closeOnDealloc) : fd_(fd), owns_(closeOnDealloc) {}

// Descriptors this handle does not own, such as the standard streams, stay open.
NSFileHandle::~NSFileHandle() {
  if (readability_) readability_->cancel();
  if (owns_ && fd_ >= 0) close(fd_);
}

std::shared_ptr<NSFileHandle> NSFileHandle::initWithFileDescriptor_closeOnDealloc(int fd,
                                                                                  bool closeOnDealloc) {
  return std::make_shared<NSFileHandle>(fd, closeOnDealloc);
}

std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleWithNullDevice() {
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<NSFileHandle>(fd, true);
}

std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleWithStandardInput() {
  return std::make_shared<NSFileHandle>(0, false);
}
std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleWithStandardOutput() {
  return std::make_shared<NSFileHandle>(1, false);
}
std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleWithStandardError() {
  return std::make_shared<NSFileHandle>(2, false);
}

std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleForReadingAtPath(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<NSFileHandle>(fd, true);
}

std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleForWritingAtPath(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<NSFileHandle>(fd, true);
}

int NSFileHandle::fileDescriptor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_;
}

std::vector<uint8_t> NSFileHandle::readDataToEndOfFile() {
  // The largest size_t acts as no limit, so the loop ends only at end of file or on an error.
  return readDataOfLength(static_cast<size_t>(-1));
}

std::vector<uint8_t> NSFileHandle::readDataOfLength(size_t length) {
  int fd = fileDescriptor();
  std::vector<uint8_t> out;
  while (fd >= 0 && out.size() < length) {
    // For length 100000 the reads ask for 65536 bytes and then 34464.
    size_t want = std::min(kReadChunk, length - out.size());
    size_t at = out.size();
    out.resize(at + want);
    ssize_t n = read(fd, out.data() + at, want);
    if (n < 0 && errno == EINTR) {
      // The buffer is grown before read and shrunk back when nothing was stored, so out holds
      // exactly the bytes read.
      out.resize(at);
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      out.resize(at);
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    out.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
    // Zero is end of file; any other error also ends the loop and returns what was read so far.
    if (n <= 0) break;
  }
  return out;
}

std::vector<uint8_t> NSFileHandle::availableData() {
  int fd = fileDescriptor();
  std::vector<uint8_t> out(kReadChunk);
  for (;;) {
    if (fd < 0) return {};
    ssize_t n = read(fd, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    // An error other than EINTR or EAGAIN also yields an empty result, the same as end of file.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
}

bool NSFileHandle::writeData(const void* bytes, size_t length) {
  int fd = fileDescriptor();
  if (fd < 0) return false;
  const auto* p = static_cast<const uint8_t*>(bytes);
  NoSigpipe guard;
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd pf{fd, POLLOUT, 0};
      poll(&pf, 1, -1);
      continue;
    }
    if (n < 0) {
      if (errno == EPIPE) guard.Raised();
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

uint64_t NSFileHandle::offsetInFile() const {
  // On a closed handle the descriptor is -1, lseek fails and the result is 0.
  off_t at = lseek(fileDescriptor(), 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<uint64_t>(at);
}

uint64_t NSFileHandle::seekToEndOfFile() {
  off_t at = lseek(fileDescriptor(), 0, SEEK_END);
  return at < 0 ? 0 : static_cast<uint64_t>(at);
}

void NSFileHandle::seekToFileOffset(uint64_t offset) {
  lseek(fileDescriptor(), static_cast<off_t>(offset), SEEK_SET);
}

void NSFileHandle::closeFile() {
  dispatch_source_t source;
  int fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = std::move(readability_);
    readability_ = nullptr;
    fd = fd_;
    fd_ = -1;
  }
  if (source) source->cancel();
  if (fd >= 0) close(fd);
}

void NSFileHandle::setReadabilityHandler(std::function<void(NSFileHandle&)> handler) {
  dispatch_source_t old;
  dispatch_source_t fresh;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(readability_);
    readability_ = nullptr;
    if (handler && fd_ >= 0) {
      fresh = DispatchSource::Create(DispatchSourceType::Read, static_cast<uintptr_t>(fd_), 0,
                                     DispatchQueue::Create("NSFileHandle.readability"));
      // weak_from_this is empty unless a shared_ptr owns the handle, as each factory here
      // arranges. The weak capture keeps the source from holding the handle alive, and an event
      // arriving after the handle is gone is dropped.
      std::weak_ptr<NSFileHandle> weak = weak_from_this();
      fresh->setEventHandler([weak, handler] {
        if (auto self = weak.lock()) handler(*self);
      });
      readability_ = fresh;
    }
  }
  if (old) old->cancel();
  if (fresh) fresh->resume();
}
