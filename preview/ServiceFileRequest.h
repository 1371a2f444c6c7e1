// Sending one request about a found file to the scan service, shared by the
// preview and thumbnail clients.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/xpc/NSXPCConnection.h"
#include "scan/NSFileData.h"
#include "scan/ZemvokDiskScanProtocol.h"

namespace zk::preview {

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
