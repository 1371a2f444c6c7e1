#include "platform/xpc/XPCServiceLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/xpc/XPCListener.h"

extern char** environ;

namespace zk::xpc {

namespace {

// How long a new process may take to listen.
constexpr auto kStartTimeout = std::chrono::seconds(20);

// A folder only this user may enter: owned by the effective user, a real
// folder (not a link), no rights for group or others.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// Where the launcher's own folder is made: the user's runtime folder when it
// is what it should be, /run for root, else /tmp (sticky, so a folder made
// there stays its maker's).
std::string SocketFolderBase() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/' && IsPrivateFolder(run)) return run;
  if (::geteuid() == 0) {
    struct stat st {};
    if (::lstat("/run", &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0)
      return "/run";
  }
  return "/tmp";
}

int ConnectTo(const std::string& address) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (address.empty() || address.size() >= sizeof(a.sun_path)) return -1;
  std::memcpy(a.sun_path, address.data(), address.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

std::string ShortName(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The start time of a process (clock ticks since boot, from /proc), 0 when
// it does not run.
unsigned long long StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return 0;
  // The command name may hold spaces and parentheses: fields count from the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // After the name: state (3) ... starttime (22).
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return 0;
  return std::strtoull(field.c_str(), nullptr, 10);
}

constexpr const char* kPrefix = "zemvok-";
constexpr const char* kOwnerFile = "owner";

bool OurFolderName(const char* name) {
  const std::size_t n = std::strlen(kPrefix);
  if (std::strncmp(name, kPrefix, n) != 0 || std::strlen(name) != n + 6) return false;
  for (const char* p = name + n; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p))) return false;
  return true;
}

// A folder of ours at name under base: a real folder of this user, mode 0700.
int OpenOurFolder(int base, const char* name) {
  const int fd = ::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether a socket file in the folder still has a listener.
bool Answers(int dir, const char* name) {
  const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
  const int fd = ConnectTo(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Whether the process that made the folder is gone. A folder without a
// readable owner file (made by an older run) counts as gone when none of
// its sockets answers.
bool OwnerGone(int dir) {
  const int fd = ::openat(dir, kOwnerFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    char buf[64] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    long long pid = 0;
    unsigned long long start = 0;
    if (n > 0 && std::sscanf(buf, "%lld %llu", &pid, &start) == 2 && pid > 0)
      return StartTime(static_cast<pid_t>(pid)) != start;
    return false;  // being written by a run that is starting
  }
  const int scan = ::dup(dir);
  DIR* d = scan >= 0 ? ::fdopendir(scan) : nullptr;
  if (!d) {
    if (scan >= 0) ::close(scan);
    return false;
  }
  bool gone = true;
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) && Answers(dir, e->d_name))
      gone = false;
  }
  ::closedir(d);
  return gone;
}

// Removes the folder name under base with the files in it (nothing is
// followed; a folder inside it is left, and so is the folder then).
bool RemoveFolderAt(int base, const char* name) {
  const int dir = OpenOurFolder(base, name);
  if (dir < 0) return false;
  const int scan = ::dup(dir);
  if (DIR* d = scan >= 0 ? ::fdopendir(scan) : nullptr) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      ::unlinkat(dir, e->d_name, 0);
    }
    ::closedir(d);
  } else if (scan >= 0) {
    ::close(scan);
  }
  ::close(dir);
  return ::unlinkat(base, name, AT_REMOVEDIR) == 0;
}

// The process that made the folder (a forked child that exits leaves it).
pid_t g_folderMaker = 0;

void ShutdownAtExit() {
  if (::getpid() == g_folderMaker) XPCServiceLauncher::Shared().Shutdown();
}

}  // namespace

