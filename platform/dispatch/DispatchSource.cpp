/*
 * Implements dispatch sources on the shared EventManager: descriptor sources watch a duplicate of
 * their descriptor, timer sources schedule one event at a time, and data sources accumulate merged
 * values. Each event path ends in Deliver, which sets inFlight_ and posts RunHandler to the queue,
 * so at most one handler call is queued or running per source; when it returns, Continue re-arms
 * the descriptor or delivers pending data. All state sits under one mutex, handlers run outside
 * it, and cancellation completes in MaybeFinishCancel once the source is resumed and idle.
 */
#include "platform/dispatch/DispatchSource.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/detail/EventManager.h"

using zk::detail::EventManager;

DispatchSource::DispatchSource(DispatchSourceType type, uintptr_t handle, dispatch_queue_t queue)
    : type_(type), handle_(handle), queue_(queue ? std::move(queue) : DispatchQueue::Global()) {}

dispatch_source_t DispatchSource::Create(DispatchSourceType type, uintptr_t handle, unsigned long,
                                         dispatch_queue_t queue) {
  bool fdSource = type == DispatchSourceType::Read || type == DispatchSourceType::Write;
  // Read and write sources reject a descriptor that is negative when read as a signed value; other
  // types take handle as given.
  if (fdSource && static_cast<intptr_t>(handle) < 0) return nullptr;
  return std::make_shared<DispatchSource>(type, handle, std::move(queue));
}

DispatchSource::~DispatchSource() {
  // Releases the timer and the duplicated descriptor when cancel() has not already done so.
  if (timerId_) EventManager::Shared().CancelTimer(timerId_);
  if (watchFd_ >= 0) {
    EventManager::Shared().Remove(watchFd_, token_);
    close(watchFd_);
  }
}

void DispatchSource::setEventHandler(dispatch_block_t handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ignored after cancel, so a handler set late is never installed.
  if (!cancelled_) eventHandler_ = std::move(handler);
}

void DispatchSource::setCancelHandler(dispatch_block_t handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Still replaceable after cancel() until the cancel job has been queued.
  if (!cancelQueued_) cancelHandler_ = std::move(handler);
}

bool DispatchSource::isCancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void DispatchSource::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the resume that brings the count to zero acts. It makes the source hold itself through
  // self_ until cancellation runs; a handler in flight calls Continue itself when it returns.
  if (suspendCount_ == 0) return;  // unbalanced resume: ignored
  if (--suspendCount_ > 0) return;
  if (!self_ && !cancelQueued_) self_ = shared_from_this();
  if (cancelled_) {
    MaybeFinishCancel();
  } else if (!inFlight_) {
    Continue();
  }
}

void DispatchSource::suspend() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++suspendCount_;
}

void DispatchSource::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  if (timerId_) {
    EventManager::Shared().CancelTimer(timerId_);
    timerId_ = 0;
  }
  // Stop watching now: the cancel handler may close the descriptor and the
  // number may be reused at once.
  if (watchFd_ >= 0) {
    EventManager::Shared().Remove(watchFd_, token_);
    close(watchFd_);
    watchFd_ = -1;
  }
  // Finishes now only if resumed and idle; otherwise resume() or the end of the running handler
  // completes it.
  MaybeFinishCancel();
}

void DispatchSource::setTimer(dispatch_time_t start, uint64_t interval, uint64_t) {
  if (type_ != DispatchSourceType::Timer) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) return;
  if (timerId_) {
    EventManager::Shared().CancelTimer(timerId_);
    timerId_ = 0;
  }
  // An interval of FOREVER is stored as 0, which makes the timer fire once; fires pending from the
  // old setting are dropped.
  interval_ = interval == DISPATCH_TIME_FOREVER ? 0 : interval;
  pending_ = 0;
  // A FOREVER start leaves the timer unarmed until the next setTimer.
  if (start == DISPATCH_TIME_FOREVER) return;
  ScheduleTimer(zk::DeadlineOf(start));
}

void DispatchSource::mergeData(unsigned long value) {
  if (type_ != DispatchSourceType::DataAdd && type_ != DispatchSourceType::DataOr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_ || value == 0) return;
  // Example: DataAdd with 3 and 4 merged before the handler runs delivers 7; DataOr with 1 and 4
  // delivers 5.
  pending_ = type_ == DispatchSourceType::DataAdd ? pending_ + value : (pending_ | value);
  if (Active() && !inFlight_) Deliver();
}

