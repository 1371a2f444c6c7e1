// The buffered output file of the crash-report writer: a 256-byte buffer in
// the caller's storage, an optional limit on the bytes the file may receive.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t ZKCRASH_ASYNC_FILE_BUFFER = 256;

struct zkcrash_async_file {
  int fd;
  uint64_t limit_bytes;  // 0: no limit
  uint64_t total_bytes;  // accepted so far (counted only with a limit)
  uint64_t buflen;
  char buffer[ZKCRASH_ASYNC_FILE_BUFFER];
};

bool zkcrash_async_file_init(zkcrash_async_file* file, int fd, uint64_t limit);
bool zkcrash_async_file_write(zkcrash_async_file* file, const void* data, size_t length);
bool zkcrash_async_file_flush(zkcrash_async_file* file);
bool zkcrash_async_file_close(zkcrash_async_file* file);
