// Groups: count blocks in flight, wait for them with a timeout, or have a
// block queued once they are all done.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

class DispatchGroup;
using dispatch_group_t = std::shared_ptr<DispatchGroup>;

class DispatchGroup : public std::enable_shared_from_this<DispatchGroup> {
 public:
  static dispatch_group_t Create() { return std::make_shared<DispatchGroup>(); }

  void enter();
  // A leave without a matching enter is ignored.
  void leave();
  // 0 once the group is empty, non-zero when the timeout passed first.
  long wait(dispatch_time_t timeout);
  // Queues block on queue once the group is empty (at once when it is).
  void notify(const dispatch_queue_t& queue, dispatch_block_t block);
  void async(const dispatch_queue_t& queue, dispatch_block_t block);

 private:
  std::mutex mutex_;
  std::condition_variable empty_;
  long count_ = 0;
  std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> notify_;
};

dispatch_group_t dispatch_group_create();
void dispatch_group_enter(const dispatch_group_t& group);
void dispatch_group_leave(const dispatch_group_t& group);
long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout);
void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue,
                           dispatch_block_t block);
void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue,
                          dispatch_block_t block);
