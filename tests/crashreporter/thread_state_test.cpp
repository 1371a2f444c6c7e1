/*
 * Checks the async thread-state record the crash reporter fills for x86 and x86-64: its per-CPU
 * layouts, register numbering, DWARF mapping and valid-register mask, and then the ways it gets
 * filled. Small assembly helpers load known sentinel values so that three cases can be compared
 * register by register: a capture of the calling thread, a SIGSEGV machine context in a forked
 * child, and a read of a suspended or blocked sibling thread. The sibling tests rely on
 * thread_suspend and the platform's park signal. They wait for the target thread to reach a known
 * state before reading it, and they resume it before joining.
 */
#include "crashreporter/async/zkcrash_async_thread_state.h"
#include "platform/mach/zk_macho.h"
#include "platform/mach/zk_thread.h"
#include "tests/crashreporter/helpers/crash_test_support.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Small routines in assembly whose registers the tests know exactly.
extern "C" {
// Loads sentinels into rbx and r12-r15, stores the stack pointer it will
// have at the call into record[0], the address after the call into
// record[1] and its frame pointer into record[2], then calls
// zkcrash_async_thread_state_current(callback, context).
zkcrash_error_t zktest_capture_with_sentinels(zkcrash_async_thread_state_current_callback callback, void* context,
                                              uint64_t* record);
// Reads the word at rdi: the faulting instruction is at zktest_fault_load.
uint64_t zktest_fault(uint64_t address);
// Declared as an array so that its name stands for the label's own address; the fault test
// compares the handler's rip with it.
extern char zktest_fault_load[];
// Loads sentinels into rbx and r12-r15, sets *ready and spins until *flag
// is non-zero.
void zktest_spin_with_sentinels(volatile int* flag, volatile int* ready);
}

// zktest_capture_with_sentinels pushes rbp, rbx and r12-r15 and then drops 8 more bytes. The
// return address (8), six pushes (48) and the extra 8 make 64 bytes, so rsp is 16-byte aligned at
// the call, as the System V ABI requires. rdi and rsi are left untouched, so the capture receives
// callback and context as its first two arguments. zktest_fault_load shares zktest_fault's
// address, which makes the faulting load its first instruction. The spin routine keeps the flag
// pointer in rdi throughout and stores to *ready only after every sentinel is loaded.
asm(R"(
    .text
    .globl zktest_capture_with_sentinels
    .type zktest_capture_with_sentinels, @function
zktest_capture_with_sentinels:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    movq %rsp, 0(%rdx)
    leaq 1f(%rip), %rax
    movq %rax, 8(%rdx)
    movq %rbp, 16(%rdx)
    movabsq $0x1111111111111111, %rbx
    movabsq $0x1212121212121212, %r12
    movabsq $0x1313131313131313, %r13
    movabsq $0x1414141414141414, %r14
    movabsq $0x1515151515151515, %r15
    call zkcrash_async_thread_state_current@PLT
1:
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret

    .globl zktest_fault
    .globl zktest_fault_load
    .type zktest_fault, @function
zktest_fault:
zktest_fault_load:
    movq (%rdi), %rax
    ret

    .globl zktest_spin_with_sentinels
    .type zktest_spin_with_sentinels, @function
zktest_spin_with_sentinels:
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movabsq $0x2121212121212121, %rbx
    movabsq $0x2222222222222222, %r12
    movabsq $0x2323232323232323, %r13
    movabsq $0x2424242424242424, %r14
    movabsq $0x2525252525252525, %r15
    movl $1, (%rsi)
2:
    pause
    movl (%rdi), %eax
    testl %eax, %eax
    jz 2b
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    ret
)");

namespace {

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer through __SANITIZE_THREAD__ and Clang through __has_feature; where
// neither is available, the build is taken as not sanitized.
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Uses EXPECT_EQ rather than ASSERT_EQ because gtest's fatal assertions may only appear in
// functions returning void; the state is still returned when init fails.
zkcrash_async_thread_state Init(int32_t cpu) {
  zkcrash_async_thread_state state;
  EXPECT_EQ(zkcrash_async_thread_state_init(&state, cpu), ZKCRASH_ESUCCESS);
  return state;
}

// Header counts are in 32-bit words: 21 registers of 64 bits give 42 words, and 16 registers of 32
// bits give 16. A fresh record marks no register valid, and ARM64 is refused with ZKCRASH_ENOTSUP.
TEST(ThreadState, InitLayouts) {
  zkcrash_async_thread_state s64 = Init(CPU_TYPE_X86_64);
  EXPECT_EQ(s64.x86_state.tsh.flavor, x86_THREAD_STATE64);
  EXPECT_EQ(s64.x86_state.tsh.count, 42);
  EXPECT_EQ(s64.x86_exc_state.esh.flavor, x86_EXCEPTION_STATE64);
  EXPECT_EQ(s64.x86_exc_state.esh.count, 4);
  EXPECT_EQ(zkcrash_async_thread_state_get_greg_size(&s64), 8u);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg_count(&s64), 21u);
  EXPECT_EQ(zkcrash_async_thread_state_get_stack_direction(&s64), ZKCRASH_ASYNC_THREAD_STACK_DIRECTION_DOWN);
  EXPECT_EQ(s64.valid_regs, 0u);

