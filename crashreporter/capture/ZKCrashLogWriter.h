// The crash log writer: gathers the facts that do not change while the
// process is healthy (init), then, on a crash, streams one report file to
// an async-safe output file: the header, then every message field, each
// nested message measured first and then written.
#pragma once

#include <signal.h>

#include "crashreporter/async/zkcrash_async_file.h"
#include "crashreporter/async/zkcrash_async_image_list.h"
#include "crashreporter/async/zkcrash_async_thread_state.h"
#include "crashreporter/report/zkcrash_writer_pack.h"

constexpr size_t ZKCRASH_WRITER_MAX_FRAMES = 512;

struct zkcrash_log_writer {
  uint32_t symbol_strategy;
  bool user_requested;
  uint8_t uuid[16];

  zkcrash_writer_bytes system_version;
  zkcrash_writer_bytes system_build;
  zkcrash_writer_bytes machine_model;
  int64_t cpu_type, cpu_subtype;
  uint32_t processor_count, logical_processor_count;

  zkcrash_writer_bytes application_identifier;
  zkcrash_writer_bytes application_version;
  zkcrash_writer_bytes application_marketing_version;

  zkcrash_writer_bytes process_name;
  uint32_t process_id;
  zkcrash_writer_bytes process_path;
  uint64_t process_start_time;
  zkcrash_writer_bytes parent_process_name;
  uint32_t parent_process_id;
  bool native;

  struct {
    bool has_exception;
    char* name;
    char* reason;
    uint64_t* callstack;
    size_t callstack_count;
  } uncaught_exception;

  zkcrash_writer_bytes custom_data;
};

struct zkcrash_log_bsd_signal_info {
  int32_t signo;  // Darwin numbering
  int32_t code;   // Darwin numbering
  void* address;
};

struct zkcrash_log_mach_signal_info {
  int32_t type;
  const int64_t* code;
  uint32_t code_count;
};

struct zkcrash_log_signal_info {
  zkcrash_log_bsd_signal_info* bsd_info;
  zkcrash_log_mach_signal_info* mach_info;
};

// Signal names and code names, by Darwin numbers; NULL when unnamed.
const char* zkcrash_signal_name(int signo);
const char* zkcrash_signal_code_name(int signo, int code);

// This system's signal number and siginfo code in the Darwin numbering the
// report uses (SIGBUS is 7 here and 10 there; the SIGFPE and SIGILL codes
// are ordered differently; a breakpoint trap's kernel code is TRAP_BRKPT;
// codes of signals sent by a process read 0). Signals Darwin lacks keep
// their number when it is above 31, else read 0.
int zkcrash_darwin_signo(int linux_signo);
int zkcrash_darwin_signal_code(int linux_signo, int linux_code);

zkcrash_error_t zkcrash_log_writer_init(zkcrash_log_writer* writer, const char* app_identifier,
                                        const char* app_version, const char* app_marketing_version,
                                        uint32_t symbol_strategy, bool user_requested);
void zkcrash_log_writer_set_custom_data(zkcrash_log_writer* writer, const void* data, size_t length);
// Once per writer (a second call stops the process). callstack may be NULL.
void zkcrash_log_writer_set_exception(zkcrash_log_writer* writer, const char* name, const char* reason,
                                      const uint64_t* callstack, size_t count);
// Async-safe. 0, or 2 (output error) when the output file refused a piece:
// writing stops at the first refused piece.
zkcrash_error_t zkcrash_log_writer_write(zkcrash_log_writer* writer, thread_t crashed_thread,
                                         zkcrash_async_image_list* image_list, zkcrash_async_file* file,
                                         zkcrash_log_signal_info* siginfo, zkcrash_async_thread_state* current_state);
zkcrash_error_t zkcrash_log_writer_close(zkcrash_log_writer* writer);
void zkcrash_log_writer_free(zkcrash_log_writer* writer);
