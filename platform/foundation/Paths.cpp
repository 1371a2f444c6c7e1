/*
 * Works out every file-system location the program uses from the hermetic root, the effective
 * user, the console user and the environment, and guards removals so they stay inside a given
 * folder. Nothing is cached: each call reads the environment, the password database and logind's
 * seat file afresh. For root, folders taken from the environment are accepted only after
 * RootMayKeepFilesAt walks them with lstat. The guards first normalise paths lexically, then
 * resolve links with realpath before they compare prefixes.
 */
#include "platform/foundation/Paths.h"

#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

namespace zk::paths {

std::optional<std::string> NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

namespace {

struct UserEntry {
  std::string name;
  std::string home;
};

std::optional<UserEntry> LookUpUid(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  // A nonzero result or a null res (no such user) gives nullopt; null name or home fields become
  // empty strings.
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) != 0 || !res) return std::nullopt;
  return UserEntry{res->pw_name ? res->pw_name : "", res->pw_dir ? res->pw_dir : ""};
}

std::optional<UserEntry> LookUpName(const std::string& name) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) != 0 || !res) return std::nullopt;
  return UserEntry{res->pw_name ? res->pw_name : "", res->pw_dir ? res->pw_dir : ""};
}

// The user of the active graphical seat, as logind records it.
std::optional<uid_t> SeatUser() {
  // A missing or unreadable file leaves the stream failed, so the loop never runs and the result
  // is nullopt.
  std::ifstream in("/run/systemd/seats/seat0");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("ACTIVE_UID=", 0) == 0) {
      char* end = nullptr;
      // The digits start after the 11 characters of "ACTIVE_UID="; the value counts only when at
      // least one digit was read and nothing follows the digits.
      const unsigned long uid = std::strtoul(line.c_str() + 11, &end, 10);
      if (end && *end == '\0' && end != line.c_str() + 11) return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

// Whether root may keep its own files at path: every folder of it that
// exists is a real folder (no link), owned by root and writable by nobody
// else (a shared folder with the sticky bit, such as /tmp, passes: what root
// makes in it stays root's). Beyond the first missing folder nothing
// exists for anyone to have changed.
bool RootMayKeepFilesAt(const std::string& path) {
  auto normal = Normalize(path);
  if (!normal) return false;
  std::string walked;
  std::size_t i = 0;
  // Each round checks walked, starting at "/", and then extends it by one component: for
  // "/tmp/a/b" it checks "/", "/tmp", "/tmp/a" and "/tmp/a/b".
  for (;;) {
    struct stat st {};
    // lstat does not follow a link, so a link component fails the S_ISDIR test. A missing
    // component ends the walk with true, and any other error ends it with false.
    if (::lstat(walked.empty() ? "/" : walked.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
    if (i >= normal->size()) return true;
    const std::size_t j = normal->find('/', i + 1);
    const std::size_t end = j == std::string::npos ? normal->size() : j;
    walked = normal->substr(0, end);
    i = end;
  }
}

// An environment folder the process may use as its own: for root only one
// that root alone controls (a root run from a user's shell may carry that
// user's HOME or XDG folders).
std::optional<std::string> OwnFolderFromEnv(const char* name) {
  auto v = NonEmptyEnv(name);
  // Only absolute values count; a relative HOME or XDG variable is ignored as if it were unset.
  if (!v || v->front() != '/') return std::nullopt;
  // In hermetic mode root takes the variable without the ownership walk.
  if (geteuid() == 0 && !HermeticRoot() && !RootMayKeepFilesAt(*v)) return std::nullopt;
  return v;
}

std::string ProcessHome() {
  if (auto home = OwnFolderFromEnv("HOME")) return *home;
  if (auto u = LookUpUid(geteuid())) return u->home;
  return "/";
}

bool ConsoleUserIsProcessUser() {
  return ConsoleUserName() == ProcessUserName();
}

// The console user's home on Linux: the process's own HOME when that is the
// same user, else the password database.
std::string LinuxConsoleHome() {
  if (ConsoleUserIsProcessUser()) return ProcessHome();
  // A console user missing from the password database falls back to the process's own home.
  if (auto u = LookUpName(ConsoleUserName())) return u->home;
  return ProcessHome();
}

std::string XdgFolder(const char* var, const std::string& home, const char* fallback) {
  if (auto v = OwnFolderFromEnv(var)) return *v;
  return home + "/" + fallback;
}

}  // namespace

std::optional<std::string> HermeticRoot() {
  auto root = NonEmptyEnv("ZEMVOK_ROOT");
  if (!root) return std::nullopt;
  while (root->size() > 1 && root->back() == '/') root->pop_back();
  return root;
}

std::string UnderRoot(std::string_view absolutePath) {
  if (auto root = HermeticRoot()) return *root + std::string(absolutePath);
  return std::string(absolutePath);
}

bool RootAloneControls(std::string_view path) {
  if (!RootMayKeepFilesAt(std::string(path))) return false;
  struct stat st {};
  // Normalize cannot fail here, because RootMayKeepFilesAt has already returned false for any path
  // Normalize refuses.
  const std::string normal = *Normalize(path);
  if (::lstat(normal.c_str(), &st) != 0) return errno == ENOENT;
  // Unlike the folders above it, the folder itself may not be writable by group or others, even
  // when it is sticky.
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string ProcessUserName() {
  if (auto u = LookUpUid(geteuid())) return u->name;
  if (auto user = NonEmptyEnv("USER")) return *user;
  return "root";
}

std::string ConsoleUserName() {
  // The seat file is not read in hermetic mode. A seat uid with no password entry falls through to
  // SUDO_USER.
  if (!HermeticRoot()) {
    if (auto uid = SeatUser()) {
      if (auto u = LookUpUid(*uid)) return u->name;
    }
  }
  if (auto sudo = NonEmptyEnv("SUDO_USER")) return *sudo;
  return ProcessUserName();
}

std::string LogFolder() {
  if (HermeticRoot()) return UnderRoot("/Library/Logs/Zemvok");
  if (geteuid() == 0) return "/var/log/zemvok";
  return XdgFolder("XDG_STATE_HOME", ProcessHome(), ".local/state") + "/zemvok/logs";
}

std::string PrivilegeMarkerFolder() { return UnderRoot("/usr/local"); }
std::string PrivilegeMarker() { return PrivilegeMarkerFolder() + "/.Zemvok"; }

std::string HomePath() {
  if (HermeticRoot()) return UnderRoot("/Users/" + ConsoleUserName());
  return LinuxConsoleHome();
}

std::string OwnHomePath() {
  if (HermeticRoot()) return UnderRoot("/Users/" + ProcessUserName());
  return ProcessHome();
}

std::string DesktopPath() { return HomePath() + "/Desktop"; }

std::string UserCachesFolder() {
  if (HermeticRoot()) return UnderRoot("/Users/" + ProcessUserName() + "/Library/Caches");
  return XdgFolder("XDG_CACHE_HOME", ProcessHome(), ".cache");
}

std::string ConsoleCachesFolder() {
  if (HermeticRoot()) return HomePath() + "/Library/Caches";
  // For another console user, that user's XDG_CACHE_HOME is not in this process's environment, so
  // the plain .cache below their home is used.
  if (ConsoleUserIsProcessUser()) return UserCachesFolder();
  return LinuxConsoleHome() + "/.cache";
}

std::string AppCacheFolder() { return UserCachesFolder() + "/" + std::string(kAppCacheName); }

std::string ConsoleAppCacheFolder() { return ConsoleCachesFolder() + "/" + std::string(kAppCacheName); }

std::string PreviewCacheFolder() {
  if (HermeticRoot()) return UnderRoot("/Users/" + ProcessUserName() + "/.Preview");
  return UserCachesFolder() + "/zemvok/Preview";
}

std::optional<UserIds> ConsoleUserWhenOther() {
  if (ConsoleUserIsProcessUser()) return std::nullopt;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  const std::string name = ConsoleUserName();
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) != 0 || !res) return std::nullopt;
  if (res->pw_uid == geteuid()) return std::nullopt;
  return UserIds{res->pw_uid, res->pw_gid};
}

std::string CrashReportsFolder() { return UserCachesFolder() + "/com.zemvok.crashreporter.data"; }

std::string PreferencesFolder() {
  if (HermeticRoot()) return UnderRoot("/Users/" + ProcessUserName() + "/Library/Preferences");
  return XdgFolder("XDG_CONFIG_HOME", ProcessHome(), ".config") + "/zemvok";
}

std::string DefaultsFile() {
  std::string id = NSBundle::mainBundle()->bundleIdentifier();
  // An identifier with a slash would place the file outside the preferences folder, so it is
  // replaced just like an empty one.
  if (id.empty() || id.find('/') != std::string::npos) id = std::string(kDefaultBundleIdentifier);
  return PreferencesFolder() + "/" + id + ".plist";
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so its returned length bounds the string; a failure gives
  // an empty string.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::string> FindProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto executable = [](const std::string& p) {
    struct stat st{};
    // stat follows links, so a link to an executable regular file is accepted.
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    const std::string p(name);
    return executable(p) ? std::optional<std::string>(p) : std::nullopt;
  }
  const std::string path = NonEmptyEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t i = 0;
  // The <= lets a trailing colon yield one last empty entry. An empty entry means the current
  // folder, so "/bin::/usr/bin" searches /bin, then ., then /usr/bin.
  while (i <= path.size()) {
    std::size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    const std::string folder = j > i ? path.substr(i, j - i) : std::string(".");
    const std::string candidate = folder + "/" + std::string(name);
    if (executable(candidate)) return candidate;
    i = j + 1;
  }
  return std::nullopt;
}