int XPCServiceLauncher::RemoveStaleFolders(const std::string& base) {
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::string> stale;
  const int scan = ::dup(fd);
  if (DIR* d = scan >= 0 ? ::fdopendir(scan) : nullptr) {
    while (dirent* e = ::readdir(d)) {
      if (!OurFolderName(e->d_name)) continue;
      const int dir = OpenOurFolder(fd, e->d_name);
      if (dir < 0) continue;
      if (OwnerGone(dir)) stale.emplace_back(e->d_name);
      ::close(dir);
    }
    ::closedir(d);
  } else if (scan >= 0) {
    ::close(scan);
  }
  int removed = 0;
  for (const std::string& name : stale) {
    if (RemoveFolderAt(fd, name.c_str())) {
      ++removed;
      NSLog("【日志】[XPC] 已移除遗留的套接字目录: %s/%s", base.c_str(), name.c_str());
    }
  }
  ::close(fd);
  return removed;
}

XPCServiceLauncher& XPCServiceLauncher::Shared() {
  static XPCServiceLauncher* launcher = new XPCServiceLauncher();
  return *launcher;
}

void XPCServiceLauncher::Register(const std::string& serviceName, const std::string& executable,
                                  std::vector<std::string> arguments) {
  std::lock_guard<std::mutex> g(mutex_);
  Service& s = services_[serviceName];
  s.executable = executable;
  s.arguments = std::move(arguments);
}

std::string XPCServiceLauncher::DefaultExecutable(const std::string& name) const {
  const std::string base = ShortName(name);
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base;
  const std::filesystem::path dir = self.parent_path();
  for (const auto& candidate : {dir / base, dir / "scanservice" / base, dir.parent_path() / "scanservice" / base}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return (dir / base).string();
}

std::string XPCServiceLauncher::Folder() {
  if (!folder_.empty() && IsPrivateFolder(folder_)) return folder_;
  const std::string base = SocketFolderBase();
  RemoveStaleFolders(base);
  std::string pattern = base + "/" + kPrefix + "XXXXXX";
  if (!::mkdtemp(pattern.data()) || !IsPrivateFolder(pattern)) {
    NSLog("【日志】[XPC] 无法创建套接字目录: %s", pattern.c_str());
    folder_.clear();
    return folder_;
  }
  // Who made it, so that a later run knows when it is left over.
  const int dir = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int fd = dir < 0 ? -1 : ::openat(dir, kOwnerFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string owner = std::to_string(::getpid()) + " " + std::to_string(StartTime(::getpid())) + "\n";
    if (::write(fd, owner.data(), owner.size()) != static_cast<ssize_t>(owner.size()))
      NSLog("【日志】[XPC] 无法写入套接字目录的属主: %s", pattern.c_str());
    ::close(fd);
  }
  if (dir >= 0) ::close(dir);
  folder_ = pattern;
  g_folderMaker = ::getpid();
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(ShutdownAtExit); });
  return folder_;
}

std::string XPCServiceLauncher::PrivateFolder() {
  std::lock_guard<std::mutex> g(mutex_);
  return Folder();
}

void XPCServiceLauncher::Shutdown() {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto& [name, s] : services_)
    if (s.pid > 0) Stop(s, true);
  if (folder_.empty()) return;
  const std::size_t slash = folder_.rfind('/');
  const int base = ::open(slash == 0 ? "/" : folder_.substr(0, slash).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (base >= 0) {
    RemoveFolderAt(base, folder_.c_str() + slash + 1);
    ::close(base);
  }
  folder_.clear();
}

