// A connection to a service process by its name.
//
// Every connection has its own socket to the shared service process and its
// own serial reply queue: reply blocks run there, one at a time, never on
// the main thread. When the service process dies, the replies still pending
// are dropped, the interruption handler runs once on the reply queue, and
// the next message starts a new process (through XPCServiceLauncher) and
// reconnects. After invalidate the connection sends nothing more and its
// invalidation handler runs once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/xpc/XPCMessage.h"

class NSXPCConnection {
 public:
  using ReplyBlock = std::function<void(zk::xpc::XPCArguments&& arguments)>;

  static std::shared_ptr<NSXPCConnection> initWithServiceName(const std::string& serviceName);
  ~NSXPCConnection();
  NSXPCConnection(const NSXPCConnection&) = delete;
  NSXPCConnection& operator=(const NSXPCConnection&) = delete;

  const std::string& serviceName() const { return serviceName_; }
  // Messages are sent only after resume (as on the original platform, a
  // message before it is kept back until then).
  void resume();
  void invalidate();

  void setInterruptionHandler(std::function<void()> handler);
  void setInvalidationHandler(std::function<void()> handler);

  // The queue on which replies and handlers run.
  dispatch_queue_t replyQueue() const;

  // Sends one call; the reply block (when set) runs on the reply queue with
  // the reply's arguments, unless the process dies first. Returns false when
  // the message could not be sent (no process, or invalidated); the
  // interruption handler reports a lost process.
  bool SendMessage(uint16_t operation, zk::xpc::XPCArguments arguments, ReplyBlock reply = nullptr);

  // Number of calls waiting for their reply.
  std::size_t PendingReplies() const;

  struct State;

 private:
  explicit NSXPCConnection(const std::string& serviceName);
  std::string serviceName_;
  std::shared_ptr<State> state_;
};
