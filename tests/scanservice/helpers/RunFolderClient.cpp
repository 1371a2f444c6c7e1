// A run of the application side as far as the private run folder: makes it
// (and, with "map", writes a device map in it as a root run does), prints
// its path, then "exit" returns from main, "kill" dies by SIGKILL as a
// crashed run would.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/xpc/DeviceMapFile.h"
#include "platform/xpc/XPCServiceLauncher.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = zk::xpc::XPCServiceLauncher::Shared().PrivateFolder();
  if (folder.empty()) return 3;
  if (argc > 2 && std::strcmp(argv[2], "map") == 0 && !zk::xpc::WriteDeviceMapFile(folder + "/device-map.json", {}))
    return 4;
  std::printf("%s\n", folder.c_str());
  std::fflush(stdout);
  if (std::strcmp(argv[1], "kill") == 0) ::kill(::getpid(), SIGKILL);
  return 0;
}
