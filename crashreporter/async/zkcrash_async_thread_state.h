// The registers of one thread in a portable form: the x86 thread and
// exception state records plus a mask of the registers whose value is
// known. Filled from a signal's machine context, from a suspended thread
// or from the calling thread; read and written by register number.
// Async-signal-safe; the record belongs to the caller.
#pragma once

#include "crashreporter/async/zkcrash_async.h"
#include "platform/mach/zk_thread_status.h"

// Register numbers. 0 instruction pointer, 1 frame pointer, 2 stack pointer
// on both layouts.
enum zkcrash_x86_regnum_t {
  ZKCRASH_X86_EIP = 0,
  ZKCRASH_X86_EBP = 1,
  ZKCRASH_X86_ESP = 2,
  ZKCRASH_X86_EAX = 3,
  ZKCRASH_X86_EDX = 4,
  ZKCRASH_X86_ECX = 5,
  ZKCRASH_X86_EBX = 6,
  ZKCRASH_X86_ESI = 7,
  ZKCRASH_X86_EDI = 8,
  ZKCRASH_X86_EFLAGS = 9,
  ZKCRASH_X86_TRAPNO = 10,
  ZKCRASH_X86_CS = 11,
  ZKCRASH_X86_DS = 12,
  ZKCRASH_X86_ES = 13,
  ZKCRASH_X86_FS = 14,
  ZKCRASH_X86_GS = 15,
  ZKCRASH_X86_REG_COUNT = 16,
};

enum zkcrash_x86_64_regnum_t {
  ZKCRASH_X86_64_RIP = 0,
  ZKCRASH_X86_64_RBP = 1,
  ZKCRASH_X86_64_RSP = 2,
  ZKCRASH_X86_64_RAX = 3,
  ZKCRASH_X86_64_RBX = 4,
  ZKCRASH_X86_64_RCX = 5,
  ZKCRASH_X86_64_RDX = 6,
  ZKCRASH_X86_64_RDI = 7,
  ZKCRASH_X86_64_RSI = 8,
  ZKCRASH_X86_64_R8 = 9,
  ZKCRASH_X86_64_R9 = 10,
  ZKCRASH_X86_64_R10 = 11,
  ZKCRASH_X86_64_R11 = 12,
  ZKCRASH_X86_64_R12 = 13,
  ZKCRASH_X86_64_R13 = 14,
  ZKCRASH_X86_64_R14 = 15,
  ZKCRASH_X86_64_R15 = 16,
  ZKCRASH_X86_64_RFLAGS = 17,
  ZKCRASH_X86_64_CS = 18,
  ZKCRASH_X86_64_FS = 19,
  ZKCRASH_X86_64_GS = 20,
  ZKCRASH_X86_64_REG_COUNT = 21,
};

// A register number of either layout.
typedef uint32_t zkcrash_regnum_t;
constexpr zkcrash_regnum_t ZKCRASH_REG_IP = 0;
constexpr zkcrash_regnum_t ZKCRASH_REG_FP = 1;
constexpr zkcrash_regnum_t ZKCRASH_REG_SP = 2;

// "No register" in register lists.
constexpr zkcrash_regnum_t ZKCRASH_REG_NONE = 0x7fffffff;

typedef uint64_t zkcrash_greg_t;

enum zkcrash_async_thread_stack_direction_t {
  ZKCRASH_ASYNC_THREAD_STACK_DIRECTION_UP = 1,
  ZKCRASH_ASYNC_THREAD_STACK_DIRECTION_DOWN = 2,
};

struct zkcrash_async_thread_state {
  int32_t stack_direction;  // always down here
  uint64_t greg_size;       // 4 or 8
  uint64_t valid_regs;      // bit n: register n holds a known value
  x86_thread_state_t x86_state;
  x86_exception_state_t x86_exc_state;
};

// CPU_TYPE_X86 or CPU_TYPE_X86_64; others give 4 (not supported).
zkcrash_error_t zkcrash_async_thread_state_init(zkcrash_async_thread_state* state, int32_t cpu_type);

// From a 64-bit signal machine context (see zk_mcontext64_from_ucontext).
void zkcrash_async_thread_state_mcontext_init(zkcrash_async_thread_state* state,
                                              const zk_mcontext64* mcontext);

// From a thread of the own task (suspended, or parked for the read).
zkcrash_error_t zkcrash_async_thread_state_mach_thread_init(zkcrash_async_thread_state* state,
                                                            thread_t thread);

// Captures the calling thread as its caller sees it at the call (rip the
// return address, rsp the stack pointer before the call, rbp the caller's
// frame pointer, the other general registers as they were) and calls
// callback(state, context) with the state on the stack; returns the
// callback's result.
typedef zkcrash_error_t (*zkcrash_async_thread_state_current_callback)(zkcrash_async_thread_state* state,
                                                                        void* context);
extern "C" zkcrash_error_t zkcrash_async_thread_state_current(zkcrash_async_thread_state_current_callback callback,
                                                              void* context);

void zkcrash_async_thread_state_copy(zkcrash_async_thread_state* dest, const zkcrash_async_thread_state* source);

bool zkcrash_async_thread_state_has_reg(const zkcrash_async_thread_state* state, zkcrash_regnum_t regnum);
void zkcrash_async_thread_state_clear_reg(zkcrash_async_thread_state* state, zkcrash_regnum_t regnum);
void zkcrash_async_thread_state_clear_all_regs(zkcrash_async_thread_state* state);
// Register numbers at or above the count stop the process.
zkcrash_greg_t zkcrash_async_thread_state_get_reg(const zkcrash_async_thread_state* state, zkcrash_regnum_t regnum);
void zkcrash_async_thread_state_set_reg(zkcrash_async_thread_state* state, zkcrash_regnum_t regnum,
                                        zkcrash_greg_t reg);
const char* zkcrash_async_thread_state_get_regname(const zkcrash_async_thread_state* state, zkcrash_regnum_t regnum);
size_t zkcrash_async_thread_state_get_reg_count(const zkcrash_async_thread_state* state);
int32_t zkcrash_async_thread_state_get_stack_direction(const zkcrash_async_thread_state* state);
size_t zkcrash_async_thread_state_get_greg_size(const zkcrash_async_thread_state* state);

// Keeps only the callee-preserved registers valid.
void zkcrash_async_thread_state_clear_volatile_regs(zkcrash_async_thread_state* state);

// The register of a DWARF register number; false when it has none.
bool zkcrash_async_thread_state_map_dwarf_to_reg(const zkcrash_async_thread_state* state, uint64_t dwarf_reg,
                                                 zkcrash_regnum_t* regnum);
