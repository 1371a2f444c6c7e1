#include "ui/home/HomeLinks.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/DispatchQueue.h"
#include "toolkit/ui/LinkOpenerSheet.h"

#include "platform/foundation/DesktopOpener.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

extern char** environ;

namespace home_links {

namespace {

// Starts a program and waits for it off the main thread (the opener may
// take its time handing the address over); `failed` runs on the main queue
// when it could not start or ended with an error.
bool SpawnWatched(const std::vector<std::string>& command, std::function<void()> failed) {
  std::vector<char*> args;
  for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  dispatch_async(DispatchQueue::Global(), [child, failed = std::move(failed)] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (failed) dispatch_async(dispatch_get_main_queue(), failed);
  });
  return true;
}

}  // namespace

bool OpenURL(const std::string& url) {
  if (url.empty()) return false;
  auto opener = zk::paths::FindProgram("xdg-open");
  auto failed = [url] { LinkOpenerSheet::ShowCannotOpen(url); };
  // Nothing set to open such an address: said at once, not once the opener
  // has searched in vain.
  if (!opener || !zk::paths::DesktopCanOpenAddress(url) || !SpawnWatched({*opener, url}, failed)) {
    failed();
    return false;
  }
  return true;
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
  return SpawnWatched({program}, nullptr);
}

}  // namespace home_links
