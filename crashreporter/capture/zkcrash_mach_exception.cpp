/*
 * Maps Mach exception types to their masks and to UNIX signal information, and passes an exception
 * on to a port registered earlier. Forwarding picks the first saved registration whose mask covers
 * the exception and fetches thread state when that registration's behavior needs it. It then sends
 * the message in the form that registration asked for: 64-bit or 32-bit codes, with or without
 * state and identity. The siginfo mapping fills in the signal number, address and code from the
 * first two exception codes.
 */
#include "crashreporter/capture/zkcrash_mach_exception.h"

#include <stdlib.h>

#include "crashreporter/async/zkcrash_async.h"
#include "platform/mach/zk_thread.h"

namespace {

// The most codes an exception message carries; the client calls refuse
// more, so a longer list is not copied.
constexpr mach_msg_type_number_t kMaxCodes = 2;

}  // namespace

// An exception type outside this list is logged and aborts the process.
exception_mask_t exception_to_mask(exception_type_t exception) {
  switch (exception) {
    case EXC_BAD_ACCESS: return EXC_MASK_BAD_ACCESS;
    case EXC_BAD_INSTRUCTION: return EXC_MASK_BAD_INSTRUCTION;
    case EXC_ARITHMETIC: return EXC_MASK_ARITHMETIC;
    case EXC_EMULATION: return EXC_MASK_EMULATION;
    case EXC_SOFTWARE: return EXC_MASK_SOFTWARE;
    case EXC_BREAKPOINT: return EXC_MASK_BREAKPOINT;
    case EXC_SYSCALL: return EXC_MASK_SYSCALL;
    case EXC_MACH_SYSCALL: return EXC_MASK_MACH_SYSCALL;
    case EXC_RPC_ALERT: return EXC_MASK_RPC_ALERT;
    case EXC_CRASH: return EXC_MASK_CRASH;
    case EXC_GUARD: return EXC_MASK_GUARD;
    default:
      ZKCRASH_ASYNC_LOG("Unhandled exception type %d; exception_to_mask() should be updated", exception);
      abort();
  }
}

kern_return_t ZKCrashMachExceptionForward(task_t task, thread_t thread, exception_type_t exception_type,
                                          mach_exception_data_t code, mach_msg_type_number_t code_count,
                                          const zkcrash_mach_exception_port_set* port_state) {
  // The single type's mask is tested against each saved mask, and the first match in table order
  // is used.
  const exception_mask_t mask = exception_to_mask(exception_type);
  int found = -1;
  // Capped at EXC_TYPES_COUNT even when count is larger.
  for (uint32_t i = 0; i < port_state->count && i < EXC_TYPES_COUNT; ++i) {
    if (MACH_PORT_VALID(port_state->ports[i]) && (port_state->masks[i] & mask)) {
      found = static_cast<int>(i);
      break;
    }
  }
  // KERN_FAILURE when no saved port covers this exception.
  if (found < 0) return KERN_FAILURE;
  if (code_count > kMaxCodes) {
    ZKCRASH_ASYNC_LOG("Unexpected Mach code count of %u; not forwarded", code_count);
    return KERN_FAILURE;
  }

  exception_data_type_t code32[kMaxCodes];
  // The 32-bit message gets each code narrowed to exception_data_type_t, for registrations made
  // without MACH_EXCEPTION_CODES.
  for (mach_msg_type_number_t i = 0; i < code_count; ++i) code32[i] = static_cast<exception_data_type_t>(code[i]);

  const mach_port_t port = port_state->ports[found];
  // MACH_EXCEPTION_CODES is a flag on top of the behavior: it selects the 64-bit message and is
  // masked off before the behavior is matched.
  const bool codes64 = (port_state->behaviors[found] & MACH_EXCEPTION_CODES) != 0;
  const exception_behavior_t behavior = port_state->behaviors[found] & ~MACH_EXCEPTION_CODES;
  // Not const because the state calls take it by address.
  int flavor = port_state->flavors[found];

  uint32_t thread_state[THREAD_STATE_MAX];
  mach_msg_type_number_t state_count = THREAD_STATE_MAX;
  uint32_t new_state[THREAD_STATE_MAX];
  mach_msg_type_number_t new_state_count = THREAD_STATE_MAX;
  // EXCEPTION_DEFAULT carries no state. Every other behavior first fetches the thread's state in
  // the registration's flavor, and a failed fetch returns its error without forwarding.
  if (behavior != EXCEPTION_DEFAULT) {
    kern_return_t kr = thread_get_state(thread, flavor, thread_state, &state_count);
    if (kr != KERN_SUCCESS) {
      ZKCRASH_ASYNC_LOG("Failed to fetch thread state for thread=0x%x, flavor=0x%x, kr=0x%x", thread, flavor, kr);
      return kr;
    }
  }

  switch (behavior) {
    case EXCEPTION_DEFAULT:
      return codes64 ? mach_exception_raise(port, thread, task, exception_type, code, code_count)
                     : exception_raise(port, thread, task, exception_type, code32, code_count);
    case EXCEPTION_STATE:
      return codes64 ? mach_exception_raise_state(port, exception_type, code, code_count, &flavor, thread_state,
                                                  state_count, new_state, &new_state_count)
                     : exception_raise_state(port, exception_type, code32, code_count, &flavor, thread_state,
                                             state_count, new_state, &new_state_count);
    case EXCEPTION_STATE_IDENTITY:
      return codes64 ? mach_exception_raise_state_identity(port, thread, task, exception_type, code, code_count,
                                                           &flavor, thread_state, state_count, new_state,
                                                           &new_state_count)
                     : exception_raise_state_identity(port, thread, task, exception_type, code32, code_count,
                                                      &flavor, thread_state, state_count, new_state,
                                                      &new_state_count);
    default:
      ZKCRASH_ASYNC_LOG("Unsupported exception behavior: 0x%x (MACH_EXCEPTION_CODES=%s)", behavior,
                        codes64 ? "true" : "false");
      return KERN_FAILURE;
  }
}

