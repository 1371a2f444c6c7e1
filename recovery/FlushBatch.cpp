#include "recovery/FlushBatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "recovery/RecoveryTarget.h"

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
  for (const File& f : files_) {
    ::close(f.fd);
    if (!f.temporary.empty()) ::unlink(f.temporary.c_str());
  }
  t_batch = previous_;
}

FlushBatch* FlushBatch::Current() { return t_batch; }

void FlushBatch::Add(int fd, uint64_t bytes, const std::string& temporary, const std::string& final) {
  files_.push_back({fd, temporary, final});
  bytes_ += bytes;
}

std::vector<FlushBatch::Flushed> FlushBatch::FlushFiles() {
  // One sync per file system the files live on: it writes back every file
  // of the batch at once. Its own answer is not a file's answer (it also
  // reports errors of files not ours); each file's fsync below is, since
  // the write-back error of a file stays for that file's own descriptor.
  std::vector<dev_t> synced;
  for (const File& f : files_) {
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) continue;
    if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
    synced.push_back(st.st_dev);
    Retry(::syncfs, f.fd);
  }
  std::vector<Flushed> out;
  out.reserve(files_.size());
  for (const File& f : files_) {
    Flushed r;
    if (Retry(::fsync, f.fd) != 0) r.error = errno;
    // close is not retried: the descriptor is gone whatever it answers.
    if (::close(f.fd) != 0 && r.error == 0) r.error = errno;
    if (r.error != 0) {
      if (!f.temporary.empty()) ::unlink(f.temporary.c_str());
    } else if (!f.temporary.empty()) {
      r.error = RecoveryTarget::Publish(f.temporary, f.final, &r.path);
      r.naming = r.error != 0;
    } else {
      r.path = f.final;
    }
    r.written = r.error == 0;
    out.push_back(std::move(r));
  }
  files_.clear();
  bytes_ = 0;
  return out;
}

std::vector<bool> FlushBatch::Flush() {
  std::vector<bool> written;
  for (const Flushed& f : FlushFiles()) written.push_back(f.written);
  return written;
}

}  // namespace zk::recovery
