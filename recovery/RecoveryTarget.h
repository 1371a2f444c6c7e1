// The new file a recovery writes into. It is written under a hidden
// temporary name in the destination folder (".zkpartial-…", created new,
// never replacing anything) and gets its real name only once its bytes are
// complete and have reached the medium (fsync) and it closed cleanly; the
// real name is given without replacing a file that took it meanwhile (the
// next free name is taken instead). A target that is dropped unfinished
// removes its temporary file: a recovered file is either whole under its
// name or not there at all.
//
// Also the fitting of names to the 255 bytes a file name may hold (cut at a
// character boundary, the extension kept).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zk::recovery {

// What became of the targets made on this thread while one lives (newest
// first): the recovery reads it after each copy to tell why a file failed
// (a full disk, a name the destination refused) apart from a source that
// could not be read.
struct TargetReport {
  TargetReport();
  ~TargetReport();
  TargetReport(const TargetReport&) = delete;
  TargetReport& operator=(const TargetReport&) = delete;
  static TargetReport* Current();

  int openError = 0;    // errno of creating the temporary file
  int writeError = 0;   // errno of a write
  int finishError = 0;  // errno of flushing, closing or naming the file
  bool nameRefused = false;  // the real name could not be given
  bool stopped = false;      // a write was refused: the copy was stopped
  bool handedToBatch = false;
  std::string path;     // the path the file was given

 private:
  TargetReport* previous_;
};

class RecoveryTarget {
 public:
  // Longest file name in bytes.
  static constexpr std::size_t kMaxNameBytes = 255;
  // Free names tried after the name itself.
  static constexpr unsigned kMaxFreeNames = 9999;
  // The start of every temporary name.
  static constexpr const char* kPartialPrefix = ".zkpartial-";

  // Creates the temporary file exclusively with mode 0666 (before the
  // umask) next to path (nothing when path is taken already), or, while a
  // ScopedOpener lives on this thread, lets it create the file for path
  // (the opener's own rules apply).
  explicit RecoveryTarget(const std::string& path);
  ~RecoveryTarget();
  RecoveryTarget(const RecoveryTarget&) = delete;
  RecoveryTarget& operator=(const RecoveryTarget&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Writes all count bytes at offset; false when fewer were written.
  bool WriteAt(const void* data, uint64_t count, uint64_t offset);
  // Flushes the file to its medium, closes it and gives it its name: true
  // only when all of it succeeded. While a FlushBatch lives on this thread
  // the file is handed over to it instead (true): it is written (and named)
  // only once the batch's Flush says so.
  bool Finish();
  // Drops an unfinished file: closed, and its temporary file removed.
  void Close();

  // A new temporary name (kPartialPrefix and 16 random hex digits).
  static std::string TemporaryName();

  // Gives a flushed temporary file the name final, or the first free
  // numbered form of it when final is taken. 0 and *given set, or an errno
  // (the temporary file is then removed).
  static int Publish(const std::string& temporary, const std::string& final, std::string* given);

  // A file an opener made: a descriptor open for writing on a new file kept
  // under a temporary name, and the opener's own ways of giving it its name
  // once it is written, flushed and closed (0 and the path given, or an
  // errno, the file then removed) and of removing it.
  struct OpenedFile {
    int fd = -1;
    std::function<int(std::string* given)> publish;
    std::function<void()> discard;
  };

  // While one lives, the targets made on its thread are created by it
  // instead (the service creates a client's file with the client's rights,
  // and names or removes it with them too): it gets the path the target was
  // made for. Such a target is flushed on its own, never by a FlushBatch.
  class ScopedOpener {
   public:
    explicit ScopedOpener(std::function<OpenedFile(const std::string& path)> open);
    ~ScopedOpener();
    ScopedOpener(const ScopedOpener&) = delete;
    ScopedOpener& operator=(const ScopedOpener&) = delete;

   private:
    friend class RecoveryTarget;
    std::function<OpenedFile(const std::string&)> open_;
    ScopedOpener* previous_;
  };

  // While one lives, the targets written on its thread refuse every write
  // once *stop is true, so a copy stops between two of its writes, and the
  // file it was writing is dropped (never named) by the copy's failure.
  class ScopedStop {
   public:
    explicit ScopedStop(const std::atomic<bool>* stop);
    ~ScopedStop();
    ScopedStop(const ScopedStop&) = delete;
    ScopedStop& operator=(const ScopedStop&) = delete;

   private:
    const std::atomic<bool>* previous_;
  };
  // The stop of this thread's ScopedStop (null when none), so that a copy
  // moved to another thread can carry it along.
  static const std::atomic<bool>* CurrentStop();

  // While one lives, the targets finished on its thread are closed and named
  // without a flush of their own: a run of many files flushes its file
  // system once at its end (SyncFolder), as an archive tool would.
  class ScopedUnsynced {
   public:
    explicit ScopedUnsynced(bool on = true);
    ~ScopedUnsynced();
    ScopedUnsynced(const ScopedUnsynced&) = delete;
    ScopedUnsynced& operator=(const ScopedUnsynced&) = delete;
    static bool Current();

   private:
    bool previous_;
  };
  // Flushes the file system that holds folder to its medium (one syncfs);
  // 0 or an errno.
  static int SyncFolder(const std::string& folder);

  // The name cut to at most kMaxNameBytes - reserve bytes: the stem is cut at
  // a UTF-8 character boundary and the extension (up to 32 bytes after the
  // last dot) kept; an extension too long to keep is cut with the rest.
  static std::string FitName(const std::string& name, std::size_t reserve = 0);
  // Splits a name into stem and extension (".ext", or "" when there is none;
  // a leading dot is part of the stem).
  static void SplitName(const std::string& name, std::string* stem, std::string* extension);

 private:
  int fd_ = -1;
  uint64_t written_ = 0;   // bytes handed to WriteAt
  std::string temporary_;  // "" when the file was made under its name
  std::string final_;
  // Set for a file an opener made.
  std::function<int(std::string*)> publish_;
  std::function<void()> discard_;
};

}  // namespace zk::recovery
