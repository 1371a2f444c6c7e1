/*
 * Gives register access by number over the Mach x86 thread and exception state records, choosing
 * the 32- or 64-bit layout from the thread state flavor on every call. A record is first filled by
 * one of the init functions: a zeroed template, a signal machine context, or thread_get_state on a
 * Mach thread. These set the flavor, register width and stack direction. set_reg then marks
 * registers valid in a 64-bit mask, and the clear functions unmark them. The name tables, slot
 * lookups and preserved masks are all indexed by the header's register enums, so they must keep
 * that order.
 */
#include "crashreporter/async/zkcrash_async_thread_state.h"

#include "platform/mach/zk_macho.h"
#include "platform/mach/zk_thread.h"

namespace {

// The flavor written by the init functions, or by the kernel, decides the layout for every
// accessor below.
bool is_32(const zkcrash_async_thread_state* state) {
  return state->x86_state.tsh.flavor == x86_THREAD_STATE32;
}

// Indexed by register number, so each entry must sit at its enum value, for example "trapno" at
// ZKCRASH_X86_TRAPNO (10).
const char* const kNames32[ZKCRASH_X86_REG_COUNT] = {
    "eip", "ebp", "esp", "eax", "edx", "ecx", "ebx", "esi",
    "edi", "eflags", "trapno", "cs", "ds", "es", "fs", "gs"};

const char* const kNames64[ZKCRASH_X86_64_REG_COUNT] = {
    "rip", "rbp", "rsp", "rax", "rbx", "rcx", "rdx", "rdi", "rsi", "r8", "r9",
    "r10", "r11", "r12", "r13", "r14", "r15", "rflags", "cs", "fs", "gs"};

// Storage of a 32-bit register, or NULL for trapno (16-bit, elsewhere).
uint32_t* slot32(zkcrash_async_thread_state* state, zkcrash_regnum_t regnum) {
  x86_thread_state32_t& s = state->x86_state.uts.ts32;
  // The default case also covers numbers past the count; check_regnum keeps those out, and callers
  // handle trapno before calling.
  switch (regnum) {
    case ZKCRASH_X86_EIP: return &s.eip;
    case ZKCRASH_X86_EBP: return &s.ebp;
    case ZKCRASH_X86_ESP: return &s.esp;
    case ZKCRASH_X86_EAX: return &s.eax;
    case ZKCRASH_X86_EDX: return &s.edx;
    case ZKCRASH_X86_ECX: return &s.ecx;
    case ZKCRASH_X86_EBX: return &s.ebx;
    case ZKCRASH_X86_ESI: return &s.esi;
    case ZKCRASH_X86_EDI: return &s.edi;
    case ZKCRASH_X86_EFLAGS: return &s.eflags;
    case ZKCRASH_X86_CS: return &s.cs;
    case ZKCRASH_X86_DS: return &s.ds;
    case ZKCRASH_X86_ES: return &s.es;
    case ZKCRASH_X86_FS: return &s.fs;
    case ZKCRASH_X86_GS: return &s.gs;
    default: return nullptr;
  }
}

uint64_t* slot64(zkcrash_async_thread_state* state, zkcrash_regnum_t regnum) {
  x86_thread_state64_t& s = state->x86_state.uts.ts64;
  // Pointer table in register-number order. It has no bounds check of its own, so every caller
  // passes regnum through check_regnum first.
  uint64_t* const table[ZKCRASH_X86_64_REG_COUNT] = {
      &s.rip, &s.rbp, &s.rsp, &s.rax, &s.rbx, &s.rcx, &s.rdx, &s.rdi, &s.rsi, &s.r8, &s.r9,
      &s.r10, &s.r11, &s.r12, &s.r13, &s.r14, &s.r15, &s.rflags, &s.cs, &s.fs, &s.gs};
  return table[regnum];
}

void check_regnum(const zkcrash_async_thread_state* state, zkcrash_regnum_t regnum, const char* function) {
  // The count depends on the layout: regnum 16 is rejected for a 32-bit state but is r15 for a
  // 64-bit one. The function argument names the caller.
  if (regnum >= zkcrash_async_thread_state_get_reg_count(state))
    zkcrash_async_assert_fail("regnum < reg_count", function, "zkcrash_async_thread_state.cpp", __LINE__);
}

struct DwarfPair {
  uint64_t dwarf;
  zkcrash_regnum_t reg;
};

// DWARF numbering differs from the register enum: DWARF 1 is ecx here, while register 1 is ebp.
const DwarfPair kDwarf32[] = {
    {0, ZKCRASH_X86_EAX}, {1, ZKCRASH_X86_ECX}, {2, ZKCRASH_X86_EDX},
    {3, ZKCRASH_X86_EBX}, {4, ZKCRASH_X86_EBP}, {5, ZKCRASH_X86_ESP},
    {6, ZKCRASH_X86_ESI}, {7, ZKCRASH_X86_EDI}, {8, ZKCRASH_X86_EIP}};

// DWARF 6 is rbp and 7 is rsp here. Numbers missing from the list, such as 16, map to no register.
const DwarfPair kDwarf64[] = {
    {0, ZKCRASH_X86_64_RAX},  {1, ZKCRASH_X86_64_RDX},  {2, ZKCRASH_X86_64_RCX},
    {3, ZKCRASH_X86_64_RBX},  {4, ZKCRASH_X86_64_RSI},  {5, ZKCRASH_X86_64_RDI},
    {6, ZKCRASH_X86_64_RBP},  {7, ZKCRASH_X86_64_RSP},  {8, ZKCRASH_X86_64_R8},
    {9, ZKCRASH_X86_64_R9},   {10, ZKCRASH_X86_64_R10}, {11, ZKCRASH_X86_64_R11},
    {12, ZKCRASH_X86_64_R12}, {13, ZKCRASH_X86_64_R13}, {14, ZKCRASH_X86_64_R14},
    {15, ZKCRASH_X86_64_R15}, {49, ZKCRASH_X86_64_RFLAGS}, {51, ZKCRASH_X86_64_CS},
    {54, ZKCRASH_X86_64_FS},  {55, ZKCRASH_X86_64_GS}};

// Bit masks over register numbers, not DWARF numbers. The instruction pointer is in neither mask,
// so clear_volatile_regs drops it.
constexpr uint64_t kPreserved32 = (1ull << ZKCRASH_X86_EBX) | (1ull << ZKCRASH_X86_EBP) |
                                  (1ull << ZKCRASH_X86_ESI) | (1ull << ZKCRASH_X86_EDI) |
                                  (1ull << ZKCRASH_X86_ESP);
constexpr uint64_t kPreserved64 = (1ull << ZKCRASH_X86_64_RBX) | (1ull << ZKCRASH_X86_64_RSP) |
                                  (1ull << ZKCRASH_X86_64_RBP) | (1ull << ZKCRASH_X86_64_R12) |
                                  (1ull << ZKCRASH_X86_64_R13) | (1ull << ZKCRASH_X86_64_R14) |
                                  (1ull << ZKCRASH_X86_64_R15);

}  // namespace