std::string BundlePath() {
  if (auto b = NonEmptyEnv("ZEMVOK_BUNDLE")) return *b;
  if (HermeticRoot()) {
    // A bundle installed under the root; else the one beside the executable,
    // so a hermetic run still shows its texts and pictures.
    const std::string installed = UnderRoot("/Applications/Zemvok.app");
    if (DirectoryExists(installed)) return installed;
  }
  const std::string exe = ExecutablePath();
  const auto slash = exe.rfind('/');
  // The executable's folder; "/" for an executable at the top level, or when ExecutablePath is
  // empty.
  return slash == std::string::npos || slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string ResourcesFolder() {
  const std::string bundle = BundlePath();
  // Tried in order: a Contents folder, a Resources folder, then the shared prefix folder. The last
  // line names bundle/Resources even when it does not exist.
  if (DirectoryExists(bundle + "/Contents")) return bundle + "/Contents/Resources";
  if (DirectoryExists(bundle + "/Resources")) return bundle + "/Resources";
  const std::string shared = bundle + "/../share/zemvok/Resources";
  if (DirectoryExists(shared)) return Normalize(shared).value_or(shared);
  return bundle + "/Resources";
}

// --- guards ---------------------------------------------------------------

std::optional<std::string> Normalize(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t j = path.find('/', i);
    const std::string_view part = path.substr(i, (j == std::string_view::npos ? path.size() : j) - i);
    // A ".." drops the previous component and is ignored at the top, so "/a/../../b" gives "/b";
    // "/a/./b//c/" gives "/a/b/c".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out.push_back('/');
    out.append(p);
  }
  return out.empty() ? std::string("/") : out;
}