void DispatchSource::ScheduleTimer(int64_t when) {
  nextFire_ = when;
  // The callback holds only a weak pointer, so a scheduled timer does not keep the source alive;
  // nextFire_ records the planned time so later fires are spaced from the schedule rather than
  // from when the callback ran.
  std::weak_ptr<DispatchSource> weak = weak_from_this();
  timerId_ = EventManager::Shared().ScheduleAt(when, [weak] {
    if (auto source = weak.lock()) source->OnTimerFire();
  });
}

void DispatchSource::OnTimerFire() {
  std::lock_guard<std::mutex> lock(mutex_);
  timerId_ = 0;
  if (cancelled_) return;
  unsigned long fires = 1;
  if (interval_ > 0) {
    // Intervals beyond kForever are clamped to fit the signed clock arithmetic.
    int64_t interval = interval_ > static_cast<uint64_t>(zk::Clock::kForever)
                           ? zk::Clock::kForever
                           : static_cast<int64_t>(interval_);
    int64_t now = zk::Clock::Now();
    int64_t next = nextFire_ + interval;
    if (next <= now) {
      // Fires missed while the program was busy are counted, not replayed.
      int64_t missed = (now - next) / interval + 1;
      fires += static_cast<unsigned long>(missed);
      next += missed * interval;
    }
    ScheduleTimer(next);
  }
  pending_ += fires;
  if (Active() && !inFlight_) Deliver();
}

void DispatchSource::OnFdEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Active() && !inFlight_) Deliver();
  // Otherwise the descriptor is watched again on resume or after the handler.
}

void DispatchSource::Deliver() {
  // inFlight_ is set before posting, so later events only add to pending data or wait for
  // re-arming; the captured self keeps the source alive until RunHandler runs.
  inFlight_ = true;
  auto self = shared_from_this();
  queue_->async([self] { self->RunHandler(); });
}

void DispatchSource::Continue() {
  // Descriptor sources measure their data when the handler runs, so they only need re-arming;
  // other sources post only when something is pending.
  if (IsFdSource()) {
    Arm();
  } else if (pending_ > 0) {
    Deliver();
  }
}

void DispatchSource::Arm() {
  uint32_t events = type_ == DispatchSourceType::Read ? EPOLLIN : EPOLLOUT;
  // An always-ready descriptor posts a handler call every time instead of going through epoll.
  if (alwaysReady_) {
    Deliver();
    return;
  }
  if (watchFd_ >= 0) {
    EventManager::Shared().Rearm(watchFd_, events, token_);
    return;
  }
  int fd = fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;  // a closed descriptor never fires
  std::weak_ptr<DispatchSource> weak = weak_from_this();
  uint64_t token = 0;
  if (EventManager::Shared().AddFd(fd, events, [weak](uint32_t) {
        if (auto source = weak.lock()) source->OnFdEvent();
      }, &token)) {
    watchFd_ = fd;
    token_ = token;
    return;
  }
  // errno is saved before close() can change it; failures other than EPERM leave the source with
  // no watch.
  int error = errno;
  close(fd);
  if (error == EPERM) {
    // Regular files and directories: always ready.
    alwaysReady_ = true;
    Deliver();
  }
}

long DispatchSource::PeekSocket() const {
  char byte;
  ssize_t r = recv(static_cast<int>(handle_), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
  return r > 0 ? 1 : 0;
}

// Returns 0 when fstat fails. Read: bytes from the offset to the end for regular files, 1 for a
// listening socket, else FIONREAD. Write: free room in a socket send buffer or pipe, else 1; with
// SO_SNDBUF 4096 and 1000 bytes queued it gives 3096.
unsigned long DispatchSource::MeasureFd() const {
  int fd = static_cast<int>(handle_);
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  if (type_ == DispatchSourceType::Read) {
    if (S_ISREG(st.st_mode)) {
      off_t at = lseek(fd, 0, SEEK_CUR);
      return at >= 0 && st.st_size > at ? static_cast<unsigned long>(st.st_size - at) : 0;
    }
    if (S_ISSOCK(st.st_mode)) {
      // A listening socket: at least one connection waits (the backlog
      // length is not known here).
      int listening = 0;
      socklen_t len = sizeof listening;
      if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) return 1;
    }
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<unsigned long>(n) : 0;
  }
  if (S_ISSOCK(st.st_mode)) {
    int size = 0, queued = 0;
    socklen_t len = sizeof size;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len) == 0 &&
        ioctl(fd, SIOCOUTQ, &queued) == 0 && size > queued) {
      return static_cast<unsigned long>(size - queued);
    }
    return 1;
  }
  if (S_ISFIFO(st.st_mode)) {
    int size = fcntl(fd, F_GETPIPE_SZ);
    int queued = 0;
    if (size > 0 && ioctl(fd, FIONREAD, &queued) == 0 && size > queued) {
      return static_cast<unsigned long>(size - queued);
    }
    return 1;
  }
  return 1;
}

