// The DWARF expression evaluator: every opcode, the stack's limits, the
// branch bounds and the operation limit, on the real thread state.
#include "crashreporter/dwarf/ZKCrashAsyncDwarfRegisters.hpp"
#include "dwarf_test_support.h"
#include "helpers/crash_test_support.h"
#include "platform/mach/zk_macho.h"

#include <gtest/gtest.h>

using namespace zkcrash::ZK_::async;

namespace {

// Outcome pairs the evaluator's error code with the result widened to 64 bits, so the 32-bit and
// 64-bit runs share one shape.
struct Outcome {
  zkcrash_error_t err;
  uint64_t value;
};

// The bytes of v in host order, used as a const8u operand or an embedded address; the direct byte
// order reads them back as the same value.
std::vector<uint8_t> U64(uint64_t v) {
  std::vector<uint8_t> out(8);
  std::memcpy(out.data(), &v, 8);
  return out;
}

// Joins the parts in order. For example, {0x0e} followed by U64(x) gives nine bytes: the opcode,
// then its eight-byte operand.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Registers not set after init stay absent from the state. The breg0 case depends on this to get
// ZKCRASH_ENOTFOUND.
zkcrash_async_thread_state State(int32_t cpu) {
  zkcrash_async_thread_state state;
  zkcrash_async_thread_state_init(&state, cpu);
  return state;
}

// Places the bytes at a low address, wraps them in a memory object and evaluates the whole range.
// T is the word type and S its signed twin. The result is preset to a fixed pattern, so a failing
// call that still writes the result is caught.
template <typename T, typename S>
Outcome Eval(const std::vector<uint8_t>& bytes, const std::vector<T>& initial, const zkcrash_async_thread_state& state) {
  zktest::LowBytes low(bytes.data(), bytes.size());
  zktest::BytesObject obj(low);
  T result = static_cast<T>(0x5a5a5a5a5a5a5a5aull);
  // Keeps the evaluator's failure logs out of the test output.
  zktest::StderrCapture quiet;
  // Offset 0 and length bytes.size() cover the whole buffer. The initial values are pushed in
  // order, so the last one starts on top.
  zkcrash_error_t err = zkcrash_async_dwarf_expression_eval<T, S>(obj.get(), mach_task_self(), &state,
                                                                  zkcrash_async_byteorder_direct(), low.address(), 0,
                                                                  bytes.size(), initial.data(), initial.size(), &result);
  if (err != ZKCRASH_ESUCCESS) {
    EXPECT_EQ(result, static_cast<T>(0x5a5a5a5a5a5a5a5aull)) << "result written on failure";
  }
  return {err, static_cast<uint64_t>(result)};
}

// rsp is 0x7ff0 and rbx is 0x100, the bases of the breg cases. For example, breg7 with offset 8
// gives 0x7ff0 + 8 = 0x7ff8.
Outcome Eval64(const std::vector<uint8_t>& bytes, const std::vector<uint64_t>& initial = {}) {
  zkcrash_async_thread_state state = State(CPU_TYPE_X86_64);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_RSP, 0x7ff0);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_64_RBX, 0x100);
  return Eval<uint64_t, int64_t>(bytes, initial, state);
}

// Only esp is set, to 0x7ff0. Words are uint32_t, so every result is cut to 32 bits.
Outcome Eval32(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& initial = {}) {
  zkcrash_async_thread_state state = State(CPU_TYPE_X86);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_X86_ESP, 0x7ff0);
  return Eval<uint32_t, int32_t>(bytes, initial, state);
}

// All 64 bits set: the unsigned form of -1 in the expectations.
constexpr uint64_t kOnes = UINT64_MAX;

// value is compared only when success is expected.
struct Case {
  const char* what;
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> initial;
  zkcrash_error_t err;
  uint64_t value;
};

// The value comparison needs both the expected and the actual error to be success. A wrong error
// is then reported once, without a second failure for a meaningless value.
void RunCases64(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Outcome o = Eval64(c.bytes, c.initial);
    EXPECT_EQ(o.err, c.err) << c.what;
    if (c.err == ZKCRASH_ESUCCESS && o.err == ZKCRASH_ESUCCESS) {
      EXPECT_EQ(o.value, c.value) << c.what;
    }
  }
}

