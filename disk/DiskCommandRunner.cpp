/*
 * Supplies the process-wide DiskCommandRunner from a lock-guarded slot. On first use, the slot is
 * filled with a runner that starts programs through NSTask and runs administrator scripts through
 * AppleScript. Callers get a shared reference, so a runner already fetched stays usable after a
 * replacement.
 */
#include "disk/DiskCommandRunner.h"

#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/process/NSTask.h"
#include "platform/security/AppleScript.h"

namespace zk {
namespace {

class SystemRunner : public DiskCommandRunner {
 public:
  int Run(const std::string& path, const std::vector<std::string>& arguments) override {
    auto r = RunTask(path, arguments);
    // Both a failed launch and any ending other than a normal exit give -1.
    if (!r.launched || r.reason != NSTask::TerminationReason::Exit) return -1;
    return r.status;
  }

  bool Launch(const std::string& path, const std::vector<std::string>& arguments,
              std::function<void(int)> ended) override {
    auto task = NSTask::task();
    task->setLaunchPath(path);
    task->setArguments(arguments);
    task->setTerminationHandler([ended](NSTask& t) {
      // A non-exit ending reports -1; an empty ended function is not called.
      const int status = t.terminationReason() == NSTask::TerminationReason::Exit ? t.terminationStatus() : -1;
      if (ended) ended(status);
    });
    return task->launch();
  }

  std::optional<std::string> RunAdministratorScript(const std::string& source) override {
    return RunAppleScript(source);
  }
};

std::mutex g_lock;
std::shared_ptr<DiskCommandRunner>& Slot() {
  static std::shared_ptr<DiskCommandRunner> runner;
  return runner;
}

}  // namespace

std::shared_ptr<DiskCommandRunner> CurrentDiskCommandRunner() {
  std::lock_guard<std::mutex> g(g_lock);
  // An empty slot gets a new system runner here, both at first use and after nullptr was set.
  if (!Slot()) Slot() = std::make_shared<SystemRunner>();
  return Slot();
}

void SetDiskCommandRunner(std::shared_ptr<DiskCommandRunner> runner) {
  std::lock_guard<std::mutex> g(g_lock);
  Slot() = std::move(runner);
}

}  // namespace zk
