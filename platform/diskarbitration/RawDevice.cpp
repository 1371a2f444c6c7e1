/*
 * Keeps two process-wide tables under one mutex: BSD name to RawSource, filled by Map, and open
 * descriptor to window, filled at open. Opening turns a "/dev/r" or "/dev/" path into a name,
 * looks up its source, opens the backing file read-only and records the offset, clamped length and
 * block size. Pread, Size, Window, BlockSize and BlockCount use only that record, so a descriptor
 * not opened here is unknown to them. Close drops the record.
 */
#include "platform/diskarbitration/RawDevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace zk {
namespace {

struct OpenWindow {
  uint64_t offset;
  uint64_t length;
  uint32_t blockSize;
};

std::mutex g_lock;
std::map<std::string, RawSource>& MapTable() {
  static std::map<std::string, RawSource> table;
  return table;
}
std::map<int, OpenWindow>& OpenTable() {
  static std::map<int, OpenWindow> table;
  return table;
}

// The window is copied out under the lock, so callers use it after the lock is released.
std::optional<OpenWindow> WindowOf(int fd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = OpenTable().find(fd);
  if (it == OpenTable().end()) return std::nullopt;
  return it->second;
}

}  // namespace

void RawDevice::Map(const std::string& bsdName, const RawSource& source) {
  std::lock_guard<std::mutex> g(g_lock);
  MapTable()[bsdName] = source;
}

void RawDevice::Unmap(const std::string& bsdName) {
  std::lock_guard<std::mutex> g(g_lock);
  MapTable().erase(bsdName);
}

void RawDevice::ClearMap() {
  std::lock_guard<std::mutex> g(g_lock);
  MapTable().clear();
}

std::optional<RawSource> RawDevice::Lookup(const std::string& bsdName) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = MapTable().find(bsdName);
  if (it == MapTable().end()) return std::nullopt;
  return it->second;
}

std::string RawDevice::BsdNameOf(const std::string& path) {
  std::string name = path;
  // "/dev/r" is tested first because "/dev/rdisk3" also begins with "/dev/"; "/dev/rdisk3s1" gives
  // "disk3s1".
  if (name.rfind("/dev/r", 0) == 0) name = name.substr(6);
  else if (name.rfind("/dev/", 0) == 0) name = name.substr(5);
  // Nested paths such as "/dev/mapper/x" or "/tmp/x" keep a slash and name no device.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  return name;
}

namespace {

int OpenMapped(const std::string& path, int extraFlags, bool honourRefusal) {
  const std::string name = RawDevice::BsdNameOf(path);
  auto src = name.empty() ? std::nullopt : RawDevice::Lookup(name);
  if (!src) { errno = ENOENT; return -1; }
  if (honourRefusal && src->rawRefused) { errno = EACCES; return -1; }
  // Access-mode, creation, truncation and append bits are stripped, so the open is always
  // read-only and never creates or changes the file.
  extraFlags &= ~(O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND);
  const int fd = ::open(src->path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
  if (fd < 0) return -1;
  struct stat st {};
  // errno is saved across close so the caller sees fstat's error.
  if (::fstat(fd, &st) != 0) { const int e = errno; ::close(fd); errno = e; return -1; }
  uint64_t total = 0;
  uint32_t block = 512;
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    int ssz = 0;
    // If an ioctl fails, total stays 0, which gives an empty window, or block stays 512.
    if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) total = bytes;
    if (::ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0) block = uint32_t(ssz);
  } else if (S_ISREG(st.st_mode)) {
    total = uint64_t(st.st_size);
  } else {
    ::close(fd);
    errno = ENODEV;
    return -1;
  }
  // A block size given in the map overrides the device's.
  if (src->blockSize) block = src->blockSize;
  OpenWindow w{src->offset, 0, block};
  // For a 1000-byte file at offset 200: length 0 gives 800, 500 gives 500, 900 is clamped to 800.
  // Offset 1000 or more gives 0.
  if (src->offset >= total) w.length = 0;
  else w.length = src->length ? std::min(src->length, total - src->offset) : total - src->offset;
  std::lock_guard<std::mutex> g(g_lock);
  OpenTable()[fd] = w;
  return fd;
}

}  // namespace

int RawDevice::Open(const std::string& path) { return OpenMapped(path, 0, true); }

int RawDevice::OpenWithFlags(const std::string& path, int extraFlags) {
  return OpenMapped(path, extraFlags, true);
}

int RawDevice::OpenBelowRefusal(const std::string& path) { return OpenMapped(path, 0, false); }

ssize_t RawDevice::Pread(int fd, void* buf, size_t count, uint64_t offset) {
  auto w = WindowOf(fd);
  if (!w) { errno = EBADF; return -1; }
  // Offsets are relative to the window. With window offset 512 and length 1024, reading 100 at
  // offset 1000 reads 24 bytes from file offset 1512.
  if (offset >= w->length) return 0;
  const uint64_t left = w->length - offset;
  if (count > left) count = size_t(left);
  size_t done = 0;
  auto* p = static_cast<unsigned char*>(buf);
  while (done < count) {
    const ssize_t n = ::pread(fd, p + done, count - done, off_t(w->offset + offset + done));
    if (n < 0) {
      // EINTR retries. Other errors return what was read so far, or -1 only when nothing was.
      if (errno == EINTR) continue;
      return done ? ssize_t(done) : -1;
    }
    // A file shorter than its window, such as a truncated image, ends the read short.
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

bool RawDevice::Window(int fd, uint64_t* offset, uint64_t* length) {
  auto w = WindowOf(fd);
  if (!w) return false;
  *offset = w->offset;
  *length = w->length;
  return true;
}

int64_t RawDevice::Size(int fd) {
  auto w = WindowOf(fd);
  return w ? int64_t(w->length) : -1;
}

uint32_t RawDevice::BlockSize(int fd) {
  auto w = WindowOf(fd);
  return w ? w->blockSize : 0;
}

uint64_t RawDevice::BlockCount(int fd) {
  auto w = WindowOf(fd);
  // The count rounds down: 1000 bytes in 512-byte blocks is 1.
  return (w && w->blockSize) ? w->length / w->blockSize : 0;
}

int RawDevice::Close(int fd) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    // The record is erased before ::close. Once closed, another thread's open may get the same
    // number, and erasing afterwards could drop that descriptor's window. An unknown fd is not
    // closed.
    if (OpenTable().erase(fd) == 0) { errno = EBADF; return -1; }
  }
  return ::close(fd);
}

}  // namespace zk
