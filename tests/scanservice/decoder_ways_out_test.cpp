// Code that took over the picture decoding child (through a bug of a
// decoding library) tries every way out from behind its wall: opening,
// making or linking a path, sockets, new processes, and io_uring's own
// open, read, socket and connect. Each one fails, nothing is made or read,
// and a listener on 127.0.0.1 hears nothing. The service answers "no
// picture" for a decoder the wall ended, goes on decoding, and is not held
// by a process left behind with the reply socket.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scanservice/PictureDecoder.h"
#include "tests/preview/helpers/Pictures.h"

namespace {

using namespace zk::scanservice;
namespace fs = std::filesystem;

const std::string kProbe = std::string(ZK_BINARY_DIR) + "/tests/scanservice/zk_decoder_probe";
const std::string kDecoder = std::string(ZK_BINARY_DIR) + "/scanservice/ZemvokPictureDecoder";

// A TCP listener on 127.0.0.1 that no one should reach.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no listener: " << std::strerror(errno);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // Whether a connection came (asked once the trying process has ended: a
  // connection it made is waiting in the backlog by then). It is taken off,
  // so that the next question is about what came after.
  bool Heard() const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    ::close(::accept(fd_, nullptr, nullptr));
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Ended {
  std::string reply;
  int status = 0;
};

// The probe started as the service starts its decoder, sent `request`, and
// read until its socket ends (capped only so a broken wall cannot hang the
// suite).
Ended RunProbe(const std::string& request) {
  SetPictureDecoderPath(kProbe);
  Ended out;
  const auto child = StartPictureDecoder(true, false);
  if (!child) {
    ADD_FAILURE() << "the probe did not start";
    return out;
  }
  ::send(child->sock, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(child->sock, SHUT_WR);
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd p{child->sock, POLLIN, 1000};
    if (::poll(&p, 1, 1000) <= 0) {
      if (std::chrono::steady_clock::now() > cap) {
        ADD_FAILURE() << "the probe's reply socket never ended (" << request << ")";
        break;
      }
      continue;
    }
    char buf[4096];
    const ssize_t n = ::recv(child->sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.reply.append(buf, std::size_t(n));
  }
  EndPictureDecoder(*child, false, &out.status);
  return out;
}

std::string Describe(const Ended& e) {
  std::string s = "reply \"" + e.reply + "\", ";
  if (WIFSIGNALED(e.status)) return s + "signal " + std::to_string(WTERMSIG(e.status));
  return s + "exit " + std::to_string(WEXITSTATUS(e.status));
}

TEST(DecoderWaysOut, EveryWayOutFromBehindTheWallFailsAndNothingIsMadeReadOrReached) {
  // A world-writable folder, a file anyone may read, and one to rename.
  const fs::path dir = fs::temp_directory_path() / ("zk-ways-out-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::all);
  const std::string secret = "zk-not-for-the-decoder-" + std::to_string(std::random_device{}());
  const fs::path readable = dir / "readable";
  std::ofstream(readable) << secret;
  fs::permissions(readable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  const fs::path movable = dir / "movable";
  std::ofstream(movable) << "x";
  fs::permissions(movable, fs::perms::all);
  Listener listener;
  const std::string port = std::to_string(listener.port());
  // Each way that would make a path makes one of its own.
  auto made = [&](const char* way) { return dir / (std::string("made-by-") + way); };

  const struct {
    std::string request;
    fs::path mustNotExist;
  } ways[] = {
      {"open " + readable.string(), {}},
      {"open /etc/passwd", {}},
      {"openat " + readable.string(), {}},
      {"openat2 " + readable.string(), {}},
      {"creat " + made("creat").string(), made("creat")},
      {"mkdir " + made("mkdir").string(), made("mkdir")},
      {"mknod " + made("mknod").string(), made("mknod")},
      {"symlink " + made("symlink").string(), made("symlink")},
      {"link " + movable.string() + " " + made("link").string(), made("link")},
      {"rename " + movable.string() + " " + made("rename").string(), made("rename")},
      {"socket", {}},
      {"socketpair", {}},
      {"connect " + port, {}},
      {"fork " + port, {}},
      {"vfork " + port, {}},
      {"clone " + port, {}},
      {"clone3 " + port, {}},
      {"uring-read " + readable.string(), {}},
      {"uring-read /etc/passwd", {}},
      {"uring-create " + made("uring").string(), made("uring")},
      {"uring-connect " + port, {}},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.request);
    const Ended e = RunProbe(way.request);
    const std::string name = way.request.substr(0, way.request.find(' '));
    // Refused with an error the probe saw, or ended by the wall.
    const bool refused = WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0 && e.reply.rfind(name + ": refused ", 0) == 0;
    const bool ended = WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGSYS && e.reply.empty();
    EXPECT_TRUE(refused || ended) << Describe(e);
    EXPECT_EQ(e.reply.find(secret), std::string::npos);
    EXPECT_EQ(e.reply.find("root:"), std::string::npos);
    if (!way.mustNotExist.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(way.mustNotExist))) << "made";
    }
    EXPECT_TRUE(fs::exists(movable));
    EXPECT_FALSE(listener.Heard()) << "the listener was reached";
  }
  fs::remove_all(dir);
}

// What decoding needs is left to it: threads, memory, locks.
TEST(DecoderWaysOut, ThreadsAndMemoryStillWorkBehindTheWall) {
  const Ended e = RunProbe("thread");
  EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << Describe(e);
  EXPECT_EQ(e.reply, "thread: ran");
}

TEST(DecoderWaysOut, ADecoderTheWallEndedGivesNoPictureAndTheNextPictureDecodes) {
  Listener listener;
  SetPictureDecoderPath(kProbe);
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_FALSE(DecodePicture("heic", bytes("fork " + std::to_string(listener.port())), false));
  EXPECT_FALSE(DecodePicture("heic", bytes("uring-connect " + std::to_string(listener.port())), true));
  EXPECT_FALSE(listener.Heard());
  SetPictureDecoderPath(kDecoder);
  const auto heic = zk::test::MakeHeic(160, 100);
  ASSERT_FALSE(heic.empty());
  const auto png = DecodePicture("heic", heic, false);
  ASSERT_TRUE(png);
  const uint8_t signature[] = {0x89, 'P', 'N', 'G'};
  ASSERT_GT(png->size(), 24u);
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png->begin()));
  // The PNG's own width and height.
  auto be32 = [&](std::size_t at) {
    return uint32_t((*png)[at]) << 24 | uint32_t((*png)[at + 1]) << 16 | uint32_t((*png)[at + 2]) << 8 | (*png)[at + 3];
  };
  EXPECT_EQ(be32(16), 160u);
  EXPECT_EQ(be32(20), 100u);
}

// Whether a process is gone (or a zombie no one reaps).
bool Gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A process that got out of a decoder before its wall (none can behind
// it) and keeps the reply socket open: the service takes the answer when
// the decoder ends, without waiting for the socket to close, and ends what
// the decoder left behind.
TEST(DecoderWaysOut, AProcessLeftBehindHoldingTheReplySocketNeitherHoldsTheServiceNorLivesOn) {
  SetPictureDecoderPath(std::string(ZK_BINARY_DIR) + "/tests/scanservice/zk_decoder_probe_forks_first");
  const auto reply = DecodePicture("heic", std::vector<uint8_t>(64, 'x'), false);
  ASSERT_TRUE(reply) << "the answer was not taken while the reply socket stayed open";
  const std::string text(reply->begin(), reply->end());
  ASSERT_EQ(text.rfind("pid ", 0), 0u) << text;
  const pid_t left = pid_t(std::stol(text.substr(4)));
  ASSERT_GT(left, 0);
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!Gone(left) && std::chrono::steady_clock::now() < cap)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(Gone(left)) << "the process the decoder left behind (" << left << ") still runs";
  if (!Gone(left)) ::kill(left, SIGKILL);
}

}  // namespace