  zkcrash_async_thread_state s32 = Init(CPU_TYPE_X86);
  EXPECT_EQ(s32.x86_state.tsh.flavor, x86_THREAD_STATE32);
  EXPECT_EQ(s32.x86_state.tsh.count, 16);
  EXPECT_EQ(s32.x86_exc_state.esh.flavor, x86_EXCEPTION_STATE32);
  EXPECT_EQ(s32.x86_exc_state.esh.count, 3);
  EXPECT_EQ(zkcrash_async_thread_state_get_greg_size(&s32), 4u);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg_count(&s32), 16u);

  zkcrash_async_thread_state other;
  EXPECT_EQ(zkcrash_async_thread_state_init(&other, CPU_TYPE_ARM64), ZKCRASH_ENOTSUP);
}

// Register numbers follow the order of names64, not the field order of the thread-state struct;
// the storage table ties each number to its field. Each set_reg also marks that register valid.
TEST(ThreadState, RegisterNamesAndStorage) {
  const std::vector<std::string> names64 = {"rip", "rbp", "rsp", "rax", "rbx", "rcx", "rdx", "rdi", "rsi", "r8", "r9",
                                            "r10", "r11", "r12", "r13", "r14", "r15", "rflags", "cs", "fs", "gs"};
  zkcrash_async_thread_state s64 = Init(CPU_TYPE_X86_64);
  const x86_thread_state64_t& r = s64.x86_state.uts.ts64;
  const uint64_t* storage64[] = {&r.rip, &r.rbp, &r.rsp, &r.rax, &r.rbx, &r.rcx, &r.rdx, &r.rdi, &r.rsi, &r.r8, &r.r9,
                                 &r.r10, &r.r11, &r.r12, &r.r13, &r.r14, &r.r15, &r.rflags, &r.cs, &r.fs, &r.gs};
  for (uint32_t n = 0; n < names64.size(); ++n) {
    EXPECT_EQ(zkcrash_async_thread_state_get_regname(&s64, n), names64[n]) << n;
    uint64_t value = 0x1000000000000000ull + n;
    zkcrash_async_thread_state_set_reg(&s64, n, value);
    EXPECT_EQ(*storage64[n], value) << names64[n];
    EXPECT_EQ(zkcrash_async_thread_state_get_reg(&s64, n), value);
    EXPECT_TRUE(zkcrash_async_thread_state_has_reg(&s64, n));
  }
  // (1 << 21) - 1 is 0x1fffff, one bit for each of registers 0 to 20.
  EXPECT_EQ(s64.valid_regs, (1ull << 21) - 1);
  zkcrash_async_thread_state_clear_reg(&s64, 5);
  EXPECT_FALSE(zkcrash_async_thread_state_has_reg(&s64, 5));
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&s64, 5), 0x1000000000000005ull);  // still stored

  const std::vector<std::string> names32 = {"eip", "ebp", "esp", "eax", "edx", "ecx", "ebx", "esi",
                                            "edi", "eflags", "trapno", "cs", "ds", "es", "fs", "gs"};
  zkcrash_async_thread_state s32 = Init(CPU_TYPE_X86);
  const x86_thread_state32_t& q = s32.x86_state.uts.ts32;
  // trapno has no field in the 32-bit thread state, so its slot is null and the loop skips the
  // storage check for it.
  const uint32_t* storage32[] = {&q.eip, &q.ebp, &q.esp, &q.eax, &q.edx, &q.ecx, &q.ebx, &q.esi,
                                 &q.edi, &q.eflags, nullptr, &q.cs, &q.ds, &q.es, &q.fs, &q.gs};
  for (uint32_t n = 0; n < names32.size(); ++n) {
    EXPECT_EQ(zkcrash_async_thread_state_get_regname(&s32, n), names32[n]) << n;
    zkcrash_async_thread_state_set_reg(&s32, n, 0xabcd00000000ull + 0x100 + n);  // truncated to 32 bits
    if (storage32[n] != nullptr) {
      EXPECT_EQ(*storage32[n], 0x100u + n) << names32[n];
    }
  }
  // trapno lives in the exception state, 16 bits wide.
  zkcrash_async_thread_state_set_reg(&s32, ZKCRASH_X86_TRAPNO, 0x1234e);
  // 0x1234e keeps only its low 16 bits, 0x234e.
  EXPECT_EQ(s32.x86_exc_state.ues.es32.trapno, 0x234e);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&s32, ZKCRASH_X86_TRAPNO), 0x234eu);
  // Writing trapno touches only the exception state: eip still holds the 0x100 that register 0
  // received in the loop.
  EXPECT_EQ(q.eip, 0x100u);
}

