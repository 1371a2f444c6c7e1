// Starts and finds the service processes of this application.
//
// One process per service name, spawned on demand and shared by every
// connection of the application. The launcher makes a listening Unix socket
// (abstract namespace, private to this application and generation), hands it
// to the new process as descriptor 3 ("--listen-fd 3") and closes its own
// copy, so when the process dies the socket dies with it: the next connect is
// refused and a new process is started.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zk::xpc {

class XPCServiceLauncher {
 public:
  static XPCServiceLauncher& Shared();

  // The executable of a service and extra arguments passed after
  // "--listen-fd 3 --parent-pid P". Without a registration the executable is
  // looked up beside this program: the last dot-separated part of the name
  // (".../ZemvokDiskScan"), also in a "scanservice" folder next to it.
  void Register(const std::string& serviceName, const std::string& executable,
                std::vector<std::string> arguments = {});

  // A new stream socket connected to the service, starting the process when
  // none runs; -1 when the process cannot be started.
  int Connect(const std::string& serviceName);

  // The pid of the running process of the service (0 when none was started).
  pid_t ProcessId(const std::string& serviceName);

  // Ends the service's process (SIGTERM, then SIGKILL) and reaps it.
  void Terminate(const std::string& serviceName);

 private:
  struct Service {
    std::string executable;
    std::vector<std::string> arguments;
    pid_t pid = 0;
    std::string address;  // abstract socket name of the running process
    unsigned generation = 0;
  };
  bool Spawn(const std::string& name, Service& s);
  static void Reap(pid_t pid);
  std::string DefaultExecutable(const std::string& name) const;

  std::mutex mutex_;
  std::unordered_map<std::string, Service> services_;
};

}  // namespace zk::xpc
