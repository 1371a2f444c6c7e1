// Sources: a block run on a queue when a descriptor becomes readable or
// writable, when a timer fires, or when data is merged in.
//
// A source starts suspended; resume() and suspend() count. Events that come
// while a handler is queued or running, or while the source is suspended,
// are coalesced into the next handler call: data() tells the readable byte
// count (read), the estimated room to write (write), the number of timer
// fires since the last call (timer), or the merged value (data sources).
// A regular file counts as always readable and writable; its read data is
// the byte count from the file offset to the end.
// cancel() stops new handler calls; the cancel handler runs on the queue once
// the source is resumed and its last event handler has returned, and only
// then may the descriptor be closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"

enum class DispatchSourceType { Read, Write, Timer, DataAdd, DataOr };
using dispatch_source_type_t = DispatchSourceType;
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_READ = DispatchSourceType::Read;
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_WRITE = DispatchSourceType::Write;
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_TIMER = DispatchSourceType::Timer;
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_DATA_ADD = DispatchSourceType::DataAdd;
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_DATA_OR = DispatchSourceType::DataOr;

class DispatchSource;
using dispatch_source_t = std::shared_ptr<DispatchSource>;

class DispatchSource : public std::enable_shared_from_this<DispatchSource> {
 public:
  // handle: the descriptor for read and write sources, ignored otherwise.
  // nullptr for a negative descriptor. queue nullptr: the default global queue.
  static dispatch_source_t Create(DispatchSourceType type, uintptr_t handle, unsigned long mask,
                                  dispatch_queue_t queue);

  void setEventHandler(dispatch_block_t handler);
  void setCancelHandler(dispatch_block_t handler);
  // Timer sources: first fire at start, then every interval nanoseconds
  // (DISPATCH_TIME_FOREVER or 0: once). Replaces an earlier setting.
  void setTimer(dispatch_time_t start, uint64_t interval, uint64_t leeway);
  // Data sources: adds (or ORs) value into the pending data.
  void mergeData(unsigned long value);

  void resume();
  void suspend();
  void cancel();
  bool isCancelled() const;

  // The coalesced data of the handler call in progress.
  unsigned long data() const { return data_.load(std::memory_order_acquire); }
  uintptr_t handle() const { return handle_; }
  DispatchSourceType type() const { return type_; }

  DispatchSource(DispatchSourceType type, uintptr_t handle, dispatch_queue_t queue);
  ~DispatchSource();
  DispatchSource(const DispatchSource&) = delete;
  DispatchSource& operator=(const DispatchSource&) = delete;

 private:
  bool IsFdSource() const {
    return type_ == DispatchSourceType::Read || type_ == DispatchSourceType::Write;
  }
  bool Active() const { return suspendCount_ == 0 && !cancelled_; }
  // All below run with mutex_ held.
  void Deliver();
  void Continue();
  void Arm();
  void MaybeFinishCancel();
  void ScheduleTimer(int64_t when);
  unsigned long MeasureFd() const;
  // Read sources: 1 when a byte waits, 0 at the end of the stream (or for
  // what is no socket), -1 when a socket has nothing to read yet.
  long PeekSocket() const;

  void RunHandler();
  void OnFdEvent();
  void OnTimerFire();

  const DispatchSourceType type_;
  const uintptr_t handle_;
  const dispatch_queue_t queue_;

  mutable std::mutex mutex_;
  dispatch_block_t eventHandler_;
  dispatch_block_t cancelHandler_;
  int suspendCount_ = 1;
  bool cancelled_ = false;
  bool cancelQueued_ = false;
  bool inFlight_ = false;
  // Descriptor sources: a duplicate of the descriptor is what epoll watches,
  // so that one descriptor can carry a read and a write source.
  int watchFd_ = -1;
  uint64_t token_ = 0;
  bool alwaysReady_ = false;
  // Timer sources.
  uint64_t timerId_ = 0;
  int64_t nextFire_ = 0;
  uint64_t interval_ = 0;
  unsigned long pending_ = 0;  // timer fires or merged data not yet handed out
  std::atomic<unsigned long> data_{0};
  // Keeps the source alive from its first resume until its cancellation has run.
  std::shared_ptr<DispatchSource> self_;
};

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         unsigned long mask, const dispatch_queue_t& queue);
void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler);
void dispatch_source_set_cancel_handler(const dispatch_source_t& source, dispatch_block_t handler);
void dispatch_source_set_timer(const dispatch_source_t& source, dispatch_time_t start,
                               uint64_t interval, uint64_t leeway);
void dispatch_source_merge_data(const dispatch_source_t& source, unsigned long value);
void dispatch_source_cancel(const dispatch_source_t& source);
long dispatch_source_testcancel(const dispatch_source_t& source);
unsigned long dispatch_source_get_data(const dispatch_source_t& source);
uintptr_t dispatch_source_get_handle(const dispatch_source_t& source);
void dispatch_resume(const dispatch_source_t& source);
void dispatch_suspend(const dispatch_source_t& source);
