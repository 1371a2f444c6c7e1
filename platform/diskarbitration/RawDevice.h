// Raw, read-only access to disks and volumes by their BSD name.
//
// Readers open "/dev/r" + BSD name (or "/dev/" + BSD name) as they would on
// the original platform. Here every such path is resolved through one device
// map: a BSD name stands for a block device node, an image file, or a window
// {file, offset, length} of an image file (a partition inside a disk image).
// The disk manager fills the map from what it discovers; tests fill it with
// image files. Nothing is ever opened for writing.
//
// The descriptors handed out are real file descriptors, so callers can keep
// them in int fields and test them against -1; reads and sizes must go
// through the functions below so that windows are honoured.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zk {

struct RawSource {
  std::string path;      // device node or image file
  uint64_t offset = 0;   // start of the window in bytes
  uint64_t length = 0;   // window length in bytes; 0 means "to the end"
  uint32_t blockSize = 0;  // 0: ask the device (512 for regular files)
  // The system refuses raw opens of this device (as it does for protected
  // disks): Open fails with EACCES, and only the kernel-extension service
  // reaches it through OpenBelowRefusal.
  bool rawRefused = false;
};

class RawDevice {
 public:
  // Device map. Names are BSD names such as "disk3" or "disk3s1".
  static void Map(const std::string& bsdName, const RawSource& source);
  static void Unmap(const std::string& bsdName);
  static void ClearMap();
  static std::optional<RawSource> Lookup(const std::string& bsdName);

  // "/dev/rdisk3s1", "/dev/disk3s1" or "disk3s1" -> "disk3s1"; empty when the
  // path does not name a device.
  static std::string BsdNameOf(const std::string& path);

  // Opens read-only; returns a descriptor >= 0, or -1 with errno set
  // (ENOENT for an unknown name).
  static int Open(const std::string& path);
  // The same with extra open flags (O_NONBLOCK for a probe that must not
  // wait on a device); access-mode and creation flags are ignored.
  static int OpenWithFlags(const std::string& path, int extraFlags);
  // Opens a device even when it is marked raw-refused: the way the
  // kernel-extension service reads devices the system will not open.
  static int OpenBelowRefusal(const std::string& path);
  // pread within the window: short at the window's end, 0 beyond it.
  static ssize_t Pread(int fd, void* buf, size_t count, uint64_t offset);
  // Size of the window in bytes, block size and block count; -1/0 when fd is unknown.
  static int64_t Size(int fd);
  // Where the window lies in the file behind fd; false when fd is unknown.
  static bool Window(int fd, uint64_t* offset, uint64_t* length);
  static uint32_t BlockSize(int fd);
  static uint64_t BlockCount(int fd);
  static int Close(int fd);
};

}  // namespace zk
