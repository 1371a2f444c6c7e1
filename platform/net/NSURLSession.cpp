/*
 * Data tasks hand their request to the shared transfer engine and turn its callbacks into a single
 * completion call on the session's queue. resume() builds a sink whose response and data callbacks
 * fill heap buffers shared with its finish callback, and finish passes the result to Complete,
 * which posts the completion. mutex_ orders resume() and cancel(), so a cancel after resume always
 * sees the engine's transfer id.
 */
#include "platform/net/NSURLSession.h"

#include "platform/net/URLTransferEngine.h"

NSURLSessionDataTask::NSURLSessionDataTask(NSURLRequest request, dispatch_queue_t queue,
                                           NSURLSessionDataCompletion completion)
    : request_(std::move(request)), queue_(std::move(queue)), completion_(std::move(completion)) {}

void NSURLSessionDataTask::resume() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  if (cancelBeforeStart_) return;
  state_ = Running;
  // The finish callback holds this pointer, so the task stays alive until its completion has run
  // even if the caller drops it.
  auto self = shared_from_this();
  auto body = std::make_shared<NSData>();
  auto response = std::make_shared<std::optional<NSHTTPURLResponse>>();
  zk::net::TransferSink sink;
  sink.response = [response](const NSHTTPURLResponse& r) { *response = r; };
  sink.data = [body](const uint8_t* bytes, size_t n) { body->insert(body->end(), bytes, bytes + n); };
  // On error the body gathered so far is dropped, but a response already received is still passed
  // along.
  sink.finish = [self, body, response](const std::optional<NSError>& error) {
    if (error) self->Complete(std::nullopt, *response, error);
    else self->Complete(std::move(*body), *response, std::nullopt);
  };
  // Assigned while the mutex is held, so a concurrent cancel() either runs first and marks the
  // task or sees this id.
  transfer_ = zk::net::URLTransferEngine::shared().Start(request_, std::move(sink));
}

void NSURLSessionDataTask::cancel() {
  std::lock_guard lock(mutex_);
  // A second cancel, or one after completion, does nothing.
  if (state_ == Completed || state_ == Canceling) return;
  if (!started_) {
    // Never sent: the completion still reports the cancellation.
    cancelBeforeStart_ = true;
    started_ = true;
    state_ = Canceling;
    auto self = shared_from_this();
    queue_->async([self] {
      self->state_ = Completed;
      if (self->completion_)
        self->completion_(std::nullopt, std::nullopt, NSError::URLError(NSURLErrorCancelled, "cancelled"));
    });
    return;
  }
  state_ = Canceling;
  // The engine ends the transfer through the sink's finish with NSURLErrorCancelled; a transfer it
  // has already finished ignores the cancel, so its own result stands.
  zk::net::URLTransferEngine::shared().Cancel(transfer_);
}

void NSURLSessionDataTask::Complete(std::optional<NSData> data, std::optional<NSHTTPURLResponse> response,
                                    std::optional<NSError> error) {
  auto self = shared_from_this();
  // The result is moved into the block, so the completion runs on the delegate queue, not on the
  // engine thread.
  queue_->async([self, data = std::move(data), response = std::move(response), error = std::move(error)] {
    self->state_ = Completed;
    if (self->completion_) self->completion_(data, response, error);
  });
}

std::shared_ptr<NSURLSession> NSURLSession::sharedSession() {
  // Created on first use and kept for the whole process.
  static std::shared_ptr<NSURLSession> session = std::make_shared<NSURLSession>("com.zemvok.NSURLSession.shared");
  return session;
}

NSURLSession::NSURLSession(const std::string& label) : queue_(DispatchQueue::Create(label)) {}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithRequest(const NSURLRequest& request,
                                                                         NSURLSessionDataCompletion completion) {
  return std::make_shared<NSURLSessionDataTask>(request, queue_, std::move(completion));
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithURL(const std::optional<NSURL>& url,
                                                                     NSURLSessionDataCompletion completion) {
  return dataTaskWithRequest(NSURLRequest(url), std::move(completion));
}
