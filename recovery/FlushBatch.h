// Files written by one thread and flushed together. Flushing each new file
// on its own costs one journal commit (or device flush) per file, which
// dominates copying many small files; a batch instead holds the written
// files open and flushes them all with one sync of their file system, after
// which each file's own fsync is cheap and still reports that file's own
// write-back error, and each close is checked. A file counts as written only
// once Flush says so.
//
// While a batch lives on a thread, RecoveryTarget::Finish on that thread
// hands its file over to the batch instead of flushing it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zk::recovery {

class FlushBatch {
 public:
  FlushBatch();
  // Files still held are closed unflushed (they count as not written).
  ~FlushBatch();
  FlushBatch(const FlushBatch&) = delete;
  FlushBatch& operator=(const FlushBatch&) = delete;

  // The batch of this thread, or null.
  static FlushBatch* Current();

  // Takes over an open descriptor of a file written with bytes bytes; the
  // file's place in the batch is Size() before the call.
  void Add(int fd, uint64_t bytes);
  std::size_t Size() const { return files_.size(); }
  uint64_t Bytes() const { return bytes_; }

  // Flushes and closes every file held: one syncfs per file system, then
  // each file's fsync and close. Answers, in the order the files were added,
  // whether each reached its medium and closed cleanly. Empty afterwards.
  std::vector<bool> Flush();

 private:
  std::vector<int> files_;
  uint64_t bytes_ = 0;
  FlushBatch* previous_;
};

}  // namespace zk::recovery
