#include "scanservice/SaveTargetOpener.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/diskarbitration/RawDevice.h"
#include "platform/foundation/Log.h"
#include "recovery/RecoveryNames.h"
#include "recovery/RecoveryTarget.h"
#include "scanservice/FileContents.h"

namespace zk::scanservice {

namespace {

// Everything the creating and naming code needs, made before a fork: the
// child only reads it (no allocation after the fork).
struct Plan {
  std::string savePath;  // folder or file path
  std::string parent;    // the folder of savePath when it is a file path
  std::string leaf;      // the last component of savePath
  std::string name;      // the clean name for a folder
  std::string head, tail;  // the parts of free names
  std::vector<std::string> temporaries;  // temporary names to try, in turn
  const std::vector<dev_t>* refused = nullptr;
};

struct Answer {
  int failure = 0;  // a Failure
  int folder = 0;   // savePath was a folder
  int temporary = -1;  // the temporary name used
  int error = 0;    // errno of naming or removing
  unsigned chosen = 0;  // the free name given
};

enum Command : int { kPublish = 1, kDiscard = 2 };

// Appends text to buf (of cap bytes) at *at; false when it does not fit.
bool Append(char* buf, std::size_t cap, std::size_t* at, const char* text, std::size_t n) {
  if (*at + n + 1 > cap) return false;
  std::memcpy(buf + *at, text, n);
  *at += n;
  buf[*at] = '\0';
  return true;
}

// Candidate n of the free names, built without allocating.
bool Candidate(const Plan& p, unsigned n, char* buf, std::size_t cap) {
  std::size_t at = 0;
  buf[0] = '\0';
  if (n == 0) return Append(buf, cap, &at, p.name.data(), p.name.size());
  char digits[16];
  std::size_t d = 0;
  for (unsigned v = n; v > 0 && d < sizeof digits; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  char number[20];
  std::size_t k = 0;
  number[k++] = '(';
  while (d > 0) number[k++] = digits[--d];
  number[k++] = ')';
  return Append(buf, cap, &at, p.head.data(), p.head.size()) && Append(buf, cap, &at, number, k) &&
         Append(buf, cap, &at, p.tail.data(), p.tail.size());
}

// Opens the folder the file is made in, as the current process may: its
// descriptor or -1, with the answer filled in. Safe to run in a child
// after fork.
int OpenFolder(const Plan& p, Answer* answer) {
  answer->failure = static_cast<int>(SaveTargetOpener::Failure::CannotCreate);
  bool folder = true;
  int dir = ::open(p.savePath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (errno != ENOTDIR && errno != ENOENT) return -1;
    folder = false;
    dir = ::open(p.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
  }
  struct stat st {};
  if (::fstat(dir, &st) != 0) {
    ::close(dir);
    return -1;
  }
  for (dev_t d : *p.refused) {
    if (st.st_dev == d) {
      ::close(dir);
      answer->failure = static_cast<int>(SaveTargetOpener::Failure::SourceDevice);
      return -1;
    }
  }
  // A file path that is taken is never written over.
  if (!folder && ::fstatat(dir, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    ::close(dir);
    return -1;
  }
  answer->folder = folder ? 1 : 0;
  answer->failure = static_cast<int>(SaveTargetOpener::Failure::None);
  return dir;
}

// Creates the file under a temporary name in dir: its descriptor or -1.
// Safe to run in a child after fork.
int MakeTemporary(const Plan& p, int dir, Answer* answer) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (std::size_t i = 0; i < p.temporaries.size(); ++i) {
    const int fd = ::openat(dir, p.temporaries[i].c_str(), flags, 0666);
    if (fd >= 0) {
      answer->temporary = static_cast<int>(i);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  answer->failure = static_cast<int>(SaveTargetOpener::Failure::CannotCreate);
  return -1;
}

// rename within dir that never replaces: renameat2 where the file system
// has it, else a check just before a plain rename.
int RenameNoReplaceAt(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  struct stat st {};
  if (::fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir, from, dir, to) == 0 ? 0 : errno;
}

// Gives the temporary file its name: the path itself, or the folder's first
// free name. 0, or an errno after the temporary file was removed. Safe to
// run in a child after fork.
int Name(const Plan& p, int dir, const Answer& made, unsigned* chosen) {
  const char* temporary = p.temporaries[static_cast<std::size_t>(made.temporary)].c_str();
  int e = ENAMETOOLONG;
  if (!made.folder) {
    e = RenameNoReplaceAt(dir, temporary, p.leaf.c_str());
  } else {
    char name[512];
    for (unsigned n = 0; n <= zk::recovery::kMaxFreeNames; ++n) {
      if (!Candidate(p, n, name, sizeof name)) break;
      e = RenameNoReplaceAt(dir, temporary, name);
      *chosen = n;
      if (e != EEXIST) break;
    }
  }
  if (e != 0) ::unlinkat(dir, temporary, 0);
  return e;
}

bool SendAnswer(int sock, int fd, const Answer& answer) {
  msghdr m{};
  iovec io{const_cast<Answer*>(&answer), sizeof answer};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ssize_t n;
  do {
    n = ::sendmsg(sock, &m, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof answer);
}

// Receives an answer and the descriptor it carries (-1 when none); false
// when no whole answer came.
bool ReceiveAnswer(int sock, Answer* answer, int* fd) {
  msghdr m{};
  iovec io{answer, sizeof *answer};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(sock, &m, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  *fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(fd, CMSG_DATA(c), sizeof *fd);
  }
  if (n != static_cast<ssize_t>(sizeof *answer) || (m.msg_flags & MSG_CTRUNC)) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
    return false;
  }
  return true;
}

bool SendCommand(int sock, Command command) {
  const int c = command;
  ssize_t n;
  do {
    n = ::send(sock, &c, sizeof c, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof c);
}

// The child's whole life: become the client, make the file, hand its
// descriptor over, then name or remove it when told; a service that goes
// away without telling has the file removed. Never returns.
[[noreturn]] void ActAsClient(const Plan& p, const zk::xpc::XPCPeerCredentials& client, int sock) {
  // Nothing of the service stays open here but this end of the pair (a
  // descriptor of another save's pair would keep that save's child from
  // seeing its service go).
  if (sock > 3) ::close_range(3, static_cast<unsigned>(sock) - 1, 0);
  ::close_range(static_cast<unsigned>(sock) + 1, ~0u, 0);
  Answer a;
  a.failure = static_cast<int>(SaveTargetOpener::Failure::CannotCreate);
  int dir = -1, fd = -1;
  // Groups first, then the group, then the user (after which no way back).
  if (::setgroups(client.groups.size(), client.groups.data()) == 0 &&
      ::setresgid(client.gid, client.gid, client.gid) == 0 && ::setresuid(client.uid, client.uid, client.uid) == 0 &&
      ::geteuid() == client.uid && ::getegid() == client.gid) {
    dir = OpenFolder(p, &a);
    if (dir >= 0) fd = MakeTemporary(p, dir, &a);
  }
  const bool sent = SendAnswer(sock, fd, a);
  if (fd < 0) _exit(0);
  ::close(fd);
  int command = 0;
  ssize_t n = -1;
  if (sent) {
    do {
      n = ::recv(sock, &command, sizeof command, 0);
    } while (n < 0 && errno == EINTR);
  }
  Answer end;
  if (n == static_cast<ssize_t>(sizeof command) && command == kPublish) {
    end.error = Name(p, dir, a, &end.chosen);
  } else if (::unlinkat(dir, p.temporaries[static_cast<std::size_t>(a.temporary)].c_str(), 0) != 0) {
    end.error = errno;
  }
  SendAnswer(sock, -1, end);
  _exit(0);
}

void Reap(pid_t child) {
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

struct SaveTargetOpener::File::Local {
  Plan plan;
  Answer made;
  int dir = -1;
  ~Local() {
    if (dir >= 0) ::close(dir);
  }
};

SaveTargetOpener::File::~File() {
  if (!ended_) Discard();
  if (socket_ >= 0) ::close(socket_);
  if (child_ > 0) Reap(child_);
}

int SaveTargetOpener::File::Publish(std::string* path) {
  if (ended_) return EINVAL;
  ended_ = true;
  int e = EIO;
  unsigned chosen = 0;
  if (local_) {
    e = Name(local_->plan, local_->dir, local_->made, &chosen);
  } else {
    // The child names the file; a child that is gone names nothing.
    Answer end;
    int none = -1;
    if (SendCommand(socket_, kPublish) && ReceiveAnswer(socket_, &end, &none)) {
      e = end.error;
      chosen = end.chosen;
    }
  }
  if (e != 0) return e;
  if (path) {
    if (folder_) {
      std::string dir = savePath_;
      if (dir.back() != '/') dir += '/';
      *path = dir + zk::recovery::NumberedName(name_, chosen);
    } else {
      *path = savePath_;
    }
  }
  return 0;
}

void SaveTargetOpener::File::Discard() {
  if (ended_) return;
  ended_ = true;
  if (local_) {
    ::unlinkat(local_->dir, local_->plan.temporaries[static_cast<std::size_t>(local_->made.temporary)].c_str(), 0);
    return;
  }
  // The child removes the file and says so.
  Answer end;
  int none = -1;
  if (SendCommand(socket_, kDiscard)) ReceiveAnswer(socket_, &end, &none);
}

SaveTargetOpener::SaveTargetOpener(zk::xpc::XPCPeerCredentials client) : client_(std::move(client)) {}

SaveTargetOpener::Target SaveTargetOpener::Open(const std::string& savePath, const std::string& name,
                                                const std::vector<dev_t>& refused) const {
  Target t;
  t.failure = Failure::CannotCreate;
  // A relative path would be the service's, not the client's.
  if (savePath.empty() || savePath[0] != '/') return t;
  Plan p;
  p.savePath = savePath;
  std::string trimmed = savePath;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.find_last_of('/');
  p.parent = slash == 0 ? std::string("/") : trimmed.substr(0, slash);
  p.leaf = trimmed.substr(slash + 1);
  p.name = zk::recovery::CleanName(name);
  zk::recovery::NumberedParts(p.name, &p.head, &p.tail);
  for (int i = 0; i < 8; ++i) p.temporaries.push_back(zk::recovery::RecoveryTarget::TemporaryName());
  p.refused = &refused;

  std::unique_ptr<File> file(new File);
  Answer answer;
  int fd = -1;
  int dir = -1;
  const uid_t self = ::geteuid();
  if (client_.uid == self || (client_.uid == 0 && self != 0)) {
    // The client has these rights (or more): the file is made here.
    dir = OpenFolder(p, &answer);
    if (dir >= 0) fd = MakeTemporary(p, dir, &answer);
  } else if (self == 0) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return t;
    const pid_t child = ::fork();
    if (child < 0) {
      ::close(pair[0]);
      ::close(pair[1]);
      return t;
    }
    if (child == 0) ActAsClient(p, client_, pair[1]);
    ::close(pair[1]);
    file->socket_ = pair[0];
    file->child_ = child;
    if (!ReceiveAnswer(pair[0], &answer, &fd)) answer.failure = static_cast<int>(Failure::CannotCreate);
    if (answer.failure != 0 && fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  } else {
    // Neither the client nor root: no way to act as the client.
    t.failure = Failure::Refused;
    return t;
  }
  t.failure = static_cast<Failure>(answer.failure);
  if (fd < 0) {
    if (dir >= 0) ::close(dir);
    if (t.failure == Failure::None) t.failure = Failure::CannotCreate;
    file->ended_ = true;  // nothing was made
    return t;
  }
  file->folder_ = answer.folder != 0;
  file->savePath_ = savePath;
  file->name_ = p.name;
  std::string folder = file->folder_ ? savePath : p.parent;
  if (folder.back() != '/') folder += '/';
  file->temporary_ = folder + p.temporaries[static_cast<std::size_t>(answer.temporary)];
  if (dir >= 0) {
    file->local_ = std::make_unique<File::Local>();
    file->local_->dir = dir;
    file->local_->made = answer;
    file->local_->plan = std::move(p);
    file->local_->plan.refused = nullptr;
  }
  t.fd = fd;
  t.file = std::move(file);
  return t;
}

std::vector<dev_t> SaveTargetOpener::SourceDevices(const std::string& bsdName) {
  std::vector<dev_t> out;
  const std::string name = zk::RawDevice::BsdNameOf(bsdName);
  const auto source = name.empty() ? std::nullopt : zk::RawDevice::Lookup(name);
  if (!source) return out;
  struct stat st {};
  if (::stat(source->path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return out;
  out.push_back(st.st_rdev);
  // A whole disk: the file systems on its partitions are on it too.
  const std::string sys =
      "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  if (DIR* d = ::opendir(sys.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream dev(sys + "/" + e->d_name + "/dev");
      std::ifstream partition(sys + "/" + e->d_name + "/partition");
      unsigned ma = 0, mi = 0;
      char colon = 0;
      if (partition && dev >> ma >> colon >> mi && colon == ':') out.push_back(makedev(ma, mi));
    }
    ::closedir(d);
  }
  return out;
}

}  // namespace zk::scanservice
