// Files written by one thread and flushed together. Flushing each new file
// on its own costs one journal commit (or device flush) per file, which
// dominates copying many small files; a batch instead holds the written
// files open and flushes them all with one sync of their file system. When
// that sync reports no write-back error since the batch's first file was
// opened, every file of the batch is on its medium; otherwise each file's
// own fsync tells which failed. Each close is checked. Only then does each
// file leave its temporary name for its real one. A file counts as written
// only once Flush says so; one that did not reach its medium is removed.
//
// While a batch lives on a thread, RecoveryTarget::Finish on that thread
// hands its file over to the batch instead of flushing it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zk::recovery {

class FlushBatch {
 public:
  FlushBatch();
  // Files still held are closed unflushed and removed (they count as not
  // written).
  ~FlushBatch();
  FlushBatch(const FlushBatch&) = delete;
  FlushBatch& operator=(const FlushBatch&) = delete;

  // The batch of this thread, or null.
  static FlushBatch* Current();

  // Takes over an open descriptor of a file written with bytes bytes, kept
  // under temporary until it is flushed and then named final ("" for both:
  // a file already under its name); the file's place in the batch is Size()
  // before the call. Files are added in the order they were opened.
  void Add(int fd, uint64_t bytes, const std::string& temporary = {}, const std::string& final = {});
  std::size_t Size() const { return files_.size(); }
  uint64_t Bytes() const { return bytes_; }

  // The end of one file of the batch.
  struct Flushed {
    bool written = false;
    int error = 0;     // errno of the step that failed
    bool naming = false;  // the failure was in giving the name
    std::string path;  // the name it got
  };
  // Flushes and closes every file held: one syncfs per file system, then
  // each file's fsync and close, then its name. Answers, in the order the
  // files were added, what became of each. Empty afterwards.
  std::vector<Flushed> FlushFiles();
  // The same, answering only whether each file was written.
  std::vector<bool> Flush();

 private:
  struct File {
    int fd;
    std::string temporary, final;
  };
  std::vector<File> files_;
  uint64_t bytes_ = 0;
  FlushBatch* previous_;
};

}  // namespace zk::recovery
