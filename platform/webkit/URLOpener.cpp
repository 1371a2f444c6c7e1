#include "platform/webkit/URLOpener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>

#include "platform/foundation/DesktopOpener.h"

extern char** environ;

namespace {

std::mutex gMutex;
std::function<bool(const std::string&, const std::string&)> gOpener;
std::function<void(const std::string&)> gFailed;

// xdg-open hands the target to the desktop and returns; its status says
// whether it found a program for it.
bool Spawn(const std::string& target) {
  // Nothing set to open such an address: no need to wait for the opener to
  // find that out.
  if (!zk::paths::DesktopCanOpenAddress(target)) return false;
  const char* argv[] = {"xdg-open", target.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Open(const std::string& kind, const std::string& target) {
  if (target.empty()) return false;
  std::function<bool(const std::string&, const std::string&)> opener;
  std::function<void(const std::string&)> failed;
  {
    std::lock_guard lock(gMutex);
    opener = gOpener;
    failed = gFailed;
  }
  const bool opened = opener ? opener(kind, target) : Spawn(target);
  if (!opened && failed) failed(target);
  return opened;
}

}  // namespace

namespace URLOpener {

bool openURL(const std::string& url) { return Open("url", url); }
bool openFile(const std::string& path) { return Open("file", path); }

void setFailureHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(gMutex);
  gFailed = std::move(handler);
}

void setOpenerForTesting(std::function<bool(const std::string&, const std::string&)> opener) {
  std::lock_guard lock(gMutex);
  gOpener = std::move(opener);
}

}  // namespace URLOpener
