// Exceptions on the crash path: the record of earlier exception-port
// registrations, handing an exception on to the one that had it before
// the reporter, and the translation between exception types, masks and
// signals. Nothing here allocates or locks.
#pragma once

#include <signal.h>

#include <cstdint>

#include "platform/mach/zk_mach_exc.h"

// Registrations copied by value; entry i of the four arrays is one
// registration. All zero: an empty set. Holds no port references.
struct zkcrash_mach_exception_port_set {
  uint32_t count;
  exception_mask_t masks[EXC_TYPES_COUNT];
  mach_port_t ports[EXC_TYPES_COUNT];
  exception_behavior_t behaviors[EXC_TYPES_COUNT];
  thread_state_flavor_t flavors[EXC_TYPES_COUNT];
};

// Hands the exception to the first registration whose port is valid and
// whose mask has the exception's bit, in that registration's message
// form; KERN_SUCCESS when it took the exception, KERN_FAILURE when none
// matches, else the send's result.
kern_return_t ZKCrashMachExceptionForward(task_t task, thread_t thread, exception_type_t exception_type,
                                          mach_exception_data_t code, mach_msg_type_number_t code_count,
                                          const zkcrash_mach_exception_port_set* port_state);

// The mask bit of an exception type; a type without one stops the process.
exception_mask_t exception_to_mask(exception_type_t exception);

// The BSD signal, code and fault address of a Mach exception (only those
// three fields of info are written). The codes are the platform's: SIGSEGV
// SEGV_MAPERR, SIGBUS BUS_ADRERR, SIGTRAP TRAP_BRKPT, others 0. False for
// fewer than two codes or an exception no signal stands for.
bool zkcrash_async_mach_exception_get_siginfo(exception_type_t exception_type, const mach_exception_data_type_t* codes,
                                              mach_msg_type_number_t code_count, cpu_type_t cpu_type,
                                              siginfo_t* info);
