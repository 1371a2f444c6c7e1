#include "recovery/RecoveryTarget.h"

#include "recovery/FlushBatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zk::recovery {

namespace {

// The opener of this thread, newest first.
thread_local RecoveryTarget::ScopedOpener* t_opener = nullptr;

constexpr std::size_t kMaxExtensionBytes = 32;

// The longest prefix of text of at most limit bytes that ends on a
// character boundary (a cut never leaves half a UTF-8 sequence).
std::string CutAtCharacter(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

RecoveryTarget::ScopedOpener::ScopedOpener(std::function<int(const std::string&)> open)
    : open_(std::move(open)), previous_(t_opener) {
  t_opener = this;
}

RecoveryTarget::ScopedOpener::~ScopedOpener() { t_opener = previous_; }

RecoveryTarget::RecoveryTarget(const std::string& path) {
  if (path.empty()) return;
  if (t_opener && t_opener->open_) {
    fd_ = t_opener->open_(path);
    return;
  }
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

RecoveryTarget::~RecoveryTarget() { Close(); }

void RecoveryTarget::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RecoveryTarget::Finish() {
  if (fd_ < 0) return false;
  if (FlushBatch* batch = FlushBatch::Current()) {
    batch->Add(fd_, written_);
    fd_ = -1;
    return true;
  }
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc < 0 && errno == EINTR);
  const bool synced = rc == 0;
  // close is not retried: the descriptor is gone whatever it answers.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  return synced && closed;
}

bool RecoveryTarget::WriteAt(const void* data, uint64_t count, uint64_t offset) {
  if (fd_ < 0) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  written_ += count;
  return true;
}

void RecoveryTarget::SplitName(const std::string& name, std::string* stem, std::string* extension) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) {
    *stem = name;
    extension->clear();
    return;
  }
  *stem = name.substr(0, dot);
  *extension = name.substr(dot);
}

std::string RecoveryTarget::FitName(const std::string& name, std::size_t reserve) {
  const std::size_t limit = reserve < kMaxNameBytes ? kMaxNameBytes - reserve : 1;
  if (name.size() <= limit) return name;
  std::string stem, extension;
  SplitName(name, &stem, &extension);
  if (extension.size() > kMaxExtensionBytes + 1 || extension.size() >= limit) return CutAtCharacter(name, limit);
  std::string cut = CutAtCharacter(stem, limit - extension.size());
  if (cut.empty()) return CutAtCharacter(name, limit);
  return cut + extension;
}

std::string RecoveryTarget::FreeName(const std::string& fittedStem, const std::string& extension, unsigned n) {
  if (n == 0) return fittedStem + extension;
  return fittedStem + " (" + std::to_string(n) + ")" + extension;
}

}  // namespace zk::recovery