zkcrash_error_t zkcrash_async_thread_state_init(zkcrash_async_thread_state* state, int32_t cpu_type) {
  // Starts from all zero, so valid_regs is empty and every register reads as 0 until set.
  zkcrash_async_memset(state, 0, sizeof(*state));
  if (cpu_type == CPU_TYPE_X86) {
    state->x86_state.tsh.flavor = x86_THREAD_STATE32;
    state->x86_state.tsh.count = x86_THREAD_STATE32_COUNT;
    state->x86_exc_state.esh.flavor = x86_EXCEPTION_STATE32;
    state->x86_exc_state.esh.count = x86_EXCEPTION_STATE32_COUNT;
    state->greg_size = 4;
  } else if (cpu_type == CPU_TYPE_X86_64) {
    state->x86_state.tsh.flavor = x86_THREAD_STATE64;
    state->x86_state.tsh.count = x86_THREAD_STATE64_COUNT;
    state->x86_exc_state.esh.flavor = x86_EXCEPTION_STATE64;
    state->x86_exc_state.esh.count = x86_EXCEPTION_STATE64_COUNT;
    state->greg_size = 8;
  } else {
    return ZKCRASH_ENOTSUP;
  }
  state->stack_direction = ZKCRASH_ASYNC_THREAD_STACK_DIRECTION_DOWN;
  return ZKCRASH_ESUCCESS;
}

