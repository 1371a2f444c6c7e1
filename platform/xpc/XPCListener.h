// The service side of the connections: listens on its own Unix socket,
// checks who connects (the kernel's peer credentials: only the allowed users
// are served), and serves each client on its own thread, where calls are
// handled one at a time in the order they arrive. The number of clients
// served at once is bounded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/XPCMessage.h"

namespace zk::xpc {

// Who is at the other end of a Unix stream socket, as the kernel saw it when
// the connection was made (or, for a client, when the service listened).
struct XPCPeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups

  // This process's own.
  static XPCPeerCredentials Self();
};

// The peer of a connected Unix socket; nullopt when the kernel does not tell.
std::optional<XPCPeerCredentials> PeerCredentials(int fd);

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
  // reply frame; calls that expect none just do not call it. Returns false
  // for an operation it does not know, which ends the connection.
  virtual bool HandleCall(uint16_t operation, XPCArguments&& arguments,
                          std::function<void(XPCArguments)> reply) = 0;
};

class XPCListener {
 public:
  using Factory = std::function<std::unique_ptr<XPCExportedObject>(const XPCPeerCredentials&)>;

  struct Options {
    // Users served besides root; a connection from anyone else is closed
    // before a byte is read.
    std::vector<uid_t> users;
    // Clients served at once; a connection beyond them is closed at once.
    std::size_t maxConnections = 16;
    // Longest call frame a client may send; a longer one ends its connection.
    uint64_t maxCallBytes = kMaxFrameBytes;
  };

  // A socket bound at path (an existing socket file there is replaced) and
  // listening, readable and writable by the owner only; -1 with errno set.
  // With an owner other than the effective user, the socket file is that
  // user's from the moment it appears at path: it is bound and given its
  // owner in a folder only this process may enter (made beside path, so
  // that a rename can move it) and then renamed into place; nothing is
  // ever done through the name at path, which its folder's owner may swap.
  static int ListenAt(const std::string& path, uid_t owner = static_cast<uid_t>(-1));

  // Serves until the listening socket fails; returns the exit status.
  static int Run(int listenFd, const Options& options, const Factory& factory);

  // Whether a peer is served under these options (root always is).
  static bool Allowed(const XPCPeerCredentials& peer, const Options& options);
};

// Reads "--socket PATH" and "--parent-pid P" style options: the value after
// the name, or nullptr.
const char* OptionValue(int argc, char** argv, const char* name);

}  // namespace zk::xpc
