// The connection slot shared by the preview and thumbnail clients: the
// current connection to the scan service, nil between a crash of the
// service and the reconnect. The slot is written on the connection's reply
// queue (the crash) and on the main queue (the reconnect) and read by
// requests on any thread, so every access takes its lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/xpc/NSXPCConnection.h"

namespace zk::preview {

class ServiceClientConnection {
 public:
  std::shared_ptr<NSXPCConnection> Get() const;
  void Set(std::shared_ptr<NSXPCConnection> connection);

  // Opens a new connection labelled `label` and stores it. When that
  // connection's service process dies: `crashLog` goes to the diagnostic
  // log, the slot is emptied (only while it still holds that connection)
  // and `reconnect` is queued on the main queue.
  // The handler holds the slot weakly: a client that is gone is not called.
  static void Open(const std::shared_ptr<ServiceClientConnection>& slot, const std::string& label,
                   const std::string& crashLog, std::function<void()> reconnect);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<NSXPCConnection> connection_;
};

// A disk text counts when it is present and not empty.
inline bool HasLength(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace zk::preview
