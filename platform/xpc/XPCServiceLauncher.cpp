#include "platform/xpc/XPCServiceLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/foundation/Log.h"

extern char** environ;

namespace zk::xpc {

namespace {

sockaddr_un AbstractAddress(const std::string& name, socklen_t* len) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::size_t n = std::min(name.size(), sizeof(a.sun_path) - 1);
  a.sun_path[0] = '\0';
  std::memcpy(a.sun_path + 1, name.data(), n);
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
}

int ConnectTo(const std::string& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  socklen_t len;
  sockaddr_un a = AbstractAddress(address, &len);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), len);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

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
  const std::string base = name.substr(name.find_last_of('.') == std::string::npos ? 0 : name.find_last_of('.') + 1);
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base;
  const std::filesystem::path dir = self.parent_path();
  for (const auto& candidate : {dir / base, dir / "scanservice" / base, dir.parent_path() / "scanservice" / base}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return (dir / base).string();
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

bool XPCServiceLauncher::Spawn(const std::string& name, Service& s) {
  if (s.executable.empty()) s.executable = DefaultExecutable(name);
  const std::string address =
      "zk-xpc-" + std::to_string(::getpid()) + "-" + std::to_string(++s.generation) + "-" + name;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  socklen_t len;
  sockaddr_un a = AbstractAddress(address, &len);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) < 0 || ::listen(listener, 64) < 0) {
    ::close(listener);
    return false;
  }
  std::vector<std::string> args = {s.executable, "--listen-fd", "3", "--parent-pid", std::to_string(::getpid())};
  args.insert(args.end(), s.arguments.begin(), s.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, listener, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The service gets default signal dispositions and its own process group
  // is not needed: it follows the application's.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, s.executable.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(listener);
  if (rc != 0) {
    NSLog("【日志】[XPC] 服务启动失败: %@ (%d)", s.executable, rc);
    return false;
  }
  s.pid = pid;
  s.address = address;
  return true;
}

int XPCServiceLauncher::Connect(const std::string& serviceName) {
  std::lock_guard<std::mutex> g(mutex_);
  Service& s = services_[serviceName];
  if (s.pid > 0) {
    const int fd = ConnectTo(s.address);
    if (fd >= 0) return fd;
    Reap(s.pid);
    s.pid = 0;
  }
  if (!Spawn(serviceName, s)) return -1;
  return ConnectTo(s.address);
}

pid_t XPCServiceLauncher::ProcessId(const std::string& serviceName) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = services_.find(serviceName);
  return it == services_.end() ? 0 : it->second.pid;
}

void XPCServiceLauncher::Terminate(const std::string& serviceName) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = services_.find(serviceName);
  if (it == services_.end() || it->second.pid <= 0) return;
  ::kill(it->second.pid, SIGTERM);
  Reap(it->second.pid);
  it->second.pid = 0;
}

}  // namespace zk::xpc
