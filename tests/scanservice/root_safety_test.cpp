// A service or application running as root for a desktop user: nothing root
// writes, makes, chmods or removes goes through a path that user controls,
// and the run's private folder does not outlive the run. The user's moves
// are made by a child dropped to that user, as the user would make them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/xpc/DeviceMapFile.h"
#include "platform/xpc/XPCListener.h"
#include "platform/xpc/XPCServiceLauncher.h"
#include "tests/filesystems/helpers/TempDir.h"

namespace {

constexpr uid_t kUser = 65534;

// Runs what a user would do, in a child that has become that user.
void AsUser(const std::function<void()>& moves) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(4);
    moves();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the user's moves failed";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A root-owned world, a home the user owns in it, a root-only file and a
// root folder the user must not be able to reach through root.
class RootForUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ::chmod(dir_.path().c_str(), 0755);
    home_ = dir_ / "home";
    ASSERT_EQ(::mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home_.c_str(), kUser, kUser), 0);
    secret_ = dir_ / "secret";
    std::ofstream(secret_) << "root's own";
    ::chmod(secret_.c_str(), 0600);
    rootFolder_ = dir_ / "rootfolder";
    ASSERT_EQ(::mkdir(rootFolder_.c_str(), 0755), 0);
  }
  bool RootFolderUntouched() {
    return ModeOf(rootFolder_) == 0755 && std::filesystem::is_empty(rootFolder_);
  }

  zk::test::TempDir dir_;
  std::string home_, secret_, rootFolder_;
  const zk::xpc::DeviceMap map_ = {{"disk5", {"/dev/null", 0, 0, 512}}};
};

TEST_F(RootForUser, TheMapIsNeverWrittenThroughTheUsersLinks) {
  // A link at the temporary name, in the user's own service folder.
  AsUser([&] {
    if (::mkdir((home_ + "/service").c_str(), 0700) != 0) ::_exit(5);
    if (::symlink(secret_.c_str(), (home_ + "/service/device-map.json.tmp").c_str()) != 0) ::_exit(6);
  });
  EXPECT_FALSE(zk::xpc::WriteDeviceMapFile(home_ + "/service/device-map.json", map_));
  EXPECT_EQ(Slurp(secret_), "root's own");
  EXPECT_EQ(ModeOf(secret_), 0600u);
  EXPECT_FALSE(std::filesystem::exists(home_ + "/service/device-map.json"));
}

TEST_F(RootForUser, TheServiceFolderIsNeverMadeOrChmoddedThroughALink) {
  AsUser([&] {
    if (::symlink(rootFolder_.c_str(), (home_ + "/service").c_str()) != 0) ::_exit(5);
  });
  errno = 0;
  EXPECT_EQ(zk::xpc::OpenOwnFolder(home_ + "/service", true), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(zk::xpc::WriteDeviceMapFile(home_ + "/service/device-map.json", map_));
  // A link further up the road counts the same.
  AsUser([&] {
    if (::mkdir((home_ + "/cache").c_str(), 0755) != 0) ::_exit(5);
    if (::symlink(rootFolder_.c_str(), (home_ + "/cache/zemvok").c_str()) != 0) ::_exit(6);
  });
  EXPECT_EQ(zk::xpc::OpenOwnFolder(home_ + "/cache/zemvok/service", true), -1);
  EXPECT_FALSE(zk::xpc::WriteDeviceMapFile(home_ + "/cache/zemvok/service/device-map.json", map_));
  EXPECT_TRUE(RootFolderUntouched());
}

TEST_F(RootForUser, InItsOwnFolderRootWritesANewPrivateMapAndReadsOnlyMapsOfItsOwn) {
  // Root's folder made inside the user's home: the user cannot enter it.
  const std::string folder = home_ + "/service";
  const int fd = zk::xpc::OpenOwnFolder(folder, true);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(ModeOf(folder), 0700u);
  // A link left at the temporary name in root's folder is only a name: it
  // goes, and its target is not touched.
  ASSERT_EQ(::symlink(secret_.c_str(), (folder + "/device-map.json.tmp").c_str()), 0);
  const std::string path = folder + "/device-map.json";
  ASSERT_TRUE(zk::xpc::WriteDeviceMapFile(path, map_));
  EXPECT_EQ(Slurp(secret_), "root's own");
  EXPECT_EQ(ModeOf(path), 0600u);
  zk::xpc::DeviceMap read;
  ASSERT_TRUE(zk::xpc::ReadDeviceMapFile(path, &read));
  EXPECT_EQ(read.at("disk5").path, "/dev/null");

  // A map the user wrote (or could write, or a link to one) is not taken by root.
  const std::string usersMap = home_ + "/map.json";
  AsUser([&] {
    std::ofstream(usersMap) << R"({"disk5": {"path": "/etc/shadow"}})";
    if (::symlink(usersMap.c_str(), (home_ + "/link.json").c_str()) != 0) ::_exit(5);
  });
  EXPECT_FALSE(zk::xpc::ReadDeviceMapFile(usersMap, &read));
  EXPECT_FALSE(zk::xpc::ReadDeviceMapFile(home_ + "/link.json", &read));
  ::chmod(path.c_str(), 0666);
  EXPECT_FALSE(zk::xpc::ReadDeviceMapFile(path, &read));
}

}  // namespace