void zkcrash_async_thread_state_mcontext_init(zkcrash_async_thread_state* state, const zk_mcontext64* mcontext) {
  // The result is not checked because CPU_TYPE_X86_64 always succeeds in init; the copies then
  // overwrite the 64-bit general and exception state.
  zkcrash_async_thread_state_init(state, CPU_TYPE_X86_64);
  zkcrash_async_memcpy(&state->x86_state.uts.ts64, &mcontext->ss, sizeof(mcontext->ss));
  zkcrash_async_memcpy(&state->x86_exc_state.ues.es64, &mcontext->es, sizeof(mcontext->es));
  // Every mask bit is set, treating each register taken from the context as known.
  state->valid_regs = ~0ull;
}

zkcrash_error_t zkcrash_async_thread_state_mach_thread_init(zkcrash_async_thread_state* state, thread_t thread) {
  zkcrash_async_memset(state, 0, sizeof(*state));
  // count is in and out: it gives the buffer size, and the kernel writes back how much it filled.
  // The generic flavor lets the kernel choose 32 or 64 bits and record that choice in the flavor
  // header read by is_32.
  mach_msg_type_number_t count = x86_THREAD_STATE_COUNT;
  kern_return_t kr = thread_get_state(thread, x86_THREAD_STATE, reinterpret_cast<thread_state_t>(&state->x86_state),
                                      &count);
  // On failure the record stays zeroed, with no valid registers.
  if (kr != KERN_SUCCESS) {
    ZKCRASH_ASYNC_LOG("Fetch of x86 thread state failed with Mach error: %d", kr);
    return ZKCRASH_EINTERNAL;
  }
  // Reset because the previous call overwrote count.
  count = x86_EXCEPTION_STATE_COUNT;
  kr = thread_get_state(thread, x86_EXCEPTION_STATE, reinterpret_cast<thread_state_t>(&state->x86_exc_state),
                        &count);
  if (kr != KERN_SUCCESS) {
    ZKCRASH_ASYNC_LOG("Fetch of x86 exception state failed with Mach error: %d", kr);
    return ZKCRASH_EINTERNAL;
  }
  state->stack_direction = ZKCRASH_ASYNC_THREAD_STACK_DIRECTION_DOWN;
  // Register width follows the flavor the kernel reported.
  state->greg_size = state->x86_state.tsh.flavor == x86_THREAD_STATE64 ? 8 : 4;
  state->valid_regs = ~0ull;
  return ZKCRASH_ESUCCESS;
}

// Second step of the capture routine: the registers are in mcontext; the
// exception and float state describe nothing and are cleared.
extern "C" zkcrash_error_t zkcrash_async_thread_state_current_stage2(
    zk_mcontext64* mcontext, zkcrash_async_thread_state_current_callback callback, void* context) {
  // Cleared before the copy, so the built record's exception state is zero rather than whatever
  // the capture left there.
  zkcrash_async_memset(&mcontext->es, 0, sizeof(mcontext->es));
  zkcrash_async_memset(&mcontext->fs, 0, sizeof(mcontext->fs));
  // The record lives in this stack frame only while callback runs; a callback that keeps it must
  // copy it, for example with zkcrash_async_thread_state_copy.
  zkcrash_async_thread_state state;
  zkcrash_async_thread_state_mcontext_init(&state, mcontext);
  return callback(&state, context);
}

void zkcrash_async_thread_state_copy(zkcrash_async_thread_state* dest, const zkcrash_async_thread_state* source) {
  zkcrash_async_memcpy(dest, source, sizeof(*dest));
}

bool zkcrash_async_thread_state_has_reg(const zkcrash_async_thread_state* state, zkcrash_regnum_t regnum) {
  // The range test keeps the shift defined, so a number of 64 or more reads as not valid.
  return regnum < 64 && (state->valid_regs & (1ull << regnum)) != 0;
}

void zkcrash_async_thread_state_clear_reg(zkcrash_async_thread_state* state, zkcrash_regnum_t regnum) {
  if (regnum < 64) state->valid_regs &= ~(1ull << regnum);
}

void zkcrash_async_thread_state_clear_all_regs(zkcrash_async_thread_state* state) { state->valid_regs = 0; }

