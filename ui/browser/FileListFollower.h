// How a view of the found-file browser follows the list manager: it
// subscribes, and each change reaches it on the main thread, where views
// may be touched. A change announced there is handed on at once; one
// announced on another thread (a pass on the page's list queue) is queued
// to the main thread in the order announced, and a shown list replaced
// there is copied on that thread first, so the main thread does not copy
// a large list while a frame is due.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "scan/NSPreViewFileListManager.h"

struct FileListFollower {
  using Change = NSPreViewFileListManager::Change;
  using FileList = NSPreViewFileListManager::FileList;
  // `prepared`: for a shown list replaced off the main thread, the new list
  // as copied there, with the version it had; nullptr otherwise.
  struct Prepared {
    FileList rows;
    uint64_t version = 0;
  };
  using Observer = std::function<void(const Change& change, Prepared* prepared)>;

  // The subscription lasts as long as the returned token.
  [[nodiscard]] static std::shared_ptr<void> Follow(const std::shared_ptr<NSPreViewFileListManager>& lists,
                                                    Observer observer);
};
