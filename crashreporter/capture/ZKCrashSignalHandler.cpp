/*
 * Installs one trampoline action per signal and runs each delivered signal through a process-wide
 * chain of callbacks kept in async lists. Registration runs under a mutex. On first use it sets up
 * the alternate stack. It appends the pass-through callback that ends the chain, records the
 * action it replaced for each signal, and prepends user callbacks, so the newest runs first. On
 * delivery the trampoline walks the chain from its head, and each callback decides whether to hand
 * the signal on through its link. If nothing handles the signal, the default action is restored
 * and the signal is raised again.
 */
#include "crashreporter/capture/ZKCrashSignalHandler.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

using zkcrash::ZK_::async::async_list;

namespace {

// Size in bytes of the alternate stack given to sigaltstack; the trampoline runs on it
// (SA_ONSTACK), so a handler still has stack when the crashing thread's own stack is exhausted.
constexpr size_t kAltStackSize = 65536;

// callbacks is the chain in run order; previous_actions holds one entry per signal we installed
// on, looked up by signo.
struct signal_handler_registry {
  async_list<zkcrash_signal_user_callback> callbacks;
  async_list<zkcrash_signal_handler_action> previous_actions;
};

// Built before main and kept to the end: a signal may arrive while static
// destructors run, so the lists are emptied at exit (their nodes go to the
// free lists and stay readable) and never freed.
signal_handler_registry* registry() {
  // The lambda runs once, on the first call, and registers the atexit reset at that moment.
  static signal_handler_registry* r = [] {
    auto* made = new signal_handler_registry();
    atexit([] { ZKCrashSignalHandler::resetHandlers(); });
    return made;
  }();
  return r;
}
// Forces the registry into existence during static initialization, so no signal handler is the
// first caller that allocates it.
[[maybe_unused]] signal_handler_registry* const g_registry_at_start = registry();

// Serialises registration and reset; the signal path never takes it.
pthread_mutex_t g_register_lock = PTHREAD_MUTEX_INITIALIZER;
// Set after the first successful sigaltstack, so later registrations skip that step.
bool g_registered_once = false;
// Whether the pass-through to the earlier actions ends the chain. A reset
// empties the chain; the next registration puts the pass-through back, so
// that signals registered afterwards still reach their earlier actions.
bool g_pass_through_listed = false;

bool zkcrash_signal_dispatch(int signo, siginfo_t* info, void* uap, void* previous);

// The last link of the chain: it first lets any rest of the chain answer, then runs the action
// recorded for signo. It returns false when no action was recorded or when that action is SIG_DFL,
// so the trampoline falls back to the default.
bool previous_action_callback(int signo, siginfo_t* info, void* uap, void*, signal_callback_link* next) {
  if (zkcrash_signal_call_next(next, signo, info, uap)) return true;
  auto& list = registry()->previous_actions;
  // The action is copied out inside the set_reading bracket and run only after the bracket closes.
  list.set_reading(true);
  bool found = false;
  struct sigaction action;
  for (auto* n = list.next(nullptr); n != nullptr; n = list.next(n)) {
    zkcrash_signal_handler_action entry = n->value();
    if (entry.signo == signo) {
      action = entry.action;
      found = true;
      break;
    }
  }
  list.set_reading(false);
  if (!found) return false;
  // SA_SIGINFO says which union member holds the handler; calling the other one would pass the
  // wrong arguments.
  if (action.sa_flags & SA_SIGINFO) {
    action.sa_sigaction(signo, info, uap);
    return true;
  }
  // An ignored signal counts as handled, so the trampoline does not raise it again.
  if (action.sa_handler == SIG_IGN) return true;
  if (action.sa_handler == SIG_DFL) return false;
  action.sa_handler(signo);
  return true;
}

// Runs the callback after node previous (the head when previous is null) and gives it a link back
// into this function with its own node as context. Example: with chain A, B and the pass-through,
// dispatch(null) runs A with link {dispatch, A}; if A follows the link, dispatch(A) runs B, and so
// on. The last callback gets a null link. The bracket stays open while the callback and any
// dispatch it triggers are running.
bool zkcrash_signal_dispatch(int signo, siginfo_t* info, void* uap, void* previous) {
  auto& list = registry()->callbacks;
  using node_t = async_list<zkcrash_signal_user_callback>::node;
  list.set_reading(true);
  node_t* n = list.next(static_cast<node_t*>(previous));
  if (n == nullptr) {
    list.set_reading(false);
    return false;
  }
  zkcrash_signal_user_callback cb = n->value();
  signal_callback_link link = {zkcrash_signal_dispatch, n};
  bool handled = cb.callback(signo, info, uap, cb.context, list.next(n) != nullptr ? &link : nullptr);
  list.set_reading(false);
  return handled;
}

// Used only by the two test counters.
template <typename T>
size_t count(async_list<T>& list) {
  size_t c = 0;
  list.set_reading(true);
  for (auto* n = list.next(nullptr); n != nullptr; n = list.next(n)) ++c;
  list.set_reading(false);
  return c;
}

template <typename T>
void empty(async_list<T>& list) {
  list.set_reading(true);
  auto* n = list.next(nullptr);
  while (n != nullptr) {
    // The successor is read before the node is removed, so the walk can go on past it.
    auto* following = list.next(n);
    list.nasync_remove_node(n);
    n = following;
  }
  list.set_reading(false);
}

}  // namespace

