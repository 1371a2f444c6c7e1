/*
 * Accepts clients on a listening Unix socket, checks each one's kernel credentials against the
 * allowed users, and hands each accepted socket, with an exported object made for it, to a
 * detached thread. That thread reads call frames and dispatches them until a call is unknown,
 * malformed or fails. A shared atomic counter bounds how many clients are served at once: Run
 * raises it before a thread starts, and the failed setup step or the end of Serve lowers it.
 * ListenAt makes the listening socket, staging it in a private folder when it must belong to
 * another user.
 */
#include "platform/xpc/XPCListener.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "platform/foundation/Log.h"

namespace zk::xpc {

XPCPeerCredentials XPCPeerCredentials::Self() {
  XPCPeerCredentials c;
  c.pid = ::getpid();
  c.uid = ::geteuid();
  c.gid = ::getegid();
  // The first getgroups call only counts the groups; the second may return fewer, so the vector is
  // trimmed to what came back, or emptied on error.
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    c.groups.resize(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, c.groups.data());
    c.groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  return c;
}

std::optional<XPCPeerCredentials> PeerCredentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // Also refused when the kernel fills a short struct or reports no pid above zero.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.pid <= 0)
    return std::nullopt;
  XPCPeerCredentials c;
  c.pid = cred.pid;
  c.uid = cred.uid;
  c.gid = cred.gid;
  // The supplementary groups; the kernel says how much room they need.
  std::vector<gid_t> groups(32);
  // On ERANGE, bytes holds the size needed, so the vector grows to that many groups plus one; for
  // example, 40 groups need 160 bytes, which gives 41 entries. After four failed tries the result
  // is nullopt.
  for (int attempt = 0; attempt < 4; ++attempt) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      c.groups = std::move(groups);
      return c;
    }
    if (errno != ERANGE) return std::nullopt;
    groups.resize(bytes / sizeof(gid_t) + 1);
  }
  return std::nullopt;
}

XPCPeer::~XPCPeer() { ::close(fd_); }

bool XPCPeer::Reply(uint64_t sequence, uint16_t operation, XPCArguments arguments) {
  XPCFrame f;
  f.kind = FrameKind::Reply;
  f.sequence = sequence;
  f.operation = operation;
  f.arguments = std::move(arguments);
  std::lock_guard<std::mutex> g(writeMutex_);
  return WriteFrame(fd_, f);
}

namespace {

// The number of clients being served across all threads.
std::atomic<std::size_t> g_served{0};

void Serve(int fd, std::unique_ptr<XPCExportedObject> object, uint64_t maxCallBytes) {
  auto peer = std::make_shared<XPCPeer>(fd);
  for (;;) {
    std::optional<XPCFrame> frame = ReadFrame(fd, maxCallBytes);
    // A client sends calls only; a reply or anything malformed ends it.
    if (!frame || frame->kind != FrameKind::Call) break;
    const uint64_t seq = frame->sequence;
    const uint16_t op = frame->operation;
    // The reply callback keeps only a weak reference, so a reply sent after the connection has
    // ended finds no peer and is dropped.
    std::weak_ptr<XPCPeer> weak = peer;
    bool known = false;
    // An exception leaves known false, so it ends the connection just as an unknown operation
    // does.
    try {
      known = object->HandleCall(op, std::move(frame->arguments), [weak, seq, op](XPCArguments args) {
        if (auto p = weak.lock()) p->Reply(seq, op, std::move(args));
      });
    } catch (const std::exception& e) {
      NSLog("【日志】[XPC] 调用失败，连接关闭: %d %s", int(op), e.what());
    } catch (...) {
      NSLog("【日志】[XPC] 调用失败，连接关闭: %d", int(op));
    }
    if (!known) break;
  }
  // The object goes first (it may stop work that still replies), then the socket.
  try {
    object.reset();
  } catch (...) {
  }
  // The XPCPeer destructor closes the socket, unless a reply running on another thread still holds
  // the peer.
  peer.reset();
  --g_served;
}

}  // namespace

bool XPCListener::Allowed(const XPCPeerCredentials& peer, const Options& options) {
  // Root is admitted without being listed, so an empty users list admits root only.
  return peer.uid == 0 || std::find(options.users.begin(), options.users.end(), peer.uid) != options.users.end();
}

