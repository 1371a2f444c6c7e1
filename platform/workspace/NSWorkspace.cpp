/*
 * Runs a "dbus-monitor" child on the system bus and turns its output into sleep and wake
 * notifications on the workspace's own centre. The first notificationCenter call starts the child.
 * A readability handler gathers its output into whole lines in pending_ and passes each line to
 * HandleWatcherLine, which tracks signal headers and posts on the main queue. mutex_ guards the
 * watcher, the line buffer and the header flag. Process-wide registries hold the configured
 * program and the ids of live watchers, and any watcher still running at exit is sent SIGTERM.
 */
#include "platform/workspace/NSWorkspace.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/process/NSTask.h"

namespace {

std::mutex& programMutex() {
  // These globals are allocated and never freed, so they stay usable while the process exits,
  // including inside EndWatchersAtExit.
  static auto* m = new std::mutex();
  return *m;
}
std::optional<std::string>& configuredProgram() {
  static auto* p = new std::optional<std::string>();
  return *p;
}

// Watchers still running when the process exits are ended with it, so no
// orphan keeps listening to the bus.
std::mutex& watchersMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::set<pid_t>& liveWatchers() {
  static auto* s = new std::set<pid_t>();
  return *s;
}
void EndWatchersAtExit() {
  std::lock_guard lock(watchersMutex());
  for (pid_t pid : liveWatchers()) kill(pid, SIGTERM);
  liveWatchers().clear();
}
void TrackWatcher(pid_t pid, bool live) {
  // The initialization of this local static runs once, so the atexit hook is registered only on
  // the first tracked watcher.
  static const bool registered = [] { return std::atexit(EndWatchersAtExit) == 0; }();
  (void)registered;
  std::lock_guard lock(watchersMutex());
  if (live) liveWatchers().insert(pid);
  else liveWatchers().erase(pid);
}

std::optional<std::string> WatcherProgram() {
  std::optional<std::string> configured;
  {
    std::lock_guard lock(programMutex());
    configured = configuredProgram();
  }
  // A configured value wins even when the system bus socket is missing; an empty one turns
  // watching off.
  if (configured) {
    if (configured->empty()) return std::nullopt;
    return configured;
  }
  struct stat st{};
  if (stat("/run/dbus/system_bus_socket", &st) != 0) return std::nullopt;
  return zk::paths::FindProgram("dbus-monitor");
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::shared_ptr<NSWorkspace> NSWorkspace::sharedWorkspace() {
  static auto* shared = new std::shared_ptr<NSWorkspace>(std::make_shared<NSWorkspace>());
  return *shared;
}

NSWorkspace::NSWorkspace() : center_(std::make_shared<NSNotificationCenter>()) {}

NSWorkspace::~NSWorkspace() {
  std::lock_guard lock(mutex_);
  StopWatcherLocked();
}

std::shared_ptr<NSNotificationCenter> NSWorkspace::notificationCenter() {
  std::lock_guard lock(mutex_);
  // started_ is set even when no watcher could start, so later calls do not retry; only
  // restartSleepWatcher does.
  if (!started_) {
    started_ = true;
    StartWatcherLocked();
  }
  return center_;
}

void NSWorkspace::setSleepWatcherProgram(std::optional<std::string> path) {
  std::lock_guard lock(programMutex());
  configuredProgram() = std::move(path);
}

void NSWorkspace::restartSleepWatcher() {
  std::lock_guard lock(mutex_);
  StopWatcherLocked();
  started_ = true;
  StartWatcherLocked();
}

bool NSWorkspace::isWatchingSleep() const {
  std::lock_guard lock(mutex_);
  return watcher_ && watcher_->isRunning();
}

int NSWorkspace::sleepWatcherProcessIdentifier() const {
  std::lock_guard lock(mutex_);
  return watcher_ ? watcher_->processIdentifier() : 0;
}

void NSWorkspace::StartWatcherLocked() {
  auto program = WatcherProgram();
  if (!program) return;
  auto out = NSPipe::pipe();
  if (!out) return;
  auto task = NSTask::task();
  task->setLaunchPath(*program);
  task->setArguments({"--system",
                      "type='signal',interface='org.freedesktop.login1.Manager',member='PrepareForSleep'"});
  task->setStandardInput(NSFileHandle::fileHandleWithNullDevice());
  task->setStandardOutput(out);
  task->setStandardError(NSFileHandle::fileHandleWithNullDevice());
  // The handler holds the workspace only weakly, so the child's pipe does not keep it alive.
  std::weak_ptr<NSWorkspace> weak = weak_from_this();
  out->fileHandleForReading()->setReadabilityHandler([weak](NSFileHandle& handle) {
    const std::vector<uint8_t> data = handle.availableData();
    auto self = weak.lock();
    // Empty data means the pipe reached end of file, and the handler then removes itself.
    if (data.empty() || !self) {
      handle.setReadabilityHandler(nullptr);
      return;
    }
    std::vector<std::string> lines;
    {
      std::lock_guard lock(self->mutex_);
      self->pending_.append(data.begin(), data.end());
      std::size_t nl;
      while ((nl = self->pending_.find('\n')) != std::string::npos) {
        lines.push_back(self->pending_.substr(0, nl));
        self->pending_.erase(0, nl + 1);
      }
    }
    // Lines are handled after the lock is released because HandleWatcherLine takes mutex_ itself.
    for (const auto& line : lines) self->HandleWatcherLine(line);
  });
  if (!task->launch()) {
    out->fileHandleForReading()->setReadabilityHandler(nullptr);
    return;
  }
  watcher_ = task;
  watcherOut_ = out;
  TrackWatcher(task->processIdentifier(), true);
}

void NSWorkspace::StopWatcherLocked() {
  // The handler is removed first, so no output from the old child is read after this. The header
  // flag and partial line are then cleared so a new child starts fresh.
  if (watcherOut_) watcherOut_->fileHandleForReading()->setReadabilityHandler(nullptr);
  watcherOut_.reset();
  if (!watcher_) return;
  TrackWatcher(watcher_->processIdentifier(), false);
  watcher_->terminate();
  watcher_.reset();
  inSleepSignal_ = false;
  pending_.clear();
}

void NSWorkspace::HandleWatcherLine(std::string_view line) {
  const std::string_view text = Trim(line);
  const char* name = nullptr;
  {
    std::lock_guard lock(mutex_);
    // A header line decides whether the following body belongs to PrepareForSleep, and other lines
    // are ignored. Example: "signal ... member=PrepareForSleep" then "boolean true" posts
    // will-sleep and clears the flag, so a second boolean is not posted.
    if (text.rfind("signal ", 0) == 0) {
      inSleepSignal_ = text.find("member=PrepareForSleep") != std::string_view::npos;
      return;
    }
    if (!inSleepSignal_) return;
    if (text == "boolean true") name = NSWorkspaceWillSleepNotification;
    else if (text == "boolean false") name = NSWorkspaceDidWakeNotification;
    else return;
    inSleepSignal_ = false;
  }
  std::weak_ptr<NSNotificationCenter> center = center_;
  const std::string posted = name;
  // Posted on the main queue through a weak pointer to the centre, so nothing is posted once the
  // centre is gone.
  DispatchQueue::Main()->async([center, posted] {
    if (auto c = center.lock()) c->postNotificationName_object(posted, nullptr);
  });
}
