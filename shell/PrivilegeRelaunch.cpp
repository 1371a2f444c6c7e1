/*
 * Decides whether this launch needs root and, when it does, reruns the program through pkexec with
 * the caller's display variables, waits for that instance and hands back its exit status; each
 * failure prints one line to standard error and returns Unavailable so the caller goes on with
 * images.
 */
#include "shell/PrivilegeRelaunch.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/ImageDiskSource.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"

// The spawned pkexec gets this process's whole environment, while the display values also go on
// the command line through env.
extern char** environ;

namespace shell {

namespace {

// pkexec's own statuses: 126 the request was dismissed or refused, 127 no
// authentication agent could be reached (or the program was not found).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNoAgent = 127;

// Unset and empty count alike, so an empty DISPLAY adds no "DISPLAY=" argument.
std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

// Root is asked for only when all three are false: a user run with no ZEMVOK_ROOT and no image
// gives true, and any one image makes it false.
bool WantsRootForDisks(bool isRoot, bool hermetic, bool haveImages) { return !isRoot && !hermetic && !haveImages; }

std::vector<std::string> PkexecCommand(const std::string& pkexec, const std::string& program,
                                       const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {pkexec, "env"};
  if (auto display = Env("DISPLAY")) command.push_back("DISPLAY=" + *display);
  std::optional<std::string> xauthority = Env("XAUTHORITY");
  if (!xauthority) {
    if (auto home = Env("HOME"); home && zk::FileExists(*home + "/.Xauthority")) xauthority = *home + "/.Xauthority";
  }
  if (xauthority) command.push_back("XAUTHORITY=" + *xauthority);
  if (auto wayland = Env("WAYLAND_DISPLAY")) {
    // A bare socket name is relative to the caller's runtime folder, which
    // root's environment does not name.
    std::string value = *wayland;
    // Env never returns an empty string, so front() has a character; "wayland-0" with
    // XDG_RUNTIME_DIR "/run/user/1000" becomes "/run/user/1000/wayland-0", and without that
    // variable the bare name is passed.
    if (value.front() != '/') {
      if (auto runtime = Env("XDG_RUNTIME_DIR")) value = *runtime + "/" + value;
    }
    command.push_back("WAYLAND_DISPLAY=" + value);
  }
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::string NoRootMessage(const std::string& reason) {
  return "zemvok: reading real disks needs root, but " + reason +
         "; continuing with disk images only (run as root, or open one with: zemvok --image PATH)";
}

RelaunchResult RelaunchAsRootIfNeeded(int argc, char** argv, int* status) {
  const bool haveImages = !zk::ImageDiskSource::ConfiguredImages().empty() || !DACommandLineImages().empty();
  if (!WantsRootForDisks(::geteuid() == 0, zk::paths::HermeticRoot().has_value(), haveImages))
    return RelaunchResult::NotNeeded;

  auto pkexec = zk::paths::FindProgram("pkexec");
  if (!pkexec) {
    std::fprintf(stderr, "%s\n", NoRootMessage("pkexec is not installed").c_str());
    return RelaunchResult::Unavailable;
  }
  std::vector<std::string> arguments;
  // argv[0] is left out, since the program is named by its executable path instead.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const std::vector<std::string> command = PkexecCommand(*pkexec, zk::paths::ExecutablePath(), arguments);
  std::vector<char*> args;
  // The pointers refer to command's strings, which must stay alive until posix_spawn returns.
  for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawn(&pid, pkexec->c_str(), nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "%s\n", NoRootMessage("pkexec could not be started").c_str());
    return RelaunchResult::Unavailable;
  }
  int raw = 0;
  // A wait interrupted by a signal is retried; any other error gives up.
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "%s\n", NoRootMessage("pkexec was lost").c_str());
      return RelaunchResult::Unavailable;
    }
  }
  // A signal death maps above 128, for example signal 9 gives 137; a root instance that itself
  // exits with 126 or 127 is read as pkexec's own status.
  const int code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  if (code == kPkexecNoAgent) {
    std::fprintf(stderr, "%s\n", NoRootMessage("no polkit authentication agent answered").c_str());
    return RelaunchResult::Unavailable;
  }
  if (code == kPkexecDismissed) {
    std::fprintf(stderr, "%s\n", NoRootMessage("the request for root was dismissed").c_str());
    return RelaunchResult::Unavailable;
  }
  // A null status drops the code.
  if (status) *status = code;
  return RelaunchResult::Relaunched;
}

}  // namespace shell
