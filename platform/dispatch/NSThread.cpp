/*
 * Each NSThread holds its block, a state that moves from Created to Executing to Finished under a
 * mutex, and a condition variable signalled on finishing. start() launches a detached std::thread
 * whose lambda holds a shared_ptr to the object, and that thread stores it in a thread_local
 * pointer so currentThread() returns the same object there. The main thread and threads not
 * started here get a wrapper made on first call.
 */
#include "platform/dispatch/NSThread.h"

#include <pthread.h>

#include <cmath>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/detail/Activity.h"

using zk::Clock;

namespace {
thread_local std::shared_ptr<NSThread> tCurrent;
}  // namespace

NSThread::NSThread(Block block) : block_(std::move(block)) {}

std::shared_ptr<NSThread> NSThread::initWithBlock(Block block) {
  return std::make_shared<NSThread>(std::move(block));
}

std::shared_ptr<NSThread> NSThread::detachNewThreadWithBlock(Block block) {
  auto thread = initWithBlock(std::move(block));
  thread->start();
  return thread;
}

std::shared_ptr<NSThread> NSThread::currentThread() {
  if (zk::detail::OnMainThread()) {
    // The main wrapper is never deleted, reports Executing, and start() refuses it through main_.
    static auto* main = new std::shared_ptr<NSThread>([] {
      auto t = std::make_shared<NSThread>(nullptr);
      t->main_ = true;
      t->state_ = State::Executing;
      t->name_ = "main";
      return t;
    }());
    return *main;
  }
  if (!tCurrent) {
    // A wrapper for an outside thread reports Executing and never reaches Finished.
    tCurrent = std::make_shared<NSThread>(nullptr);
    tCurrent->state_ = State::Executing;
  }
  return tCurrent;
}

bool NSThread::isMainThread() { return zk::detail::OnMainThread(); }

void NSThread::sleepForTimeInterval(double seconds) { Clock::SleepUntil(Clock::After(seconds)); }

void NSThread::sleepUntilDate(double date) {
  double ns = date * Clock::kNanosPerSecond;
  Clock::SleepUntil(ns >= static_cast<double>(Clock::kForever) ? Clock::kForever
                                                               : static_cast<int64_t>(std::llround(ns)));
}

void NSThread::start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a Created thread starts; a second start() returns here.
    if (state_ != State::Created || main_) return;
    state_ = State::Executing;
  }
  // The captured shared_ptr keeps the object alive until Main returns, even if the caller drops
  // it.
  auto self = shared_from_this();
  std::thread([self] { self->Main(); }).detach();
}

void NSThread::Main() {
  tCurrent = shared_from_this();
  {
    std::string name = this->name();
    // The kernel keeps at most 15 bytes of a thread's name.
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  }
  // Called without the lock so the block can use name(), isCancelled() and setName().
  if (block_) block_();
  std::lock_guard<std::mutex> lock(mutex_);
  // Clearing the block releases its captures before waiters see Finished.
  block_ = nullptr;
  state_ = State::Finished;
  finished_.notify_all();
  // tCurrent is released when the thread exits.
}

bool NSThread::isExecuting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::Executing;
}

bool NSThread::isFinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::Finished;
}

void NSThread::setName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
}

std::string NSThread::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

bool NSThread::waitUntilFinished(double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The timeout counts from this call; the predicate makes an already finished thread return true
  // at once.
  return Clock::WaitUntil(lock, finished_, Clock::After(timeoutSeconds),
                          [this] { return state_ == State::Finished; });
}
