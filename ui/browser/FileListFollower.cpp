#include "ui/browser/FileListFollower.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/NSThread.h"

std::shared_ptr<void> FileListFollower::Follow(const std::shared_ptr<NSPreViewFileListManager>& lists,
                                               Observer observer) {
  auto shared = std::make_shared<Observer>(std::move(observer));
  std::weak_ptr<NSPreViewFileListManager> weakLists = lists;
  auto token = lists->Subscribe([weakLists, weakObserver = std::weak_ptr<Observer>(shared)](const Change& change) {
    if (NSThread::isMainThread()) {
      if (auto o = weakObserver.lock()) (*o)(change, nullptr);
      return;
    }
    // The change outlives this call: its files are copied, and a new shown
    // list is copied here rather than on the main thread.
    auto files = std::make_shared<FileList>(change.files);
    std::shared_ptr<Prepared> prepared;
    if (change.kind == Change::kShownReplaced) {
      if (auto l = weakLists.lock()) {
        prepared = std::make_shared<Prepared>();
        prepared->rows = l->FilterPreViewFileList(&prepared->version);
      }
    }
    const Change::Kind kind = change.kind;
    const bool everyFile = change.everyFile;
    const uint64_t version = change.version;
    dispatch_async(dispatch_get_main_queue(), [weakObserver, files, prepared, kind, everyFile, version] {
      auto o = weakObserver.lock();
      if (!o) return;
      (*o)(Change{kind, *files, everyFile, version}, prepared.get());
    });
  });
  // The token holds the observer and the manager's subscription together.
  return std::make_shared<std::pair<std::shared_ptr<Observer>, std::shared_ptr<void>>>(std::move(shared),
                                                                                    std::move(token));
}
