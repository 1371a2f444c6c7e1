// Threads with a name, a cancel flag and a finish state. Cancelling only
// sets the flag: the thread's block looks at isCancelled() and leaves, as on
// the platform.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class NSThread : public std::enable_shared_from_this<NSThread> {
 public:
  using Block = std::function<void()>;

  // Made, not started.
  static std::shared_ptr<NSThread> initWithBlock(Block block);
  static std::shared_ptr<NSThread> detachNewThreadWithBlock(Block block);

  // The wrapper of the calling thread (made on first use for threads this
  // class did not start).
  static std::shared_ptr<NSThread> currentThread();
  static bool isMainThread();
  // Sleeps on the program's clock (virtual time in tests).
  static void sleepForTimeInterval(double seconds);
  static void sleepUntilDate(double date);

  // Starts the thread once; later calls do nothing.
  void start();
  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  bool isExecuting() const;
  bool isFinished() const;
  bool isMainThreadObject() const { return main_; }

  void setName(const std::string& name);
  std::string name() const;

  // Waits until the block has returned or the clock passes the timeout
  // (seconds); true when it finished.
  bool waitUntilFinished(double timeoutSeconds);

  explicit NSThread(Block block);
  NSThread(const NSThread&) = delete;
  NSThread& operator=(const NSThread&) = delete;

 private:
  enum class State { Created, Executing, Finished };
  void Main();

  Block block_;
  std::atomic<bool> cancelled_{false};
  bool main_ = false;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  State state_ = State::Created;
  std::string name_;
};