// The result is the top of the stack after the last opcode; a stack left empty fails with
// ZKCRASH_EINVAL, as "nop only" shows. Signed constants sign-extend: const1s 0xff is -1, which is
// kOnes. constu reads ULEB128: 0x65 + 0x0e·128 + 0x26·16384 = 101 + 1792 + 622592 = 624485. pick n
// copies the value n below the top, so pick 2 with only two values fails.
TEST(DwarfExpression, ConstantsAndStackOperations) {
  RunCases64({
      {"nop only", {0x96}, {}, ZKCRASH_EINVAL, 0},
      {"nop with an initial value", {0x96}, {42}, ZKCRASH_ESUCCESS, 42},
      {"empty expression, initial values: the last is on top", {}, {1, 2, 3}, ZKCRASH_ESUCCESS, 3},
      {"lit31", {0x4f}, {}, ZKCRASH_ESUCCESS, 31},
      {"lit0", {0x30}, {}, ZKCRASH_ESUCCESS, 0},
      {"const1u 0xff", {0x08, 0xff}, {}, ZKCRASH_ESUCCESS, 255},
      {"const1s 0xff", {0x09, 0xff}, {}, ZKCRASH_ESUCCESS, kOnes},
      {"const2u", {0x0a, 0x34, 0x82}, {}, ZKCRASH_ESUCCESS, 0x8234},
      {"const2s", {0x0b, 0x00, 0x80}, {}, ZKCRASH_ESUCCESS, static_cast<uint64_t>(-32768)},
      {"const4u", {0x0c, 0, 0, 0, 0x80}, {}, ZKCRASH_ESUCCESS, 0x80000000u},
      {"const4s", {0x0d, 0, 0, 0, 0x80}, {}, ZKCRASH_ESUCCESS, static_cast<uint64_t>(INT32_MIN)},
      {"const8u", Cat({{0x0e}, U64(0x1122334455667788)}), {}, ZKCRASH_ESUCCESS, 0x1122334455667788},
      {"const8s", Cat({{0x0f}, U64(kOnes)}), {}, ZKCRASH_ESUCCESS, kOnes},
      {"constu", {0x10, 0xe5, 0x8e, 0x26}, {}, ZKCRASH_ESUCCESS, 624485},
      {"consts", {0x11, 0x7f}, {}, ZKCRASH_ESUCCESS, kOnes},
      {"const4u cut short", {0x0c, 1, 2}, {}, ZKCRASH_EINVAL, 0},
      {"constu cut short", {0x10, 0x80}, {}, ZKCRASH_EINVAL, 0},
      {"dup", {0x31, 0x12, 0x22}, {}, ZKCRASH_ESUCCESS, 2},
      {"dup on an empty stack", {0x12}, {}, ZKCRASH_EINVAL, 0},
      {"drop", {0x31, 0x32, 0x13}, {}, ZKCRASH_ESUCCESS, 1},
      {"drop on an empty stack", {0x13}, {}, ZKCRASH_EINVAL, 0},
      {"over", {0x31, 0x32, 0x14}, {}, ZKCRASH_ESUCCESS, 1},
      {"over with one value", {0x31, 0x14}, {}, ZKCRASH_EINVAL, 0},
      {"pick 0 is dup", {0x35, 0x15, 0, 0x22}, {}, ZKCRASH_ESUCCESS, 10},
      {"pick 2", {0x31, 0x32, 0x33, 0x15, 2}, {}, ZKCRASH_ESUCCESS, 1},
      {"pick at the depth", {0x31, 0x32, 0x15, 2}, {}, ZKCRASH_EINVAL, 0},
      {"swap", {0x31, 0x32, 0x16}, {}, ZKCRASH_ESUCCESS, 1},
      {"swap with one value", {0x31, 0x16}, {}, ZKCRASH_EINVAL, 0},
      {"rot: the third becomes the top", {0x31, 0x32, 0x33, 0x17}, {}, ZKCRASH_ESUCCESS, 2},
      {"rot then drop: the old top is now third", {0x31, 0x32, 0x33, 0x17, 0x13, 0x13}, {}, ZKCRASH_ESUCCESS, 3},
      {"rot with two values", {0x31, 0x32, 0x17}, {}, ZKCRASH_EINVAL, 0},
      {"only the top is returned", {0x31, 0x32, 0x33}, {}, ZKCRASH_ESUCCESS, 3},
      {"DW_OP_addr is not supported", Cat({{0x03}, U64(1)}), {}, ZKCRASH_ENOTSUP, 0},
      {"DW_OP_reg0 is not supported", {0x50}, {}, ZKCRASH_ENOTSUP, 0},
      {"DW_OP_call_frame_cfa is not supported", {0x9c}, {}, ZKCRASH_ENOTSUP, 0},
      {"DW_OP_piece is not supported", {0x31, 0x93, 8}, {}, ZKCRASH_ENOTSUP, 0},
  });
}