bool zkcrash_signal_call_next(signal_callback_link* next, int signo, siginfo_t* info, void* uap) {
  if (next == nullptr) return false;
  return next->function(signo, info, uap, next->context);
}

void zkcrash_signal_trampoline(int signo, siginfo_t* info, void* uap) {
  if (zkcrash_signal_dispatch(signo, info, uap, nullptr)) return;
  // Nobody handled it: the default action, not ourselves again, must take
  // the re-raised signal, or the process would spin in this handler.
  struct sigaction dfl;
  // Zeroed so that leftover flags such as SA_SIGINFO cannot select the other handler field.
  zkcrash_async_memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, nullptr);
  raise(signo);
}

ZKCrashSignalHandler::ZKCrashSignalHandler() {
  // malloc may fail; sharedHandler checks ss_sp and returns nullptr in that case.
  _sigstk.ss_sp = malloc(kAltStackSize);
  _sigstk.ss_size = kAltStackSize;
  _sigstk.ss_flags = 0;
}

ZKCrashSignalHandler* ZKCrashSignalHandler::sharedHandler() {
  // Created once: if the stack allocation failed, every later call also returns nullptr, with no
  // retry.
  static ZKCrashSignalHandler* shared = [] {
    auto* h = new ZKCrashSignalHandler();
    if (h->_sigstk.ss_sp == nullptr) {
      delete h;
      return static_cast<ZKCrashSignalHandler*>(nullptr);
    }
    return h;
  }();
  return shared;
}

// Everything from here runs under g_register_lock, and each early return unlocks first.
bool ZKCrashSignalHandler::registerHandlerWithSignal_error(int signo, ZKCrashErrorRef* error) {
  pthread_mutex_lock(&g_register_lock);
  signal_handler_registry* reg = registry();
  if (!g_registered_once) {
    if (sigaltstack(&_sigstk, nullptr) != 0) {
      int e = errno;
      pthread_mutex_unlock(&g_register_lock);
      zkcrash_set_posix_error(error, e, "Could not initialize alternative signal stack");
      return false;
    }
    g_registered_once = true;
  }
  // Added again after each reset; it is appended, so it stays behind every callback prepended
  // later.
  if (!g_pass_through_listed) {
    reg->callbacks.nasync_append({previous_action_callback, nullptr});
    g_pass_through_listed = true;
  }

  // A signal that is already recorded keeps its first entry; installing again would capture our
  // own trampoline as the earlier action.
  bool installed = false;
  reg->previous_actions.set_reading(true);
  for (auto* n = reg->previous_actions.next(nullptr); n != nullptr; n = reg->previous_actions.next(n))
    if (n->value().signo == signo) installed = true;
  reg->previous_actions.set_reading(false);
  if (installed) {
    pthread_mutex_unlock(&g_register_lock);
    return true;
  }

  struct sigaction sa, old;
  zkcrash_async_memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = zkcrash_signal_trampoline;
  sigemptyset(&sa.sa_mask);
  // The empty sa_mask lets other signals arrive while the trampoline runs.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  if (sigaction(signo, &sa, &old) != 0) {
    int e = errno;
    pthread_mutex_unlock(&g_register_lock);
    zkcrash_set_posix_error(error, e, "Failed to register signal handler");
    return false;
  }
  zkcrash_signal_handler_action entry;
  entry.signo = signo;
  entry.action = old;
  // After a reset the action in force may be our own: passing a signal on
  // to it would run the chain again without end. Its earlier action is no
  // longer known; the default stands in.
  if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction == zkcrash_signal_trampoline) {
    zkcrash_async_memset(&entry.action, 0, sizeof(entry.action));
    entry.action.sa_handler = SIG_DFL;
  }
  // Recorded only after sigaction succeeds, so a failed install leaves no entry behind.
  reg->previous_actions.nasync_append(entry);
  pthread_mutex_unlock(&g_register_lock);
  return true;
}

bool ZKCrashSignalHandler::registerHandlerForSignal_callback_context_error(int signo,
                                                                          zkcrash_signal_callback_t callback,
                                                                          void* context, ZKCrashErrorRef* error) {
  if (!registerHandlerWithSignal_error(signo, error)) return false;
  // Prepended even when the action was already installed, so the newest callback is asked first.
  registry()->callbacks.nasync_prepend({callback, context});
  return true;
}

void ZKCrashSignalHandler::resetHandlers() {
  pthread_mutex_lock(&g_register_lock);
  empty(registry()->previous_actions);
  empty(registry()->callbacks);
  // Cleared so the next registration appends a fresh pass-through to the emptied chain.
  g_pass_through_listed = false;
  pthread_mutex_unlock(&g_register_lock);
}

size_t ZKCrashSignalHandler::callbackCountForTesting() { return count(registry()->callbacks); }
size_t ZKCrashSignalHandler::previousActionCountForTesting() { return count(registry()->previous_actions); }