// Id 21 is one past the last 64-bit register (0 to 20), and 16 is one past the last 32-bit one.
// get_regname reports the id in its message, while the other accessors fail an assertion.
TEST(ThreadStateDeathTest, RegisterNumberPastTheCountStops) {
  zkcrash_async_thread_state s64 = Init(CPU_TYPE_X86_64);
  EXPECT_DEATH(zkcrash_async_thread_state_get_regname(&s64, 21), "Missing register name for register id: 21");
  EXPECT_DEATH(zkcrash_async_thread_state_get_reg(&s64, 21), "Assertion failed");
  zkcrash_async_thread_state s32 = Init(CPU_TYPE_X86);
  EXPECT_DEATH(zkcrash_async_thread_state_set_reg(&s32, 16, 1), "Assertion failed");
}

// Each DWARF column is mapped to a record register number and then checked through that register's
// name, so a wrong mapping shows up as a wrong name.
TEST(ThreadState, DwarfRegisterNumbers) {
  zkcrash_async_thread_state s64 = Init(CPU_TYPE_X86_64);
  const std::vector<std::pair<uint64_t, const char*>> pairs64 = {
      {0, "rax"}, {1, "rdx"}, {2, "rcx"}, {3, "rbx"}, {4, "rsi"}, {5, "rdi"}, {6, "rbp"},
      {7, "rsp"}, {8, "r8"}, {9, "r9"}, {10, "r10"}, {11, "r11"}, {12, "r12"}, {13, "r13"},
      {14, "r14"}, {15, "r15"}, {49, "rflags"}, {51, "cs"}, {54, "fs"}, {55, "gs"}};
  for (auto [dwarf, name] : pairs64) {
    // 999 lies past the register count, so a successful map that left reg unwritten could not pass
    // the name check by chance.
    zkcrash_regnum_t reg = 999;
    ASSERT_TRUE(zkcrash_async_thread_state_map_dwarf_to_reg(&s64, dwarf, &reg)) << dwarf;
    EXPECT_STREQ(zkcrash_async_thread_state_get_regname(&s64, reg), name) << dwarf;
  }
  // 50 and 52 fall in the gaps between the mapped columns 49, 51 and 54, and 1000 lies far beyond
  // all of them.
  zkcrash_regnum_t reg;
  for (uint64_t none : {16ull, 17ull, 50ull, 52ull, 1000ull})  // 16: the return-address column
    EXPECT_FALSE(zkcrash_async_thread_state_map_dwarf_to_reg(&s64, none, &reg)) << none;

  // For 32-bit, each column from 0 to 8 maps, with names32 giving the expected name per column; 9
  // is the first unmapped column.
  zkcrash_async_thread_state s32 = Init(CPU_TYPE_X86);
  const char* names32[] = {"eax", "ecx", "edx", "ebx", "ebp", "esp", "esi", "edi", "eip"};
  for (uint64_t dwarf = 0; dwarf < 9; ++dwarf) {
    ASSERT_TRUE(zkcrash_async_thread_state_map_dwarf_to_reg(&s32, dwarf, &reg));
    EXPECT_STREQ(zkcrash_async_thread_state_get_regname(&s32, reg), names32[dwarf]);
  }
  EXPECT_FALSE(zkcrash_async_thread_state_map_dwarf_to_reg(&s32, 9, &reg));
}

