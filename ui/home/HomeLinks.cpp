#include "ui/home/HomeLinks.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

extern char** environ;

namespace home_links {

namespace {

// Starts a program detached (double fork through a short-lived child), so
// the browser neither waits on us nor is left a zombie.
bool SpawnDetached(const std::vector<std::string>& command) {
  std::vector<char*> args;
  for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    pid_t grandchild = 0;
    const int rc = ::posix_spawn(&grandchild, args[0], nullptr, nullptr, args.data(), environ);
    ::_exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool OpenURL(const std::string& url) {
  auto opener = zk::paths::FindProgram("xdg-open");
  if (!opener) {
    NSLog("【日志】无法打开网页(没有 xdg-open): %@", url);
    return false;
  }
  return SpawnDetached({*opener, url});
}

std::string DesktopSettingsProgram() {
  for (const char* name : {"gnome-control-center", "systemsettings", "xfce4-settings-manager", "lxqt-config",
                           "mate-control-center", "cinnamon-settings"}) {
    if (auto path = zk::paths::FindProgram(name)) return *path;
  }
  return {};
}

bool OpenDesktopSettings() {
  const std::string program = DesktopSettingsProgram();
  if (program.empty()) return false;
  return SpawnDetached({program});
}

}  // namespace home_links
