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
#include "scanservice/FileContents.h"

namespace zk::scanservice {

namespace {

// Everything the creating code needs, made before a fork: the child only
// reads it (no allocation after the fork).
struct Plan {
  std::string savePath;  // folder or file path
  std::string parent;    // the folder of savePath when it is a file path
  std::string leaf;      // the last component of savePath
  std::string name;      // the clean name for a folder
  std::string head, tail;  // the parts of free names
  const std::vector<dev_t>* refused = nullptr;
};

struct Answer {
  int failure = 0;  // a Failure
  int folder = 0;   // savePath was a folder
  unsigned chosen = 0;
};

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

// Creates the file as the current process may; the descriptor or -1, with
// the answer filled in. Safe to run in a child after fork.
int Create(const Plan& p, Answer* answer) {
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
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  answer->folder = folder ? 1 : 0;
  if (!folder) {
    fd = ::openat(dir, p.leaf.c_str(), flags, 0666);
  } else {
    char name[512];
    for (unsigned n = 0; n <= zk::recovery::kMaxFreeNames; ++n) {
      if (!Candidate(p, n, name, sizeof name)) break;
      fd = ::openat(dir, name, flags, 0666);
      if (fd >= 0 || errno != EEXIST) {
        answer->chosen = n;
        break;
      }
    }
  }
  ::close(dir);
  if (fd >= 0) answer->failure = static_cast<int>(SaveTargetOpener::Failure::None);
  return fd;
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

int ReceiveAnswer(int sock, Answer* answer) {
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
  int fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  }
  if (n != static_cast<ssize_t>(sizeof *answer) || (m.msg_flags & MSG_CTRUNC)) {
    if (fd >= 0) ::close(fd);
    answer->failure = static_cast<int>(SaveTargetOpener::Failure::CannotCreate);
    return -1;
  }
  if (answer->failure != 0 && fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Creates the file in a child that has become the client.
int CreateAsClient(const Plan& p, const zk::xpc::XPCPeerCredentials& client, Answer* answer) {
  answer->failure = static_cast<int>(SaveTargetOpener::Failure::CannotCreate);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return -1;
  }
  if (child == 0) {
    ::close(pair[0]);
    Answer a;
    a.failure = static_cast<int>(SaveTargetOpener::Failure::CannotCreate);
    int fd = -1;
    // Groups first, then the group, then the user (after which no way back).
    if (::setgroups(client.groups.size(), client.groups.data()) == 0 &&
        ::setresgid(client.gid, client.gid, client.gid) == 0 &&
        ::setresuid(client.uid, client.uid, client.uid) == 0 && ::geteuid() == client.uid &&
        ::getegid() == client.gid) {
      fd = Create(p, &a);
    }
    _exit(SendAnswer(pair[1], fd, a) ? 0 : 1);
  }
  ::close(pair[1]);
  const int fd = ReceiveAnswer(pair[0], answer);
  ::close(pair[0]);
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return fd;
}

}  // namespace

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
  p.refused = &refused;

  Answer answer;
  int fd = -1;
  const uid_t self = ::geteuid();
  if (client_.uid == self || (client_.uid == 0 && self != 0)) {
    // The client has these rights (or more): the file is made here.
    fd = Create(p, &answer);
  } else if (self == 0) {
    fd = CreateAsClient(p, client_, &answer);
  } else {
    // Neither the client nor root: no way to act as the client.
    t.failure = Failure::Refused;
    return t;
  }
  t.failure = static_cast<Failure>(answer.failure);
  if (fd < 0) return t;
  t.fd = fd;
  // The path of the file made: the folder's candidate, or the path itself.
  if (answer.folder) {
    std::string dir = savePath;
    if (dir.back() != '/') dir += '/';
    t.path = dir + zk::recovery::NumberedName(p.name, answer.chosen);
  } else {
    t.path = savePath;
  }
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
