// A client of the scan service that runs as another user: the access tests
// start it as root; it drops to the given user (groups, group, user) before
// it connects, then
//   state                 sends a state poll (9)
//   save-deep RECORD PATH saves a deep-scan hit (19) and polls (20) until done
// and prints "closed" (the service ended the connection without a reply),
// "reply" (state) or the save's outcome ("ok" or its failure text).
// Exit status: 0 answered, 3 closed, 4 could not drop or connect.
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/xpc/XPCMessage.h"

using namespace zk::xpc;

namespace {

std::optional<XPCFrame> Call(int fd, uint64_t seq, uint16_t op, XPCArguments args, bool wantReply) {
  XPCFrame f;
  f.sequence = seq;
  f.operation = op;
  f.arguments = std::move(args);
  if (!WriteFrame(fd, f)) return std::nullopt;
  if (!wantReply) return XPCFrame{};
  return ReadFrame(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const char* path = argv[1];
  const uid_t uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
  const std::string mode = argv[3];
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 || ::getuid() != uid) return 4;

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path, sizeof(a.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::printf("connect failed: %s\n", std::strerror(errno));
    return 4;
  }
  if (mode == "state") {
    if (!Call(fd, 1, 9, {}, true)) {
      std::printf("closed\n");
      return 3;
    }
    std::printf("reply\n");
    return 0;
  }
  if (mode == "save-deep" && argc >= 6) {
    if (!Call(fd, 1, 19, {XPCValue::Text(std::string(argv[4])), XPCValue::Text(std::string(argv[5]))}, false)) {
      std::printf("closed\n");
      return 3;
    }
    for (uint64_t seq = 2; seq < 2000; ++seq) {
      auto r = Call(fd, seq, 20, {}, true);
      if (!r || r->arguments.size() != 4) {
        std::printf("closed\n");
        return 3;
      }
      if (r->arguments[3].boolean()) {
        const auto text = r->arguments[2].text();
        std::printf("%s\n", text ? text->c_str() : "ok");
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("no end\n");
    return 0;
  }
  return 2;
}