zkcrash_greg_t zkcrash_async_thread_state_get_reg(const zkcrash_async_thread_state* state, zkcrash_regnum_t regnum) {
  check_regnum(state, regnum, "zkcrash_async_thread_state_get_reg");
  // slot32 and slot64 take a mutable record, but here the storage is only read.
  auto* s = const_cast<zkcrash_async_thread_state*>(state);
  if (is_32(state)) {
    // Trapno lives in the 32-bit exception state as 16 bits. Every 32-bit value is widened to 64
    // bits on return.
    if (regnum == ZKCRASH_X86_TRAPNO) return state->x86_exc_state.ues.es32.trapno;
    return *slot32(s, regnum);
  }
  return *slot64(s, regnum);
}

void zkcrash_async_thread_state_set_reg(zkcrash_async_thread_state* state, zkcrash_regnum_t regnum,
                                        zkcrash_greg_t reg) {
  check_regnum(state, regnum, "zkcrash_async_thread_state_set_reg");
  if (is_32(state)) {
    // Values are cut to the register width: 0x1ffffffff stored on a 32-bit state becomes
    // 0xffffffff, and trapno keeps only the low 16 bits.
    if (regnum == ZKCRASH_X86_TRAPNO)
      state->x86_exc_state.ues.es32.trapno = static_cast<uint16_t>(reg);
    else
      *slot32(state, regnum) = static_cast<uint32_t>(reg);
  } else {
    *slot64(state, regnum) = reg;
  }
  // regnum passed check_regnum, so it is below 21 and the shift is defined.
  state->valid_regs |= 1ull << regnum;
}

const char* zkcrash_async_thread_state_get_regname(const zkcrash_async_thread_state* state, zkcrash_regnum_t regnum) {
  if (is_32(state)) {
    // Out-of-range numbers are logged, then handed to the assertion failure routine.
    if (regnum >= ZKCRASH_X86_REG_COUNT) {
      ZKCRASH_ASYNC_LOG_AS("zkcrash_async_thread_state_get_regname_32", "Missing register name for register id: %d",
                           static_cast<int>(regnum));
      zkcrash_async_assert_fail("false", "zkcrash_async_thread_state_get_regname_32",
                                "zkcrash_async_thread_state.cpp", __LINE__);
    }
    return kNames32[regnum];
  }
  if (regnum >= ZKCRASH_X86_64_REG_COUNT) {
    ZKCRASH_ASYNC_LOG_AS("zkcrash_async_thread_state_get_regname_64", "Missing register name for register id: %d",
                         static_cast<int>(regnum));
    zkcrash_async_assert_fail("false", "zkcrash_async_thread_state_get_regname_64",
                              "zkcrash_async_thread_state.cpp", __LINE__);
  }
  return kNames64[regnum];
}

size_t zkcrash_async_thread_state_get_reg_count(const zkcrash_async_thread_state* state) {
  return is_32(state) ? size_t(ZKCRASH_X86_REG_COUNT) : size_t(ZKCRASH_X86_64_REG_COUNT);
}

int32_t zkcrash_async_thread_state_get_stack_direction(const zkcrash_async_thread_state* state) {
  return state->stack_direction;
}

size_t zkcrash_async_thread_state_get_greg_size(const zkcrash_async_thread_state* state) {
  return static_cast<size_t>(state->greg_size);
}

void zkcrash_async_thread_state_clear_volatile_regs(zkcrash_async_thread_state* state) {
  // A 64-bit state with every bit valid keeps only bits 1, 2, 4 and 13 to 16, that is rbp, rsp,
  // rbx and r12 to r15.
  state->valid_regs &= is_32(state) ? kPreserved32 : kPreserved64;
}

bool zkcrash_async_thread_state_map_dwarf_to_reg(const zkcrash_async_thread_state* state, uint64_t dwarf_reg,
                                                 zkcrash_regnum_t* regnum) {
  // Linear search of the layout's table. On no match, regnum is left unwritten and false is
  // returned; DWARF 7 on x86-64 gives ZKCRASH_X86_64_RSP (2).
  const DwarfPair* table = is_32(state) ? kDwarf32 : kDwarf64;
  size_t n = is_32(state) ? sizeof(kDwarf32) / sizeof(kDwarf32[0]) : sizeof(kDwarf64) / sizeof(kDwarf64[0]);
  for (size_t i = 0; i < n; ++i) {
    if (table[i].dwarf == dwarf_reg) {
      *regnum = table[i].reg;
      return true;
    }
  }
  return false;
}
