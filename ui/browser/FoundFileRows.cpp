#include "ui/browser/FoundFileRows.h"

#include <algorithm>

#include "scan/NSFileData.h"
#include "scan/NSPreViewFileListManager.h"
#include "ui/browser/NSFilePathTreeView.h"
#include "ui/browser/NSFileTimeTreeView.h"
#include "ui/browser/NSFileTypeTreeView.h"

size_t FoundFileRows::Count() {
  auto lists = NSPreViewFileListManager::shareInstance();
  if (refresh_ || rows_.size() != lists->FilterPreViewFileListCount()) {
    rows_ = lists->FilterPreViewFileList();
    refresh_ = false;
  }
  return rows_.size();
}

size_t FoundFileRows::Append(const FileList& files) {
  if (files.empty()) return 0;
  const size_t before = rows_.size();
  const size_t total = NSPreViewFileListManager::shareInstance()->FilterPreViewFileListCount();
  if (!refresh_ && before + files.size() == total) {
    rows_.insert(rows_.end(), files.begin(), files.end());
    return files.size();
  }
  // A pass changed the list meanwhile: take it whole; the rows beyond the
  // old count are the new ones, at most the batch.
  Invalidate();
  const size_t now = Count();
  return now > before ? std::min(files.size(), now - before) : 0;
}

void FoundFileRows::Tick(const std::shared_ptr<NSFileData>& file, bool ticked) {
  if (!file) return;
  auto lists = NSPreViewFileListManager::shareInstance();
  if (ticked) {
    lists->AddSelectFileSize(file);
    lists->AddSelectFile(file);
  } else {
    lists->RemoveSelectFileSize(file);
    lists->RemoveSelectFile(file);
  }
  if (file->TypeNode())
    if (auto t = NSFileTypeTreeView::shareInstance()) t->RefreshData();
  if (file->PathNode())
    if (auto t = NSFilePathTreeView::shareInstance()) t->RefreshData();
  if (file->TimeNode())
    if (auto t = NSFileTimeTreeView::shareInstance()) t->RefreshData();
}
