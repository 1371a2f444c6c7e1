#include "shell/RootEnvironment.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"

namespace shell {

namespace {

using zk::paths::NonEmptyEnv;
using zk::paths::RootAloneControls;

// Largest display authority file copied.
constexpr std::size_t kAuthorityLimit = 1 << 20;

bool Controlled(const std::optional<std::string>& folder) {
  return folder && folder->front() == '/' && RootAloneControls(*folder);
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// A folder only root may enter: a real folder owned by root, no rights for
// group or others, in a tree root alone controls.
bool PrivateFolder(const std::string& path) {
  struct stat st {};
  return RootAloneControls(path) && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & 077) == 0;
}

// Makes the folder at path (or takes the one there) as root's alone: made
// with mode 0700 in a folder root alone controls, opened without following
// a link, owned by root, its mode set to 0700.
bool MakePrivateFolder(const std::string& path) {
  if (!RootAloneControls(Parent(path))) return false;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

// The program's own folder for this run, made on first use: in /run, else
// a fresh one in the shared temporary folder (mkdtemp makes it 0700 and
// never through a link).
const std::optional<std::string>& OwnFolder() {
  static const std::optional<std::string> folder = []() -> std::optional<std::string> {
    if (MakePrivateFolder(kRootRunFolder)) return std::string(kRootRunFolder);
    std::string tmpl = "/tmp/zemvok-root-XXXXXX";
    if (::mkdtemp(tmpl.data())) return tmpl;
    return std::nullopt;
  }();
  return folder;
}

std::optional<std::string> OwnSubfolder(const char* name) {
  const auto& own = OwnFolder();
  if (!own) return std::nullopt;
  const std::string path = *own + "/" + name;
  if (!MakePrivateFolder(path)) return std::nullopt;
  return path;
}

std::string RootHome() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  if (getpwuid_r(0, &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir && res->pw_dir[0] == '/' &&
      RootAloneControls(res->pw_dir))
    return res->pw_dir;
  if (auto home = OwnSubfolder("home")) return *home;
  return "/";
}

// The user who started this root run: pkexec's and sudo's caller, else the
// console user; nobody when none is known.
zk::paths::UserIds Starter() {
  auto idFrom = [](const char* name) -> std::optional<uid_t> {
    auto v = NonEmptyEnv(name);
    if (!v) return std::nullopt;
    char* end = nullptr;
    const unsigned long id = std::strtoul(v->c_str(), &end, 10);
    if (!end || *end != '\0' || id == 0) return std::nullopt;
    return static_cast<uid_t>(id);
  };
  std::optional<uid_t> uid = idFrom("PKEXEC_UID");
  if (!uid) uid = idFrom("SUDO_UID");
  if (uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* res = nullptr;
    if (getpwuid_r(*uid, &pw, buf.data(), buf.size(), &res) == 0 && res) return {res->pw_uid, res->pw_gid};
    return {*uid, static_cast<gid_t>(*uid)};
  }
  if (auto console = zk::paths::ConsoleUserWhenOther()) return *console;
  return {65534, 65534};
}

// The display's authority file as root may hand it to the libraries: as it
// is when root alone controls it, else a private copy of what the starting
// user may read there (empty when that user may not read it).
void SettleDisplayAuthority(const std::optional<std::string>& userHome, bool homeMoves) {
  std::optional<std::string> file = NonEmptyEnv("XAUTHORITY");
  if (!file && userHome && homeMoves) {
    const std::string fallback = *userHome + "/.Xauthority";
    if (zk::FileExists(fallback)) file = fallback;
  }
  if (!file) return;
  struct stat st {};
  if (file->front() == '/' && RootAloneControls(Parent(*file)) && ::lstat(file->c_str(), &st) == 0 &&
      S_ISREG(st.st_mode) && st.st_uid == 0) {
    ::setenv("XAUTHORITY", file->c_str(), 1);
    return;
  }
  const auto runtime = OwnSubfolder("display");
  if (!runtime) {
    ::unsetenv("XAUTHORITY");
    return;
  }
  const zk::paths::UserIds user = Starter();
  const std::string bytes =
      zk::ReadFileAsUser(*file, user.uid, user.gid, kAuthorityLimit).value_or(std::string());
  const std::string copy = *runtime + "/Xauthority";
  if (zk::WriteFileAtomically(copy, bytes, 0600)) ::setenv("XAUTHORITY", copy.c_str(), 1);
  else ::unsetenv("XAUTHORITY");
}

}  // namespace

void KeepRootRunOffOtherTrees() {
  if (::geteuid() != 0) return;
  const std::optional<std::string> userHome = NonEmptyEnv("HOME");
  const std::optional<std::string> userRuntime = NonEmptyEnv("XDG_RUNTIME_DIR");
  const bool homeMoves = !Controlled(userHome);

  SettleDisplayAuthority(userHome, homeMoves);

  const std::string home = homeMoves ? RootHome() : *userHome;
  if (homeMoves) ::setenv("HOME", home.c_str(), 1);
  const struct {
    const char* name;
    const char* below;
  } xdg[] = {{"XDG_CACHE_HOME", ".cache"},
             {"XDG_CONFIG_HOME", ".config"},
             {"XDG_DATA_HOME", ".local/share"},
             {"XDG_STATE_HOME", ".local/state"}};
  for (const auto& v : xdg) {
    const auto value = NonEmptyEnv(v.name);
    if (value && !Controlled(value)) ::setenv(v.name, (home + "/" + v.below).c_str(), 1);
  }

  if (!userRuntime || !PrivateFolder(*userRuntime)) {
    std::optional<std::string> runtime;
    if (PrivateFolder("/run/user/0")) runtime = "/run/user/0";
    else runtime = OwnSubfolder("runtime");
    if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    // A socket name is relative to the runtime folder it was given with.
    if (auto wayland = NonEmptyEnv("WAYLAND_DISPLAY"); wayland && wayland->front() != '/' && userRuntime)
      ::setenv("WAYLAND_DISPLAY", (*userRuntime + "/" + *wayland).c_str(), 1);
  }

  if (const auto tmp = NonEmptyEnv("TMPDIR"); tmp && !Controlled(tmp)) {
    if (auto own = OwnSubfolder("tmp")) ::setenv("TMPDIR", own->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
}

}  // namespace shell
