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
#include "scan/NSFileData.h"
#include "scan/ZemvokDiskScanProtocol.h"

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

// Sends one request about a found file over `connection`: `deleted(proxy,
// record)` for a file of a deleted-file or formatted scan, which needs the
// volume's BSD name, root and kind; `deep(proxy, record)` for a deep-scan
// hit. When nothing can be sent (no connection, no file, a missing volume
// text, neither record) `fail()` runs at once on the calling thread.
template <class Deleted, class Deep, class Fail>
void SendFileRequest(const std::shared_ptr<NSXPCConnection>& connection, const std::shared_ptr<NSFileData>& file,
                     const std::optional<std::string>& bsdName, const std::optional<std::string>& rootDir,
                     const std::optional<std::string>& kind, Deleted deleted, Deep deep, Fail fail) {
  if (!connection || !file) return fail();
  auto proxy = RemoteObjectProxy(connection);
  if (auto record = file->DeletedFile()) {
    if (!HasLength(bsdName) || !HasLength(rootDir) || !HasLength(kind)) return fail();
    deleted(*proxy, record->JsonData());
  } else if (auto hit = file->DeepScanFile()) {
    deep(*proxy, hit->JsonData());
  } else {
    fail();
  }
}

}  // namespace zk::preview
