// Async-signal-safe building blocks of the crash reporter: the diagnostic
// log line, byte orders, overflow-checked address arithmetic, reads of a
// task's memory, and byte routines that need no system library.
//
// Everything here may run inside a signal handler of a failing process:
// nothing allocates, nothing takes a lock, nothing uses buffered stdio.
#pragma once

#include "crashreporter/async/zkcrash_error.h"
#include "platform/mach/zk_mach.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// A constant table of byte-order conversions (16, 32 and 64 bits).
struct zkcrash_async_byteorder {
  uint16_t (*swap16)(uint16_t);
  uint32_t (*swap32)(uint32_t);
  uint64_t (*swap64)(uint64_t);

  uint32_t swap(uint32_t v) const { return swap32(v); }
  uint64_t swap(uint64_t v) const { return swap64(v); }
};

// The direct table (values unchanged) and the swapped table (bytes reversed).
const zkcrash_async_byteorder* zkcrash_async_byteorder_direct();
const zkcrash_async_byteorder* zkcrash_async_byteorder_swapped();

// Bounded formatter of our own for the log lines (printf conversions
// d i u x X o p s c %, flags - 0 #, width, precision, length hh h l ll z j t).
// Always NUL-terminates when size > 0; returns the number of characters
// stored (the output is cut at size - 1).
size_t zkcrash_async_vformat(char* buffer, size_t size, const char* format, va_list args);
size_t zkcrash_async_format(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// One diagnostic line on descriptor 2:
// "[ZKCrashReporter] " name ":" line ": " message "\n". The ":line: " and
// the message are each formatted into a 128-byte stack buffer, so each is
// cut at 127 characters. A failed write is ignored.
void zkcrash_async_log_line(const char* name, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define ZKCRASH_ASYNC_LOG(...) zkcrash_async_log_line(__func__, __LINE__, __VA_ARGS__)
#define ZKCRASH_ASYNC_LOG_AS(name, ...) zkcrash_async_log_line(name, __LINE__, __VA_ARGS__)

// A failed check that must stop the process: one line on descriptor 2
// "Assertion failed: (expr), function F, file FILE, line N." and abort().
[[noreturn]] void zkcrash_async_assert_fail(const char* expr, const char* function, const char* file,
                                            int line);

// Last path component of a path (the text after the last '/'), or the whole
// path when it has none; NULL stays NULL.
const char* zkcrash_async_last_path_component(const char* path);

// Static text of an errno value (never allocates, no locale).
const char* zkcrash_async_strerror(int error);

bool zkcrash_async_address_apply_offset(zk_vm_address_t base, zk_vm_off_t offset,
                                        zk_vm_address_t* result);

// The calling thread's port, holding no extra reference.
thread_t zk_mach_thread_self();

zkcrash_error_t zkcrash_async_task_memcpy(task_t task, zk_vm_address_t address, zk_vm_off_t offset,
                                          void* dest, zk_vm_size_t length);
zkcrash_error_t zkcrash_async_task_read_uint8(task_t task, zk_vm_address_t address,
                                              zk_vm_off_t offset, uint8_t* result);
zkcrash_error_t zkcrash_async_task_read_uint16(task_t task, const zkcrash_async_byteorder* byteorder,
                                               zk_vm_address_t address, zk_vm_off_t offset,
                                               uint16_t* result);
zkcrash_error_t zkcrash_async_task_read_uint32(task_t task, const zkcrash_async_byteorder* byteorder,
                                               zk_vm_address_t address, zk_vm_off_t offset,
                                               uint32_t* result);
zkcrash_error_t zkcrash_async_task_read_uint64(task_t task, const zkcrash_async_byteorder* byteorder,
                                               zk_vm_address_t address, zk_vm_off_t offset,
                                               uint64_t* result);

void* zkcrash_async_memcpy(void* dest, const void* source, size_t n);
void* zkcrash_async_memset(void* buffer, int value, size_t n);
int zkcrash_async_strncmp(const char* a, const char* b, size_t n);

// Writes the whole buffer; >= 0 on success, < 0 on failure (EINTR retried).
ssize_t zkcrash_async_write_fully(int fd, const void* data, size_t length);
