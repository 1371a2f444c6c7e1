/*
 * Keeps the current connection to the scan service behind a mutex and replaces it when the service
 * dies. Open makes and stores the connection, resumes it, sends its label and installs an
 * interruption handler. That handler clears the slot only while it still holds the dead
 * connection, then queues the caller's reconnect on the main queue.
 */
#include "preview/ServiceClientConnection.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "scan/ZemvokDiskScanProtocol.h"

namespace zk::preview {

std::shared_ptr<NSXPCConnection> ServiceClientConnection::Get() const {
  std::lock_guard<std::mutex> g(lock_);
  return connection_;
}

void ServiceClientConnection::Set(std::shared_ptr<NSXPCConnection> connection) {
  std::shared_ptr<NSXPCConnection> old;
  {
    std::lock_guard<std::mutex> g(lock_);
    old = std::move(connection_);
    connection_ = std::move(connection);
  }
  // The replaced connection is released outside the lock.
}

void ServiceClientConnection::Open(const std::shared_ptr<ServiceClientConnection>& slot, const std::string& label,
                                   const std::string& crashLog, std::function<void()> reconnect) {
  auto connection = NSXPCConnection::initWithServiceName(kZemvokDiskScanServiceName);
  // The connection is stored before resume, so requests made through Get after this point can find
  // it.
  slot->Set(connection);
  connection->resume();
  RemoteObjectProxy(connection)->XPCTypeName_isSaveLog(label, false);
  // Weak captures keep the handler from holding its own connection or the slot alive.
  std::weak_ptr<NSXPCConnection> weakConnection = connection;
  std::weak_ptr<ServiceClientConnection> weakSlot = slot;
  connection->setInterruptionHandler([weakSlot, weakConnection, crashLog, reconnect] {
    NSLog("%@", crashLog);
    auto self = weakSlot.lock();
    if (!self) return;
    // If the dead connection is already freed, dead is null and the slot is cleared whatever it
    // holds.
    auto dead = weakConnection.lock();
    {
      std::lock_guard<std::mutex> g(self->lock_);
      // A reconnect that already happened keeps its new connection.
      if (dead && self->connection_ != dead) return;
      self->connection_.reset();
    }
    // Reconnect is queued only after the lock is released.
    dispatch_async(dispatch_get_main_queue(), reconnect);
  });
}

}  // namespace zk::preview
