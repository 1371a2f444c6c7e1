/*
 * Counts blocks in flight with a mutex-guarded counter. When the count reaches zero, timed waiters
 * are woken and every pending notify block is handed to its queue.
 */
#include "platform/dispatch/DispatchGroup.h"

#include "platform/dispatch/Clock.h"

void DispatchGroup::enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
}

void DispatchGroup::leave() {
  std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A surplus leave is dropped, so the count never goes negative.
    if (count_ == 0) return;
    if (--count_ > 0) return;
    ready.swap(notify_);
    empty_.notify_all();
  }
  // Notify blocks are queued after the lock is released, so queue code never runs while mutex_ is
  // held.
  for (auto& [queue, block] : ready) queue->async(std::move(block));
}

long DispatchGroup::wait(dispatch_time_t timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait goes through the shared clock, so a timeout also follows virtual time.
  bool done = zk::Clock::WaitUntil(lock, empty_, zk::DeadlineOf(timeout), [this] { return count_ == 0; });
  return done ? 0 : 1;
}

void DispatchGroup::notify(const dispatch_queue_t& queue, dispatch_block_t block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ > 0) {
      notify_.emplace_back(queue, std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

void DispatchGroup::async(const dispatch_queue_t& queue, dispatch_block_t block) {
  enter();
  // Capturing self keeps the group alive until the block has run and left the group.
  queue->async([self = shared_from_this(), block = std::move(block)] {
    block();
    self->leave();
  });
}

dispatch_group_t dispatch_group_create() { return DispatchGroup::Create(); }
void dispatch_group_enter(const dispatch_group_t& group) { group->enter(); }
void dispatch_group_leave(const dispatch_group_t& group) { group->leave(); }
long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout) {
  return group->wait(timeout);
}
void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue,
                           dispatch_block_t block) {
  group->notify(queue, std::move(block));
}
void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue,
                          dispatch_block_t block) {
  group->async(queue, std::move(block));
}