bool zkcrash_async_mach_exception_get_siginfo(exception_type_t exception_type, const mach_exception_data_type_t* codes,
                                              mach_msg_type_number_t code_count, cpu_type_t, siginfo_t* info) {
  // Code and subcode are both needed; fewer than two codes returns false and leaves info
  // untouched.
  if (code_count < 2) {
    ZKCRASH_ASYNC_LOG("Unexpected Mach code count of %u; can't map to UNIX exception", code_count);
    return false;
  }
  const mach_exception_data_type_t code = codes[0];
  const mach_exception_data_type_t subcode = codes[1];
  int signo;
  switch (exception_type) {
    // Only KERN_INVALID_ADDRESS becomes SIGSEGV, and every other bad-access code becomes SIGBUS.
    // Example: KERN_PROTECTION_FAILURE gives SIGBUS with si_code BUS_ADRERR.
    case EXC_BAD_ACCESS: signo = code == KERN_INVALID_ADDRESS ? SIGSEGV : SIGBUS; break;
    case EXC_BAD_INSTRUCTION: signo = SIGILL; break;
    case EXC_ARITHMETIC: signo = SIGFPE; break;
    // This system has no emulation-trap signal: an emulation trap is an
    // instruction the processor refused.
    case EXC_EMULATION: signo = SIGILL; break;
    case EXC_SOFTWARE:
      // EXC_SOFTWARE codes map by the listed values; an unknown code is logged and becomes
      // SIGABRT.
      switch (code) {
        case 0x10000: signo = SIGSYS; break;
        case 0x10001: signo = SIGPIPE; break;
        case 0x10002: signo = SIGABRT; break;
        case 0x10003: signo = SIGKILL; break;
        default:
          ZKCRASH_ASYNC_LOG("Unexpected EXC_SOFTWARE code of %lld", static_cast<long long>(code));
          signo = SIGABRT;
      }
      break;
    case EXC_BREAKPOINT: signo = SIGTRAP; break;
    // Other types, such as EXC_CRASH or EXC_GUARD, get no signal here and return false.
    default: return false;
  }
  info->si_signo = signo;
  // The subcode is stored as the address for every signal, not only for memory faults.
  info->si_addr = reinterpret_cast<void*>(static_cast<uintptr_t>(subcode));
  // si_code is set only for SIGSEGV, SIGBUS and SIGTRAP; every other signal gets 0.
  switch (signo) {
    case SIGSEGV: info->si_code = SEGV_MAPERR; break;
    case SIGBUS: info->si_code = BUS_ADRERR; break;
    case SIGTRAP: info->si_code = TRAP_BRKPT; break;
    default: info->si_code = 0;
  }
  return true;
}