void XPCServiceLauncher::Reap(pid_t pid) {
  if (pid <= 0) return;
  // A process whose socket is gone is dead or dying; give it a moment.
  for (int i = 0; i < 200; ++i) {
    int status;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
}

void XPCServiceLauncher::Stop(Service& s, bool kill) {
  if (s.pid > 0) {
    if (kill) ::kill(s.pid, SIGTERM);
    Reap(s.pid);
  }
  // The path is in this user's own folder: whatever is there now goes.
  if (!s.address.empty()) ::unlink(s.address.c_str());
  s.pid = 0;
  s.address.clear();
}

int XPCServiceLauncher::ConnectChecked(const Service& s, bool* impostor) {
  *impostor = false;
  const int fd = ConnectTo(s.address);
  if (fd < 0) return -1;
  // The kernel says which process listens there: it must be the one spawned.
  const std::optional<XPCPeerCredentials> peer = PeerCredentials(fd);
  if (!peer || peer->pid != s.pid) {
    NSLog("【日志】[XPC] 服务地址上的进程不是所启动的服务 (pid %d)，不予连接", peer ? int(peer->pid) : -1);
    ::close(fd);
    *impostor = true;
    return -1;
  }
  return fd;
}

int XPCServiceLauncher::Spawn(const std::string& name, Service& s) {
  if (s.executable.empty()) s.executable = DefaultExecutable(name);
  const std::string folder = Folder();
  if (folder.empty()) return -1;
  const std::string address = folder + "/" + ShortName(name) + "-" + std::to_string(++s.generation) + ".sock";
  if (address.size() >= sizeof(sockaddr_un{}.sun_path)) {
    NSLog("【日志】[XPC] 套接字路径过长: %s", address.c_str());
    return -1;
  }
  ::unlink(address.c_str());
  std::vector<std::string> args = {s.executable,  "--socket",     address, "--parent-pid",
                                   std::to_string(::getpid()), "--client-uid", std::to_string(::getuid())};
  args.insert(args.end(), s.arguments.begin(), s.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The service gets default signal dispositions and no blocked signals; it
  // follows the application's process group.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, s.executable.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    NSLog("【日志】[XPC] 服务启动失败: %@ (%d)", s.executable, rc);
    ReleaseFolderIfIdle();
    return -1;
  }
  s.pid = pid;
  s.address = address;

  // The process listens on its own; the first connection that reaches it is
  // the caller's.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  for (;;) {
    bool impostor = false;
    const int fd = ConnectChecked(s, &impostor);
    if (fd >= 0) return fd;
    if (impostor) break;
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      NSLog("【日志】[XPC] 服务启动后退出: %@", s.executable);
      s.pid = 0;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      NSLog("【日志】[XPC] 服务未在时限内监听: %@", s.executable);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Stop(s, true);
  ReleaseFolderIfIdle();
  return -1;
}

int XPCServiceLauncher::Connect(const std::string& serviceName) {
  std::lock_guard<std::mutex> g(mutex_);
  Service& s = services_[serviceName];
  if (s.pid > 0) {
    bool impostor = false;
    int fd = ConnectChecked(s, &impostor);
    // A full backlog is a busy service, not a dead one.
    for (int i = 0; fd < 0 && !impostor && errno == EAGAIN && i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fd = ConnectChecked(s, &impostor);
    }
    if (fd >= 0) return fd;
    Stop(s, impostor);
  }
  return Spawn(serviceName, s);
}

pid_t XPCServiceLauncher::ProcessId(const std::string& serviceName) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = services_.find(serviceName);
  return it == services_.end() ? 0 : it->second.pid;
}

std::string XPCServiceLauncher::Address(const std::string& serviceName) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = services_.find(serviceName);
  return it == services_.end() ? std::string() : it->second.address;
}

void XPCServiceLauncher::Terminate(const std::string& serviceName) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = services_.find(serviceName);
  if (it == services_.end() || it->second.pid <= 0) return;
  Stop(it->second, true);
  ReleaseFolderIfIdle();
}

void XPCServiceLauncher::ReleaseFolderIfIdle() {
  // The folder goes with the last running service (a later start makes a
  // new one), unless something kept for the services lies in it besides its
  // owner file; then it goes when the process exits.
  for (const auto& [name, s] : services_)
    if (s.pid > 0) return;
  if (folder_.empty()) return;
  const std::size_t slash = folder_.rfind('/');
  const int base = ::open(slash == 0 ? "/" : folder_.substr(0, slash).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (base < 0) return;
  const char* name = folder_.c_str() + slash + 1;
  bool onlyOwner = true;
  const int dir = OpenOurFolder(base, name);
  const int scan = dir >= 0 ? ::dup(dir) : -1;
  if (DIR* d = scan >= 0 ? ::fdopendir(scan) : nullptr) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
          std::strcmp(e->d_name, kOwnerFile) != 0)
        onlyOwner = false;
    ::closedir(d);
  } else {
    onlyOwner = false;
    if (scan >= 0) ::close(scan);
  }
  if (dir >= 0) ::close(dir);
  if (onlyOwner && RemoveFolderAt(base, name)) folder_.clear();
  ::close(base);
}

}  // namespace zk::xpc
