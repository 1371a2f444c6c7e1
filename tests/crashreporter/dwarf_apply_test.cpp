// Applying CFA rules to thread states (x86-64 and x86-32), against stack
// words placed in the own address space; and the unwinding path checked
// for heap allocations.
#include "crashreporter/async/zkframe_cursor.h"
#include "crashreporter/dwarf/ZKCrashAsyncDwarfCFAState.hpp"
#include "dwarf_test_support.h"
#include "helpers/crash_test_support.h"
#include "platform/mach/zk_dyld.h"
#include "platform/mach/zk_macho.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace zkcrash::ZK_::async;

namespace {

using State64 = dwarf_cfa_state<uint64_t, int64_t>;
using State32 = dwarf_cfa_state<uint32_t, int32_t>;

// Value-initialising the CIE zeroes every field the helper does not set. So each test controls
// only the code alignment (1), the data alignment (-8) and which column is the return-address
// register.
zkcrash_async_dwarf_cie_info Cie(uint64_t return_register) {
  zkcrash_async_dwarf_cie_info cie{};
  cie.code_alignment_factor = 1;
  cie.data_alignment_factor = -8;
  cie.return_address_register = return_register;
  return cie;
}

// The caller passes rsp, which points at the test's stack words; rip gets a fixed value and five
// other registers get marker values. Those markers let the tests tell which registers survive into
// the caller's state: rbx 0xb3 and r12 0xc12 reappear in next, while rax 0xa0 and rdi 0xd1 are
// expected to be gone.
zkcrash_async_thread_state Current64(uint64_t rsp) {
  zkcrash_async_thread_state state;
  zkcrash_async_thread_state_init(&state, CPU_TYPE_X86_64);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_RIP, 0x401000);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_RSP, rsp);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_RBP, 0xb9);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_RBX, 0xb3);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_R12, 0xc12);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_RAX, 0xa0);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_RDI, 0xd1);
  return state;
}

// Stack words at a low address (32-bit frames can reach them).
struct Stack {
  // The vector is taken by value and only read while LowBytes is built from its data, words.size()
  // * 8 bytes long.
  explicit Stack(std::vector<uint64_t> words) : low(words.data(), words.size() * 8) {}
  // Returns the address of the index-th 8-byte word. With rsp = at(0) and a CFA of rsp + 16, the
  // CFA is at(2), since 16 / 8 = 2.
  uint64_t at(size_t index) const { return low.address() + index * 8; }
  zktest::LowBytes low;
};

TEST(DwarfApplyState, ReturnAddressColumnAndCalleeSavedRegisters) {
  // Trace: CFA = at(0) + 16 = at(2). rip is read at CFA - 8 = at(1), which holds 0x7000abc, and
  // rbp at CFA - 16 = at(0), which holds 0x1111.
  Stack stack({0x1111, 0x7000abc, 0x2222, 0x3333});
  zkcrash_async_thread_state current = Current64(stack.at(0));
  auto state = std::make_unique<State64>();
  state->set_cfa_register(7, 16);                                                     // CFA = rsp + 16
  state->set_register(16, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<uint64_t>(-8));  // rip at CFA - 8
  state->set_register(6, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<uint64_t>(-16));  // rbp at CFA - 16
  // Column 16 is the return-address column, so its rule (rip at CFA - 8) is what yields the next
  // rip.
  zkcrash_async_dwarf_cie_info cie = Cie(16);
  zkcrash_async_thread_state next;
  ASSERT_EQ(state->apply_state(mach_task_self(), &cie, &current, zkcrash_async_byteorder_direct(), &next),
            ZKCRASH_ESUCCESS);
  // The caller's rsp is the CFA itself, not a value loaded from memory.
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RSP), stack.at(2));
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RIP), 0x7000abcu);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RBP), 0x1111u);
  // Callee-saved registers without rules keep their values; the others go.
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RBX), 0xb3u);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_R12), 0xc12u);
  EXPECT_FALSE(zkcrash_async_thread_state_has_reg(&next, ZKCRASH_X86_64_RAX));
  EXPECT_FALSE(zkcrash_async_thread_state_has_reg(&next, ZKCRASH_X86_64_RDI));
}