void DispatchSource::RunHandler() {
  dispatch_block_t handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Suspended or cancelled after this call was posted: the call is dropped and, if cancelled,
    // cancellation may now finish.
    if (!Active()) {
      inFlight_ = false;
      MaybeFinishCancel();
      return;
    }
    unsigned long value;
    if (IsFdSource()) {
      value = MeasureFd();
      // Zero from a read source normally tells the handler the stream ended, so a socket is peeked
      // before that is reported.
      if (value == 0 && type_ == DispatchSourceType::Read) {
        const long waiting = PeekSocket();
        if (waiting < 0) {
          // A stale wake-up: the bytes it announced were already read. Zero
          // would tell the handler that the peer closed; wait for the next
          // event.
          inFlight_ = false;
          if (suspendCount_ == 0) Continue();
          return;
        }
        if (waiting > 0) value = std::max<unsigned long>(MeasureFd(), 1);  // bytes came meanwhile
      }
    } else {
      value = pending_;
      pending_ = 0;
      // Pending can be zero when setTimer reset it after this call was posted; no handler runs
      // then.
      if (value == 0) {
        inFlight_ = false;
        return;
      }
    }
    data_.store(value, std::memory_order_release);
    // The handler is copied and run after the lock is released, so it can call this source's
    // methods, which take mutex_.
    handler = eventHandler_;
  }
  if (handler) handler();
  handler = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  inFlight_ = false;
  // A suspended source stops here and resume() calls Continue later.
  if (cancelled_) {
    MaybeFinishCancel();
  } else if (suspendCount_ == 0) {
    Continue();
  }
}

void DispatchSource::MaybeFinishCancel() {
  // Completes once: only when cancelled, not yet queued, resumed and with no handler in flight.
  if (!cancelled_ || cancelQueued_ || suspendCount_ > 0 || inFlight_) return;
  cancelQueued_ = true;
  dispatch_block_t handler = std::move(cancelHandler_);
  cancelHandler_ = nullptr;
  // Handlers often hold the source's owner: let go of them.
  dispatch_block_t event = std::move(eventHandler_);
  eventHandler_ = nullptr;
  // The source stays alive until its cancel handler has run; the last
  // reference is dropped on the queue, never under this lock.
  std::shared_ptr<DispatchSource> keep = std::move(self_);
  self_ = nullptr;
  if (!keep) keep = shared_from_this();
  // The event handler rides along in the job, so whatever it captured is released on the queue
  // when the job is destroyed rather than under this lock.
  queue_->async([keep, handler = std::move(handler), event = std::move(event)]() mutable {
    if (handler) handler();
  });
}

// --- The platform's spellings -------------------------------------------------

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         unsigned long mask, const dispatch_queue_t& queue) {
  return DispatchSource::Create(type, handle, mask, queue);
}
void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler) {
  source->setEventHandler(std::move(handler));
}
void dispatch_source_set_cancel_handler(const dispatch_source_t& source, dispatch_block_t handler) {
  source->setCancelHandler(std::move(handler));
}
void dispatch_source_set_timer(const dispatch_source_t& source, dispatch_time_t start,
                               uint64_t interval, uint64_t leeway) {
  source->setTimer(start, interval, leeway);
}
void dispatch_source_merge_data(const dispatch_source_t& source, unsigned long value) {
  source->mergeData(value);
}
void dispatch_source_cancel(const dispatch_source_t& source) { source->cancel(); }
long dispatch_source_testcancel(const dispatch_source_t& source) { return source->isCancelled() ? 1 : 0; }
unsigned long dispatch_source_get_data(const dispatch_source_t& source) { return source->data(); }
uintptr_t dispatch_source_get_handle(const dispatch_source_t& source) { return source->handle(); }
void dispatch_resume(const dispatch_source_t& source) { source->resume(); }
void dispatch_suspend(const dispatch_source_t& source) { source->suspend(); }
