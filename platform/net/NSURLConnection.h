// URL connections: the synchronous request, the asynchronous request with
// its completion on a chosen queue, and the delegate form that reports the
// response, each piece of data as it arrives (for download progress), the
// end or the failure.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/NSURLError.h"
#include "platform/net/NSURLRequest.h"

class NSURLConnection;

// The delegate form's calls; each has an empty default.
class NSURLConnectionDataDelegate {
 public:
  virtual ~NSURLConnectionDataDelegate() = default;
  virtual void connection_didReceiveResponse(NSURLConnection&, const NSHTTPURLResponse&) {}
  virtual void connection_didReceiveData(NSURLConnection&, const NSData&) {}
  virtual void connectionDidFinishLoading(NSURLConnection&) {}
  virtual void connection_didFailWithError(NSURLConnection&, const NSError&) {}
};

using NSURLConnectionCompletion = std::function<void(
    const std::optional<NSHTTPURLResponse>& response, const std::optional<NSData>& data,
    const std::optional<NSError>& error)>;

class NSURLConnection : public std::enable_shared_from_this<NSURLConnection> {
 public:
  // Sends the request and waits on the calling thread. The body when the
  // server answered (a 404 page too), nullopt on any failure; response and
  // error receive what there is when given.
  static std::optional<NSData> sendSynchronousRequest_returningResponse_error(
      const NSURLRequest& request, std::optional<NSHTTPURLResponse>* response, std::optional<NSError>* error);

  // Sends the request and runs the completion on `queue` once it ends.
  static void sendAsynchronousRequest_queue_completionHandler(const NSURLRequest& request,
                                                              const dispatch_queue_t& queue,
                                                              NSURLConnectionCompletion completion);

  // The delegate form: starts at once; the delegate's calls run on the main
  // queue in order (response, data..., then finish or failure). The
  // connection keeps its delegate until it has ended.
  static std::shared_ptr<NSURLConnection> connectionWithRequest_delegate(
      const NSURLRequest& request, std::shared_ptr<NSURLConnectionDataDelegate> delegate);
  // The same with the calls on a queue of the caller's choice.
  static std::shared_ptr<NSURLConnection> connectionWithRequest_delegate_queue(
      const NSURLRequest& request, std::shared_ptr<NSURLConnectionDataDelegate> delegate,
      const dispatch_queue_t& queue);

  // Stops the transfer; the delegate hears nothing more.
  void cancel();
  const NSURLRequest& originalRequest() const { return request_; }

  NSURLConnection(NSURLRequest request, std::shared_ptr<NSURLConnectionDataDelegate> delegate, dispatch_queue_t queue);

 private:
  void Start();
  std::shared_ptr<NSURLConnectionDataDelegate> TakeDelegateIfLive(bool ending);

  NSURLRequest request_;
  dispatch_queue_t queue_;
  std::mutex mutex_;
  std::shared_ptr<NSURLConnectionDataDelegate> delegate_;
  bool cancelled_ = false;
  uint64_t transfer_ = 0;
};
