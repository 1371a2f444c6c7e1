/*
 * Checks where the program's folders resolve. Under a HermeticRoot, every path follows the literal
 * layout placed below ZEMVOK_ROOT. Per-user folders are split between the console user, taken from
 * SUDO_USER, and the user running the process. Without a root, the XDG variables and ZEMVOK_BUNDLE
 * decide instead. The tests also check that guarded removal deletes only paths strictly inside the
 * given folder without following a link out, and that Normalize works on the text alone.
 */
#include "platform/foundation/Paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/foundation/Files.h"
#include "tests/platform/foundation_testing.h"

namespace {

namespace paths = zk::paths;

TEST(FoundationPaths, HermeticRootKeepsTheLiteralLayout) {
  zktest::HermeticRoot root;
  const std::string r = root.path();
  // SUDO_USER names the console user, so alice is the name behind the home and desktop paths.
  setenv("SUDO_USER", "alice", 1);
  EXPECT_EQ(paths::ConsoleUserName(), "alice");
  EXPECT_EQ(paths::LogFolder(), r + "/Library/Logs/Zemvok");
  EXPECT_EQ(paths::PrivilegeMarker(), r + "/usr/local/.Zemvok");
  EXPECT_EQ(paths::HomePath(), r + "/Users/alice");
  EXPECT_EQ(paths::DesktopPath(), r + "/Users/alice/Desktop");
  const std::string me = paths::ProcessUserName();
  // What the program keeps for itself is the process user's; the console
  // user's cache folder is only named (what lies there is read with that
  // user's rights).
  EXPECT_EQ(paths::AppCacheFolder(), r + "/Users/" + me + "/Library/Caches/com.Zemvok.data.recovery");
  EXPECT_EQ(paths::PreviewCacheFolder(), r + "/Users/" + me + "/.Preview");
  EXPECT_EQ(paths::OwnHomePath(), r + "/Users/" + me);
  EXPECT_EQ(paths::ConsoleAppCacheFolder(), r + "/Users/alice/Library/Caches/com.Zemvok.data.recovery");
  EXPECT_EQ(paths::UserCachesFolder(), r + "/Users/" + me + "/Library/Caches");
  EXPECT_EQ(paths::DefaultsFile(), r + "/Users/" + me + "/Library/Preferences/com.Zemvok.data.recovery.plist");
  EXPECT_EQ(paths::CrashReportsFolder(), r + "/Users/" + me + "/Library/Caches/com.zemvok.crashreporter.data");
  EXPECT_EQ(paths::BundlePath(), r + "/Applications/Zemvok.app");
  EXPECT_EQ(paths::ResourcesFolder(), r + "/Applications/Zemvok.app/Contents/Resources");
  // No bundle under the root: the one beside the executable.
  std::filesystem::remove_all(r + "/Applications");
  // The fallback bundle is the executable's own folder: the text before its last slash.
  const std::string exe = paths::ExecutablePath();
  EXPECT_EQ(paths::BundlePath(), exe.substr(0, exe.rfind('/')));
  // UnderRoot puts the root in front of an absolute system path.
  EXPECT_EQ(paths::UnderRoot("/sys/class/net"), r + "/sys/class/net");
}

TEST(FoundationPaths, LinuxPlacesWithoutARoot) {
  zktest::HermeticRoot root;
  const std::string r = root.path();
  // Removing ZEMVOK_ROOT switches to the Linux places, and the root's destructor restores the
  // saved value afterwards.
  unsetenv("ZEMVOK_ROOT");
  setenv("XDG_CACHE_HOME", (r + "/cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (r + "/state").c_str(), 1);
  // Without a root, the marker is the plain system path.
  EXPECT_EQ(paths::PrivilegeMarker(), "/usr/local/.Zemvok");
  EXPECT_EQ(paths::UserCachesFolder(), r + "/cache");
  EXPECT_EQ(paths::PreferencesFolder(), r + "/config/zemvok");
  // The log folder depends on the effective user: root logs under /var/log, and other users log
  // under the XDG state folder.
  EXPECT_EQ(paths::LogFolder(), geteuid() == 0 ? std::string("/var/log/zemvok") : r + "/state/zemvok/logs");
  setenv("ZEMVOK_BUNDLE", (r + "/bundle").c_str(), 1);
  EXPECT_EQ(paths::BundlePath(), r + "/bundle");
  // With ZEMVOK_BUNDLE set, Resources sits directly in the bundle, with no Contents level.
  EXPECT_EQ(paths::ResourcesFolder(), r + "/bundle/Resources");
  EXPECT_FALSE(paths::ExecutablePath().empty());
}

TEST(FoundationPaths, GuardedRemovalStaysInsideItsFolder) {
  zktest::HermeticRoot root;
  const std::string r = root.path();
  const std::string caches = r + "/caches";
  root.Write("caches/Zemvok/UserInfo.plist", "x");
  root.Write("outside/keep.txt", "keep");
  // caches/link leads to the outside folder, which sets up the through-a-link case.
  std::filesystem::create_symlink(r + "/outside", caches + "/link");

  const std::string refused[] = {
      caches,                     // the folder itself
      caches + "/../outside",     // climbs out
      r + "/outside/keep.txt",    // elsewhere
      caches + "/link/keep.txt",  // through a link that leads out
      "relative/path",
      "/",
  };
  for (const auto& path : refused) EXPECT_FALSE(paths::RemoveTreeInside(path, caches)) << path;
  // None of the refused calls removed the outside file.
  EXPECT_TRUE(zk::FileExists(r + "/outside/keep.txt"));
  EXPECT_FALSE(paths::RemoveTreeInside(caches + "/x", "/"));  // guarding "/" guards nothing

  // A link inside is removed itself; what it points to stays.
  EXPECT_TRUE(paths::RemoveTreeInside(caches + "/link", caches));
  EXPECT_TRUE(zk::FileExists(r + "/outside/keep.txt"));
  EXPECT_TRUE(paths::RemoveTreeInside(caches + "/Zemvok", caches));
  EXPECT_FALSE(zk::FileExists(caches + "/Zemvok"));
  // A path that does not exist counts as removed.
  EXPECT_TRUE(paths::RemoveTreeInside(caches + "/never-there", caches));
}

TEST(FoundationPaths, NormalizeIsLexical) {
  EXPECT_EQ(paths::Normalize("/a/./b//c/../d/").value_or(""), "/a/b/d");
  // Climbing above the top stops at /.
  EXPECT_EQ(paths::Normalize("/../..").value_or(""), "/");
  EXPECT_FALSE(paths::Normalize("a/b").has_value());
  // Relative and empty paths have no normal form.
  EXPECT_FALSE(paths::Normalize("").has_value());
}

}  // namespace
