#include "platform/xpc/XPCListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zk::xpc {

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

void Serve(int fd, std::unique_ptr<XPCExportedObject> object) {
  auto peer = std::make_shared<XPCPeer>(fd);
  for (;;) {
    std::optional<XPCFrame> frame = ReadFrame(fd);
    if (!frame) break;
    if (frame->kind != FrameKind::Call) continue;
    const uint64_t seq = frame->sequence;
    const uint16_t op = frame->operation;
    std::weak_ptr<XPCPeer> weak = peer;
    object->HandleCall(op, std::move(frame->arguments), [weak, seq, op](XPCArguments args) {
      if (auto p = weak.lock()) p->Reply(seq, op, std::move(args));
    });
  }
  // The object goes first (it may stop work that still replies), then the socket.
  object.reset();
  peer.reset();
}

}  // namespace

int XPCListener::Run(int listenFd, const Factory& factory) {
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return 1;
    }
    std::thread(Serve, fd, factory()).detach();
  }
}

const char* OptionValue(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return nullptr;
}

}  // namespace zk::xpc
