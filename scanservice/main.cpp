// ZemvokDiskScan: the scan service process. Started by the application's
// launcher with the listening socket as descriptor 3 ("--listen-fd 3"), or
// on its own with "--socket PATH" (a Unix socket path it binds itself). The
// device map ("--device-map FILE", or the environment variable
// ZEMVOK_DEVICE_MAP) says what each BSD name stands for; "--deep-read-limit N"
// keeps the deep scan under N MiB read per second.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/xpc/XPCListener.h"
#include "scanservice/DeviceMapWatch.h"
#include "scanservice/ScanSession.h"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (const char* parent = zk::xpc::OptionValue(argc, argv, "--parent-pid")) {
    // The service ends with the application that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (std::to_string(::getppid()) != parent) return 0;
  }
  const char* map = zk::xpc::OptionValue(argc, argv, "--device-map");
  if (!map) map = std::getenv("ZEMVOK_DEVICE_MAP");
  if (map) zk::scanservice::SetDeviceMapFile(map);
  if (const char* limit = zk::xpc::OptionValue(argc, argv, "--deep-read-limit"))
    zk::scanservice::ScanSession::SetDeepReadLimit(std::strtoull(limit, nullptr, 10) << 20);

  int listener = -1;
  if (const char* fd = zk::xpc::OptionValue(argc, argv, "--listen-fd")) {
    listener = std::atoi(fd);
  } else if (const char* path = zk::xpc::OptionValue(argc, argv, "--socket")) {
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(a.sun_path)) {
      std::fprintf(stderr, "socket path too long\n");
      return 2;
    }
    std::strcpy(a.sun_path, path);
    ::unlink(path);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(listener, 64) < 0) {
      std::perror("ZemvokDiskScan: socket");
      return 2;
    }
  } else {
    std::fprintf(stderr, "usage: ZemvokDiskScan (--listen-fd N | --socket PATH) [--device-map FILE]\n");
    return 2;
  }
  return zk::xpc::XPCListener::Run(listener, [] { return std::make_unique<zk::scanservice::ScanSession>(); });
}
