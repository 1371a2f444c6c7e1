// The service side of the connections: accepts clients on the listening
// socket the launcher handed over and serves each on its own thread, where
// calls are handled one at a time in the order they arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/xpc/XPCMessage.h"

namespace zk::xpc {

// One client seen from the service. Reply may be called from any thread.
class XPCPeer {
 public:
  explicit XPCPeer(int fd) : fd_(fd) {}
  ~XPCPeer();
  XPCPeer(const XPCPeer&) = delete;
  XPCPeer& operator=(const XPCPeer&) = delete;
  // Sends the reply of the call with that sequence; false when the client is gone.
  bool Reply(uint64_t sequence, uint16_t operation, XPCArguments arguments);

 private:
  const int fd_;
  std::mutex writeMutex_;
};

// What a client's calls are handed to; made once per client.
class XPCExportedObject {
 public:
  virtual ~XPCExportedObject() = default;
  // One call. reply (may be kept and called later, from any thread) sends the
  // reply frame; calls that expect none just do not call it.
  virtual void HandleCall(uint16_t operation, XPCArguments&& arguments,
                          std::function<void(XPCArguments)> reply) = 0;
};

class XPCListener {
 public:
  using Factory = std::function<std::unique_ptr<XPCExportedObject>()>;
  // Serves until the listening socket fails; returns the exit status.
  static int Run(int listenFd, const Factory& factory);
};

// Reads "--listen-fd N" and "--parent-pid P" style options: the value after
// the name, or nullopt.
const char* OptionValue(int argc, char** argv, const char* name);

}  // namespace zk::xpc
