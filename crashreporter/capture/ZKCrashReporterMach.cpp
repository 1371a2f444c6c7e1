/*
 * Mach-mode capture plug-in: builds an exception mask for the running Darwin version, creates a
 * server whose callback is mach_exception_callback, and registers it for this task, keeping the
 * earlier registrations. The server, the earlier port set and an async-safe copy of it are kept in
 * globals for the rest of the process. When an exception arrives, the callback first forwards it
 * to the earlier registrations. If none takes it, the callback maps it to a signal, writes the
 * report through zkcrash_write_report and runs the user's handleSignal.
 */
#include "crashreporter/capture/ZKCrashReporterMach.h"

#include <ucontext.h>

#include <cstring>

#include "crashreporter/async/zkcrash_async.h"
#include "crashreporter/async/zkcrash_async_thread_state.h"
#include "crashreporter/report/ZKCrashHostInfo.h"

namespace {

// Process-wide, like the enabled-once flag: the server and the earlier
// registrations live for the rest of the process once enabled. The record
// is written before the server can receive an exception for this task and
// only read by the server thread afterwards.
ZKCrashMachExceptionServer::Ref g_mach_server;
// Holds the earlier port set alive; the callback reads only its async-safe copy below.
ZKCrashMachExceptionPortSet::Ref g_previous_ports;
zkcrash_mach_exception_port_set g_previous_record;

struct ReportArgs {
  void* handler_context;
  thread_t thread;
  zkcrash_log_signal_info* siginfo;
};

// Writes with the thread from the args as the crashed one and the captured state as given.
zkcrash_error_t mach_report_state_callback(zkcrash_async_thread_state* state, void* context) {
  auto* args = static_cast<ReportArgs*>(context);
  return zkcrash_write_report(args->handler_context, args->thread, state, args->siginfo);
}

}  // namespace

// Darwin 13 and later add EXC_MASK_GUARD: major 12 gives the five base masks, 13 gives six.
// Missing host info reads as major 0, so no guard mask.
exception_mask_t zkcrash_mach_exception_mask_for_darwin_major(uint64_t major) {
  exception_mask_t mask = EXC_MASK_BAD_ACCESS | EXC_MASK_BAD_INSTRUCTION | EXC_MASK_ARITHMETIC | EXC_MASK_SOFTWARE |
                          EXC_MASK_BREAKPOINT;
  if (major > 12) mask |= EXC_MASK_GUARD;
  return mask;
}

ZKCrashMachExceptionServer::Ref zkcrash_enable_mach_exception_server_with_previous_port_set(
    ZKCrashMachExceptionPortSet::Ref* previous, ZKCrashMachExceptionServerCallback callback, void* context,
    ZKCrashErrorRef* error) {
  auto host = ZKCrashHostInfo::currentHostInfo();
  const exception_mask_t mask = zkcrash_mach_exception_mask_for_darwin_major(host ? host->darwinVersion().major : 0);
  // One error slot is reused at each step and attached as the cause of the reported error.
  ZKCrashErrorRef underlying;
  auto server = ZKCrashMachExceptionServer::initWithCallBack_context_error(callback, context, &underlying);
  if (!server) {
    zkcrash_set_error(error, ZKCrashReporterErrorOperatingSystem, "Failed to instantiate the Mach exception server.",
                      underlying);
    return nullptr;
  }
  auto port = server->exceptionPortWithMask_error(mask, &underlying);
  if (!port) {
    zkcrash_set_error(error, ZKCrashReporterErrorOperatingSystem, "Failed to instantiate the Mach exception port.",
                      underlying);
    return nullptr;
  }
  // previous receives whatever the task had registered before this server.
  if (!port->registerForTask_previousPortSet_error(mach_task_self(), previous, &underlying)) {
    zkcrash_set_error(error, ZKCrashReporterErrorOperatingSystem,
                      "Failed to set the target task's mach exception ports.", underlying);
    return nullptr;
  }
  return server;
}

bool zkcrash_enable_mach_exception_server(void* handlerContext, ZKCrashErrorRef* error) {
  ZKCrashMachExceptionPortSet::Ref previous;
  auto server = zkcrash_enable_mach_exception_server_with_previous_port_set(&previous, mach_exception_callback,
                                                                          handlerContext, error);
  if (!server) return false;
  // Kept global so the server, whose destructor stops its thread and releases its ports, lives on.
  g_mach_server = server;
  g_previous_ports = previous;
  if (previous)
    g_previous_record = previous->asyncSafeRepresentation();
  else
    std::memset(&g_previous_record, 0, sizeof(g_previous_record));
  return true;
}

kern_return_t mach_exception_callback(task_t task, thread_t thread, exception_type_t exception_type,
                                      mach_exception_data_t code, mach_msg_type_number_t code_count,
                                      void* context) {
  // An earlier registration that takes the exception owns it: no report.
  if (ZKCrashMachExceptionForward(task, thread, exception_type, code, code_count, &g_previous_record) ==
      KERN_SUCCESS)
    return KERN_SUCCESS;

  // Zeroed so fields the mapping leaves unset read as 0.
  siginfo_t si;
  zkcrash_async_memset(&si, 0, sizeof(si));
  if (!zkcrash_async_mach_exception_get_siginfo(exception_type, code, code_count, CPU_TYPE_ANY, &si)) {
    ZKCRASH_ASYNC_LOG_AS("mach_exception_callback", "Unexpected error mapping Mach exception to a POSIX signal");
    return KERN_FAILURE;
  }
  // The mapped codes are already the report's (Darwin) codes.
  zkcrash_log_bsd_signal_info bsd = {zkcrash_darwin_signo(si.si_signo), si.si_code, si.si_addr};
  zkcrash_log_mach_signal_info mach = {exception_type, code, code_count};
  zkcrash_log_signal_info siginfo = {&bsd, &mach};

  // The faulting thread is named as the crashed one.
  ReportArgs args = {context, thread, &siginfo};
  zkcrash_error_t err = zkcrash_async_thread_state_current(mach_report_state_callback, &args);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG_AS("mach_exception_callback", "Failed to write live report: %d", err);
    return KERN_FAILURE;
  }

  const ZKCrashReporterCallbacks* callbacks = zkcrash_reporter_crash_callbacks();
  if (callbacks->handleSignal != nullptr) {
    // The handler gets a zeroed ucontext, with no register state from the fault.
    ucontext_t uc;
    mcontext_t mc;
    zkcrash_async_memset(&uc, 0, sizeof(uc));
    zkcrash_async_memset(&mc, 0, sizeof(mc));
    uc.uc_mcontext = mc;
    callbacks->handleSignal(&si, &uc, callbacks->context);
  }
  // Every path past forwarding returns KERN_FAILURE, even after a report is written.
  return KERN_FAILURE;
}
