// The program as a person starts it: without a display it says so in one
// line; started by a user it asks for root through pkexec with the display
// passed explicitly, and without pkexec or an agent it says so in one line
// and goes on with disk images. Run as the user nobody where that matters.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/Files.h"
#include "platform/process/NSTask.h"
#include "shell/PrivilegeRelaunch.h"

namespace {

std::string BuiltProbe() { return std::string(ZK_BINARY_DIR) + "/tests/shell/zk_relaunch_probe"; }

// Whether every user may pass through the folder and each folder above it.
bool OpenToOthers(const std::filesystem::path& folder) {
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (p == p.root_path()) return true;
  }
  return false;
}

// A work folder every user can enter, removed afterwards, holding a copy of
// the probe: the build folder may lie under a folder closed to other users
// (a checkout under /root), so nobody runs the probe from here. Made in the
// temporary folder, or in /tmp when that one is closed to other users.
struct OpenFolder {
  OpenFolder() {
    const char* tmp = std::getenv("TMPDIR");
    for (std::string base : {std::string(tmp && *tmp ? tmp : "/tmp"), std::string("/tmp")}) {
      if (!OpenToOthers(base)) continue;
      std::string tmpl = base + "/zk-shell-XXXXXX";
      if (!::mkdtemp(tmpl.data())) continue;
      path = tmpl;
      break;
    }
    if (path.empty()) return;
    ::chmod(path.c_str(), 0777);
    probe = path + "/zk_relaunch_probe";
    std::error_code error;
    if (!std::filesystem::copy_file(BuiltProbe(), probe, error)) probe.clear();
    else ::chmod(probe.c_str(), 0755);
  }
  ~OpenFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
  std::string probe;
};

// Runs the folder's probe as nobody with the given environment.
zk::NSTaskResult RunAsNobody(const OpenFolder& folder, const std::vector<std::string>& args,
                             std::map<std::string, std::string> env) {
  std::vector<std::string> command = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", folder.probe};
  command.insert(command.end(), args.begin(), args.end());
  return zk::RunTask("/usr/bin/setpriv", command, std::nullopt, env);
}

TEST(ShellLaunch, WithoutADisplayOneLineNamesXvfbRun) {
  const std::string zemvok = std::string(ZK_BINARY_DIR) + "/shell/zemvok";
  auto r = zk::RunTask(zemvok, {}, std::nullopt, std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
  ASSERT_TRUE(r.launched) << r.error;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.standardError.begin(), r.standardError.end(), '\n'), 1) << r.standardError;
  EXPECT_NE(r.standardError.find("xvfb-run"), std::string::npos) << r.standardError;
  EXPECT_EQ(r.standardError.find("qt.qpa"), std::string::npos);
}

TEST(ShellLaunch, RootIsAskedForOnlyWhenRealDisksNeedIt) {
  struct Case {
    bool root, hermetic, images, wants;
  } cases[] = {
      {false, false, false, true},  {true, false, false, false}, {false, true, false, false},
      {false, false, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::WantsRootForDisks(c.root, c.hermetic, c.images), c.wants)
        << c.root << c.hermetic << c.images;
}

class AsNobody : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_TRUE(zk::FileExists("/usr/bin/setpriv")) << "setpriv (util-linux) runs the probe as nobody";
    ASSERT_TRUE(getpwnam("nobody")) << "the user nobody runs the probe";
    ASSERT_FALSE(folder_.path.empty()) << "no temporary folder open to other users";
    ASSERT_FALSE(folder_.probe.empty()) << "the probe was not copied into " << folder_.path;
  }
  OpenFolder folder_;
};

TEST_F(AsNobody, WithoutPkexecSaysSoInOneLineAndGoesOnWithImages) {
  auto r = RunAsNobody(folder_, {}, {{"PATH", folder_.path}, {"HOME", folder_.path}, {"DISPLAY", ":7"}});
  ASSERT_TRUE(r.launched) << r.error;
  EXPECT_EQ(r.standardOutput, "unavailable\n") << r.standardError;
  EXPECT_EQ(std::count(r.standardError.begin(), r.standardError.end(), '\n'), 1) << r.standardError;
  EXPECT_NE(r.standardError.find("pkexec is not installed"), std::string::npos) << r.standardError;
  EXPECT_NE(r.standardError.find("--image"), std::string::npos);

  // With an image to open, root is not needed at all.
  r = RunAsNobody(folder_, {"--image", "/nonexistent.img"}, {{"PATH", folder_.path}, {"HOME", folder_.path}});
  EXPECT_EQ(r.standardOutput, "not-needed\n") << r.standardError;
  EXPECT_EQ(r.standardError, "");
}

// A stand-in pkexec records what it was asked to run and answers with the
// given status, as the real one does for a missing agent (127) or a
// dismissed request (126), or with the root instance's own status.
void WriteFakePkexec(const std::string& folder, int status) {
  const std::string path = folder + "/pkexec";
  std::ofstream out(path);
  out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << folder << "/pkexec-args\nexit " << status
      << "\n";
  out.close();
  ::chmod(path.c_str(), 0755);
}

TEST_F(AsNobody, PkexecGetsTheDisplayExplicitlyAndItsAnswerIsHonoured) {
  std::ofstream(folder_.path + "/.Xauthority") << "cookie";
  ::chmod((folder_.path + "/.Xauthority").c_str(), 0644);
  WriteFakePkexec(folder_.path, 9);
  const std::map<std::string, std::string> env = {{"PATH", folder_.path + ":/usr/bin:/bin"},
                                                  {"HOME", folder_.path},
                                                  {"DISPLAY", ":7"},
                                                  {"WAYLAND_DISPLAY", "wayland-1"},
                                                  {"XDG_RUNTIME_DIR", "/run/user/65534"}};
  auto r = RunAsNobody(folder_, {"--verbose"}, env);
  EXPECT_EQ(r.standardOutput, "relaunched 9\n") << r.standardError;
  const std::string args = zk::ReadWholeFile(folder_.path + "/pkexec-args").value_or("");
  EXPECT_EQ(args, "env\nDISPLAY=:7\nXAUTHORITY=" + folder_.path + "/.Xauthority\nWAYLAND_DISPLAY=/run/user/65534/wayland-1\n" +
                      folder_.probe + "\n--verbose\n");

  const struct {
    int status;
    const char* says;
  } refusals[] = {{127, "no polkit authentication agent"}, {126, "dismissed"}};
  for (const auto& c : refusals) {
    WriteFakePkexec(folder_.path, c.status);
    r = RunAsNobody(folder_, {}, env);
    EXPECT_EQ(r.standardOutput, "unavailable\n") << c.status;
    EXPECT_EQ(std::count(r.standardError.begin(), r.standardError.end(), '\n'), 1) << r.standardError;
    EXPECT_NE(r.standardError.find(c.says), std::string::npos) << r.standardError;
  }
}

}  // namespace