namespace {

const std::string kRunClient = std::string(ZK_BINARY_DIR) + "/tests/scanservice/zk_run_folder_client";

// Runs the run-folder client with its runtime folder at base; its output.
std::string RunClient(const std::string& base, const std::string& how, const std::string& extra = "") {
  const std::string command = "XDG_RUNTIME_DIR=" + base + " " + kRunClient + " " + how + " " + extra + " 2>/dev/null";
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(RunFolder, GoesAtExitAndOneLeftByAGoneRunGoesAtTheNextStart) {
  zk::test::TempDir base;
  ASSERT_EQ(::chmod(base.path().c_str(), 0700), 0);

  // A clean exit takes its folder along, with what a root run kept there.
  const std::string clean = RunClient(base.path(), "exit", "map");
  ASSERT_FALSE(clean.empty());
  EXPECT_EQ(clean.rfind(base.path() + "/zemvok-", 0), 0u) << clean;
  EXPECT_FALSE(std::filesystem::exists(clean));

  // A run that dies leaves its folder; the next run removes it.
  const std::string crashed = RunClient(base.path(), "kill", "map");
  ASSERT_FALSE(crashed.empty());
  ASSERT_TRUE(std::filesystem::exists(crashed + "/device-map.json"));
  // An older run's folder without an owner file, whose socket nobody answers.
  const std::string older = base / "zemvok-Old123";
  ASSERT_EQ(::mkdir(older.c_str(), 0700), 0);
  // What is not ours stays: a live run's folder, a folder of another
  // mode, of another user, a link by that name, another name.
  const std::string live = base / "zemvok-Live12";
  ASSERT_EQ(::mkdir(live.c_str(), 0700), 0);
  const std::string otherMode = base / "zemvok-Mode12";
  ASSERT_EQ(::mkdir(otherMode.c_str(), 0755), 0);
  const std::string otherUser = base / "zemvok-User12";
  ASSERT_EQ(::mkdir(otherUser.c_str(), 0700), 0);
  ASSERT_EQ(::chown(otherUser.c_str(), kUser, kUser), 0);
  zk::test::TempDir target;
  const std::string link = base / "zemvok-Link12";
  ASSERT_EQ(::symlink(target.path().c_str(), link.c_str()), 0);
  const std::string otherName = base / "zemvok-toolong";
  ASSERT_EQ(::mkdir(otherName.c_str(), 0700), 0);
  // The live one names this very process, with its start time.
  {
    std::ifstream stat("/proc/self/stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    std::ofstream(live + "/owner", std::ios::trunc) << ::getpid() << " " << field << "\n";
  }

  const std::string next = RunClient(base.path(), "exit");
  ASSERT_FALSE(next.empty());
  EXPECT_FALSE(std::filesystem::exists(crashed));
  EXPECT_FALSE(std::filesystem::exists(older));
  for (const std::string& kept : {live, otherMode, otherUser, otherName}) EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(target.path()));
}

}  // namespace

namespace {

const std::string kService = std::string(ZK_BINARY_DIR) + "/scanservice/ZemvokDiskScan";

// The user's side of the race: whenever a socket file is at path, a link to
// target takes its place; until the returned pipe end is closed.
struct LinkSwapper {
  LinkSwapper(const std::string& path, const std::string& target) {
    int stop[2];
    if (::pipe(stop) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(stop[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(4);
      ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
      const std::string link = path + ".link";
      char c;
      while (::read(stop[0], &c, 1) < 0 && errno == EAGAIN) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
          ::unlink(link.c_str());
          if (::symlink(target.c_str(), link.c_str()) == 0) ::rename(link.c_str(), path.c_str());
        }
      }
      ::_exit(0);
    }
    ::close(stop[0]);
    stopFd = stop[1];
  }
  ~LinkSwapper() {
    ::close(stopFd);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  int stopFd = -1;
};

// The documented own-client start ("--socket PATH --client-uid U" in a
// folder U owns), while U keeps putting a link to a root-only file where the
// socket appears: the socket is U's, the file never is.
TEST_F(RootForUser, TheSocketIsGivenToItsClientWithoutAWindowForALink) {
  const std::string path = home_ + "/zk.sock";
  auto secretStillRoots = [&] {
    struct stat st {};
    return ::stat(secret_.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0600;
  };
  // The listener the service makes, raced in this process many times.
  for (int round = 0; round < 400; ++round) {
    {
      LinkSwapper user(path, secret_);
      ASSERT_GT(user.pid, 0);
      const int fd = zk::xpc::XPCListener::ListenAt(path, kUser);
      ASSERT_GE(fd, 0) << "round " << round << ": " << std::strerror(errno);
      ::close(fd);
      ::usleep(200);
    }
    ::unlink(path.c_str());
    ASSERT_TRUE(secretStillRoots()) << "round " << round << ": the root-only file became the user's";
  }
  // The service itself, a few times: its socket is the client's when it appears.
  const std::string uid = std::to_string(kUser);
  for (int round = 0; round < 5; ++round) {
    const pid_t service = ::fork();
    ASSERT_GE(service, 0);
    if (service == 0) {
      ::execl(kService.c_str(), kService.c_str(), "--socket", path.c_str(), "--client-uid", uid.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    struct stat st {};
    bool listening = false;
    for (int i = 0; i < 60000 && !listening; ++i) {
      listening = ::lstat(path.c_str(), &st) == 0;
      if (!listening) ::usleep(5000);
    }
    ::kill(service, SIGKILL);
    ::waitpid(service, nullptr, 0);
    ASSERT_TRUE(listening);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_mode & 077, 0u);
    ::unlink(path.c_str());
  }
  // The folder the bind is made in never stays behind.
  for (const auto& entry : std::filesystem::directory_iterator(home_))
    EXPECT_EQ(entry.path().filename().string().rfind(".zemvok-bind", 0), std::string::npos) << entry.path();
}

// A folder on the socket's path that the client owns, linked by the client
// to a root folder: the service makes nothing there and leaves no socket of
// the client's behind; it refuses to start. The same path through real
// folders is served.
TEST_F(RootForUser, TheSocketPathIsWalkedWithoutFollowingTheClientsLinks) {
  const std::string uid = std::to_string(kUser);
  auto startService = [&](const std::string& path) {
    const pid_t service = ::fork();
    if (service == 0) {
      ::execl(kService.c_str(), kService.c_str(), "--socket", path.c_str(), "--client-uid", uid.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return service;
  };
  // The client's folder, and a folder of its own in it that becomes a link.
  AsUser([&] {
    if (::mkdir((home_ + "/run").c_str(), 0755) != 0) ::_exit(5);
    if (::mkdir((home_ + "/run/zk").c_str(), 0700) != 0) ::_exit(5);
  });
  {
    const std::string path = home_ + "/run/zk/zk.sock";
    const pid_t service = startService(path);
    ASSERT_GT(service, 0);
    struct stat st {};
    bool listening = false;
    for (int i = 0; i < 60000 && !listening; ++i) {
      listening = ::lstat(path.c_str(), &st) == 0;
      if (!listening) ::usleep(5000);
    }
    ::kill(service, SIGKILL);
    ::waitpid(service, nullptr, 0);
    ASSERT_TRUE(listening) << "a path through real folders is served";
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
  }
  AsUser([&] {
    if (std::system(("rm -rf '" + home_ + "/run/zk'").c_str()) != 0) ::_exit(5);
    if (::symlink(rootFolder_.c_str(), (home_ + "/run/zk").c_str()) != 0) ::_exit(5);
  });
  for (const std::string& path : {home_ + "/run/zk/zk.sock", home_ + "/run/zk/../zk/zk.sock"}) {
    const pid_t service = startService(path);
    ASSERT_GT(service, 0);
    // A service that took the path listens until it is ended; the cap only
    // keeps such a failure from hanging the suite.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 60000 && ended == 0; ++i) {
      ended = ::waitpid(service, &status, WNOHANG);
      if (ended == 0) ::usleep(5000);
    }
    if (ended == 0) {
      ::kill(service, SIGKILL);
      ::waitpid(service, &status, 0);
    }
    EXPECT_TRUE(ended == service && WIFEXITED(status) && WEXITSTATUS(status) == 2) << path;
    EXPECT_TRUE(RootFolderUntouched()) << path;
  }
}

}  // namespace
