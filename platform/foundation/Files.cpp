/*
 * Provides file helpers built on POSIX calls: size-bounded whole-file reads, writes that go
 * through a temporary file and a rename, a read done by a forked child that has switched to
 * another user, and existence checks. Each read returns nullopt as soon as the limit is passed.
 * Every descriptor opened here is close-on-exec.
 */
#include "platform/foundation/Files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace zk {

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  // The size from fstat rejects large files early, but the loop checks again because the file may
  // grow while it is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried; any other error closes the file and fails.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
  // mkostemp replaces the six X's with a unique suffix, so the temporary file sits in the target's
  // folder and the later rename stays within one filesystem.
  std::string tmpl = path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  // When creation fails, fd_ stays -1, so ok() is false, Append does nothing and Commit returns
  // false.
  if (fd_ >= 0) temp_ = name.data();
}

AtomicFile::~AtomicFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
}

bool AtomicFile::Append(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (ok() && left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      // An interrupted write loops again. Any other error sets failed_, which ends the loop
      // through ok(). Partial writes advance p and are continued.
      if (errno != EINTR) failed_ = true;
      continue;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ok();
}

bool AtomicFile::Commit(unsigned mode) {
  if (fd_ < 0) return false;
  // The mode is set and the data synced before the rename makes the file visible. The && chain
  // skips the remaining steps after the first failure.
  bool done = !failed_ && fchmod(fd_, static_cast<mode_t>(mode)) == 0 && fsync(fd_) == 0;
  if (::close(fd_) != 0) done = false;
  // fd_ is cleared whatever the outcome, so the destructor neither closes nor unlinks again, and a
  // second Commit returns false.
  fd_ = -1;
  if (done) done = std::rename(temp_.c_str(), path_.c_str()) == 0;
  if (!done) ::unlink(temp_.c_str());
  failed_ = !done;
  return done;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  AtomicFile file(path);
  return file.Append(bytes) && file.Commit(mode);
}

std::optional<std::string> ReadFileAsUser(const std::string& path, unsigned uid, unsigned gid, std::size_t limit) {
  // Only root forks; any other process reads with its own rights.
  if (::geteuid() != 0) return ReadWholeFile(path, limit);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    // System calls only between fork and exit: the parent may have threads.
    ::close(pipeFds[0]);
    // The order matters: groups first, then group id, then user id, because once the user id is
    // dropped the groups can no longer be changed. The geteuid check makes the child give up if it
    // is still root, which also happens when uid is 0.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
        ::geteuid() == 0)
      ::_exit(1);
    // O_NONBLOCK keeps open from waiting on a FIFO, and the S_ISREG check then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) ::_exit(1);
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ::_exit(1);
      // End of file exits with status 0, the only status the parent accepts.
      if (n == 0) ::_exit(0);
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(pipeFds[1], buf + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ::_exit(1);
        done += w;
      }
    }
  }
  ::close(pipeFds[1]);
  std::string out;
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error counts as failure, while n == 0 means the child closed the pipe by exiting.
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      ok = false;
      break;
    }
  }
  ::close(pipeFds[0]);
  // On failure the child is killed so that the wait below cannot be held up by a child still
  // reading or writing.
  if (!ok) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectory(const std::string& path, bool parents) {
  // An existing folder counts as success at once. The result of mkdir or create_directories is not
  // used; the folder is checked again instead, so a race with another creator still gives true.
  if (DirectoryExists(path)) return true;
  if (parents) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
  } else {
    ::mkdir(path.c_str(), 0755);
  }
  return DirectoryExists(path);
}

}  // namespace zk