TEST(DwarfApplyState, EveryRuleKind) {
  Stack stack({0x1111, 0x7000abc, 0x2222, 0x3333});
  // An expression block in the task: ULEB128 length, then DW_OP_plus_uconst 8.
  const uint8_t val_block[] = {2, 0x23, 8};
  // DW_OP_lit8 DW_OP_minus: the address CFA - 8.
  const uint8_t addr_block[] = {2, 0x38, 0x1c};
  // Both expression blocks share one low buffer: the val_expression case passes its start, the
  // expression case passes start + 16.
  zktest::LowBytes blocks(nullptr, 0, 64);
  std::memcpy(blocks.data(), val_block, 3);
  std::memcpy(blocks.data() + 16, addr_block, 3);

  struct Case {
    const char* what;
    uint32_t dwarf_reg;
    zkcrash_dwarf_cfa_reg_rule_t rule;
    uint64_t value;
    zkcrash_regnum_t reg;
    zkcrash_error_t err;
    uint64_t expected;
  } cases[] = {
      {"offset", 3, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<uint64_t>(-16), ZKCRASH_X86_64_RBX, ZKCRASH_ESUCCESS,
       0x1111},
      {"val_offset", 3, ZKCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET, 8, ZKCRASH_X86_64_RBX, ZKCRASH_ESUCCESS, stack.at(3)},
      {"register", 3, ZKCRASH_DWARF_CFA_REG_RULE_REGISTER, 0, ZKCRASH_X86_64_RBX, ZKCRASH_ESUCCESS, 0xa0},
      {"same value", 12, ZKCRASH_DWARF_CFA_REG_RULE_SAME_VALUE, 0, ZKCRASH_X86_64_R12, ZKCRASH_ESUCCESS, 0xc12},
      {"val_expression", 3, ZKCRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION, blocks.address(), ZKCRASH_X86_64_RBX,
       ZKCRASH_ESUCCESS, stack.at(2) + 8},
      {"expression", 3, ZKCRASH_DWARF_CFA_REG_RULE_EXPRESSION, blocks.address() + 16, ZKCRASH_X86_64_RBX,
       ZKCRASH_ESUCCESS, 0x7000abc},
      {"register not in the frame", 3, ZKCRASH_DWARF_CFA_REG_RULE_REGISTER, 2, ZKCRASH_X86_64_RBX, ZKCRASH_ENOTFOUND, 0},
      {"register without a mapping", 3, ZKCRASH_DWARF_CFA_REG_RULE_REGISTER, 40, ZKCRASH_X86_64_RBX, ZKCRASH_EINVAL, 0},
      {"same value of a register not in the frame", 13, ZKCRASH_DWARF_CFA_REG_RULE_SAME_VALUE, 0, ZKCRASH_X86_64_R13,
       ZKCRASH_ENOTFOUND, 0},
      {"rule register without a mapping", 40, ZKCRASH_DWARF_CFA_REG_RULE_SAME_VALUE, 0, 0, ZKCRASH_EINVAL, 0},
      {"offset outside mapped memory", 3, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<uint64_t>(-stack.at(2) + 8),
       ZKCRASH_X86_64_RBX, ZKCRASH_ENOTFOUND, 0},
  };
  // Case traces with CFA = at(2). "offset" -16 reads at(0) = 0x1111. "val_offset" 8 yields at(3)
  // itself. "register" 0 copies rax's 0xa0. DWARF 2 (rcx) and 13 (r13) are never set by Current64,
  // hence ENOTFOUND. Register 40 has no x86-64 mapping, hence EINVAL. The last case adds -at(2) +
  // 8 to the CFA, so it reads address 8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zkcrash_async_thread_state current = Current64(stack.at(0));
    auto state = std::make_unique<State64>();
    state->set_cfa_register(7, 16);
    state->set_register(c.dwarf_reg, c.rule, c.value);
    zkcrash_async_dwarf_cie_info cie = Cie(16);
    // The return-address rule is set after the case's rule. Every case still needs column 16 to
    // give a pc, and no case uses column 16 itself.
    state->set_register(16, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<uint64_t>(-8));
    zkcrash_async_thread_state next;
    // Collects what the failing cases write to stderr, so their messages stay out of the test
    // output.
    zktest::StderrCapture quiet;
    ASSERT_EQ(state->apply_state(mach_task_self(), &cie, &current, zkcrash_async_byteorder_direct(), &next), c.err);
    if (c.err == ZKCRASH_ESUCCESS) {
      EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, c.reg), c.expected);
    }
  }
}

