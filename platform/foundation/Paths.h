// Every place on disk the program uses, answered in one module.
//
// Hermetic mode: when ZEMVOK_ROOT is set, the program's own macOS layout is
// used below that folder, literally (tests point it at a temporary folder):
//   log folder      <root>/Library/Logs/Zemvok
//   marker          <root>/usr/local/.Zemvok
//   console home    <root>/Users/<console user>
//   user caches     <root>/Users/<process user>/Library/Caches
//   defaults        <root>/Users/<process user>/Library/Preferences/<bundle id>.plist
//   bundle          <root>/Applications/Zemvok.app (resources in Contents/Resources)
//                   when it exists, else the bundle beside the executable
// Otherwise the Linux places:
//   log folder      /var/log/zemvok as root, else $XDG_STATE_HOME/zemvok/logs
//   marker          /usr/local/.Zemvok
//   console home    the console user's home from the password database
//   user caches     $XDG_CACHE_HOME (else ~/.cache) of the process user
//   console caches  the console user's ~/.cache
// Root takes HOME and the XDG folders from the environment only when root
// alone controls them (else its home from the password database): a root
// run started from a user's shell may carry that user's folders.
//
// What the program keeps for itself (the scan-record cache, the preview
// scratch folder) lies in the process user's own caches: a run as root for
// another console user never writes, makes or reads through that user's
// tree by path. What lies in the console user's tree is reached only by a
// process with that user's rights (ReadFileAsUser in Files.h).
//   defaults        $XDG_CONFIG_HOME/zemvok/<bundle id>.plist (else ~/.config/...)
//   bundle          the folder of the executable; resources in its "Resources"
//                   folder, else <prefix>/share/zemvok/Resources
// ZEMVOK_BUNDLE, when set, names the bundle folder in both modes.
//
// The console user is the user of the active seat, else SUDO_USER, else the
// user the process runs as.
//
// Deletes that reach into user folders go through the guarded removals below,
// which refuse any path that is not strictly inside the folder it must be in.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zk::paths {

// An environment variable's value; nullopt when it is unset or empty.
std::optional<std::string> NonEmptyEnv(const char* name);

// ZEMVOK_ROOT when set and not empty.
std::optional<std::string> HermeticRoot();
// A literal system path, below the hermetic root when there is one.
std::string UnderRoot(std::string_view absolutePath);

// Whether root alone controls the folder at path: the folder (when it
// exists) and every folder above it are real folders (no links) owned by
// root, the folder itself writable by nobody else, and those above it
// writable by nobody else unless sticky (what root makes in /tmp stays
// root's). Checked with lstat; no link is followed.
bool RootAloneControls(std::string_view path);

std::string ConsoleUserName();
std::string ProcessUserName();

struct UserIds {
  uid_t uid;
  gid_t gid;
};
// The console user's ids when that user is not the one the process runs as
// (a run as root for a desktop user); nullopt otherwise or when the user is
// not in the password database.
std::optional<UserIds> ConsoleUserWhenOther();

std::string LogFolder();
std::string PrivilegeMarker();       // the marker file
std::string PrivilegeMarkerFolder(); // the folder the marker must stay in
std::string HomePath();              // the console user's home
std::string OwnHomePath();           // the process user's own home (root's, for a run as root)
std::string DesktopPath();           // console home + "/Desktop"
std::string UserCachesFolder();      // the process user's caches
std::string ConsoleCachesFolder();   // the console user's caches ("%@/Library/Caches" of HomePath)
std::string AppCacheFolder();        // user caches + "/com.Zemvok.data.recovery"
std::string ConsoleAppCacheFolder(); // console caches + "/com.Zemvok.data.recovery" (the console user's)
std::string PreviewCacheFolder();    // process user's home + "/.Preview" (Linux: user caches + "/zemvok/Preview")
std::string CrashReportsFolder();    // user caches + "/com.zemvok.crashreporter.data"
std::string PreferencesFolder();     // where the defaults file lives
std::string DefaultsFile();          // PreferencesFolder() + "/<bundle id>.plist"

std::string BundlePath();
std::string ResourcesFolder();
std::string ExecutablePath();        // /proc/self/exe
// The executable file of that name in the folders of PATH (a name with a
// slash is taken as it is); nullopt when there is none.
std::optional<std::string> FindProgram(std::string_view name);

// The bundle identifier used for file names when the bundle has none.
inline constexpr std::string_view kDefaultBundleIdentifier = "com.Zemvok.data.recovery";
inline constexpr std::string_view kAppCacheName = "com.Zemvok.data.recovery";

// --- guards -------------------------------------------------------------

// The absolute, lexically normal form of a path ("." and ".." resolved, no
// trailing slash); nullopt for a relative or empty path.
std::optional<std::string> Normalize(std::string_view path);
// true when `path` lies strictly below `folder`, both after normalising and
// after resolving the symbolic links of `folder` and of the parent of `path`.
bool IsStrictlyInside(std::string_view path, std::string_view folder);
// Removes a file or a whole folder tree (symbolic links are removed, never
// followed) only when it is strictly inside `folder`. true when nothing is
// left at the path; false when refused or when the removal failed.
bool RemoveTreeInside(std::string_view path, std::string_view folder);

}  // namespace zk::paths
