#include "recovery/FlushBatch.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "recovery/RecoveryTarget.h"

namespace zk::recovery {

namespace {
thread_local FlushBatch* t_batch = nullptr;

// A sync of a file system reports the write-back errors of all its files
// since the descriptor it is given was opened from Linux 5.8 on; before, it
// reports only its own.
bool SyncReportsWriteBackErrors() {
  static const bool reports = [] {
    utsname u{};
    int major = 0, minor = 0;
    return ::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
  }();
  return reports;
}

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
  // of the batch at once and reaches the medium with one flush. Given the
  // descriptor of the batch's first file (the one opened first: a batch's
  // files are made one after another), a sync that answers no error also
  // says that no write-back on that file system failed since, so no file
  // of the batch needs a flush of its own. When it answers an error (which
  // may be another file's) each file's own fsync tells, since the
  // write-back error of a file stays for that file's own descriptor.
  struct Synced {
    dev_t dev;
    bool clean;
  };
  std::vector<Synced> synced;
  std::vector<std::size_t> on(files_.size(), SIZE_MAX);  // each regular file's entry in synced
  for (std::size_t i = 0; i < files_.size(); ++i) {
    struct stat st {};
    if (::fstat(files_[i].fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto it = std::find_if(synced.begin(), synced.end(), [&](const Synced& s) { return s.dev == st.st_dev; });
    if (it == synced.end()) {
      const bool clean = Retry(::syncfs, files_[i].fd) == 0 && SyncReportsWriteBackErrors();
      it = synced.insert(synced.end(), {st.st_dev, clean});
    }
    on[i] = static_cast<std::size_t>(it - synced.begin());
  }
  std::vector<Flushed> out;
  out.reserve(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const File& f = files_[i];
    Flushed r;
    const bool clean = on[i] != SIZE_MAX && synced[on[i]].clean;
    if (!clean && Retry(::fsync, f.fd) != 0) r.error = errno;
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
