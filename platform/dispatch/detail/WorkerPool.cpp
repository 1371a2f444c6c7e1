/*
 * Runs submitted jobs on detached threads that share one locked deque. Submit appends a job and
 * then either starts a new thread or wakes a waiting one. Each thread loops in Work, taking jobs
 * from the front. The thread and idle counts live under the same mutex as the queue, so the
 * decision to spawn sees a consistent picture.
 */
#include "platform/dispatch/detail/WorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zk::detail {

struct WorkerPool::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  size_t threads = 0;
  size_t idle = 0;
};

WorkerPool& WorkerPool::Shared() {
  static WorkerPool* shared = new WorkerPool();
  return *shared;
}

WorkerPool::WorkerPool() : impl_(new Impl) {}

size_t WorkerPool::ThreadCount() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->threads;
}

void WorkerPool::Submit(std::function<void()> job) {
  bool spawn = false;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->jobs.push_back(std::move(job));
    // A thread is added when queued jobs outnumber idle threads; for example, two idle threads and
    // three queued jobs start a third worker. The count is raised here under the lock, before the
    // thread exists, so concurrent Submits cannot push it past kMaxThreads.
    if (impl_->idle < impl_->jobs.size() && impl_->threads < kMaxThreads) {
      ++impl_->threads;
      spawn = true;
    }
  }
  if (spawn) {
    std::thread([this] { Work(); }).detach();
  } else {
    impl_->wake.notify_one();
  }
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  for (;;) {
    if (impl_->jobs.empty()) {
      ++impl_->idle;
      // An idle thread waits up to ten seconds for a job. If none arrives, it lowers the thread
      // count itself and exits, and the next Submit may spawn again.
      bool got = impl_->wake.wait_for(lock, std::chrono::seconds(10),
                                      [this] { return !impl_->jobs.empty(); });
      --impl_->idle;
      if (!got) {
        --impl_->threads;
        return;
      }
    }
    std::function<void()> job = std::move(impl_->jobs.front());
    impl_->jobs.pop_front();
    // The job runs unlocked so that other threads can take jobs and Submit can queue new ones
    // while it runs, even if it blocks.
    lock.unlock();
    job();
    job = nullptr;  // destroy captures outside the lock
    lock.lock();
  }
}

}  // namespace zk::detail
