// The workspace: its own notification centre, on which the system's sleep
// and wake are posted.
//
// On Linux logind announces sleep with its PrepareForSleep signal (true
// before sleeping, false after waking). The workspace watches that signal
// through "dbus-monitor" on the system bus, when both are there, and posts
// NSWorkspaceWillSleepNotification and NSWorkspaceDidWakeNotification on the
// main queue. Without a system bus nothing is posted (the machine's sleep
// goes unnoticed, as it would with no observer).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/NSNotificationCenter.h"

class NSTask;
class NSPipe;

inline constexpr const char* NSWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
inline constexpr const char* NSWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";

class NSWorkspace : public std::enable_shared_from_this<NSWorkspace> {
 public:
  static std::shared_ptr<NSWorkspace> sharedWorkspace();

  // Its own centre, separate from the default one. The first call starts
  // watching the system's sleep.
  std::shared_ptr<NSNotificationCenter> notificationCenter();

  // The watcher program; nullopt: "dbus-monitor" on PATH when the system bus
  // socket exists; an empty text: none. Takes effect when watching starts
  // (tests set it before the first notificationCenter call, or call
  // restartSleepWatcher).
  static void setSleepWatcherProgram(std::optional<std::string> path);
  // Stops the watcher and starts it again with the current program.
  void restartSleepWatcher();
  // Whether a watcher is running, and its process id (0 when none). A
  // watcher still running when the process exits is ended then.
  bool isWatchingSleep() const;
  int sleepWatcherProcessIdentifier() const;

  // Reads one line of the watcher's output; posts what it announces.
  void HandleWatcherLine(std::string_view line);

  NSWorkspace();
  ~NSWorkspace();
  NSWorkspace(const NSWorkspace&) = delete;
  NSWorkspace& operator=(const NSWorkspace&) = delete;

 private:
  void StartWatcherLocked();
  void StopWatcherLocked();

  mutable std::mutex mutex_;
  std::shared_ptr<NSNotificationCenter> center_;
  std::shared_ptr<NSTask> watcher_;
  std::shared_ptr<NSPipe> watcherOut_;
  bool started_ = false;
  bool inSleepSignal_ = false;  // the last header was a PrepareForSleep signal
  std::string pending_;         // output not yet ended by a newline
};
