/*
 * Implements dispatch queues over three executors: the main run loop, a shared worker pool for the
 * global queues, and other queues that forward their work to a target queue. Serial queues keep a
 * locked deque of blocks and post at most one drain job to their target at a time, while
 * concurrent queues wrap each block and pass it straight on. A thread-local stack records which
 * queues' blocks run on the thread; Current, GetSpecific, isCurrent and the inline case of sync
 * consult it. Free functions with the platform's names forward to the class.
 */
#include "platform/dispatch/DispatchQueue.h"

#include <condition_variable>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NSRunLoop.h"
#include "platform/dispatch/detail/Activity.h"
#include "platform/dispatch/detail/EventManager.h"
#include "platform/dispatch/detail/WorkerPool.h"

namespace {

// Queues whose blocks run on this thread, innermost last.
thread_local std::vector<DispatchQueue*> tRunning;

// Pushes a queue onto the thread's running stack for its lifetime and pops it on destruction, so
// the stack stays balanced even if a block throws; copying is deleted because a copy would pop
// twice.
class RunningScope {
 public:
  explicit RunningScope(DispatchQueue* q) { tRunning.push_back(q); }
  ~RunningScope() { tRunning.pop_back(); }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
};

// A serial queue runs this many blocks before it gives its thread back.
constexpr int kDrainBatch = 64;

}  // namespace

// FOREVER stays FOREVER and NOW becomes the clock's current value. On signed overflow a positive
// delta saturates to FOREVER and a negative one to 1, the smallest time that is not NOW. Example:
// with the clock at 1000 and delta -2000, t is -1000 and the result is 1.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  int64_t base = when == DISPATCH_TIME_NOW ? zk::Clock::Now() : static_cast<int64_t>(when);
  int64_t t;
  if (__builtin_add_overflow(base, delta, &t)) {
    return delta > 0 ? DISPATCH_TIME_FOREVER : 1;
  }
  // 0 would read as NOW.
  return t <= 0 ? 1 : static_cast<dispatch_time_t>(t);
}

// Turns a dispatch time into an absolute clock deadline: NOW becomes the current clock value and
// anything at or past kForever is clamped to kForever, so callers can compare it with Clock::Now()
// directly.
int64_t zk::DeadlineOf(dispatch_time_t when) {
  if (when == DISPATCH_TIME_NOW) return Clock::Now();
  if (when >= static_cast<dispatch_time_t>(Clock::kForever)) return Clock::kForever;
  return static_cast<int64_t>(when);
}

DispatchQueue::DispatchQueue(const std::string& label, Kind kind) : label_(label), kind_(kind) {}

dispatch_queue_t DispatchQueue::Create(const std::string& label, Kind kind) {
  // Main and Global kinds belong to the built-in queues, so a request for either yields a serial
  // queue; every new queue starts by targeting the default global queue.
  if (kind == Kind::Main || kind == Kind::Global) kind = Kind::Serial;
  auto q = std::make_shared<DispatchQueue>(label, kind);
  q->target_ = Global();
  return q;
}

dispatch_queue_t DispatchQueue::Main() {
  // Created on the first call and never deleted, so the queue stays reachable for the rest of the
  // process.
  static auto* main = new dispatch_queue_t(std::make_shared<DispatchQueue>("main", Kind::Main));
  return *main;
}

dispatch_queue_t DispatchQueue::Global(long priority) {
  // Index order is high, default, low, background; like the main queue, the vector is never
  // deleted.
  static auto* queues = new std::vector<dispatch_queue_t>{
      std::make_shared<DispatchQueue>("global.high", Kind::Global),
      std::make_shared<DispatchQueue>("global.default", Kind::Global),
      std::make_shared<DispatchQueue>("global.low", Kind::Global),
      std::make_shared<DispatchQueue>("global.background", Kind::Global)};
  // The checks run in this order because the background value is also below LOW: 5 maps to high,
  // -32768 to background, -5 to low, and 1 or -1 to default.
  if (priority >= DISPATCH_QUEUE_PRIORITY_HIGH) return (*queues)[0];
  if (priority == DISPATCH_QUEUE_PRIORITY_BACKGROUND) return (*queues)[3];
  if (priority <= DISPATCH_QUEUE_PRIORITY_LOW) return (*queues)[2];
  return (*queues)[1];
}

dispatch_queue_t DispatchQueue::Current() {
  if (tRunning.empty()) return nullptr;
  return tRunning.back()->shared_from_this();
}