namespace {

int BindAndListen(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(a.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(a.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket file is the owner's only from its first moment.
  const mode_t old = ::umask(077);
  const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::umask(old);
  if (rc < 0 || ::listen(fd, 64) < 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int CloseWith(int fd, int error) {
  if (fd >= 0) ::close(fd);
  errno = error;
  return -1;
}

// Bound in a fresh folder of this process's beside path, given its owner
// there, then renamed to path.
int ListenAsOwnedBy(const std::string& path, uid_t owner) {
  const std::size_t slash = path.rfind('/');
  // For example, "s" gives parent "." and name "s", "/s" gives "/" and "s", and "/run/a/s" gives
  // "/run/a" and "s".
  const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return CloseWith(-1, EINVAL);
  const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return -1;
  std::string stage;
  // Up to 100 stage names are tried; EEXIST moves on to the next one, and any other mkdirat error
  // ends the attempt.
  for (int attempt = 0; attempt < 100 && stage.empty(); ++attempt) {
    char candidate[64];
    std::snprintf(candidate, sizeof candidate, ".zemvok-bind-%d-%d", int(::getpid()), attempt);
    if (::mkdirat(parent, candidate, 0700) == 0) stage = candidate;
    else if (errno != EEXIST) return CloseWith(parent, errno);
  }
  if (stage.empty()) return CloseWith(parent, EEXIST);
  const int dir = ::openat(parent, stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // The stage folder must be this user's and have no group or other rights, or the error is EPERM.
  if (dir < 0 || ::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    const int e = dir < 0 ? errno : EPERM;
    if (dir >= 0) ::close(dir);
    return CloseWith(parent, e);
  }
  // The folder's name may be swapped by the parent's owner: it is reached
  // only through its descriptor.
  const int fd = BindAndListen("/proc/self/fd/" + std::to_string(dir) + "/s");
  int error = fd < 0 ? errno : 0;
  // The owner is set before the file appears at path; the group stays as it is.
  if (fd >= 0 && ::fchownat(dir, "s", owner, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) != 0) error = errno;
  // Checked again without following links: the entry must still be a socket owned by owner.
  if (fd >= 0 && error == 0 && ::fstatat(dir, "s", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISSOCK(st.st_mode) || st.st_uid != owner))
    error = EPERM;
  if (fd >= 0 && error == 0) {
    // Only a socket file already at path is replaced.
    if (::renameat2(dir, "s", parent, name.c_str(), RENAME_NOREPLACE) != 0) {
      error = errno;
      struct stat there {};
      // On EEXIST, the entry is replaced only if it is a socket; for any other file the error
      // stays EEXIST.
      if (error == EEXIST && ::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISSOCK(there.st_mode))
        error = ::renameat(dir, "s", parent, name.c_str()) == 0 ? 0 : errno;
    }
  }
  ::unlinkat(dir, "s", 0);
  ::close(dir);
  ::unlinkat(parent, stage.c_str(), AT_REMOVEDIR);
  ::close(parent);
  if (error != 0) return CloseWith(fd, error);
  return fd;
}

}  // namespace

int XPCListener::ListenAt(const std::string& path, uid_t owner) {
  if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Only an owner other than the effective user needs the staging path.
  if (owner != static_cast<uid_t>(-1) && owner != ::geteuid()) return ListenAsOwnedBy(path, owner);
  struct stat st {};
  // Only a socket is unlinked, so a regular file at path makes bind fail.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  return BindAndListen(path);
}

int XPCListener::Run(int listenFd, const Options& options, const Factory& factory) {
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // EINTR and ECONNABORTED are retried at once; running out of descriptors or memory waits 50
      // ms first; any other error ends serving with status 1.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return 1;
    }
    const std::optional<XPCPeerCredentials> peer = PeerCredentials(fd);
    if (!peer || !Allowed(*peer, options)) {
      NSLog("【日志】[XPC] 拒绝连接: uid %d", peer ? int(peer->uid) : -1);
      ::close(fd);
      continue;
    }
    // fetch_add returns the earlier count; with a maximum of 16, the seventeenth client sees 16,
    // undoes its increment and is closed.
    if (g_served.fetch_add(1) >= options.maxConnections) {
      --g_served;
      NSLog("【日志】[XPC] 连接过多，拒绝连接");
      ::close(fd);
      continue;
    }
    std::unique_ptr<XPCExportedObject> object;
    try {
      // A factory that throws or returns null turns the client away.
      object = factory(*peer);
    } catch (...) {
    }
    if (!object) {
      --g_served;
      ::close(fd);
      continue;
    }
    try {
      std::thread(Serve, fd, std::move(object), options.maxCallBytes).detach();
    } catch (...) {
      // No thread to be had: this client is not served; the others are.
      --g_served;
      ::close(fd);
    }
  }
}

const char* OptionValue(int argc, char** argv, const char* name) {
  // The name is looked for from argv[1] up to the second-to-last argument, since a last one has no
  // value after it; the first match wins, so {"svc","--socket","/x"} gives "/x".
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return nullptr;
}

}  // namespace zk::xpc