// mcontext_init on a zeroed 64-bit machine context sets all 64 mask bits, including those past the
// 21 registers. Clearing the volatile registers keeps only rbx, rsp, rbp and r12-r15, which a
// System V callee must preserve. rip, rflags, the argument registers and the segment registers are
// dropped.
TEST(ThreadState, ClearVolatileKeepsCalleePreserved) {
  zk_mcontext64 mc;
  std::memset(&mc, 0, sizeof(mc));
  zkcrash_async_thread_state s64;
  zkcrash_async_thread_state_mcontext_init(&s64, &mc);
  EXPECT_EQ(s64.valid_regs, ~0ull);
  EXPECT_TRUE(zkcrash_async_thread_state_has_reg(&s64, 40));  // every mask bit, past the count too
  zkcrash_async_thread_state_clear_volatile_regs(&s64);
  uint64_t kept64 = (1ull << ZKCRASH_X86_64_RBX) | (1ull << ZKCRASH_X86_64_RSP) | (1ull << ZKCRASH_X86_64_RBP) |
                    (1ull << ZKCRASH_X86_64_R12) | (1ull << ZKCRASH_X86_64_R13) | (1ull << ZKCRASH_X86_64_R14) |
                    (1ull << ZKCRASH_X86_64_R15);
  EXPECT_EQ(s64.valid_regs, kept64);

  zkcrash_async_thread_state s32 = Init(CPU_TYPE_X86);
  // A record from Init starts with an empty mask, so every bit is set by hand before the clear.
  s32.valid_regs = ~0ull;
  zkcrash_async_thread_state_clear_volatile_regs(&s32);
  EXPECT_EQ(s32.valid_regs, (1ull << ZKCRASH_X86_EBX) | (1ull << ZKCRASH_X86_EBP) | (1ull << ZKCRASH_X86_ESI) |
                                (1ull << ZKCRASH_X86_EDI) | (1ull << ZKCRASH_X86_ESP));
}

// Runs inside the capture on the freshly captured state and copies it out through context into the
// test's own record.
zkcrash_error_t CopyState(zkcrash_async_thread_state* state, void* context) {
  zkcrash_async_thread_state_copy(static_cast<zkcrash_async_thread_state*>(context), state);
  return ZKCRASH_EACCESS;  // any value: the capture passes it through
}

// record receives the helper's rsp, return address and rbp, so the captured rip, rsp and rbp can
// be compared with values taken at the call itself. rdi and rsi hold the capture's two arguments,
// and the sentinels show that the preserved registers reached the capture intact. A capture of the
// calling thread involves no fault, so faultvaddr stays zero.
TEST(ThreadState, CaptureOfTheCallingThread) {
  zkcrash_async_thread_state state;
  uint64_t record[3] = {};
  EXPECT_EQ(zktest_capture_with_sentinels(CopyState, &state, record), ZKCRASH_EACCESS);
  EXPECT_EQ(state.valid_regs, ~0ull);
  EXPECT_EQ(state.greg_size, 8u);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RIP), record[1]);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RSP), record[0]);  // the caller's real rsp
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RBP), record[2]);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RBX), 0x1111111111111111ull);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_R12), 0x1212121212121212ull);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_R13), 0x1313131313131313ull);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_R14), 0x1414141414141414ull);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_R15), 0x1515151515151515ull);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RDI), reinterpret_cast<uint64_t>(&CopyState));
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RSI), reinterpret_cast<uint64_t>(&state));
  uint16_t cs;
  // cs is read live so the check does not depend on which code selector the kernel uses.
  asm volatile("movw %%cs, %0" : "=r"(cs));
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_CS), cs);
  EXPECT_EQ(state.x86_exc_state.ues.es64.faultvaddr, 0u);
}

// What a SIGSEGV handler saw, sent from the child to the parent.
struct FaultReport {
  // Holds only plain integers, so the child can write the struct to the pipe as raw bytes and the
  // parent can read it back with the same layout it shares after fork.
  uint64_t rip, rdi, rsp, faultvaddr, valid;
  uint32_t trapno;
};

// Write end of the report pipe, set in the child before the handler is installed, because a signal
// handler has no other way to receive it.
int g_report_fd = -1;

// Runs on the faulting thread inside the child. It converts the kernel's ucontext into the
// machine-context form, fills a record from it and sends the registers that the parent checks. It
// ends with _exit, so the faulting load is never retried and the child runs no atexit handlers and
// flushes no stdio buffers.
void FaultHandler(int, siginfo_t*, void* ucontext) {
  zk_mcontext64 mc;
  zk_mcontext64_from_ucontext(ucontext, &mc);
  zkcrash_async_thread_state state;
  zkcrash_async_thread_state_mcontext_init(&state, &mc);
  FaultReport report = {zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RIP),
                        zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RDI),
                        zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RSP),
                        state.x86_exc_state.ues.es64.faultvaddr,
                        state.valid_regs,
                        state.x86_exc_state.ues.es64.trapno};
  zkcrash_async_write_fully(g_report_fd, &report, sizeof(report));
  _exit(0);
}

