// ZemvokDiskScan: the scan service process. It binds and listens on the Unix
// socket path given with "--socket PATH" itself (the application's launcher
// checks through the kernel that the listener is the process it started).
// Only root, the user it runs as and the user given with "--client-uid U" are
// served. The device map ("--device-map FILE", or the environment variable
// ZEMVOK_DEVICE_MAP) says what each BSD name stands for; "--deep-read-limit N"
// keeps the deep scan under N MiB read per second.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/xpc/XPCListener.h"
#include "scanservice/DeviceMapWatch.h"
#include "scanservice/ScanSession.h"

namespace {

bool ParseUid(const char* text, uid_t* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' || v >= static_cast<unsigned long long>(uid_t(-1))) return false;
  *out = static_cast<uid_t>(v);
  return true;
}

// Ends the service (SIGTERM, as before) once the application that started
// it is gone. A parent-death signal would not do: it follows the thread that
// started the process, and whichever thread of the application connects
// first starts the service, so the service would die with that thread.
void WatchParent(pid_t parent) {
  std::thread([parent] {
    while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(::getpid(), SIGTERM);
  }).detach();
}

// The folder the socket goes into, reached one component at a time from the
// root (or the working folder, for a relative path) without following a
// link: a folder on the way that the client owns can be swapped for a link
// to any folder, and the service would then make its files there. The
// socket's path as the service then uses it names that folder through its
// descriptor. nullopt (errno set) when the walk meets a link or anything
// else than a folder.
std::optional<std::string> SocketPathThroughFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return std::nullopt;
  }
  int dir = ::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  const std::string folders = slash == std::string::npos ? std::string() : path.substr(0, slash);
  std::size_t i = 0;
  while (i < folders.size()) {
    std::size_t j = folders.find('/', i);
    if (j == std::string::npos) j = folders.size();
    const std::string part = folders.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    const int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(dir);
    if (next < 0) {
      // A link on the way is no folder here (ENOTDIR).
      errno = error;
      return std::nullopt;
    }
    dir = next;
  }
  // The descriptor stays open for the life of the service.
  return "/proc/self/fd/" + std::to_string(dir) + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (const char* parent = zk::xpc::OptionValue(argc, argv, "--parent-pid")) {
    // The service ends with the application that started it.
    if (std::to_string(::getppid()) != parent) return 0;
    WatchParent(::getppid());
  }
  const char* map = zk::xpc::OptionValue(argc, argv, "--device-map");
  if (!map) map = std::getenv("ZEMVOK_DEVICE_MAP");
  if (map) zk::scanservice::SetDeviceMapFile(map);
  if (const char* limit = zk::xpc::OptionValue(argc, argv, "--deep-read-limit"))
    zk::scanservice::ScanSession::SetDeepReadLimit(std::strtoull(limit, nullptr, 10) << 20);

  zk::xpc::XPCListener::Options options;
  options.users.push_back(::getuid());
  // Calls carry records, paths and short texts: what sixteen clients may make
  // the service hold while their calls arrive stays small.
  options.maxCallBytes = 4u << 20;
  uid_t client = 0;
  const char* clientText = zk::xpc::OptionValue(argc, argv, "--client-uid");
  if (clientText && !ParseUid(clientText, &client)) {
    std::fprintf(stderr, "ZemvokDiskScan: bad --client-uid\n");
    return 2;
  }
  if (clientText) options.users.push_back(client);

  const char* path = zk::xpc::OptionValue(argc, argv, "--socket");
  if (!path) {
    std::fprintf(stderr, "usage: ZemvokDiskScan --socket PATH [--client-uid U] [--device-map FILE]\n");
    return 2;
  }
  const std::optional<std::string> socketPath = SocketPathThroughFolder(path);
  if (!socketPath) {
    std::perror("ZemvokDiskScan: socket folder");
    return 2;
  }
  // The socket file is its owner's only: the client it serves owns it.
  const int listener =
      zk::xpc::XPCListener::ListenAt(*socketPath, clientText ? client : static_cast<uid_t>(-1));
  if (listener < 0) {
    std::perror("ZemvokDiskScan: socket");
    return 2;
  }
  return zk::xpc::XPCListener::Run(listener, options, [](const zk::xpc::XPCPeerCredentials& peer) {
    return std::make_unique<zk::scanservice::ScanSession>(peer);
  });
}