// The stack holds 100 values. A 101st initial value, or a push such as lit0 onto a full stack,
// gives ZKCRASH_EINTERNAL. An empty initial stack with only a nop ends empty and gives
// ZKCRASH_EINVAL.
TEST(DwarfExpression, StackCapacity) {
  std::vector<uint64_t> hundred(100, 7), hundred_one(101, 7);
  EXPECT_EQ(Eval64({0x96}, hundred).err, ZKCRASH_ESUCCESS);
  EXPECT_EQ(Eval64({0x96}, hundred_one).err, ZKCRASH_EINTERNAL);
  EXPECT_EQ(Eval64({0x30}, hundred).err, ZKCRASH_EINTERNAL);  // a push on a full stack
  EXPECT_EQ(Eval64({0x12}, hundred).err, ZKCRASH_EINVAL);     // dup, over and pick say so themselves
  EXPECT_EQ(Eval64({0x14}, hundred).err, ZKCRASH_EINVAL);
  EXPECT_EQ(Eval64({0x15, 0}, hundred).err, ZKCRASH_EINVAL);
  EXPECT_EQ(Eval64({0x96}, {}).err, ZKCRASH_EINVAL);
}

// Binary operators take the top as their second operand: lit0 lit1 minus is 0 - 1 = kOnes. div is
// signed and truncates, so -7 / 2 = -3, and INT64_MIN / -1 stays INT64_MIN. mod is unsigned. Ops
// that pop from too short a stack give ZKCRASH_EINTERNAL. Shift counts wrap at 64: 1 shifted left
// by 65 is 2. plus_uconst 0x80 0x01 adds ULEB 128, so 1 + 128 = 129.
TEST(DwarfExpression, Arithmetic) {
  RunCases64({
      {"abs of -5", {0x35, 0x1f, 0x19}, {}, ZKCRASH_ESUCCESS, 5},
      {"abs of 5", {0x35, 0x19}, {}, ZKCRASH_ESUCCESS, 5},
      {"and", {0x08, 0x0c, 0x08, 0x0a, 0x1a}, {}, ZKCRASH_ESUCCESS, 8},
      {"or", {0x08, 0x0c, 0x08, 0x0a, 0x21}, {}, ZKCRASH_ESUCCESS, 14},
      {"xor", {0x08, 0x0c, 0x08, 0x0a, 0x27}, {}, ZKCRASH_ESUCCESS, 6},
      {"not", {0x30, 0x20}, {}, ZKCRASH_ESUCCESS, kOnes},
      {"neg", {0x31, 0x1f}, {}, ZKCRASH_ESUCCESS, kOnes},
      {"plus", {0x33, 0x34, 0x22}, {}, ZKCRASH_ESUCCESS, 7},
      {"plus wraps", Cat({{0x0e}, U64(kOnes), {0x32, 0x22}}), {}, ZKCRASH_ESUCCESS, 1},
      {"minus", {0x30, 0x31, 0x1c}, {}, ZKCRASH_ESUCCESS, kOnes},
      {"mul", {0x36, 0x37, 0x1e}, {}, ZKCRASH_ESUCCESS, 42},
      {"div truncates toward zero", {0x31, 0x1f, 0x32, 0x1b}, {}, ZKCRASH_ESUCCESS, 0},
      {"div is signed", {0x37, 0x1f, 0x32, 0x1b}, {}, ZKCRASH_ESUCCESS, static_cast<uint64_t>(-3)},
      {"div by zero", {0x31, 0x30, 0x1b}, {}, ZKCRASH_EINVAL, 0},
      {"most negative value divided by -1", Cat({{0x0e}, U64(1ull << 63), {0x31, 0x1f, 0x1b}}), {}, ZKCRASH_ESUCCESS,
       1ull << 63},
      {"mod is unsigned", {0x31, 0x1f, 0x08, 10, 0x1d}, {}, ZKCRASH_ESUCCESS, kOnes % 10},
      {"mod by zero", {0x31, 0x30, 0x1d}, {}, ZKCRASH_EINVAL, 0},
      {"plus_uconst", {0x31, 0x23, 0x80, 0x01}, {}, ZKCRASH_ESUCCESS, 129},
      {"plus_uconst on an empty stack", {0x23, 8}, {}, ZKCRASH_EINTERNAL, 0},
      {"plus on one value", {0x31, 0x22}, {}, ZKCRASH_EINTERNAL, 0},
      {"neg on an empty stack", {0x1f}, {}, ZKCRASH_EINTERNAL, 0},
      {"shl", {0x31, 0x34, 0x24}, {}, ZKCRASH_ESUCCESS, 16},
      {"shr fills with zeros", {0x30, 0x20, 0x34, 0x25}, {}, ZKCRASH_ESUCCESS, kOnes >> 4},
      {"shra fills with the sign", {0x30, 0x20, 0x34, 0x26}, {}, ZKCRASH_ESUCCESS, kOnes},
      {"shra of a positive value", {0x08, 0x80, 0x34, 0x26}, {}, ZKCRASH_ESUCCESS, 8},
      {"shift counts wrap at the word width", {0x31, 0x08, 64, 0x24}, {}, ZKCRASH_ESUCCESS, 1},
      {"shift by 65", {0x31, 0x08, 65, 0x24}, {}, ZKCRASH_ESUCCESS, 2},
      {"shra by 64", {0x30, 0x20, 0x08, 64, 0x26}, {}, ZKCRASH_ESUCCESS, kOnes},
      {"eq", {0x33, 0x33, 0x29}, {}, ZKCRASH_ESUCCESS, 1},
      {"ne", {0x33, 0x33, 0x2e}, {}, ZKCRASH_ESUCCESS, 0},
      {"lt is signed", {0x31, 0x1f, 0x30, 0x2d}, {}, ZKCRASH_ESUCCESS, 1},
      {"gt is signed", {0x31, 0x1f, 0x30, 0x2b}, {}, ZKCRASH_ESUCCESS, 0},
      {"ge", {0x32, 0x32, 0x2a}, {}, ZKCRASH_ESUCCESS, 1},
      {"le", {0x33, 0x32, 0x2c}, {}, ZKCRASH_ESUCCESS, 0},
  });
}

