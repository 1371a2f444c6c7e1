// URL sessions: data tasks whose completion runs on the session's serial
// delegate queue.
//
// The shared session is what the program's own requests use. Its delegate
// queue is one serial queue: completions of its tasks run there one at a
// time in the order the tasks ended, never on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/NSURLError.h"
#include "platform/net/NSURLRequest.h"

using NSURLSessionDataCompletion = std::function<void(
    const std::optional<NSData>& data, const std::optional<NSHTTPURLResponse>& response,
    const std::optional<NSError>& error)>;

class NSURLSessionDataTask : public std::enable_shared_from_this<NSURLSessionDataTask> {
 public:
  enum State { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

  NSURLSessionDataTask(NSURLRequest request, dispatch_queue_t queue, NSURLSessionDataCompletion completion);

  // Starts a suspended task; later calls do nothing.
  void resume();
  // Ends the task with NSURLErrorCancelled unless it has already ended.
  void cancel();
  State state() const { return state_.load(); }
  const NSURLRequest& originalRequest() const { return request_; }

 private:
  void Complete(std::optional<NSData> data, std::optional<NSHTTPURLResponse> response, std::optional<NSError> error);

  NSURLRequest request_;
  dispatch_queue_t queue_;
  NSURLSessionDataCompletion completion_;
  std::atomic<State> state_{Suspended};
  std::mutex mutex_;
  uint64_t transfer_ = 0;
  bool started_ = false;
  bool cancelBeforeStart_ = false;
};

class NSURLSession {
 public:
  static std::shared_ptr<NSURLSession> sharedSession();

  // A session with its own serial delegate queue.
  explicit NSURLSession(const std::string& label);

  // A suspended task; resume() sends it.
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(const NSURLRequest& request,
                                                             NSURLSessionDataCompletion completion);
  std::shared_ptr<NSURLSessionDataTask> dataTaskWithURL(const std::optional<NSURL>& url,
                                                         NSURLSessionDataCompletion completion);

  const dispatch_queue_t& delegateQueue() const { return queue_; }

 private:
  dispatch_queue_t queue_;
};
