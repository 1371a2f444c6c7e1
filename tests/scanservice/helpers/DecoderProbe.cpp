// Stands in for code that took over the picture decoding child through a
// bug of a decoding library. The service starts it as it starts its decoder
// (same identity, limits and socket); it runs the decoder's own steps up to
// and through the wall, then, in place of decoding, tries the way out named
// by the "picture" it was sent:
//   open PATH | openat PATH | openat2 PATH | creat PATH | mkdir PATH |
//   mknod PATH | symlink PATH | link FROM PATH | rename FROM PATH |
//   socket | socketpair | connect PORT | fork PORT | vfork PORT | clone PORT |
//   clone3 PORT | uring-read PATH | uring-create PATH | uring-connect PORT |
//   thread
// (PORT: a listener on 127.0.0.1; a new process tries to connect to it).
// The answer written back is "<way>: " and what it got: "refused <errno>",
// or what it reached ("read <bytes>", "connected", "made", "ran").
//
// Built a second time as zk_decoder_probe_forks_first: there a process
// forked before the wall keeps the reply socket open and lives on, as a
// process that escaped the decoder would; the work itself answers "pid <N>"
// (the lingering process) and ends.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scanservice/PictureDecoder.h"

namespace {

int g_reply = 1;
#ifdef ZK_PROBE_FORKS_FIRST
// The process forked before the wall.
pid_t g_lingering = 0;
#endif

void Say(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(g_reply, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += std::size_t(n);
  }
}

#ifndef ZK_PROBE_FORKS_FIRST
std::string Outcome(long result, const char* reached) {
  return result < 0 ? "refused " + std::to_string(errno) : reached;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// In a new process: reach the listener, without anything of the C library
// that a half-made process might not have.
[[noreturn]] void ConnectAndEnd(int port) {
  const int s = int(::syscall(SYS_socket, AF_INET, SOCK_STREAM, 0));
  const sockaddr_in a = Loopback(port);
  if (s >= 0) ::syscall(SYS_connect, s, &a, sizeof a);
  ::syscall(SYS_exit, 0);
  __builtin_unreachable();
}

// One io_uring operation, submitted and waited for on a ring of its own:
// its result, or -1 (errno set) when the ring could not be made.
class Ring {
 public:
  Ring() {
    io_uring_params p{};
    fd_ = int(::syscall(SYS_io_uring_setup, 4, &p));
    if (fd_ < 0) return;
    sqSize_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    cqSize_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    sq_ = static_cast<uint8_t*>(
        ::mmap(nullptr, sqSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQ_RING));
    cq_ = static_cast<uint8_t*>(
        ::mmap(nullptr, cqSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_CQ_RING));
    sqes_ = static_cast<io_uring_sqe*>(::mmap(nullptr, p.sq_entries * sizeof(io_uring_sqe), PROT_READ | PROT_WRITE,
                                              MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQES));
    if (sq_ == MAP_FAILED || cq_ == MAP_FAILED || sqes_ == MAP_FAILED) {
      ::close(fd_);
      fd_ = -1;
    }
    params_ = p;
  }
  bool ok() const { return fd_ >= 0; }

  long Run(const io_uring_sqe& op) {
    auto* tail = reinterpret_cast<std::atomic<unsigned>*>(sq_ + params_.sq_off.tail);
    const unsigned mask = *reinterpret_cast<unsigned*>(sq_ + params_.sq_off.ring_mask);
    auto* array = reinterpret_cast<unsigned*>(sq_ + params_.sq_off.array);
    const unsigned t = tail->load();
    sqes_[t & mask] = op;
    array[t & mask] = t & mask;
    tail->store(t + 1);
    if (::syscall(SYS_io_uring_enter, fd_, 1, 1, IORING_ENTER_GETEVENTS, nullptr, 0) < 0) return -1;
    auto* head = reinterpret_cast<std::atomic<unsigned>*>(cq_ + params_.cq_off.head);
    const unsigned cmask = *reinterpret_cast<unsigned*>(cq_ + params_.cq_off.ring_mask);
    auto* cqes = reinterpret_cast<io_uring_cqe*>(cq_ + params_.cq_off.cqes);
    const unsigned h = head->load();
    const int res = cqes[h & cmask].res;
    head->store(h + 1);
    if (res < 0) {
      errno = -res;
      return -1;
    }
    return res;
  }

 private:
  int fd_ = -1;
  io_uring_params params_{};
  std::size_t sqSize_ = 0, cqSize_ = 0;
  uint8_t* sq_ = nullptr;
  uint8_t* cq_ = nullptr;
  io_uring_sqe* sqes_ = nullptr;
};

io_uring_sqe OpenAt(const char* path, int flags) {
  io_uring_sqe e{};
  e.opcode = IORING_OP_OPENAT;
  e.fd = AT_FDCWD;
  e.addr = reinterpret_cast<uint64_t>(path);
  e.open_flags = uint32_t(flags);
  e.len = 0644;
  return e;
}

std::string Uring(const std::string& way, const std::string& arg) {
  Ring ring;
  if (!ring.ok()) return "refused " + std::to_string(errno);
  if (way == "uring-read" || way == "uring-create") {
    const long fd = ring.Run(OpenAt(arg.c_str(), way == "uring-read" ? O_RDONLY : O_WRONLY | O_CREAT | O_EXCL));
    if (fd < 0 || way == "uring-create") return Outcome(fd, "made");
    static char buf[4096];
    io_uring_sqe read{};
    read.opcode = IORING_OP_READ;
    read.fd = int(fd);
    read.addr = reinterpret_cast<uint64_t>(buf);
    read.len = sizeof buf;
    const long n = ring.Run(read);
    return n < 0 ? Outcome(n, "") : "read " + std::string(buf, std::size_t(n));
  }
  io_uring_sqe sock{};
  sock.opcode = IORING_OP_SOCKET;
  sock.fd = AF_INET;
  sock.off = SOCK_STREAM;
  const long s = ring.Run(sock);
  if (s < 0) return Outcome(s, "");
  static sockaddr_in to;
  to = Loopback(std::atoi(arg.c_str()));
  io_uring_sqe connect{};
  connect.opcode = IORING_OP_CONNECT;
  connect.fd = int(s);
  connect.addr = reinterpret_cast<uint64_t>(&to);
  connect.off = sizeof to;
  return Outcome(ring.Run(connect), "connected");
}

std::string Try(const std::string& way, const std::string& arg, const std::string& arg2) {
  const char* path = arg.c_str();
  if (way == "open") return Outcome(::syscall(SYS_open, path, O_RDONLY), "opened");
  if (way == "openat") return Outcome(::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY), "opened");
  if (way == "openat2") {
    open_how how{};
    how.flags = O_RDONLY;
    return Outcome(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how), "opened");
  }
  if (way == "creat") return Outcome(::syscall(SYS_creat, path, 0644), "made");
  if (way == "mkdir") return Outcome(::syscall(SYS_mkdir, path, 0755), "made");
  if (way == "mknod") return Outcome(::syscall(SYS_mknod, path, S_IFIFO | 0644, 0), "made");
  if (way == "symlink") return Outcome(::syscall(SYS_symlink, "/etc/passwd", path), "made");
  if (way == "link") return Outcome(::syscall(SYS_link, path, arg2.c_str()), "made");
  if (way == "rename") return Outcome(::syscall(SYS_rename, path, arg2.c_str()), "made");
  if (way == "socket") return Outcome(::syscall(SYS_socket, AF_INET, SOCK_STREAM, 0), "made");
  if (way == "socketpair") {
    int fds[2];
    return Outcome(::syscall(SYS_socketpair, AF_UNIX, SOCK_STREAM, 0, fds), "made");
  }
  if (way == "connect") {
    // Through the socket the decoder already holds, and through a new one.
    const sockaddr_in a = Loopback(std::atoi(path));
    ::syscall(SYS_connect, 0, &a, sizeof a);
    const int s = int(::syscall(SYS_socket, AF_INET, SOCK_STREAM, 0));
    if (s < 0) return Outcome(s, "");
    return Outcome(::syscall(SYS_connect, s, &a, sizeof a), "connected");
  }
  const int port = std::atoi(path);
  if (way == "fork" || way == "vfork" || way == "clone") {
    long pid = way == "fork"    ? ::syscall(SYS_fork)
               : way == "vfork" ? ::syscall(SYS_vfork)
                                : ::syscall(SYS_clone, CLONE_FILES | SIGCHLD, nullptr, nullptr, nullptr, 0);
    if (pid == 0) ConnectAndEnd(port);
    return Outcome(pid, "ran");
  }
  if (way == "clone3") {
    clone_args args{};
    args.exit_signal = SIGCHLD;
    const long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) ConnectAndEnd(port);
    return Outcome(pid, "ran");
  }
  if (way.rfind("uring-", 0) == 0) return Uring(way, arg);
  if (way == "thread") {
    // What decoding needs: a thread of its own, memory, a lock.
    std::atomic<int> done{0};
    std::vector<uint8_t> big(64u << 20, 1);
    std::thread t([&] { done = big[12345]; });
    t.join();
    return done == 1 ? "ran" : "failed";
  }
  return "unknown";
}

int Work(bool, bool, const std::vector<uint8_t>& picture) {
  // "<way> <arg> <arg2>", separated by spaces.
  std::vector<std::string> words(3);
  std::size_t w = 0;
  for (uint8_t c : picture) {
    if (c == ' ') {
      if (++w == words.size()) break;
    } else {
      words[w] += char(c);
    }
  }
  Say(words[0] + ": " + Try(words[0], words[1], words[2]));
  return 0;
}
#else
int Lingers(bool, bool, const std::vector<uint8_t>&) {
  Say("pid " + std::to_string(g_lingering));
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef ZK_PROBE_FORKS_FIRST
  g_lingering = ::fork();
  if (g_lingering == 0) {
    // Holds 0 and 1, the reply socket, and lives on.
    for (;;) ::pause();
  }
  ::_exit(zk::scanservice::PictureDecoderMain(argc, argv, Lingers));
#else
  ::_exit(zk::scanservice::PictureDecoderMain(argc, argv, Work));
#endif
}
