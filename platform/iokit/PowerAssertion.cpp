#include "platform/iokit/PowerAssertion.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/foundation/Paths.h"
#include "platform/process/NSTask.h"

namespace {

struct Held {
  zk::iokit::PowerAssertionRecord record;
  std::shared_ptr<NSTask> inhibitor;  // holds the logind lock while it runs
  std::shared_ptr<NSPipe> lifeline;   // its input; closing it ends the lock
};

struct Table {
  std::mutex mutex;
  std::map<IOPMAssertionID, Held> held;
  IOPMAssertionID nextId = 1;
  std::optional<std::string> inhibitorProgram;
};

Table& table() {
  static auto* t = new Table();
  return *t;
}

// "idle" for the display types, "sleep" for the system ones; empty for an
// unknown type.
std::string LockKind(std::string_view type) {
  if (type == kIOPMAssertionTypeNoDisplaySleep || type == kIOPMAssertionTypePreventUserIdleDisplaySleep)
    return "idle";
  if (type == kIOPMAssertionTypeNoIdleSleep || type == kIOPMAssertionTypePreventUserIdleSystemSleep ||
      type == kIOPMAssertionTypePreventSystemSleep)
    return "sleep";
  return {};
}

// The inhibitor program to run, or nullopt when locks are only recorded.
std::optional<std::string> Inhibitor(const std::optional<std::string>& configured) {
  if (configured) {
    if (configured->empty()) return std::nullopt;
    return configured;
  }
  struct stat st{};
  if (stat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return zk::paths::FindProgram("systemd-inhibit");
}

}  // namespace

IOReturn IOPMAssertionCreateWithName(std::string_view type, IOPMAssertionLevel level, std::string_view name,
                                     IOPMAssertionID* id) {
  const std::string kind = LockKind(type);
  if (!id || kind.empty() || (level != kIOPMAssertionLevelOn && level != kIOPMAssertionLevelOff))
    return kIOReturnBadArgument;

  Table& t = table();
  std::lock_guard lock(t.mutex);
  Held held;
  held.record.id = t.nextId;
  held.record.type = std::string(type);
  held.record.name = std::string(name);
  held.record.level = level;
  if (level == kIOPMAssertionLevelOn) {
    if (auto program = Inhibitor(t.inhibitorProgram)) {
      auto lifeline = NSPipe::pipe();
      if (!lifeline) return kIOReturnError;
      auto task = NSTask::task();
      task->setLaunchPath(*program);
      task->setArguments({"--what=" + kind, "--who=Zemvok", "--why=" + std::string(name), "--mode=block", "/bin/cat"});
      task->setStandardInput(lifeline);
      task->setStandardOutput(NSFileHandle::fileHandleWithNullDevice());
      // An inhibitor that ends while the assertion is held (logind refused
      // the lock, or it went away) leaves the assertion without its lock.
      const IOPMAssertionID assertion = held.record.id;
      NSTask* const raw = task.get();
      task->setTerminationHandler([assertion, raw](NSTask&) {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto it = t.held.find(assertion);
        if (it != t.held.end() && it->second.inhibitor.get() == raw) it->second.record.inhibitorLock = false;
      });
      if (!task->launch()) return kIOReturnError;
      held.inhibitor = task;
      held.lifeline = lifeline;
      held.record.inhibitorLock = true;
    }
  }
  if (++t.nextId == kIOPMNullAssertionID) t.nextId = 1;
  *id = held.record.id;
  t.held.emplace(held.record.id, std::move(held));
  return kIOReturnSuccess;
}

IOReturn IOPMAssertionRelease(IOPMAssertionID id) {
  Held held;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.held.find(id);
    if (it == t.held.end()) return kIOReturnNotFound;
    held = std::move(it->second);
    t.held.erase(it);
  }
  if (held.inhibitor) {
    // End of input ends "cat", and with it the inhibitor and its lock.
    held.lifeline->fileHandleForWriting()->closeFile();
    held.inhibitor->terminate();
  }
  return kIOReturnSuccess;
}

namespace zk::iokit {

std::vector<PowerAssertionRecord> HeldPowerAssertions() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::vector<PowerAssertionRecord> out;
  for (const auto& [id, held] : t.held) out.push_back(held.record);
  return out;
}

void SetInhibitorProgram(std::optional<std::string> path) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.inhibitorProgram = std::move(path);
}

}  // namespace zk::iokit
