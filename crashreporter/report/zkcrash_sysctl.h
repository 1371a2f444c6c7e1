// Typed readers of sysctl values by name, and the UTF-8 prefix scanner used
// for the kernel's command names. Not async-signal-safe.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A newly allocated (malloc) buffer with the value of the named sysctl, the
// size in *length when given; NULL with errno set on failure. The caller
// frees the buffer.
void* zkcrash_sysctl_read_bytes(const char* name, size_t* length);

// The same for a text value (the kernel's answer is NUL-terminated).
char* zkcrash_sysctl_read_string(const char* name);

// A 4-byte integer value; true on success.
bool zkcrash_sysctl_read_int(const char* name, int32_t* value);

// The number of leading bytes of bytes (at most max_length, stopping at a
// NUL) that form valid UTF-8; a leading byte order mark is kept.
size_t zkcrash_utf8_valid_prefix_length(const uint8_t* bytes, size_t max_length);
