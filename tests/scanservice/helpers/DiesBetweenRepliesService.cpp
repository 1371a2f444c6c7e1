// The scan service, dying once at the worst moment of a deep-scan poll: the
// first time a progress reply has told a position past "--die-past N", the
// process ends instead of answering the file poll that follows, the one that
// carries the hits before that position. "--once FILE" is created as it dies;
// a process started while it exists is the plain service.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "platform/xpc/XPCListener.h"
#include "scanservice/DeviceMapWatch.h"
#include "scanservice/ScanSession.h"

namespace {

constexpr uint16_t kScanProgress = 8;
constexpr uint16_t kDeepFiles = 11;

class DiesBetweenReplies : public zk::xpc::XPCExportedObject {
 public:
  DiesBetweenReplies(const zk::xpc::XPCPeerCredentials& peer, uint64_t past, std::string once)
      : session_(peer), past_(past), once_(std::move(once)) {}

  bool HandleCall(uint16_t operation, zk::xpc::XPCArguments&& arguments,
                  std::function<void(zk::xpc::XPCArguments)> reply) override {
    if (operation == kScanProgress) {
      auto told = [this, reply](zk::xpc::XPCArguments answer) {
        if (!answer.empty() && answer[0].int64() > static_cast<int64_t>(past_)) armed_ = true;
        reply(std::move(answer));
      };
      return session_.HandleCall(operation, std::move(arguments), told);
    }
    if (operation == kDeepFiles && armed_) {
      const int fd = ::open(once_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        ::_exit(0);
      }
    }
    return session_.HandleCall(operation, std::move(arguments), reply);
  }

 private:
  zk::scanservice::ScanSession session_;
  const uint64_t past_;
  const std::string once_;
  std::atomic<bool> armed_{false};
};

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const char* path = zk::xpc::OptionValue(argc, argv, "--socket");
  const char* map = zk::xpc::OptionValue(argc, argv, "--device-map");
  const char* past = zk::xpc::OptionValue(argc, argv, "--die-past");
  const char* once = zk::xpc::OptionValue(argc, argv, "--once");
  if (!path || !map || !past || !once) return 2;
  zk::scanservice::SetDeviceMapFile(map);
  const bool died = ::access(once, F_OK) == 0;
  const int fd = zk::xpc::XPCListener::ListenAt(path);
  if (fd < 0) return 2;
  zk::xpc::XPCListener::Options options;
  options.users.push_back(::getuid());
  const uint64_t limit = std::strtoull(past, nullptr, 10);
  const std::string marker = once;
  return zk::xpc::XPCListener::Run(fd, options, [died, limit, marker](const zk::xpc::XPCPeerCredentials& peer)
                                                  -> std::unique_ptr<zk::xpc::XPCExportedObject> {
    if (died) return std::make_unique<zk::scanservice::ScanSession>(peer);
    return std::make_unique<DiesBetweenReplies>(peer, limit, marker);
  });
}
