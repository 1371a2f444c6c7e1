// The new file a recovery writes into: always created new (an existing file
// is never overwritten), written with positioned writes.
#pragma once

#include <cstdint>
#include <string>

namespace zk::recovery {

class RecoveryTarget {
 public:
  // Creates the file exclusively with mode 0666 (before the umask).
  explicit RecoveryTarget(const std::string& path);
  ~RecoveryTarget();
  RecoveryTarget(const RecoveryTarget&) = delete;
  RecoveryTarget& operator=(const RecoveryTarget&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Writes all count bytes at offset; false when fewer were written.
  bool WriteAt(const void* data, uint64_t count, uint64_t offset);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace zk::recovery