// skip and bra take a signed two-byte offset counted from the byte after the operand. Landing
// exactly at the end finishes the expression; landing past it or before the start is
// ZKCRASH_EINVAL. In the loop case, bra sits at position 7 after its operand, and 7 - 6 = 1 jumps
// back to lit1. The counter goes 3, 2, 1, 0 and falls out to const1u 9. In the endless case, lit1
// is pushed and popped each time round, so the stack never fills and only the operation limit ends
// it.
TEST(DwarfExpression, BranchesAndSkips) {
  RunCases64({
      {"skip 0", {0x2f, 0, 0, 0x35}, {}, ZKCRASH_ESUCCESS, 5},
      {"skip over a push", {0x31, 0x2f, 1, 0, 0x35}, {}, ZKCRASH_ESUCCESS, 1},
      {"skip to the end ends the expression", {0x31, 0x2f, 1, 0, 0x35}, {}, ZKCRASH_ESUCCESS, 1},
      {"skip past the end", {0x31, 0x2f, 2, 0, 0x35}, {}, ZKCRASH_EINVAL, 0},
      {"skip before the start", {0x2f, 0xfc, 0xff}, {}, ZKCRASH_EINVAL, 0},
      {"bra not taken", {0x30, 0x28, 1, 0, 0x35}, {}, ZKCRASH_ESUCCESS, 5},
      {"bra taken", {0x36, 0x31, 0x28, 1, 0, 0x35}, {}, ZKCRASH_ESUCCESS, 6},
      {"bra with its operand missing pops nothing", {0x31, 0x28, 1}, {}, ZKCRASH_EINVAL, 0},
      {"bra on an empty stack", {0x28, 0, 0}, {}, ZKCRASH_EINTERNAL, 0},
      {"bra before the start", {0x31, 0x28, 0xf0, 0xff}, {}, ZKCRASH_EINVAL, 0},
      // A counting loop: 3 times round, then falls out.
      {"backward bra loop", {0x33, 0x31, 0x1c, 0x12, 0x28, 0xfa, 0xff, 0x08, 9}, {}, ZKCRASH_ESUCCESS, 9},
      // An endless loop stops at the operation limit.
      {"endless loop", {0x31, 0x28, 0xfc, 0xff}, {}, ZKCRASH_EINVAL, 0},
  });
}

