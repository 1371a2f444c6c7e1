// The process's signal handling for the crash reporter: one signal action
// per signal (installed at most once), run on a private alternate stack,
// and two process-wide lists: the chain of callbacks a signal runs through
// (newest registration first, the pass-through to the earlier actions
// last) and the actions that were installed before ours.
#pragma once

#include <signal.h>

#include <memory>

#include "crashreporter/async/ZKCrashAsyncLinkedList.hpp"
#include "crashreporter/report/ZKCrashReporterError.h"

// Passes a signal on to the rest of the chain.
struct signal_callback_link {
  bool (*function)(int signo, siginfo_t* info, void* uap, void* context);
  void* context;  // the chain node of the callback that received the link
};

typedef bool (*zkcrash_signal_callback_t)(int signo, siginfo_t* info, void* uap, void* context,
                                          signal_callback_link* next);

struct zkcrash_signal_user_callback {
  zkcrash_signal_callback_t callback;
  void* context;
};

struct zkcrash_signal_handler_action {
  int32_t signo;
  struct sigaction action;  // the action in force before ours
};

// false for a null link; else the rest of the chain's answer.
bool zkcrash_signal_call_next(signal_callback_link* next, int signo, siginfo_t* info, void* uap);

// The action installed for every registered signal.
void zkcrash_signal_trampoline(int signo, siginfo_t* info, void* uap);

class ZKCrashSignalHandler {
 public:
  static ZKCrashSignalHandler* sharedHandler();

  // Installs our action for the signal once; false with a POSIX error.
  bool registerHandlerWithSignal_error(int signo, ZKCrashErrorRef* error);
  // registerHandlerWithSignal_error, then the callback at the head of the
  // chain (on every call: a callback registered twice runs twice).
  bool registerHandlerForSignal_callback_context_error(int signo, zkcrash_signal_callback_t callback, void* context,
                                                       ZKCrashErrorRef* error);
  // Empties both lists; the installed actions stay. A later registration
  // starts a new chain (ending in the pass-through again) and takes the
  // action then in force as the earlier one, except our own, for which the
  // default stands in.
  static void resetHandlers();

  // Tests: the lists' lengths.
  static size_t callbackCountForTesting();
  static size_t previousActionCountForTesting();

 private:
  ZKCrashSignalHandler();
  stack_t _sigstk;
};