TEST(DwarfApplyState, CanonicalFrameAddressForms) {
  Stack stack({0x1111, 0x7000abc, 0x2222, 0x3333});
  // CFA expressions: DW_OP_breg7 +16, and one naming a register the frame lacks.
  const uint8_t good[] = {0x77, 16};
  // 0x70 is DW_OP_breg0 with offset 0; rax is cleared at the top of each case, so evaluating it
  // finds no register.
  const uint8_t missing[] = {0x70, 0};
  zktest::LowBytes blocks(nullptr, 0, 32);
  std::memcpy(blocks.data(), good, 2);
  std::memcpy(blocks.data() + 8, missing, 2);
  struct Case {
    const char* what;
    int form;  // 0 undefined, 1 register, 2 signed, 3 expression
    uint32_t reg;
    int64_t offset;
    uint64_t expression;
    zkcrash_error_t err;
  } cases[] = {
      {"undefined", 0, 0, 0, 0, ZKCRASH_EINVAL},
      {"register", 1, 7, 16, 0, ZKCRASH_ESUCCESS},
      {"signed register", 2, 7, 16, 0, ZKCRASH_ESUCCESS},
      {"signed register below", 2, 6, -8, 0, ZKCRASH_ESUCCESS},
      {"expression", 3, 0, 0, blocks.address(), ZKCRASH_ESUCCESS},
      {"expression with a missing register", 3, 0, 0, blocks.address() + 8, ZKCRASH_ENOTFOUND},
      {"register without a mapping", 1, 16, 0, 0, ZKCRASH_ENOTSUP},
      {"register not in the frame", 1, 0, 0, 0, ZKCRASH_ENOTFOUND},
  };
  // Every successful form must reach the same CFA, at(2), so that the shared checks on rsp and rip
  // hold. Form 0 sets no CFA rule and gets EINVAL. DWARF 16 has no register and gets ENOTSUP,
  // which differs from the EINVAL that an unmapped register in a register rule gets.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zkcrash_async_thread_state current = Current64(stack.at(0));
    zkcrash_async_thread_state_clear_reg(&current, ZKCRASH_X86_64_RAX);
    // rbp is set to at(2) + 8, so the "signed register below" case computes rbp - 8 = at(2), the
    // same CFA as rsp + 16.
    zkcrash_async_thread_state_set_reg(&current, ZKCRASH_X86_64_RBP, stack.at(2) + 8);
    auto state = std::make_unique<State64>();
    if (c.form == 1) state->set_cfa_register(c.reg, static_cast<uint64_t>(c.offset));
    if (c.form == 2) state->set_cfa_register_signed(c.reg, c.offset);
    // The length passed is 2, the size of each block: a breg opcode and a one-byte SLEB offset.
    if (c.form == 3) state->set_cfa_expression(c.expression, 2);
    state->set_register(16, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<uint64_t>(-8));
    zkcrash_async_dwarf_cie_info cie = Cie(16);
    zkcrash_async_thread_state next;
    zktest::StderrCapture quiet;
    ASSERT_EQ(state->apply_state(mach_task_self(), &cie, &current, zkcrash_async_byteorder_direct(), &next), c.err);
    if (c.err == ZKCRASH_ESUCCESS) {
      EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RSP), stack.at(2));
      EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RIP), 0x7000abcu);
    }
  }
}

