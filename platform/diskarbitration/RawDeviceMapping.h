// A device's window mapped read-only into memory, so that a reader that
// goes over most of its bytes (the deep scan) reads them in place instead of
// copying each of them out of the page cache.
//
// Touching a page the device cannot deliver (a failing disk, an image file
// cut short meanwhile) would end the process with SIGBUS. Here that page is
// replaced by one of zeros and counted in Faults() instead: a reader that
// sees the count move distrusts what it read since, and reads it again with
// RawDevice::Pread, which reports the error as a short read. The guard is one
// SIGBUS handler for the process, installed with the first mapping; a SIGBUS
// outside every mapping goes on to the handler installed before it (or ends
// the process as it would have). A handler installed later must hand
// SIGBUS on to it for the guard to work.
#pragma once

#include <cstdint>
#include <memory>

namespace zk {

class RawDeviceMapping {
 public:
  // nullptr when fd is not an open RawDevice, its window is empty or the
  // system refuses to map it.
  static std::unique_ptr<RawDeviceMapping> Map(int fd);
  ~RawDeviceMapping();
  RawDeviceMapping(const RawDeviceMapping&) = delete;
  RawDeviceMapping& operator=(const RawDeviceMapping&) = delete;

  // The window's bytes [0, Size()).
  const uint8_t* Data() const { return data_; }
  uint64_t Size() const { return size_; }
  // Pages that could not be read, since the mapping was made.
  uint64_t Faults() const;

  // Hints: [from, to) is about to be read (its pages are read in and mapped
  // at once, where the system can, else the disk starts reading them), or
  // is no longer needed (its pages leave this process; a later touch maps
  // them again from the page cache).
  void WillNeed(uint64_t from, uint64_t to) const;
  void Release(uint64_t from, uint64_t to) const;

 private:
  RawDeviceMapping() = default;
  void* base_ = nullptr;  // the mapping, from the page holding the window's start
  std::size_t length_ = 0;
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  int slot_ = -1;
};

}  // namespace zk
