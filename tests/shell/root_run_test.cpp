// A root run started from a user's shell, as sudo -E starts it: HOME, the
// XDG folders, TMPDIR and the runtime folder are all the user's, and the
// user left links in them to files and folders only root may touch (the
// graphics library's shader cache index, the temporary and the runtime
// folder, the display's authority file). The real program starts on an X
// server of its own, through the start-up's last step, and is ended; what
// lies behind the links is untouched and nothing was made there.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/foundation/Files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a file or folder looks like from outside: for a file its size,
// modification time and (when small) bytes; for a folder its modification
// time and names.
std::string Look(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  std::ostringstream out;
  out << std::oct << st.st_mode << std::dec << " " << st.st_size << " " << st.st_mtim.tv_sec << "."
      << st.st_mtim.tv_nsec;
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) out << " [" << n << "]";
  } else if (st.st_size <= 256) {
    out << " " << ReadAll(p);
  }
  return out.str();
}

bool Running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(RootRun, LeavesWhatTheUsersLinksPointAtUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  passwd* nobody = ::getpwnam("nobody");
  ASSERT_TRUE(nobody) << "the user nobody owns the user's tree";
  const std::string xvfb = std::string(ZK_SOURCE_DIR) + "/cmake/with_xvfb.sh";
  ASSERT_EQ(std::system("command -v Xvfb >/dev/null"), 0) << "Xvfb (package xvfb) runs the program's display";

  char tmpl[] = "/tmp/zk-rootrun-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const fs::path work = tmpl;
  ::chmod(work.c_str(), 0755);
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{work};

  // Root's side: a 29-byte file, two folders and an authority file, all
  // root's alone.
  const fs::path secret = work / "secret";
  fs::create_directories(secret / "run");
  fs::create_directories(secret / "tmp");
  { std::ofstream(secret / "index") << "29 bytes only root may write\n"; }
  { std::ofstream(secret / "Xauthority") << "root's own display cookie\n"; }
  for (const char* f : {"index", "Xauthority"}) ::chmod((secret / f).c_str(), 0600);
  for (const fs::path& d : {secret, secret / "run", secret / "tmp"}) ::chmod(d.c_str(), 0700);

  // The user's tree, the user's own, with links to root's side.
  const fs::path home = work / "user";
  fs::create_directories(home / ".cache/mesa_shader_cache");
  for (const char* d : {".config", ".local/share", ".local/state"}) fs::create_directories(home / d);
  fs::create_symlink(secret / "index", home / ".cache/mesa_shader_cache/index");
  fs::create_symlink(secret / "run", home / "run");
  fs::create_symlink(secret / "tmp", home / "tmp");
  fs::create_symlink(secret / "Xauthority", home / ".Xauthority");
  ASSERT_EQ(std::system(("chown -hR nobody:nogroup '" + home.string() + "'").c_str()), 0);
  fs::create_directories(work / "root");

  const std::vector<fs::path> watched = {secret / "index", secret / "Xauthority", secret / "run", secret / "tmp"};
  std::map<fs::path, std::string> before;
  for (const auto& p : watched) before[p] = Look(p);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const char* name : {"XAUTHORITY", "WAYLAND_DISPLAY", "DISPLAY", "MESA_SHADER_CACHE_DISABLE",
                           "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DISABLE", "MESA_GLSL_CACHE_DIR"})
    env.erase(name);
  const std::string pidFile = (work / "pid").string();
  // The user's folders are given to the program alone, not to the X
  // server's runner before it.
  const std::map<std::string, std::string> users = {{"HOME", home},
                                                    {"XDG_CACHE_HOME", home / ".cache"},
                                                    {"XDG_CONFIG_HOME", home / ".config"},
                                                    {"XDG_DATA_HOME", home / ".local/share"},
                                                    {"XDG_STATE_HOME", home / ".local/state"},
                                                    {"XDG_RUNTIME_DIR", home / "run"},
                                                    {"TMPDIR", home / "tmp"}};
  std::string exports;
  for (const auto& [name, value] : users) exports += "export " + name + "='" + value + "'; ";
  env["SUDO_USER"] = "nobody";
  env["SUDO_UID"] = std::to_string(nobody->pw_uid);
  env["SUDO_GID"] = std::to_string(nobody->pw_gid);
  env["ZEMVOK_ROOT"] = work / "root";
  env["QT_QPA_PLATFORM"] = "xcb";
  env["LANGUAGE"] = "en";
  env["ZK_ZEMVOK"] = std::string(ZK_BINARY_DIR) + "/shell/zemvok";
  env["ZK_PID_FILE"] = pidFile;
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);

  const std::string errFile = (work / "err.txt").string();
  const std::string script =
      "echo $$ > \"$ZK_PID_FILE\"; " + exports + "exec \"$ZK_ZEMVOK\" 2>'" + errFile + "' >/dev/null";
  std::vector<std::string> args = {xvfb, "/bin/sh", "-c", script};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t runner = 0;
  ASSERT_EQ(::posix_spawn(&runner, xvfb.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

  // The start-up's last step is logged; a cap only stops a hung run.
  const std::string lastStep = "[启动] InstallCrashUnit";
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  bool started = false;
  while (std::chrono::steady_clock::now() < cap) {
    if (ReadAll(errFile).find(lastStep) != std::string::npos) {
      started = true;
      break;
    }
    int status = 0;
    if (::waitpid(runner, &status, WNOHANG) == runner) {
      runner = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  pid_t program = 0;
  {
    std::istringstream in(ReadAll(pidFile));
    in >> program;
  }
  if (program > 0 && Running(program)) {
    ::kill(program, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Running(program) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (Running(program)) {
      ADD_FAILURE() << "the program did not end within 120 s of SIGTERM; killed";
      ::kill(program, SIGKILL);
    }
  }
  if (runner > 0) ::waitpid(runner, nullptr, 0);
  ASSERT_TRUE(started) << "the start-up did not reach \"" << lastStep << "\" within 240 s; its output:\n"
                       << ReadAll(errFile);

  for (const auto& p : watched) EXPECT_EQ(Look(p), before[p]) << p;
}

}  // namespace