TEST(DwarfExpression, RegistersAndMemory) {
  // A static word keeps a fixed, readable address in this task for the deref cases.
  static uint64_t word = 0x1122334455667788;
  const uint64_t at = reinterpret_cast<uint64_t>(&word);
  // One page made unreadable. A deref there gives ZKCRASH_EACCESS, while address 16 gives
  // ZKCRASH_ENOTFOUND.
  zktest::Pages locked(1);
  locked.Protect(0, PROT_NONE);
  // breg3 0x7f is SLEB -1, so 0x100 - 1 = 0xff. bregx 7 0x70 is rsp plus SLEB -16, so 0x7ff0 - 16
  // = 0x7fe0. ULEB 0x80 0x01 is register 128, which has no mapping. deref_size accepts only 1, 2,
  // 4 and 8. The expectations read the first bytes of word as its low bytes, e.g. 0x7788 for size
  // 2.
  RunCases64({
      {"breg7 + 8 is rsp + 8", {0x77, 8}, {}, ZKCRASH_ESUCCESS, 0x7ff8},
      {"breg3 - 1", {0x73, 0x7f}, {}, ZKCRASH_ESUCCESS, 0xff},
      {"breg16 has no register", {0x80, 0}, {}, ZKCRASH_ENOTSUP, 0},
      {"breg0: rax is not in the frame", {0x70, 0}, {}, ZKCRASH_ENOTFOUND, 0},
      {"bregx 7 - 16", {0x92, 7, 0x70}, {}, ZKCRASH_ESUCCESS, 0x7fe0},
      {"bregx of an unmapped number", {0x92, 0x80, 0x01, 0}, {}, ZKCRASH_ENOTSUP, 0},
      {"breg offset missing", {0x77}, {}, ZKCRASH_EINVAL, 0},
      {"deref", Cat({{0x0e}, U64(at), {0x06}}), {}, ZKCRASH_ESUCCESS, word},
      {"deref_size 1", Cat({{0x0e}, U64(at), {0x94, 1}}), {}, ZKCRASH_ESUCCESS, 0x88},
      {"deref_size 2", Cat({{0x0e}, U64(at), {0x94, 2}}), {}, ZKCRASH_ESUCCESS, 0x7788},
      {"deref_size 4", Cat({{0x0e}, U64(at), {0x94, 4}}), {}, ZKCRASH_ESUCCESS, 0x55667788},
      {"deref_size 8", Cat({{0x0e}, U64(at), {0x94, 8}}), {}, ZKCRASH_ESUCCESS, word},
      {"deref_size 3", Cat({{0x0e}, U64(at), {0x94, 3}}), {}, ZKCRASH_EINVAL, 0},
      {"deref_size 5", Cat({{0x0e}, U64(at), {0x94, 5}}), {}, ZKCRASH_EINVAL, 0},
      {"deref_size 0", Cat({{0x0e}, U64(at), {0x94, 0}}), {}, ZKCRASH_EINVAL, 0},
      {"deref_size on an empty stack", {0x94, 4}, {}, ZKCRASH_EINTERNAL, 0},
      {"xderef drops the address space", Cat({{0x0e}, U64(at), {0x3f, 0x16, 0x18}}), {}, ZKCRASH_ESUCCESS, word},
      {"xderef_size", Cat({{0x3f, 0x0e}, U64(at), {0x95, 2}}), {}, ZKCRASH_ESUCCESS, 0x7788},
      {"xderef with one value", Cat({{0x0e}, U64(at), {0x18}}), {}, ZKCRASH_EINVAL, 0},
      {"xderef_size with one value", Cat({{0x0e}, U64(at), {0x95, 1}}), {}, ZKCRASH_EINVAL, 0},
      {"deref of an unmapped address", {0x08, 16, 0x06}, {}, ZKCRASH_ENOTFOUND, 0},
      {"deref of an unreadable address", Cat({{0x0e}, U64(locked.address()), {0x06}}), {}, ZKCRASH_EACCESS, 0},
      {"deref on an empty stack", {0x06}, {}, ZKCRASH_EINTERNAL, 0},
      // A register rule's expression: the CFA comes in as the initial value.
      {"val_expression plus_uconst 8", {0x23, 8}, {0x1000}, ZKCRASH_ESUCCESS, 0x1008},
  });
}

