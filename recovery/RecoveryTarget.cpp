/*
 * Creates, writes and names one recovered file, steered by per-thread scopes: each Scoped* object
 * and each TargetReport puts itself into a thread_local slot and puts back the previous one when
 * destroyed, so nested scopes unwind in order. The constructor reads those slots to choose how the
 * file is made (the opener's callback, or an exclusive temporary beside the final path). WriteAt
 * checks the thread's stop before each call. Finish either hands the descriptor to the thread's
 * FlushBatch or flushes, closes and names it itself. Every error goes into the innermost
 * TargetReport, if one lives, for the caller to sort out afterwards; Close, also run by the
 * destructor, removes whatever was not named.
 */
#include "recovery/RecoveryTarget.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "recovery/FlushBatch.h"
#include "recovery/RecoveryNames.h"

namespace zk::recovery {

namespace {

// The opener and the report of this thread, newest first.
thread_local RecoveryTarget::ScopedOpener* t_opener = nullptr;
thread_local TargetReport* t_report = nullptr;
thread_local const std::atomic<bool>* t_stop = nullptr;
// True while a ScopedUnsynced(true) lives on this thread; Finish then closes and names the file
// without calling fsync.
thread_local bool t_unsynced = false;

// FitName keeps an extension whole only when it has at most this many bytes after its dot.
constexpr std::size_t kMaxExtensionBytes = 32;

// The longest prefix of text of at most limit bytes that ends on a
// character boundary (a cut never leaves half a UTF-8 sequence).
std::string CutAtCharacter(const std::string& text, std::size_t limit) {
  // text[limit] exists here because limit < size. Stepping back over continuation bytes (10xxxxxx)
  // leaves end on a lead byte, so the cut falls between characters. Example: "aé" is 61 C3 A9;
  // with limit 2, text[2] is A9, so end becomes 1 and the result is "a".
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// "a.txt" gives ".", "/a.txt" gives "/", and "/x/a" gives "/x".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string RecoveryTarget::TemporaryName() {
  static std::atomic<uint64_t> counter{0};
  // Each thread has its own generator, seeded from random_device with the process id xored into
  // the high 32 bits; a process-wide counter is mixed into bits 40 and up of every draw.
  thread_local std::mt19937_64 random{std::random_device{}() ^ uint64_t(::getpid()) << 32};
  static const char kHex[] = "0123456789abcdef";
  uint64_t v = random() ^ (counter++ << 40);
  std::string s = RecoveryTarget::kPartialPrefix;
  // Emits the 64 bits as 16 hex digits, lowest nibble first.
  for (int i = 0; i < 16; ++i, v >>= 4) s += kHex[v & 15];
  return s;
}

namespace {

// EEXIST counts as a refused name because Publish ends with it once every numbered form is taken.
bool NameError(int e) { return e == EINVAL || e == ENAMETOOLONG || e == EILSEQ || e == EEXIST; }

// rename that never replaces: renameat2 where the file system has it, else
// a check just before a plain rename (file systems without the flag are not
// shared with other writers of the same folder here).
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  // Only these answers mean that the flag is unsupported; any other errno, EEXIST for a taken name
  // included, is returned as it is.
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  if (PathExists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

// Pushes this report, so the newest report gets every error recorded on this thread until it is
// destroyed.
TargetReport::TargetReport() : previous_(t_report) { t_report = this; }
TargetReport::~TargetReport() { t_report = previous_; }
TargetReport* TargetReport::Current() { return t_report; }

RecoveryTarget::ScopedOpener::ScopedOpener(std::function<OpenedFile(const std::string&)> open)
    : open_(std::move(open)), previous_(t_opener) {
  t_opener = this;
}

RecoveryTarget::ScopedOpener::~ScopedOpener() { t_opener = previous_; }

RecoveryTarget::ScopedStop::ScopedStop(const std::atomic<bool>* stop) : previous_(t_stop) { t_stop = stop; }
RecoveryTarget::ScopedStop::~ScopedStop() { t_stop = previous_; }
const std::atomic<bool>* RecoveryTarget::CurrentStop() { return t_stop; }

RecoveryTarget::ScopedUnsynced::ScopedUnsynced(bool on) : previous_(t_unsynced) { t_unsynced = on; }
RecoveryTarget::ScopedUnsynced::~ScopedUnsynced() { t_unsynced = previous_; }
bool RecoveryTarget::ScopedUnsynced::Current() { return t_unsynced; }

int RecoveryTarget::SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

RecoveryTarget::RecoveryTarget(const std::string& path) : final_(path) {
  // With no path, nothing is opened and IsOpen stays false; ENOENT is recorded.
  if (path.empty()) {
    if (t_report) t_report->openError = ENOENT;
    return;
  }
  if (t_opener && t_opener->open_) {
    OpenedFile made = t_opener->open_(path);
    fd_ = made.fd;
    // Any failure of the opener is recorded as EACCES, whatever the cause was.
    if (fd_ < 0) {
      if (t_report) t_report->openError = EACCES;
      return;
    }
    publish_ = std::move(made.publish);
    discard_ = std::move(made.discard);
    return;
  }
  // An existing file is never overwritten, nor given way to: a path that is
  // taken fails as an exclusive create would.
  if (PathExists(path)) {
    if (t_report) t_report->openError = EEXIST;
    return;
  }
  const std::string folder = FolderOf(path);
  int e = 0;
  // Up to 8 random names are tried; only EEXIST (a name clash) leads to another try, and any other
  // errno ends the loop at once.
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    temporary_ = folder + "/" + TemporaryName();
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    e = fd_ < 0 ? errno : 0;
    if (fd_ < 0 && e != EEXIST) break;
  }
  if (fd_ < 0) {
    // Cleared so that Close never unlinks a name this target did not create.
    temporary_.clear();
    if (t_report) t_report->openError = e;
  }
}

RecoveryTarget::~RecoveryTarget() { Close(); }

void RecoveryTarget::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Order: the descriptor is closed first, then the temporary is unlinked, and the opener's
  // discard runs last.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  publish_ = nullptr;
  if (discard_) {
    // Moved out and set to null before the call, so a later Close (the destructor's, say) never
    // discards a second time.
    const auto discard = std::move(discard_);
    discard_ = nullptr;
    discard();
  }
}

int RecoveryTarget::Publish(const std::string& temporary, const std::string& final, std::string* given) {
  const std::string folder = FolderOf(final);
  const std::string name = LeafOf(final);
  int e = 0;
  // Tries final, then NumberedName(name, 1..kMaxFreeNames), which is up to 10000 renames. Only
  // EEXIST moves on to the next name; any other errno stops at once, and every failure removes the
  // temporary.
  for (unsigned n = 0; n <= kMaxFreeNames; ++n) {
    const std::string candidate = n == 0 ? final : folder + "/" + NumberedName(name, n);
    e = RenameNoReplace(temporary, candidate);
    if (e == 0) {
      if (given) *given = candidate;
      return 0;
    }
    if (e != EEXIST) break;
  }
  ::unlink(temporary.c_str());
  return e;
}

bool RecoveryTarget::Finish() {
  if (fd_ < 0) return false;
  // A file made by an opener is never batched. The batch takes the descriptor, the byte count and
  // both names; this target then forgets them, so Close neither closes the descriptor nor unlinks
  // the file.
  FlushBatch* batch = publish_ ? nullptr : FlushBatch::Current();
  if (batch) {
    batch->Add(fd_, written_, temporary_, final_);
    if (t_report) t_report->handedToBatch = true;
    fd_ = -1;
    temporary_.clear();
    return true;
  }
  int rc = 0;
  // fsync is retried on EINTR. Under ScopedUnsynced it is skipped and rc stays 0.
  while (!t_unsynced && (rc = ::fsync(fd_)) < 0 && errno == EINTR) {
  }
  int e = rc == 0 ? 0 : errno;
  // close is not retried: the descriptor is gone whatever it answers.
  if (::close(fd_) != 0 && e == 0) e = errno;
  fd_ = -1;
  if (e == 0 && publish_) {
    // The opener names its own file (and removes it when it cannot).
    const auto publish = std::move(publish_);
    publish_ = nullptr;
    discard_ = nullptr;
    std::string given;
    e = publish(&given);
    if (e == 0) {
      if (t_report) t_report->path = given;
    } else if (t_report) {
      t_report->nameRefused = NameError(e);
    }
  } else if (e == 0 && !temporary_.empty()) {
    std::string given;
    e = Publish(temporary_, final_, &given);
    temporary_.clear();
    if (e == 0) {
      if (t_report) t_report->path = given;
    } else if (t_report) {
      t_report->nameRefused = NameError(e);
    }
  } else if (e == 0 && t_report) {
    t_report->path = final_;
  }
  // When fsync or close failed, the temporary is still in place, and Close unlinks it or calls the
  // opener's discard.
  if (e != 0) {
    if (t_report) t_report->finishError = e;
    Close();
  }
  return e == 0;
}

bool RecoveryTarget::WriteAt(const void* data, uint64_t count, uint64_t offset) {
  if (fd_ < 0) return false;
  // The stop is checked once per call, before writing, so a piece that has already started is
  // written in full.
  if (t_stop && t_stop->load(std::memory_order_relaxed)) {
    if (t_report) t_report->stopped = true;
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t done = 0;
  while (done < count) {
    // Partial writes continue at the advanced offset: if count is 10 and pwrite returns 4, the
    // next call writes 6 bytes at offset+4. A return of 0 is recorded as ENOSPC.
    const ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (t_report) t_report->writeError = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  written_ += count;
  return true;
}

void RecoveryTarget::SplitName(const std::string& name, std::string* stem, std::string* extension) {
  const std::size_t dot = name.find_last_of('.');
  // A dot at position 0 marks a hidden name with no extension: ".bashrc" stays whole as the stem,
  // while "a.tar.gz" splits into "a.tar" and ".gz".
  if (dot == std::string::npos || dot == 0) {
    *stem = name;
    extension->clear();
    return;
  }
  *stem = name.substr(0, dot);
  *extension = name.substr(dot);
}

std::string RecoveryTarget::FitName(const std::string& name, std::size_t reserve) {
  // When reserve is 255 or more, the limit becomes 1 byte rather than underflowing.
  const std::size_t limit = reserve < kMaxNameBytes ? kMaxNameBytes - reserve : 1;
  if (name.size() <= limit) return name;
  std::string stem, extension;
  SplitName(name, &stem, &extension);
  // The extension includes its dot, so the test allows 32 bytes after it. Example: with a 300-byte
  // "x…x.jpg" and reserve 0, the stem is cut to 251 bytes plus ".jpg", giving 255.
  if (extension.size() > kMaxExtensionBytes + 1 || extension.size() >= limit) return CutAtCharacter(name, limit);
  std::string cut = CutAtCharacter(stem, limit - extension.size());
  // If no whole character of the stem fits before the extension, the full name is cut instead.
  if (cut.empty()) return CutAtCharacter(name, limit);
  return cut + extension;
}

}  // namespace zk::recovery
