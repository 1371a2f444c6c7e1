/*
 * One process-wide manager runs a detached thread around epoll that serves deadline callbacks,
 * kept in a map ordered by time, and descriptor callbacks registered with one-shot epoll interest.
 * Each pass waits until the earliest deadline or an event, runs the descriptor callbacks it
 * received, then fires every due deadline. All callbacks run on that thread with the mutex
 * released. An eventfd registered under token 0 lets ScheduleAt interrupt the wait when a new
 * earliest deadline arrives.
 */
#include "platform/dispatch/detail/EventManager.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace zk::detail {

struct EventManager::Impl {
  std::mutex mutex;
  // Deadline list ordered by (deadline, id): ties fire in scheduling order.
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> timers;
  // Maps an id back to its deadline so CancelTimer can rebuild the map key.
  std::unordered_map<uint64_t, int64_t> deadlineOf;
  uint64_t nextId = 1;
  // Counts batches being fired now, so Firing() covers the span between removing entries and their
  // callbacks returning.
  int firing = 0;

  std::unordered_map<uint64_t, std::function<void(uint32_t)>> fdCallbacks;
  // Starts at 1 because token 0 is the wake-up descriptor.
  uint64_t nextToken = 1;

  int epfd = -1;
  int wakefd = -1;
};

EventManager& EventManager::Shared() {
  // Never destroyed: queues and sources may still use it while the process exits.
  static EventManager* shared = new EventManager();
  return *shared;
}

EventManager::EventManager() : impl_(new Impl) {
  impl_->epfd = epoll_create1(EPOLL_CLOEXEC);
  impl_->wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without either descriptor there can be no event loop, so the process aborts.
  if (impl_->epfd < 0 || impl_->wakefd < 0) {
    std::perror("dispatch: epoll");
    std::abort();
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;  // token 0 is the wake-up descriptor
  epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, impl_->wakefd, &ev);
  // The thread uses this for the rest of the program, which holds because Shared() never deletes
  // the manager.
  std::thread([this] { Loop(); }).detach();
}

void EventManager::Wake() {
  uint64_t one = 1;
  ssize_t n = write(impl_->wakefd, &one, sizeof one);
  (void)n;
}

uint64_t EventManager::ScheduleAt(int64_t deadline, std::function<void()> fire) {
  uint64_t id;
  bool earliest;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    id = impl_->nextId++;
    impl_->timers.emplace(std::make_pair(deadline, id), std::move(fire));
    impl_->deadlineOf.emplace(id, deadline);
    // With deadlines 500 and 700 pending, a new 300 sorts first and wakes the loop to shorten its
    // wait; a new 500 sorts after the old one by id and does not wake it.
    earliest = impl_->timers.begin()->first.second == id;
  }
  if (earliest) Wake();
  return id;
}

bool EventManager::CancelTimer(uint64_t id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->deadlineOf.find(id);
  // False once the timer has fired: FireDue removes ids before running them, so a callback already
  // taken cannot be cancelled.
  if (it == impl_->deadlineOf.end()) return false;
  impl_->timers.erase(std::make_pair(it->second, id));
  impl_->deadlineOf.erase(it);
  return true;
}

int64_t EventManager::NextDeadline() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->timers.empty() ? Clock::kForever : impl_->timers.begin()->first.first;
}

bool EventManager::Firing() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->firing > 0;
}

void EventManager::FireDue() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    int64_t now = Clock::Now();
    while (!impl_->timers.empty() && impl_->timers.begin()->first.first <= now) {
      auto node = impl_->timers.extract(impl_->timers.begin());
      impl_->deadlineOf.erase(node.key().second);
      due.push_back(std::move(node.mapped()));
    }
    if (due.empty()) return;
    // Raised before the lock is released, so Firing() is already true when these entries leave the
    // map.
    ++impl_->firing;
  }
  for (auto& fire : due) fire();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  --impl_->firing;
}

bool EventManager::AddFd(int fd, uint32_t events, std::function<void(uint32_t)> onEvent,
                         uint64_t* token) {
  uint64_t t;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    t = impl_->nextToken++;
    impl_->fdCallbacks.emplace(t, std::move(onEvent));
  }
  epoll_event ev{};
  // EPOLLONESHOT disables the descriptor after one event until Rearm, so its callback is not run
  // again before it is re-armed.
  ev.events = events | EPOLLONESHOT;
  ev.data.u64 = t;
  if (epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    // errno is saved across the cleanup so the caller sees epoll_ctl's error.
    int saved = errno;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->fdCallbacks.erase(t);
    errno = saved;
    return false;
  }
  *token = t;
  return true;
}

void EventManager::Rearm(int fd, uint32_t events, uint64_t token) {
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT;
  ev.data.u64 = token;
  epoll_ctl(impl_->epfd, EPOLL_CTL_MOD, fd, &ev);
}

void EventManager::Remove(int fd, uint64_t token) {
  // After this the callback is erased; an event already returned by epoll_wait for this token
  // finds no callback and is skipped.
  epoll_ctl(impl_->epfd, EPOLL_CTL_DEL, fd, nullptr);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->fdCallbacks.erase(token);
}

void EventManager::Loop() {
  epoll_event events[64];
  for (;;) {
    int timeoutMs = -1;
    int64_t next = NextDeadline();
    if (next != Clock::kForever) {
      // With a deadline already due the wait is 0; under a virtual clock a future deadline leaves
      // the timeout at -1, and the loop waits for an event or a Wake.
      int64_t wait = next - Clock::Now();
      if (wait <= 0) {
        timeoutMs = 0;
      } else if (!Clock::IsVirtual()) {
        // Round up so that a deadline is never fired early; cap so that a
        // switch of clock mode is noticed.
        int64_t ms = (wait + 999999) / 1000000;
        // A wait of 1500000 ns becomes (1500000 + 999999) / 1000000 = 2 ms; a 5 s wait is capped
        // to 1000 ms.
        timeoutMs = static_cast<int>(ms > 1000 ? 1000 : ms);
      }
    }
    // At most 64 events per pass; any further ones are returned by the next call.
    int n = epoll_wait(impl_->epfd, events, 64, timeoutMs);
    for (int i = 0; i < n; ++i) {
      uint64_t token = events[i].data.u64;
      if (token == 0) {
        uint64_t value;
        // Reading resets the eventfd counter, so several Wake calls cost one pass.
        ssize_t r = read(impl_->wakefd, &value, sizeof value);
        (void)r;
        continue;
      }
      // The callback is copied so it runs outside the mutex and survives a Remove made during the
      // call.
      std::function<void(uint32_t)> callback;
      {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto it = impl_->fdCallbacks.find(token);
        if (it != impl_->fdCallbacks.end()) callback = it->second;
      }
      if (callback) callback(events[i].events);
    }
    // Runs every pass, after the descriptor callbacks, whether the wait ended by timeout or by an
    // event.
    FireDue();
  }
}

}  // namespace zk::detail
