// What the found-file list and the thumbnail grid share: the rows they
// show, kept as a copy of the list manager's shown list that is taken
// again after a refresh and grows by each batch of new files at the cost of
// the batch; and ticking one file for recovery (the list manager tells
// every view that follows it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class NSFileData;
class NSPreViewFileListManager;

class FoundFileRows {
 public:
  using FileList = std::vector<std::shared_ptr<NSFileData>>;

  // The list manager whose shown list the rows copy.
  void Follow(std::shared_ptr<NSPreViewFileListManager> lists) { lists_ = std::move(lists); }
  const std::shared_ptr<NSPreViewFileListManager>& Lists() const { return lists_; }

  // The next Count takes the shown list whole.
  void Invalidate() { refresh_ = true; }
  // A copy of the shown list made on another thread, with the list's
  // version then: the next Count after an Invalidate takes it instead of
  // copying the list itself, if the list has not changed since.
  void Prepare(FileList rows, uint64_t version);
  // The number of rows: the shown list is taken again when it was
  // invalidated or its length tells the rows fell behind.
  size_t Count();
  // A batch of new files that joined the end of the shown list: the rows
  // take them on in the same order. Answers how many of the last rows are
  // new (0 when there is nothing to insert); a list that a pass changed
  // meanwhile is taken whole.
  size_t Append(const FileList& files);
  std::shared_ptr<NSFileData> At(size_t row) const { return row < rows_.size() ? rows_[row] : nullptr; }
  size_t size() const { return rows_.size(); }

  // Ticks (or unticks) a file for recovery: its bytes, then the file.
  void Tick(const std::shared_ptr<NSFileData>& file, bool ticked);

 private:
  // Lets go of a whole list on a worker thread: a million files' release
  // would hold up a frame.
  static void Discard(FileList rows);

  std::shared_ptr<NSPreViewFileListManager> lists_;
  FileList rows_;
  bool refresh_ = true;
  FileList prepared_;
  uint64_t preparedVersion_ = 0;
  bool havePrepared_ = false;
};
