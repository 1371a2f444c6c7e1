/*
 * Builds the three connection forms on the shared transfer engine's sink callbacks. The
 * synchronous and asynchronous forms gather the response, body and error into a shared Collected
 * record and act once finish arrives. The delegate form posts each callback to the connection's
 * queue and checks, when the block runs, that the connection was not cancelled. The callbacks
 * capture shared pointers, so the record or connection lives until the engine and the queued
 * blocks let go.
 */
#include "platform/net/NSURLConnection.h"

#include <condition_variable>

#include "platform/dispatch/Clock.h"
#include "platform/net/URLTransferEngine.h"

namespace {

// Collects one transfer's response, body and end.
struct Collected {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  NSData body;
  std::optional<NSHTTPURLResponse> response;
  std::optional<NSError> error;
};

zk::net::TransferSink CollectInto(const std::shared_ptr<Collected>& c, std::function<void()> onEnd) {
  zk::net::TransferSink sink;
  sink.response = [c](const NSHTTPURLResponse& r) {
    std::lock_guard lock(c->mutex);
    c->response = r;
  };
  sink.data = [c](const uint8_t* bytes, size_t n) {
    std::lock_guard lock(c->mutex);
    c->body.insert(c->body.end(), bytes, bytes + n);
  };
  sink.finish = [c, onEnd = std::move(onEnd)](const std::optional<NSError>& error) {
    {
      std::lock_guard lock(c->mutex);
      c->error = error;
      // finished is set under the lock before the notify, so a waiter cannot miss it; onEnd runs
      // only after that.
      c->finished = true;
    }
    c->done.notify_all();
    if (onEnd) onEnd();
  };
  return sink;
}

}  // namespace

std::optional<NSData> NSURLConnection::sendSynchronousRequest_returningResponse_error(
    const NSURLRequest& request, std::optional<NSHTTPURLResponse>* response, std::optional<NSError>* error) {
  auto c = std::make_shared<Collected>();
  zk::net::URLTransferEngine::shared().Start(request, CollectInto(c, nullptr));
  std::unique_lock lock(c->mutex);
  // Blocks with no time limit until finish arrives.
  zk::Clock::WaitUntil(lock, c->done, zk::Clock::kForever, [&] { return c->finished; });
  if (response) *response = c->response;
  if (error) *error = c->error;
  // Response and error are copied out first either way; the body is returned only when finish
  // brought no error.
  if (c->error) return std::nullopt;
  return std::move(c->body);
}

void NSURLConnection::sendAsynchronousRequest_queue_completionHandler(const NSURLRequest& request,
                                                                      const dispatch_queue_t& queue,
                                                                      NSURLConnectionCompletion completion) {
  auto c = std::make_shared<Collected>();
  // A null queue means the main queue.
  dispatch_queue_t target = queue ? queue : DispatchQueue::Main();
  auto onEnd = [c, target, completion = std::move(completion)] {
    target->async([c, completion] {
      std::optional<NSData> data;
      // Read without the lock: this block is posted only after finish has stored everything.
      if (!c->error) data = c->body;
      if (completion) completion(c->response, data, c->error);
    });
  };
  zk::net::URLTransferEngine::shared().Start(request, CollectInto(c, std::move(onEnd)));
}

NSURLConnection::NSURLConnection(NSURLRequest request, std::shared_ptr<NSURLConnectionDataDelegate> delegate,
                                 dispatch_queue_t queue)
    : request_(std::move(request)), queue_(std::move(queue)), delegate_(std::move(delegate)) {}

std::shared_ptr<NSURLConnection> NSURLConnection::connectionWithRequest_delegate(
    const NSURLRequest& request, std::shared_ptr<NSURLConnectionDataDelegate> delegate) {
  return connectionWithRequest_delegate_queue(request, std::move(delegate), DispatchQueue::Main());
}

std::shared_ptr<NSURLConnection> NSURLConnection::connectionWithRequest_delegate_queue(
    const NSURLRequest& request, std::shared_ptr<NSURLConnectionDataDelegate> delegate,
    const dispatch_queue_t& queue) {
  // Start must follow construction by make_shared, because shared_from_this needs an owning
  // shared_ptr.
  auto connection = std::make_shared<NSURLConnection>(request, std::move(delegate), queue ? queue : DispatchQueue::Main());
  connection->Start();
  return connection;
}

// The delegate while the connection runs; `ending` lets it go after this call.
std::shared_ptr<NSURLConnectionDataDelegate> NSURLConnection::TakeDelegateIfLive(bool ending) {
  std::lock_guard lock(mutex_);
  // After cancel no delegate is returned, so blocks already queued drop their calls.
  if (cancelled_) return nullptr;
  auto d = delegate_;
  if (ending) delegate_.reset();
  return d;
}

void NSURLConnection::Start() {
  // Each callback captures self, which keeps the connection alive while the engine holds the sink
  // or a block waits on the queue.
  auto self = shared_from_this();
  zk::net::TransferSink sink;
  sink.response = [self](const NSHTTPURLResponse& r) {
    self->queue_->async([self, r] {
      if (auto d = self->TakeDelegateIfLive(false)) d->connection_didReceiveResponse(*self, r);
    });
  };
  sink.data = [self](const uint8_t* bytes, size_t n) {
    self->queue_->async([self, piece = NSData(bytes, bytes + n)] {
      if (auto d = self->TakeDelegateIfLive(false)) d->connection_didReceiveData(*self, piece);
    });
  };
  sink.finish = [self](const std::optional<NSError>& error) {
    self->queue_->async([self, error] {
      // Passing true releases the delegate reference after this last call.
      auto d = self->TakeDelegateIfLive(true);
      if (!d) return;
      if (error) d->connection_didFailWithError(*self, *error);
      else d->connectionDidFinishLoading(*self);
    });
  };
  std::lock_guard lock(mutex_);
  // transfer_ is written under the lock, so cancel reads the whole id.
  transfer_ = zk::net::URLTransferEngine::shared().Start(request_, std::move(sink));
}

void NSURLConnection::cancel() {
  uint64_t id;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    delegate_.reset();
    // The id is copied out so the engine call runs without holding mutex_; a second cancel stops
    // at the flag.
    id = transfer_;
  }
  zk::net::URLTransferEngine::shared().Cancel(id);
}
