// The one thread that moves the URL session's bytes, over libcurl.
//
// Every request of the program runs here as one transfer: the engine checks
// where it may go (TransportPolicy), answers it from the URL cache when its
// policy allows, follows redirects itself (so every hop is checked), and
// reports the final response, the body in pieces as it arrives, and the end
// (nothing, or an error) through the sink, always on the engine's thread.
//
// What goes on the wire: the request line, "Host", "Accept: */*" unless the
// caller set Accept, the caller's header fields in order, and for a body
// "Content-Length" (the body's real length: a caller's Content-Length is
// replaced). Nothing else: no User-Agent, no Content-Type the caller did not
// set, no "Expect", no compression. HTTP/1.1 only.
//
// Time-out: the request's timeoutInterval is an idle limit. The connection
// must be made within it, and the transfer fails with "timed out" once no
// byte has moved for that long; a slow transfer that keeps moving never
// times out. Idle time is measured on zk::Clock, so tests move it by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/net/NSURLError.h"
#include "platform/net/NSURLRequest.h"

namespace zk::net {

struct TransferSink {
  std::function<void(const NSHTTPURLResponse&)> response;
  std::function<void(const uint8_t* bytes, size_t length)> data;
  std::function<void(const std::optional<NSError>& error)> finish;
};

class URLTransferEngine {
 public:
  static URLTransferEngine& shared();

  // Starts the request; returns an id for Cancel. The sink's finish runs
  // exactly once (for a refused or invalid request too, on the engine
  // thread, never inside this call).
  uint64_t Start(const NSURLRequest& request, TransferSink sink);
  // Ends the transfer with NSURLErrorCancelled unless it already ended.
  void Cancel(uint64_t id);

  // The cookie engine shared by every transfer: Netscape-format lines, and
  // commands as curl's cookie list takes them ("ALL", "Set-Cookie: ...").
  std::vector<std::string> CookieLines();
  void CookieCommand(const std::string& command);

  URLTransferEngine(const URLTransferEngine&) = delete;
  URLTransferEngine& operator=(const URLTransferEngine&) = delete;

 private:
  URLTransferEngine();
  struct Impl;
  Impl* impl_;
};

}  // namespace zk::net
