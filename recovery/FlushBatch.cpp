#include "recovery/FlushBatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zk::recovery {

namespace {
thread_local FlushBatch* t_batch = nullptr;

int Retry(int (*call)(int), int fd) {
  int rc;
  do {
    rc = call(fd);
  } while (rc < 0 && errno == EINTR);
  return rc;
}
}  // namespace

FlushBatch::FlushBatch() : previous_(t_batch) { t_batch = this; }

FlushBatch::~FlushBatch() {
  for (int fd : files_) ::close(fd);
  t_batch = previous_;
}

FlushBatch* FlushBatch::Current() { return t_batch; }

void FlushBatch::Add(int fd, uint64_t bytes) {
  files_.push_back(fd);
  bytes_ += bytes;
}

std::vector<bool> FlushBatch::Flush() {
  // One sync per file system the files live on: it writes back every file
  // of the batch at once. Its own answer is not a file's answer (it also
  // reports errors of files not ours); each file's fsync below is, since
  // the write-back error of a file stays for that file's own descriptor.
  std::vector<dev_t> synced;
  for (int fd : files_) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) continue;
    if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
    synced.push_back(st.st_dev);
    Retry(::syncfs, fd);
  }
  std::vector<bool> written;
  written.reserve(files_.size());
  for (int fd : files_) {
    const bool flushed = Retry(::fsync, fd) == 0;
    // close is not retried: the descriptor is gone whatever it answers.
    const bool closed = ::close(fd) == 0;
    written.push_back(flushed && closed);
  }
  files_.clear();
  bytes_ = 0;
  return written;
}

}  // namespace zk::recovery