TEST(ThreadState, SignalMachineContextOfARealFault) {
  zktest::Pages guard(1, PROT_NONE);
  // Using offset 0x18 into the inaccessible page shows that faultvaddr carries the exact address
  // rather than the start of the page.
  uint64_t bad = guard.address() + 0x18;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The fault happens in a forked child so the test process survives it. _exit(3) is reached only
  // if the load did not fault, and the parent's exit-status check then fails.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    g_report_fd = fds[1];
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = FaultHandler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    zktest_fault(bad);
    _exit(3);
  }
  // Closing the parent's copy of the write end lets read return 0, instead of blocking forever, if
  // the child dies without writing.
  close(fds[1]);
  FaultReport report = {};
  ssize_t got = read(fds[0], &report, sizeof(report));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof(report)));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // rip must be the load itself, not the next instruction, because the fault stops the load before
  // it completes.
  EXPECT_EQ(report.rip, reinterpret_cast<uint64_t>(zktest_fault_load));
  EXPECT_EQ(report.rdi, bad);
  EXPECT_EQ(report.faultvaddr, bad);
  EXPECT_EQ(report.trapno, 14u);  // page fault
  // mcontext_init marks every mask bit valid, as in the volatile-register test.
  EXPECT_EQ(report.valid, ~0ull);
  EXPECT_NE(report.rsp, 0u);
}

struct StackRange {
  uint64_t low = 0, high = 0;
};

// pthread_getattr_np reports the stack's lowest address and its size, so the range is [base, base
// + size). The thread-state tests use it to check that a captured rsp lies on that thread's own
// stack.
StackRange StackOf(pthread_t thread) {
  pthread_attr_t attr;
  pthread_getattr_np(thread, &attr);
  void* base;
  size_t size;
  pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  return {reinterpret_cast<uint64_t>(base), reinterpret_cast<uint64_t>(base) + size};
}

TEST(ThreadState, ParkedSiblingThreadSpinningWithSentinels) {
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer holds signals back from a thread that never leaves user code";
  volatile int stop = 0;
  volatile int ready = 0;
  std::atomic<int> tid{0};
  std::thread spinner([&] {
    // The spinner publishes its kernel thread id, which thread_suspend and mach_thread_init then
    // take as the thread to act on.
    tid = static_cast<int>(syscall(SYS_gettid));
    zktest_spin_with_sentinels(&stop, &ready);
  });
  while (tid.load() == 0 || ready == 0) std::this_thread::yield();
  StackRange stack = StackOf(spinner.native_handle());

  ASSERT_EQ(thread_suspend(tid), KERN_SUCCESS);
  zkcrash_async_thread_state state;
  EXPECT_EQ(zkcrash_async_thread_state_mach_thread_init(&state, tid), ZKCRASH_ESUCCESS);
  // The thread must be resumed before the join, or the join would wait forever on a parked thread.
  EXPECT_EQ(thread_resume(tid), KERN_SUCCESS);
  stop = 1;
  spinner.join();

  EXPECT_EQ(state.greg_size, 8u);
  EXPECT_EQ(state.x86_state.tsh.flavor, x86_THREAD_STATE64);
  EXPECT_EQ(state.x86_exc_state.esh.flavor, x86_EXCEPTION_STATE64);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RBX), 0x2121212121212121ull);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_R12), 0x2222222222222222ull);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_R15), 0x2525252525252525ull);
  // rdi still holds &stop because the spin loop reads the flag through it.
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RDI), reinterpret_cast<uint64_t>(&stop));
  uint64_t rsp = zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RSP);
  EXPECT_GT(rsp, stack.low);
  EXPECT_LT(rsp, stack.high);
  uint64_t rip = zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RIP);
  // The spin routine is well under 128 bytes long, so any rip inside it falls within this window.
  EXPECT_GE(rip, reinterpret_cast<uint64_t>(&zktest_spin_with_sentinels));
  EXPECT_LT(rip, reinterpret_cast<uint64_t>(&zktest_spin_with_sentinels) + 128);
}

