// The connection tests' service: operation 100 echoes its arguments,
// 101 waits the given milliseconds and then echoes, 102 answers its pid,
// 103 answers a byte buffer of the given size, 8 answers a progress poll as
// a scan service did before its reply told how far it had read (7 of 10);
// any other ends the connection.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/xpc/XPCListener.h"

using namespace zk::xpc;

namespace {
class Echo : public XPCExportedObject {
 public:
  bool HandleCall(uint16_t op, XPCArguments&& args, std::function<void(XPCArguments)> reply) override {
    switch (op) {
      case 100:
        reply(std::move(args));
        break;
      case 101: {
        const uint64_t ms = args.empty() ? 0 : args[0].uint64();
        std::thread([ms, args = std::move(args), reply]() mutable {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          reply(std::move(args));
        }).detach();
        break;
      }
      case 102:
        reply({XPCValue::Int64(::getpid())});
        break;
      case 8:
        reply({XPCValue::Int64(7), XPCValue::Int64(10)});
        break;
      case 103: {
        const uint64_t n = args.empty() ? 0 : args[0].uint64();
        std::vector<uint8_t> b(n);
        for (uint64_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + (i >> 20));
        reply({XPCValue::Bytes(std::move(b))});
        break;
      }
      default:
        return false;
    }
    return true;
  }
};
}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const char* path = OptionValue(argc, argv, "--socket");
  if (!path) return 2;
  const int fd = XPCListener::ListenAt(path);
  if (fd < 0) return 2;
  XPCListener::Options options;
  options.users.push_back(::getuid());
  return XPCListener::Run(fd, options, [](const XPCPeerCredentials&) { return std::make_unique<Echo>(); });
}
