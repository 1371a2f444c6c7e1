/*
 * Buffers writes to a file descriptor in the struct's own fixed buffer and enforces an optional
 * byte limit. Callers write, then flush or close so that buffered bytes reach the descriptor.
 */
#include "crashreporter/async/zkcrash_async_file.h"

#include "crashreporter/async/zkcrash_async.h"

#include <errno.h>
#include <unistd.h>

bool zkcrash_async_file_init(zkcrash_async_file* file, int fd, uint64_t limit) {
  file->fd = fd;
  file->limit_bytes = limit;
  file->total_bytes = 0;
  file->buflen = 0;
  return true;
}

bool zkcrash_async_file_write(zkcrash_async_file* file, const void* data, size_t length) {
  // With a limit set, a write that would pass it is refused whole before anything is buffered.
  // total_bytes counts accepted bytes, not bytes already written out.
  if (file->limit_bytes != 0) {
    // Compared without an addition that could wrap.
    if (file->total_bytes > file->limit_bytes || length > file->limit_bytes - file->total_bytes)
      return false;
    file->total_bytes += length;
  }
  // A write that does not fit in the remaining space first drains the buffer. For example, with
  // buflen 200 and length 100, the 200 bytes go out and the 100 are buffered.
  if (file->buflen + length > sizeof(file->buffer)) {
    if (zkcrash_async_write_fully(file->fd, file->buffer, file->buflen) < 0) {
      ZKCRASH_ASYNC_LOG("Error occured writing to crash log: %s", zkcrash_async_strerror(errno));
      return false;
    }
    file->buflen = 0;
  }
  if (file->buflen + length <= sizeof(file->buffer)) {
    zkcrash_async_memcpy(file->buffer + file->buflen, data, length);
    file->buflen += length;
    return true;
  }
  // Data larger than the whole buffer, such as 300 bytes, bypasses it and is written directly
  // after the drain above, so output order is kept.
  if (zkcrash_async_write_fully(file->fd, data, length) < 0) {
    ZKCRASH_ASYNC_LOG("Error occured writing to crash log: %s", zkcrash_async_strerror(errno));
    return false;
  }
  return true;
}

bool zkcrash_async_file_flush(zkcrash_async_file* file) {
  if (file->buflen == 0) return true;
  if (zkcrash_async_write_fully(file->fd, file->buffer, file->buflen) < 0) {
    ZKCRASH_ASYNC_LOG("Error occured writing to crash log: %s", zkcrash_async_strerror(errno));
    return false;
  }
  file->buflen = 0;
  return true;
}

bool zkcrash_async_file_close(zkcrash_async_file* file) {
  if (!zkcrash_async_file_flush(file)) return false;
  if (close(file->fd) != 0) {
    ZKCRASH_ASYNC_LOG("Error closing file: %s", zkcrash_async_strerror(errno));
    return false;
  }
  return true;
}