// The reader sits blocked in poll, and mach_thread_init reads it without any prior thread_suspend.
// thread_resume failing afterwards shows that the read did not leave the thread suspended.
TEST(ThreadState, BlockedSiblingThreadIsReadWithoutSuspending) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<int> tid{0};
  std::thread reader([&] {
    tid = static_cast<int>(syscall(SYS_gettid));
    // poll: a call the thread sanitizer also treats as blocking, so that it
    // hands the parking signal over at once.
    pollfd wait = {fds[0], POLLIN, 0};
    // poll and read are retried on failure, since the signal used to read the thread may interrupt
    // them.
    while (poll(&wait, 1, -1) <= 0) {
    }
    char c;
    while (read(fds[0], &c, 1) < 0) {
    }
  });
  while (tid.load() == 0) std::this_thread::yield();
  StackRange stack = StackOf(reader.native_handle());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block in poll

  zkcrash_async_thread_state state;
  EXPECT_EQ(zkcrash_async_thread_state_mach_thread_init(&state, tid), ZKCRASH_ESUCCESS);
  EXPECT_EQ(thread_resume(tid), KERN_FAILURE);  // the read parked it only for the moment
  ASSERT_EQ(write(fds[1], "x", 1), 1);  // the interrupted read carries on and completes
  reader.join();
  close(fds[0]);
  close(fds[1]);
  uint64_t rsp = zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RSP);
  EXPECT_GT(rsp, stack.low);
  EXPECT_LT(rsp, stack.high);
  // The check is loose because rip lies somewhere inside the blocking call, whose address is not
  // known here; it only rules out a zero or near-null value.
  EXPECT_GT(zkcrash_async_thread_state_get_reg(&state, ZKCRASH_X86_64_RIP), 0x1000u);
}

TEST(ThreadState, ThreadsThatCannotBeRead) {
  // The calling thread reads itself through the capture routine only.
  zkcrash_async_thread_state state;
  zktest::StderrCapture capture;
  // Reading the calling thread through mach_thread_init fails with ZKCRASH_EINTERNAL and writes
  // exactly one line to stderr.
  EXPECT_EQ(zkcrash_async_thread_state_mach_thread_init(&state, zk_mach_thread_self()), ZKCRASH_EINTERNAL);
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(zktest::WithoutLine(lines[0]),
            "[ZKCrashReporter] zkcrash_async_thread_state_mach_thread_init: Fetch of x86 thread state failed with "
            "Mach error: 4");

  // A thread that blocks the parking signal: the suspend gives up.
  zk_thread_set_park_timeout_ms(100);
  std::atomic<int> tid{0};
  std::atomic<bool> stop{false};
  // The blocker masks the park signal before it publishes its tid, so by the time the suspend
  // runs, the signal can no longer be delivered to it.
  std::thread blocker([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, zk_thread_park_signal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    tid = static_cast<int>(syscall(SYS_gettid));
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (tid.load() == 0) std::this_thread::yield();
  // With the signal blocked, the suspend gives up after the 100 ms timeout. The thread was never
  // suspended, so the resume then fails.
  EXPECT_EQ(thread_suspend(tid), KERN_OPERATION_TIMED_OUT);
  EXPECT_EQ(thread_resume(tid), KERN_FAILURE);
  stop = true;
  blocker.join();
  // Puts the timeout back to 500 ms so later tests do not run with the short one.
  zk_thread_set_park_timeout_ms(500);
  // No such thread.
  EXPECT_EQ(thread_suspend(0x7ffffff0), KERN_INVALID_ARGUMENT);
}

TEST(ThreadState, TaskThreadsListsTheProcessThreads) {
  std::atomic<int> tid{0};
  std::atomic<bool> stop{false};
  std::thread other([&] {
    tid = static_cast<int>(syscall(SYS_gettid));
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (tid.load() == 0) std::this_thread::yield();
  // task_threads returns an array that the caller frees with mach_vm_deallocate. It is copied into
  // list before the free so the checks never read released memory. Both the sibling and the
  // calling thread must appear in it.
  thread_act_array_t threads = nullptr;
  mach_msg_type_number_t count = 0;
  ASSERT_EQ(task_threads(mach_task_self(), &threads, &count), KERN_SUCCESS);
  std::vector<thread_t> list(threads, threads + count);
  mach_vm_deallocate(mach_task_self(), reinterpret_cast<mach_vm_address_t>(threads), count * sizeof(thread_t));
  stop = true;
  other.join();
  EXPECT_NE(std::find(list.begin(), list.end(), static_cast<thread_t>(tid.load())), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), zk_mach_thread_self()), list.end());
}

}  // namespace
