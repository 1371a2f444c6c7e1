// A live walk of a real stack: the fixture's call chain runs (its code
// mapped executable), its innermost function calls the capture routine,
// and the walk goes back through a frameless, a frameless-indirect, a
// frame-pointer and a DWARF-only frame into the test.
#include "crashreporter/async/zkcrash_async_macho_symtab.h"
#include "crashreporter/async/zkframe_cursor.h"
#include "tests/crashreporter/helpers/macho_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zktest::LoadedFixture;
using zktest::StderrCapture;

typedef long (*ChainFn)(void* capture, void* callback, void* context, long seed);

constexpr int kMaxFrames = 8;

struct Walk {
  zkcrash_async_image_list* list = nullptr;
  zkcrash_async_thread_state frames[kMaxFrames];
  int count = 0;
  zkframe_error_t end = ZKFRAME_EUNKNOWN;
};

zkcrash_error_t WalkStack(zkcrash_async_thread_state* state, void* context) {
  Walk* walk = static_cast<Walk*>(context);
  zkframe_cursor cursor;
  zkframe_cursor_init(&cursor, mach_task_self(), state, walk->list);
  zkframe_error_t err;
  while (walk->count < kMaxFrames && (err = zkframe_cursor_next(&cursor)) == ZKFRAME_ESUCCESS)
    zkcrash_async_thread_state_copy(&walk->frames[walk->count++], &cursor.frame);
  walk->end = walk->count == kMaxFrames ? ZKFRAME_ESUCCESS : err;
  zkframe_cursor_free(&cursor);
  return ZKCRASH_ESUCCESS;
}

void NameOf(zk_vm_address_t, const char* name, void* context) { *static_cast<std::string*>(context) = name; }

std::string SymbolAt(const LoadedFixture& lib, uint64_t pc) {
  if (!zkcrash_async_macho_contains_address(lib.image(), pc)) return "<outside>";
  std::string name;
  zkcrash_async_macho_find_symbol_by_pc(lib.image(), pc, NameOf, &name);
  return name;
}

uint64_t Reg(const zkcrash_async_thread_state& s, zkcrash_regnum_t n) {
  return zkcrash_async_thread_state_has_reg(&s, n) ? zkcrash_async_thread_state_get_reg(&s, n) : 0;
}

__attribute__((noinline)) long RunChain(ChainFn chain, Walk* walk) {
  long result = chain(reinterpret_cast<void*>(&zkcrash_async_thread_state_current), reinterpret_cast<void*>(&WalkStack),
                      walk, 40);
  asm volatile("" ::: "memory");  // keeps the call from being a tail call
  return result + 1;
}

TEST(StackWalk, LiveChainThroughEveryUnwindMode) {
  LoadedFixture lib("libunwind_chain");
  ASSERT_TRUE(lib.ok()) << lib.error();
  ASSERT_TRUE(lib.MakeTextExecutable());
  Walk walk;
  walk.list = lib.list();
  StderrCapture log;  // the DWARF frame's compact entry reports one line
  RunChain(reinterpret_cast<ChainFn>(lib.runtime_address("chain_dwarf")), &walk);
  std::vector<std::string> lines = log.Lines();

  ASSERT_GE(walk.count, 5);
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) names.push_back(SymbolAt(lib, Reg(walk.frames[i], ZKCRASH_REG_IP)));
  EXPECT_EQ(names, (std::vector<std::string>{"_chain_frameless_immd", "_chain_frameless_indirect", "_chain_fp",
                                             "_chain_dwarf", "<outside>"}));
  // Every frame above the first sits higher on the stack.
  for (int i = 1; i < 4; ++i)
    EXPECT_GT(Reg(walk.frames[i], ZKCRASH_REG_SP), Reg(walk.frames[i - 1], ZKCRASH_REG_SP)) << i;
  // The DWARF frame sees the sentinels it loaded: the frameless and
  // frame-pointer frames saved and changed rbx and r14 in between.
  const zkcrash_async_thread_state& dwarf = walk.frames[3];
  EXPECT_EQ(Reg(dwarf, ZKCRASH_X86_64_RBX), 0x3131313131313131ull);
  EXPECT_EQ(Reg(dwarf, ZKCRASH_X86_64_R12), 0x3232323232323232ull);
  EXPECT_EQ(Reg(dwarf, ZKCRASH_X86_64_R13), 0x3333333333333333ull);
  EXPECT_EQ(Reg(dwarf, ZKCRASH_X86_64_R14), 0x3434343434343434ull);
  EXPECT_EQ(Reg(dwarf, ZKCRASH_X86_64_R15), 0x3535353535353535ull);
  // The step out of the DWARF frame: while the DWARF reader answers "not
  // supported", the frame-pointer reader takes it, and only the frame and
  // instruction pointers are known; a DWARF reader knows the stack pointer too.
  zkcrash_async_thread_state scratch;
  zkframe_error_t dwarf_answer =
      zkframe_cursor_read_dwarf_unwind(mach_task_self(), lib.list(), &walk.frames[3], &walk.frames[2], &scratch);
  if (dwarf_answer == ZKFRAME_ENOTSUP) {
    EXPECT_EQ(walk.frames[4].valid_regs, (1ull << ZKCRASH_REG_IP) | (1ull << ZKCRASH_REG_FP));
  } else {
    EXPECT_EQ(dwarf_answer, ZKFRAME_ESUCCESS);
    EXPECT_EQ(Reg(walk.frames[4], ZKCRASH_REG_IP), Reg(scratch, ZKCRASH_REG_IP));
    EXPECT_EQ(Reg(walk.frames[4], ZKCRASH_REG_SP), Reg(walk.frames[3], ZKCRASH_REG_FP) + 16);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Failed to apply CFE encoding 0x4000048"), std::string::npos) << lines[0];
}

}  // namespace
