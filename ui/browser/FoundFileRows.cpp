/*
 * Keeps the rows as a copy of the list manager's shown list. Count copies the list again when
 * refresh_ is set or the lengths differ, and takes a prepared copy instead when its version still
 * matches the list's. Append grows the rows by a batch only when the lengths add up; otherwise it
 * falls back to Invalidate and Count. Large lists that are let go are released on a worker queue.
 */
#include "ui/browser/FoundFileRows.h"

#include <algorithm>

#include "platform/dispatch/Dispatch.h"
#include "scan/NSFileData.h"
#include "scan/NSPreViewFileListManager.h"

void FoundFileRows::Prepare(FileList rows, uint64_t version) {
  // A prepared copy that Count never took is replaced here and released through Discard.
  Discard(std::move(prepared_));
  prepared_ = std::move(rows);
  preparedVersion_ = version;
  havePrepared_ = true;
}

void FoundFileRows::Discard(FileList rows) {
  // Lists under 4096 entries are released right here; only larger ones go to the global queue.
  if (rows.size() < 4096) return;
  auto held = std::make_shared<FileList>(std::move(rows));
  dispatch_async(DispatchQueue::Global(), [held] { held->clear(); });
}

size_t FoundFileRows::Count() {
  const auto& lists = lists_;
  if (refresh_ || rows_.size() != lists->FilterPreViewFileListCount()) {
    FileList old = std::move(rows_);
    // Example: a copy prepared at version 7 is taken while the list is still at 7. At 8 the list
    // is copied here and the stale copy is discarded.
    if (havePrepared_ && preparedVersion_ == lists->FilterPreViewFileListVersion()) {
      rows_ = std::move(prepared_);
    } else {
      rows_ = lists->FilterPreViewFileList();
      Discard(std::move(prepared_));
    }
    prepared_ = FileList();
    havePrepared_ = false;
    refresh_ = false;
    Discard(std::move(old));
  }
  return rows_.size();
}

size_t FoundFileRows::Append(const FileList& files) {
  if (files.empty()) return 0;
  const size_t before = rows_.size();
  const size_t total = lists_->FilterPreViewFileListCount();
  if (!refresh_ && before + files.size() == total) {
    rows_.insert(rows_.end(), files.begin(), files.end());
    return files.size();
  }
  // A pass changed the list meanwhile: take it whole; the rows beyond the
  // old count are the new ones, at most the batch.
  Invalidate();
  const size_t now = Count();
  // Example: 100 rows before, a batch of 10, and a list now 115 long answers min(10, 15) = 10. A
  // list that shrank to 90 answers 0.
  return now > before ? std::min(files.size(), now - before) : 0;
}

void FoundFileRows::Tick(const std::shared_ptr<NSFileData>& file, bool ticked) {
  if (!file) return;
  if (ticked) {
    lists_->AddSelectFileSize(file);
    lists_->AddSelectFile(file);
  } else {
    lists_->RemoveSelectFileSize(file);
    lists_->RemoveSelectFile(file);
  }
}
