// The reporter's Mach-exception mode: the exception server, its
// registration on the task, and the crash callback the server runs.
#pragma once

#include <cstdint>

#include "crashreporter/capture/ZKCrashLogWriter.h"
#include "crashreporter/capture/ZKCrashMachExceptionPortSet.h"
#include "crashreporter/capture/ZKCrashMachExceptionServer.h"
#include "crashreporter/capture/ZKCrashReporter.h"

// The exception mask the reporter registers on a host of that Darwin
// major version: 0x6e, plus EXC_MASK_GUARD above 12.
exception_mask_t zkcrash_mach_exception_mask_for_darwin_major(uint64_t major);

// Makes the exception server with the callback and context and swaps its
// registration into the own task; the replaced registrations go to
// *previous. nullptr with an error of code 1 carrying the underlying one.
ZKCrashMachExceptionServer::Ref zkcrash_enable_mach_exception_server_with_previous_port_set(
    ZKCrashMachExceptionPortSet::Ref* previous, ZKCrashMachExceptionServerCallback callback, void* context,
    ZKCrashErrorRef* error);

// The reporter's Mach mode (its default server enabler): starts the server
// with mach_exception_callback and the handler context, and keeps the
// server and the earlier registrations for the rest of the process.
bool zkcrash_enable_mach_exception_server(void* handlerContext, ZKCrashErrorRef* error);

// The crash callback on the server thread.
kern_return_t mach_exception_callback(task_t task, thread_t thread, exception_type_t exception_type,
                                      mach_exception_data_t code, mach_msg_type_number_t code_count,
                                      void* context);

// Provided by the reporter: the report writer of both crash callbacks and
// the post-crash callbacks.
zkcrash_error_t zkcrash_write_report(void* handlerContext, thread_t crashed, zkcrash_async_thread_state* state,
                                     zkcrash_log_signal_info* siginfo);
const ZKCrashReporterCallbacks* zkcrash_reporter_crash_callbacks();
