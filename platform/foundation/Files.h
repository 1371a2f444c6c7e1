// Small file helpers shared by every reader and writer of the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zk {

// Reads a whole regular file; nullopt when it cannot be read or is larger
// than `limit` bytes.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t limit = 256u << 20);

// A file written in pieces and put in place atomically: the bytes go to a
// temporary file in the target's folder (which must exist), and Commit
// flushes it and renames it over the target. Until then, and after any
// failure, the target is left as it was; an uncommitted temporary file is
// removed when the writer goes.
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool ok() const { return fd_ >= 0 && !failed_; }
  bool Append(std::string_view bytes);
  bool Commit(unsigned mode = 0644);

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool failed_ = false;
};

// Writes bytes to a file atomically (see AtomicFile). false on any failure,
// and the old file is left as it was.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// Reads a whole regular file with another user's rights, in a child that has
// become that user (used by a process running as root for what lies in a
// desktop user's tree: the user's links lead only where the user may read).
// nullopt when it cannot be read, is larger than `limit`, or is no regular
// file. A process that is not root reads as itself.
std::optional<std::string> ReadFileAsUser(const std::string& path, unsigned uid, unsigned gid,
                                          std::size_t limit = 1u << 20);

bool FileExists(const std::string& path);       // anything at the path (links not followed)
bool DirectoryExists(const std::string& path);  // a folder (links followed)
// Creates one folder; with `parents`, missing parents too. true when it exists afterwards.
bool CreateDirectory(const std::string& path, bool parents);

}  // namespace zk