// Starts from the innermost running queue and walks its target chain, so a value set on a global
// queue is seen by blocks of every serial queue that targets it.
void* DispatchQueue::GetSpecific(const void* key) {
  if (tRunning.empty()) return nullptr;
  dispatch_queue_t q = tRunning.back()->shared_from_this();
  while (q) {
    if (void* v = q->getSpecific(key)) return v;
    q = q->targetQueue();
  }
  return nullptr;
}

bool DispatchQueue::isCurrent() const {
  // Scans the whole stack, not just its top: while a serial queue drains on a global queue both
  // are on the stack, so the global queue also counts as current.
  for (DispatchQueue* q : tRunning) {
    if (q == this) return true;
  }
  return false;
}

void DispatchQueue::setSpecific(const void* key, void* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value) {
    specific_[key] = value;
  } else {
    specific_.erase(key);
  }
}

void* DispatchQueue::getSpecific(const void* key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = specific_.find(key);
  return it == specific_.end() ? nullptr : it->second;
}

void DispatchQueue::setTargetQueue(dispatch_queue_t target) {
  // Main and global queues keep their executors and ignore retargeting; a null target means the
  // default global queue.
  if (kind_ == Kind::Main || kind_ == Kind::Global) return;
  if (!target) target = Global();
  // A queue may not end up targeting itself.
  for (auto t = target; t; t = t->targetQueue()) {
    // Meeting this queue on the new target's chain means the change would form a cycle, so it is
    // dropped without effect.
    if (t.get() == this) return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = std::move(target);
}

dispatch_queue_t DispatchQueue::targetQueue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_;
}

// Each branch captures self so the queue outlives the queued job, and wraps the job in a
// RunningScope so this queue is current while the job runs.
void DispatchQueue::EnqueueRaw(dispatch_block_t job) {
  auto self = shared_from_this();
  switch (kind_) {
    case Kind::Main:
      NSRunLoop::mainRunLoop()->performBlock([self, job = std::move(job)] {
        RunningScope running(self.get());
        job();
      });
      zk::detail::NotifyActivity();
      return;
    case Kind::Global:
      zk::detail::WorkerPool::Shared().Submit([self, job = std::move(job)] {
        RunningScope running(self.get());
        job();
      });
      return;
    case Kind::Concurrent:
      // Concurrent queues keep no list: each block is forwarded on its own, so blocks run as the
      // target allows, possibly in parallel on the pool.
      targetQueue()->EnqueueRaw([self, job = std::move(job)] {
        RunningScope running(self.get());
        job();
      });
      return;
    case Kind::Serial: {
      dispatch_queue_t target;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(job));
        // Only the enqueue that finds scheduled_ false posts a drain job, so at most one
        // DrainSerial is queued or running per serial queue and blocks keep their order.
        if (scheduled_) return;
        scheduled_ = true;
        target = target_;
      }
      // Posted after the lock is released, so this queue's mutex is not held while the target
      // takes its own.
      target->EnqueueRaw([self] { self->DrainSerial(); });
      return;
    }
  }
}

// Runs up to kDrainBatch blocks, popping each under the lock and running it without the lock, so a
// block may enqueue onto this same queue.
void DispatchQueue::DrainSerial() {
  {
    RunningScope running(this);
    for (int n = 0; n < kDrainBatch; ++n) {
      dispatch_block_t job;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) {
          // Clearing scheduled_ under the same lock that sees the deque empty means a racing
          // EnqueueRaw either sees true and its block is drained here, or sees false and posts a
          // new drain.
          scheduled_ = false;
          return;
        }
        job = std::move(items_.front());
        items_.pop_front();
      }
      job();
    }
  }
  // Still busy: give the thread back and continue later.
  auto self = shared_from_this();
  // scheduled_ is still true here, so blocks queued during the batch do not post a second drain;
  // the RunningScope has already ended before the re-post.
  targetQueue()->EnqueueRaw([self] { self->DrainSerial(); });
}

void DispatchQueue::async(dispatch_block_t block) {
  // WorkBegan is counted before enqueueing and WorkEnded only after the block has run and been
  // released, so the block stays counted from enqueue until its captures are destroyed.
  zk::detail::WorkBegan();
  EnqueueRaw([block = std::move(block)]() mutable {
    {
      zk::detail::WorkScope counted;
      block();
    }
    // Dropping the block here destroys its captured state while the work is still counted.
    block = nullptr;
    zk::detail::WorkEnded();
  });
}

