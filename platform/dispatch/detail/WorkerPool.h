// The threads behind the global queues. The pool grows whenever work is
// waiting and no thread is idle, so a job that blocks never holds up the
// others; threads that stay idle for a while leave.
#pragma once

#include <cstddef>
#include <functional>

namespace zk::detail {

class WorkerPool {
 public:
  static WorkerPool& Shared();
  void Submit(std::function<void()> job);
  // Threads alive now (for tests and diagnostics).
  size_t ThreadCount();

  static constexpr size_t kMaxThreads = 512;

 private:
  WorkerPool();
  void Work();
  struct Impl;
  Impl* impl_;
};

}  // namespace zk::detail