TEST(DwarfApplyState, InstructionPointerWithoutAReturnAddressRule) {
  Stack stack({0, 0});
  zkcrash_async_thread_state current = Current64(stack.at(0));
  zkcrash_async_thread_state next;
  auto state = std::make_unique<State64>();
  // CFA = rsp + 8 = at(1).
  state->set_cfa_register(7, 8);
  // The CIE names rbx (DWARF 3) as the return-address register: its current value is the caller's pc.
  zkcrash_async_dwarf_cie_info rbx = Cie(3);
  ASSERT_EQ(state->apply_state(mach_task_self(), &rbx, &current, zkcrash_async_byteorder_direct(), &next),
            ZKCRASH_ESUCCESS);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RIP), 0xb3u);
  // A rule for a return-address register that is a real register also sets the pc.
  state->set_register(3, ZKCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET, 0x40);
  ASSERT_EQ(state->apply_state(mach_task_self(), &rbx, &current, zkcrash_async_byteorder_direct(), &next),
            ZKCRASH_ESUCCESS);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RIP), stack.at(1) + 0x40);
  // Column 16 has no register and no rule: nothing gives the pc.
  auto bare = std::make_unique<State64>();
  bare->set_cfa_register(7, 8);
  // Neither CIE gives a pc. Column 16 maps to no register and has no rule. r13 has no rule and is
  // not set in Current64, so both calls fail with EINVAL.
  zkcrash_async_dwarf_cie_info column16 = Cie(16), r13 = Cie(13);
  zktest::StderrCapture quiet;
  EXPECT_EQ(bare->apply_state(mach_task_self(), &column16, &current, zkcrash_async_byteorder_direct(), &next),
            ZKCRASH_EINVAL);
  EXPECT_EQ(bare->apply_state(mach_task_self(), &r13, &current, zkcrash_async_byteorder_direct(), &next),
            ZKCRASH_EINVAL);
}

// Trace with esp = low: CFA = low + 16. ebx is at CFA - 8 = byte 8 (word 2, 0xbbbb). eip comes
// from column 8, at CFA - 4 = byte 12 (word 3, 0x8048123). The new esp is low + 16.
TEST(DwarfApplyState, ThirtyTwoBitFrameReadsBelowTheCfa) {
  // esp, then at CFA - 8 the saved ebx, at CFA - 4 the return address.
  std::vector<uint32_t> words = {0, 0, 0xbbbb, 0x8048123};
  zktest::LowBytes low(words.data(), words.size() * 4);
  zkcrash_async_thread_state current;
  zkcrash_async_thread_state_init(&current, CPU_TYPE_X86);
  zkcrash_async_thread_state_set_reg(&current, ZKCRASH_X86_EIP, 0x8048000);
  zkcrash_async_thread_state_set_reg(&current, ZKCRASH_X86_ESP, low.address());
  auto state = std::make_unique<State32>();
  state->set_cfa_register(5, 16);  // DWARF 5 is esp
  // State32 stores 32-bit unsigned values, so -8 is written as its 32-bit wrap and adds back
  // correctly modulo 2^32.
  state->set_register(3, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<uint32_t>(-8));
  state->set_register(8, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<uint32_t>(-4));
  zkcrash_async_dwarf_cie_info cie = Cie(8);
  zkcrash_async_thread_state next;
  ASSERT_EQ(state->apply_state(mach_task_self(), &cie, &current, zkcrash_async_byteorder_direct(), &next),
            ZKCRASH_ESUCCESS);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_ESP), low.address() + 16);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_EBX), 0xbbbbu);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_EIP), 0x8048123u);
}

