// Queues of blocks: the main queue (drained by the main run loop), serial
// queues with labels, and the global queues over a growable pool of threads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <deque>
#include <unordered_map>

#include "platform/dispatch/DispatchTime.h"

class DispatchQueue;
using dispatch_queue_t = std::shared_ptr<DispatchQueue>;
using dispatch_block_t = std::function<void()>;

// Global queue priorities (all served by one pool).
inline constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
inline constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = -32768;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { Main, Global, Serial, Concurrent };

  // A new serial (or concurrent) queue; serial queues run one block at a time
  // in the order they were queued, on the global pool unless retargeted.
  static dispatch_queue_t Create(const std::string& label, Kind kind = Kind::Serial);
  static dispatch_queue_t Main();
  static dispatch_queue_t Global(long priority = DISPATCH_QUEUE_PRIORITY_DEFAULT);
  // The innermost queue whose block runs on this thread; nullptr on a thread
  // that runs no queue.
  static dispatch_queue_t Current();
  // Value for key on the current queue or, failing that, on its targets.
  static void* GetSpecific(const void* key);

  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }

  void async(dispatch_block_t block);
  // Runs block and waits for it. Already running on this queue (directly or
  // as the target of the running queue), on the main thread for the main
  // queue, or on a concurrent queue, the block runs inline on the caller.
  void sync(dispatch_block_t block);
  void after(dispatch_time_t when, dispatch_block_t block);
  void afterSeconds(double seconds, dispatch_block_t block);

  // Queue-specific values: opaque pointers under opaque keys. nullptr removes.
  void setSpecific(const void* key, void* value);
  void* getSpecific(const void* key) const;

  // Serial and concurrent queues only: the queue their blocks run on.
  void setTargetQueue(dispatch_queue_t target);
  dispatch_queue_t targetQueue() const;

  // True while one of this queue's blocks runs on the calling thread.
  bool isCurrent() const;

  DispatchQueue(const std::string& label, Kind kind);
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // Queues a block without counting it as outstanding work (internal use by
  // queues whose blocks run on this one).
  void EnqueueRaw(dispatch_block_t job);

 private:
  void DrainSerial();

  const std::string label_;
  const Kind kind_;
  mutable std::mutex mutex_;
  std::deque<dispatch_block_t> items_;
  bool scheduled_ = false;
  dispatch_queue_t target_;
  std::unordered_map<const void*, void*> specific_;
};

// The platform's spellings.
dispatch_queue_t dispatch_get_main_queue();
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);
// attr: nullptr (serial) or DISPATCH_QUEUE_CONCURRENT.
inline const char* const DISPATCH_QUEUE_SERIAL = nullptr;
inline const char* const DISPATCH_QUEUE_CONCURRENT = "concurrent";
dispatch_queue_t dispatch_queue_create(const char* label, const char* attr);
// nullptr (DISPATCH_CURRENT_QUEUE_LABEL) asks for the current queue's label.
inline constexpr std::nullptr_t DISPATCH_CURRENT_QUEUE_LABEL = nullptr;
const char* dispatch_queue_get_label(const dispatch_queue_t& queue);
void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block);
// Runs block(i) for i in [0, iterations) on the global pool and waits.
void dispatch_apply(size_t iterations, const dispatch_queue_t& queue,
                    const std::function<void(size_t)>& block);
void dispatch_queue_set_specific(const dispatch_queue_t& queue, const void* key, void* value);
void* dispatch_queue_get_specific(const dispatch_queue_t& queue, const void* key);
void* dispatch_get_specific(const void* key);
void dispatch_set_target_queue(const dispatch_queue_t& queue, const dispatch_queue_t& target);
