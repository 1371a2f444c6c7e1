// The one way the disk code runs other programs, so that tests can record
// the exact commands and scripts instead of running them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zk {

class DiskCommandRunner {
 public:
  virtual ~DiskCommandRunner() = default;
  // Runs a program with an argument vector to its end; its exit status, -1
  // when it did not start or died by a signal.
  virtual int Run(const std::string& path, const std::vector<std::string>& arguments) = 0;
  // Starts a program; `ended` runs once with its exit status (-1 as above)
  // on a global queue when it has ended. false when it did not start.
  virtual bool Launch(const std::string& path, const std::vector<std::string>& arguments,
                      std::function<void(int status)> ended) = 0;
  // Runs script source with administrator rights; the script's result text,
  // nullopt when it did not run or failed.
  virtual std::optional<std::string> RunAdministratorScript(const std::string& source) = 0;
};

// The process's runner: real programs by default.
std::shared_ptr<DiskCommandRunner> CurrentDiskCommandRunner();
void SetDiskCommandRunner(std::shared_ptr<DiskCommandRunner> runner);  // nullptr: the default again

}  // namespace zk