// Heap allocations counted through the sanitizer runtime's hooks (the
// sanitized builds this suite runs in); the unsanitized check of the
// crash-path sources is the separate CrashPath.NoHeapAllocation program.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
// Both hooks are gated on one flag, so only calls made between setting and clearing it are
// counted. Each allocation and each free adds one. The values are atomic because the runtime may
// call the hooks from any thread.
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
void OnMalloc(const volatile void*, size_t) {
  if (g_counting.load()) g_allocations.fetch_add(1);
}
void OnFree(const volatile void*) {
  if (g_counting.load()) g_allocations.fetch_add(1);
}

TEST(DwarfUnwindPath, AllocatesNothing) {
  // The hook installer is a weak symbol: without a sanitizer runtime its address is null, and the
  // test is skipped.
  if (__sanitizer_install_malloc_and_free_hooks == nullptr) GTEST_SKIP() << "no sanitizer allocator hooks in this build";
  // static keeps the hooks from being installed twice if the test body runs more than once in one
  // process. A non-zero return is taken as success.
  static bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  ASSERT_TRUE(installed);
  // The hooks see an allocation.
  g_counting = true;
  // This is a sanity check that counting works. The new and the delete each pass through a hook,
  // so the count must be above zero.
  delete new volatile int(1);
  g_counting = false;
  ASSERT_GT(g_allocations.load(), 0);

  std::string error;
  // On failure the loader fills error, which the assertion prints.
  const mach_header* header = zk_dyld_load_image(zktest::DwarfFixturePath("libwalk.dylib").c_str(), &error);
  ASSERT_NE(header, nullptr) << error;
  zkcrash_async_image_list list;
  // The unwinder finds the FDE for rip through this list, which holds the loaded image at its
  // header address.
  zkcrash_nasync_image_list_init(&list, mach_task_self());
  zkcrash_nasync_image_list_append(&list, reinterpret_cast<uint64_t>(header), "libwalk.dylib");
  // _walk_inner at the row after its pushes: CFA = rsp + 64, every saved register on the stack.
  std::vector<uint64_t> words(8, 0x5151);
  words[7] = 0x7000777;
  Stack stack(words);
  zkcrash_async_thread_state current = Current64(stack.at(0));
  zkcrash_async_thread_state_set_reg(&current, ZKCRASH_X86_64_RIP, reinterpret_cast<uint64_t>(header) + 0x3ce);
  zkcrash_async_thread_state next;
  // _walk_middle after its saves: rbx comes back through an expression rule ([rsp]).
  zkcrash_async_thread_state middle = current;
  zkcrash_async_thread_state_set_reg(&middle, ZKCRASH_X86_64_RIP, reinterpret_cast<uint64_t>(header) + 0x360);
  zkcrash_async_thread_state from_middle;

  // The counter is reset and both unwinds run inside the window. The expectations come after
  // counting stops, so allocations made by the test framework itself are not counted.
  g_allocations = 0;
  g_counting = true;
  zkframe_error_t result = zkframe_cursor_read_dwarf_unwind(mach_task_self(), &list, &current, nullptr, &next);
  zkframe_error_t middle_result = zkframe_cursor_read_dwarf_unwind(mach_task_self(), &list, &middle, nullptr, &from_middle);
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_EQ(result, ZKFRAME_ESUCCESS);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RIP), 0x7000777u);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_X86_64_RBX), 0x5151u);
  EXPECT_EQ(middle_result, ZKFRAME_ESUCCESS);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&from_middle, ZKCRASH_X86_64_RBX), 0x5151u);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&from_middle, ZKCRASH_X86_64_RIP), 0x7000777u);

  // The image list is freed before the image it refers to is unloaded.
  zkcrash_nasync_image_list_free(&list);
  zk_dyld_unload_image(header);
}

}  // namespace