void DispatchQueue::sync(dispatch_block_t block) {
  // Inline cases: the thread already runs this queue, the queue is global or concurrent, or it is
  // the main queue called on the main thread; waiting on a queue the thread already runs would
  // deadlock.
  if (isCurrent() || kind_ == Kind::Global || kind_ == Kind::Concurrent ||
      (kind_ == Kind::Main && zk::detail::OnMainThread())) {
    RunningScope running(this);
    block();
    return;
  }
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Wait lives in a shared_ptr because the posted block still holds the mutex when done is set and
  // finishes after the caller may have woken and returned.
  auto wait = std::make_shared<Wait>();
  // block is captured by reference, which holds because this call does not return until done is
  // set.
  async([wait, &block] {
    block();
    std::lock_guard<std::mutex> lock(wait->mutex);
    wait->done = true;
    wait->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(wait->mutex);
  wait->cv.wait(lock, [&] { return wait->done; });
}

void DispatchQueue::after(dispatch_time_t when, dispatch_block_t block) {
  if (when == DISPATCH_TIME_FOREVER) return;
  auto self = shared_from_this();
  // At the deadline the block goes through async, so it is counted as work only from the moment it
  // fires.
  zk::detail::EventManager::Shared().ScheduleAt(
      zk::DeadlineOf(when), [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

// Like after, with a relative delay in seconds turned into a deadline by Clock::After.
void DispatchQueue::afterSeconds(double seconds, dispatch_block_t block) {
  auto self = shared_from_this();
  zk::detail::EventManager::Shared().ScheduleAt(
      zk::Clock::After(seconds), [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

// --- The platform's spellings -------------------------------------------------

dispatch_queue_t dispatch_get_main_queue() { return DispatchQueue::Main(); }

dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long) {
  return DispatchQueue::Global(priority);
}

dispatch_queue_t dispatch_queue_create(const char* label, const char* attr) {
  // Any non-null attr gives a concurrent queue whatever its text; a null label becomes an empty
  // one.
  return DispatchQueue::Create(label ? label : "",
                               attr ? DispatchQueue::Kind::Concurrent : DispatchQueue::Kind::Serial);
}

const char* dispatch_queue_get_label(const dispatch_queue_t& queue) {
  if (queue) return queue->label().c_str();
  // A null queue asks for the current label: the innermost running queue, else the main queue's
  // label on the main thread, else an empty string.
  if (tRunning.empty()) return zk::detail::OnMainThread() ? DispatchQueue::Main()->label().c_str() : "";
  return tRunning.back()->label().c_str();
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
  queue->async(std::move(block));
}

void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block) {
  queue->sync(std::move(block));
}

void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block) {
  queue->after(when, std::move(block));
}

void dispatch_apply(size_t iterations, const dispatch_queue_t& queue,
                    const std::function<void(size_t)>& block) {
  if (iterations == 0) return;
  dispatch_queue_t q = queue;
  // Null, main and serial queues run the iterations one after another in index order, each through
  // sync or, with no queue, directly on the caller.
  if (!q || q->kind() == DispatchQueue::Kind::Main || q->kind() == DispatchQueue::Kind::Serial) {
    for (size_t i = 0; i < iterations; ++i) q ? q->sync([&] { block(i); }) : block(i);
    return;
  }
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    size_t left;
  };
  // left counts unfinished iterations under the Wait mutex and the last to finish wakes the
  // caller; for 3 iterations it goes 3, 2, 1, 0 and only the last notifies. block is captured by
  // reference because the caller waits for all of them.
  auto wait = std::make_shared<Wait>();
  wait->left = iterations;
  for (size_t i = 0; i < iterations; ++i) {
    q->async([wait, &block, i] {
      block(i);
      std::lock_guard<std::mutex> lock(wait->mutex);
      if (--wait->left == 0) wait->cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(wait->mutex);
  wait->cv.wait(lock, [&] { return wait->left == 0; });
}

void dispatch_queue_set_specific(const dispatch_queue_t& queue, const void* key, void* value) {
  queue->setSpecific(key, value);
}

void* dispatch_queue_get_specific(const dispatch_queue_t& queue, const void* key) {
  return queue->getSpecific(key);
}

void* dispatch_get_specific(const void* key) { return DispatchQueue::GetSpecific(key); }

void dispatch_set_target_queue(const dispatch_queue_t& queue, const dispatch_queue_t& target) {
  queue->setTargetQueue(target);
}
