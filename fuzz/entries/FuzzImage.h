// Fuzz input as a mapped device. The input describes a sparse image:
//   u32 LE  image size in KiB (at most 64 MiB)
//   then chunks: u32 LE offset in 512-byte sectors, u16 LE length, bytes
// Chunks are written into an anonymous memory file of that size (the rest
// reads as zeros; a chunk past the end is cut there), which is mapped as a
// BSD name so that the volume readers open it as they open a disk. Most of a
// volume's bytes are file contents, so the seeds carry only the sectors that
// hold its structures. A scratch folder for recovered files is removed with
// everything in it when the process ends.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/diskarbitration/RawDevice.h"

namespace zk::fuzz {

class FuzzImage {
 public:
  FuzzImage(const uint8_t* data, size_t size, const std::string& bsd) : bsd_(bsd) {
    fd_ = memfd_create("zkfuzz", MFD_CLOEXEC);
    if (fd_ < 0) return;
    if (size < 4) return;
    const uint64_t imageSize = std::min<uint64_t>(Le(data, 4), kMaxKiB) * 1024;
    if (::ftruncate(fd_, off_t(imageSize)) != 0) return;
    size_t at = 4;
    while (at + 6 <= size) {
      const uint64_t offset = Le(data + at, 4) * 512;
      const size_t length = std::min<size_t>(Le(data + at + 4, 2), size - at - 6);
      at += 6;
      if (offset < imageSize) {
        const size_t n = size_t(std::min<uint64_t>(length, imageSize - offset));
        if (n && ::pwrite(fd_, data + at, n, off_t(offset)) != ssize_t(n)) return;
      }
      at += length;
    }
    zk::RawDevice::Map(bsd_, {"/proc/self/fd/" + std::to_string(fd_), 0, 0, 0});
    ok_ = true;
  }
  ~FuzzImage() {
    zk::RawDevice::Unmap(bsd_);
    if (fd_ >= 0) ::close(fd_);
  }
  FuzzImage(const FuzzImage&) = delete;
  FuzzImage& operator=(const FuzzImage&) = delete;

  bool ok() const { return ok_; }
  const std::string& bsd() const { return bsd_; }

 private:
  static constexpr uint64_t kMaxKiB = 64 * 1024;
  static uint64_t Le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
  }

  std::string bsd_;
  int fd_ = -1;
  bool ok_ = false;
};

// One scratch folder per process for recovered files; removed at exit (the
// name is never freed, so it outlives the exit handler).
inline const std::string& ScratchDir() {
  static const std::string* dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/zkfuzz-XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    auto* made = new std::string(t);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return made;
  }();
  return *dir;
}

}  // namespace zk::fuzz