// With 32-bit words, const8u keeps the low half, shift counts wrap at 32 (1 << 32 stays 1), and
// INT32_MIN / -1 stays INT32_MIN.
TEST(DwarfExpression, ThirtyTwoBitWords) {
  EXPECT_EQ(Eval32(Cat({{0x0e}, U64(0x1122334455667788)})).value, 0x55667788u);
  EXPECT_EQ(Eval32({0x09, 0xff}).value, 0xffffffffu);
  EXPECT_EQ(Eval32({0x30, 0x31, 0x1c}).value, 0xffffffffu);
  EXPECT_EQ(Eval32({0x30, 0x20, 0x34, 0x26}).value, 0xffffffffu);
  EXPECT_EQ(Eval32({0x30, 0x20, 0x34, 0x25}).value, 0x0fffffffu);
  EXPECT_EQ(Eval32({0x31, 0x08, 32, 0x24}).value, 1u);
  EXPECT_EQ(Eval32({0x0c, 0, 0, 0, 0x80, 0x31, 0x1f, 0x1b}).value, 0x80000000u);  // INT32_MIN / -1
  EXPECT_EQ(Eval32({0x31, 0x1f, 0x30, 0x2d}).value, 1u);
  // x86-32 registers: DWARF 5 is esp here.
  EXPECT_EQ(Eval32({0x75, 4}).value, 0x7ff4u);
  // The register number is ULEB 5 + (0x10 << 28) = 0x100000005; its low 32 bits, 5, select esp, so
  // the result is 0x7ff0 + 4.
  EXPECT_EQ(Eval32({0x92, 0x85, 0x80, 0x80, 0x80, 0x10, 4}).value, 0x7ff4u);  // bregx keeps the low 32 bits
  static uint64_t word = 0x1122334455667788;
  std::vector<uint8_t> deref8 = Cat({{0x0e}, U64(reinterpret_cast<uint64_t>(&word)), {0x94, 8}});
  EXPECT_EQ(Eval32(deref8).err, ZKCRASH_EINVAL);  // larger than the word
}

// The memory object holds one byte, but the requested length is 2, so the call fails. nullptr with
// a count of 0 is an empty initial stack.
TEST(DwarfExpression, RangeOutsideTheMemoryObject) {
  std::vector<uint8_t> bytes = {0x31};
  zktest::LowBytes low(bytes.data(), bytes.size());
  zktest::BytesObject obj(low);
  zkcrash_async_thread_state state = State(CPU_TYPE_X86_64);
  uint64_t result = 0;
  zktest::StderrCapture quiet;
  // Also checks that a range longer than the object is refused before any opcode runs.
  EXPECT_EQ((zkcrash_async_dwarf_expression_eval<uint64_t, int64_t>(obj.get(), mach_task_self(), &state,
                                                                      zkcrash_async_byteorder_direct(), low.address(), 0,
                                                                      2, nullptr, 0, &result)),
            ZKCRASH_EINVAL);
}

// With the swapped order, the const2u operand bytes 0x12 0x34 read back as 0x1234.
TEST(DwarfExpression, OperandsFollowTheImageByteOrder) {
  std::vector<uint8_t> bytes = {0x0a, 0x12, 0x34};
  zktest::LowBytes low(bytes.data(), bytes.size());
  zktest::BytesObject obj(low);
  zkcrash_async_thread_state state = State(CPU_TYPE_X86_64);
  uint64_t result = 0;
  ASSERT_EQ((zkcrash_async_dwarf_expression_eval<uint64_t, int64_t>(obj.get(), mach_task_self(), &state,
                                                                      zkcrash_async_byteorder_swapped(), low.address(),
                                                                      0, 3, nullptr, 0, &result)),
            ZKCRASH_ESUCCESS);
  EXPECT_EQ(result, 0x1234u);
}

}  // namespace
