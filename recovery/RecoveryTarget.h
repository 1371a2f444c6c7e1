// The new file a recovery writes into: always created new (an existing file
// is never overwritten), written with positioned writes, and reported
// written only once its bytes reached the medium (fsync) and it closed
// cleanly.
//
// Also the naming rules of recovered files: a name from the medium fitted to
// the 255 bytes a file name may hold (cut at a character boundary, the
// extension kept), and the free names tried when the name is taken
// ("photo.jpg", "photo (1).jpg", "photo (2).jpg", ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zk::recovery {

class RecoveryTarget {
 public:
  // Longest file name in bytes.
  static constexpr std::size_t kMaxNameBytes = 255;
  // Free names tried after the name itself.
  static constexpr unsigned kMaxFreeNames = 9999;

  // Creates the file exclusively with mode 0666 (before the umask), or
  // through the ScopedOpener of this thread when one lives.
  explicit RecoveryTarget(const std::string& path);
  ~RecoveryTarget();
  RecoveryTarget(const RecoveryTarget&) = delete;
  RecoveryTarget& operator=(const RecoveryTarget&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Writes all count bytes at offset; false when fewer were written.
  bool WriteAt(const void* data, uint64_t count, uint64_t offset);
  // Flushes the file to its medium and closes it: true only when both
  // succeeded, so the file is whole on disk. Closed afterwards either way.
  // While a FlushBatch lives on this thread the file is handed over to it
  // instead (true): it is written only once the batch's Flush says so.
  bool Finish();
  // Closes without the checks (a failed copy: the partial file stays).
  void Close();

  // While one lives, the targets made on its thread are created by it
  // instead (the service creates a client's file with the client's rights):
  // it gets the path the target was made for and answers an open descriptor
  // of a new file, or -1.
  class ScopedOpener {
   public:
    explicit ScopedOpener(std::function<int(const std::string& path)> open);
    ~ScopedOpener();
    ScopedOpener(const ScopedOpener&) = delete;
    ScopedOpener& operator=(const ScopedOpener&) = delete;

   private:
    friend class RecoveryTarget;
    std::function<int(const std::string&)> open_;
    ScopedOpener* previous_;
  };

  // The name cut to at most kMaxNameBytes - reserve bytes: the stem is cut at
  // a UTF-8 character boundary and the extension (up to 32 bytes after the
  // last dot) kept; an extension too long to keep is cut with the rest.
  static std::string FitName(const std::string& name, std::size_t reserve = 0);
  // Candidate n of a fitted name: n 0 is the name, n > 0 "stem (n).ext".
  static std::string FreeName(const std::string& fittedStem, const std::string& extension, unsigned n);
  // Splits a name into stem and extension (".ext", or "" when there is none;
  // a leading dot is part of the stem).
  static void SplitName(const std::string& name, std::string* stem, std::string* extension);

 private:
  int fd_ = -1;
  uint64_t written_ = 0;  // bytes handed to WriteAt
};

}  // namespace zk::recovery
