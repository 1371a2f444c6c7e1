// Starts and finds the service processes of this application.
//
// One process per service name, spawned on demand and shared by every
// connection of the application. Its socket lives in a folder only this
// user can enter (mode 0700: under XDG_RUNTIME_DIR, a private folder under
// /run for root, else under /tmp); the process binds and listens on it
// itself ("--socket PATH"), and every connection is checked through the
// kernel's peer credentials to end at the process this launcher spawned.
// Whatever else answers at that address (a process that took the path of a
// dead service) is never talked to: the service is started anew.
//
// The folder holds a file "owner" naming the process that made it (pid and
// start time). It is removed when this process exits; one left by a process
// that is gone (a crash) is removed by the next run that makes its own:
// only folders named zemvok-XXXXXX, of this user, mode 0700, never through
// a link.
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
  // "--socket PATH --parent-pid P --client-uid U". Without a registration the
  // executable is looked up beside this program: the last dot-separated part
  // of the name (".../ZemvokDiskScan"), also in a "scanservice" folder next
  // to it.
  void Register(const std::string& serviceName, const std::string& executable,
                std::vector<std::string> arguments = {});

  // A new stream socket connected to the service, starting the process when
  // none runs; -1 when the process cannot be started or does not answer.
  int Connect(const std::string& serviceName);

  // The pid of the running process of the service (0 when none was started).
  pid_t ProcessId(const std::string& serviceName);

  // The socket path of the running process of the service ("" when none).
  std::string Address(const std::string& serviceName);

  // Ends the service's process (SIGTERM, then SIGKILL) and reaps it.
  void Terminate(const std::string& serviceName);

  // The private folder of this run (made on first use; "" when it cannot
  // be made). What a root run writes for its services belongs there.
  std::string PrivateFolder();

  // Ends every service and removes the private folder with what is in it
  // (also done when the process exits).
  void Shutdown();

  // Removes the private folders under base that a process now gone left
  // behind; returns how many went.
  static int RemoveStaleFolders(const std::string& base);

 private:
  struct Service {
    std::string executable;
    std::vector<std::string> arguments;
    pid_t pid = 0;
    std::string address;  // socket path of the running process
    unsigned generation = 0;
  };
  int Spawn(const std::string& name, Service& s);
  static int ConnectChecked(const Service& s, bool* impostor);
  void Stop(Service& s, bool kill);
  static void Reap(pid_t pid);
  std::string DefaultExecutable(const std::string& name) const;
  std::string Folder();
  void ReleaseFolderIfIdle();

  std::mutex mutex_;
  std::unordered_map<std::string, Service> services_;
  std::string folder_;  // made on first use
};

}  // namespace zk::xpc
