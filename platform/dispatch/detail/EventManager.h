// The thread that watches descriptors with epoll and fires deadlines on the
// program's clock. Its callbacks only hand work to queues; they must be short
// and must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace zk::detail {

class EventManager {
 public:
  static EventManager& Shared();

  // Calls fire once the clock reaches the deadline (on the manager thread, or
  // inside Clock::Advance in virtual time). Returns an id for CancelTimer.
  uint64_t ScheduleAt(int64_t deadline, std::function<void()> fire);
  // True when the entry was still waiting (it will not fire).
  bool CancelTimer(uint64_t id);
  // Earliest pending deadline, Clock::kForever when none.
  int64_t NextDeadline();
  // Fires every entry that is due, in deadline order (ties in scheduling order).
  void FireDue();
  // True while entries taken off the list are still being fired.
  bool Firing();

  // Descriptors are watched one-shot: after an event the callback is not
  // called again until Rearm. Add fails (false, errno set) for descriptors
  // epoll cannot watch, such as regular files.
  bool AddFd(int fd, uint32_t events, std::function<void(uint32_t)> onEvent, uint64_t* token);
  void Rearm(int fd, uint32_t events, uint64_t token);
  // Stops watching. A callback already taken off epoll may still run once:
  // callbacks check their owner's state.
  void Remove(int fd, uint64_t token);

  // Makes the manager recompute its wait (clock mode changed).
  void Wake();

 private:
  EventManager();
  void Loop();
  struct Impl;
  Impl* impl_;
};

}  // namespace zk::detail
