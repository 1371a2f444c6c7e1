/*
 * Reads sysctl values by name. The byte reader asks for the size, allocates, then reads, and
 * starts over while the value grows between those calls; it returns a malloc buffer that the
 * caller frees. A separate scanner counts how much of a byte run is well-formed UTF-8.
 */
#include "crashreporter/report/zkcrash_sysctl.h"

#include <cerrno>
#include <cstdlib>

#include "platform/sysctl/sysctl.h"

void* zkcrash_sysctl_read_bytes(const char* name, size_t* length) {
  void* buffer = nullptr;
  size_t size = 0;
  for (;;) {
    if (zk::sysctl::sysctlbyname(name, nullptr, &size, nullptr, 0) != 0) break;
    free(buffer);
    // At least one byte is allocated, so an empty value still returns a non-null buffer.
    buffer = malloc(size > 0 ? size : 1);
    if (buffer == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    if (zk::sysctl::sysctlbyname(name, buffer, &size, nullptr, 0) == 0) {
      if (length != nullptr) *length = size;
      return buffer;
    }
    if (errno != ENOMEM) break;  // anything but a value that grew meanwhile
  }
  // errno is kept across free so the caller sees the sysctl's failure.
  int saved = errno;
  free(buffer);
  errno = saved;
  return nullptr;
}

char* zkcrash_sysctl_read_string(const char* name) {
  return static_cast<char*>(zkcrash_sysctl_read_bytes(name, nullptr));
}

bool zkcrash_sysctl_read_int(const char* name, int32_t* value) {
  size_t size = sizeof *value;
  return zk::sysctl::sysctlbyname(name, value, &size, nullptr, 0) == 0;
}

size_t zkcrash_utf8_valid_prefix_length(const uint8_t* bytes, size_t max_length) {
  size_t i = 0;
  if (max_length > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
  while (i < max_length && bytes[i] != 0) {
    uint8_t lead = bytes[i];
    if (lead < 0x80) {
      i++;
      continue;
    }
    size_t follow;
    if ((lead & 0xE0) == 0xC0)
      follow = 1;
    else if ((lead & 0xF0) == 0xE0)
      follow = 2;
    else if ((lead & 0xF8) == 0xF0)
      follow = 3;
    else
      break;
    // Truncated or malformed sequences end the prefix: bytes 41 C3 A9 80 give 3, because 80 cannot
    // lead a sequence.
    if (max_length - i - 1 < follow) break;
    bool ok = true;
    for (size_t k = 1; k <= follow; k++) {
      uint8_t c = bytes[i + k];
      if (c == 0 || (c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    i += 1 + follow;
  }
  return i;
}
