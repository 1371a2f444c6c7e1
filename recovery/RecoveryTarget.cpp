#include "recovery/RecoveryTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zk::recovery {

RecoveryTarget::RecoveryTarget(const std::string& path) {
  if (!path.empty()) fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

RecoveryTarget::~RecoveryTarget() { Close(); }

void RecoveryTarget::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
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
  return true;
}

}  // namespace zk::recovery