namespace {

// The real path of a folder (links resolved); its normal form when it does
// not exist.
std::optional<std::string> RealFolder(const std::string& normal) {
  char buf[PATH_MAX];
  // realpath fails for a folder that does not exist, so such a folder gives nullopt.
  if (realpath(normal.c_str(), buf)) return std::string(buf);
  return std::nullopt;
}

}  // namespace

bool IsStrictlyInside(std::string_view path, std::string_view folder) {
  auto p = Normalize(path);
  auto f = Normalize(folder);
  // Removing "/" is never allowed, whatever the folder.
  if (!p || !f || *p == "/") return false;
  auto realFolder = RealFolder(*f);
  // The folder must exist to be resolved, and the parent of path must exist too; otherwise every
  // path is refused.
  if (!realFolder) return false;
  // The path's own last component is not resolved: a link there is removed,
  // not followed.
  const auto slash = p->rfind('/');
  const std::string parent = slash == 0 ? std::string("/") : p->substr(0, slash);
  const std::string name = p->substr(slash + 1);
  auto realParent = RealFolder(parent);
  if (!realParent) return false;
  const std::string real = (*realParent == "/" ? std::string() : *realParent) + "/" + name;
  const std::string& base = *realFolder;
  if (base == "/") return false;  // a guard on the whole tree guards nothing
  // The separator test keeps out a sibling with a longer name: with base "/home/u/.cache",
  // "/home/u/.cache2/x" fails, and base itself fails the length test.
  return real.size() > base.size() + 1 && real.compare(0, base.size(), base) == 0 && real[base.size()] == '/';
}

bool RemoveTreeInside(std::string_view path, std::string_view folder) {
  if (!IsStrictlyInside(path, folder)) return false;
  // Normalize succeeds here because IsStrictlyInside has already accepted the path.
  const std::string p = *Normalize(path);
  std::error_code ec;
  // Errors land in ec and are not read; success is judged by whether FileExists still finds
  // something at the path.
  std::filesystem::remove_all(p, ec);
  return !FileExists(p);
}

}  // namespace zk::paths
