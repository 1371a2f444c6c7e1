/*
 * Tests the frame cursor that walks a thread's stack from a captured register state. A cursor is
 * set up by zkframe_cursor_init from a starting state. Each zkframe_cursor_next_with_readers call
 * then tries the given reader functions in order until one produces the caller's frame; the first
 * call returns the starting frame without calling any reader. Scripted readers driven by globals
 * check that order and the cursor's stop rules. A fake stack of frame records in process memory
 * drives the frame-pointer reader, and direct calls check the failures of that reader and of the
 * DWARF reader.
 */
#include "crashreporter/async/zkframe_cursor.h"
#include "platform/mach/zk_macho.h"
#include "tests/crashreporter/helpers/crash_test_support.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

namespace {

using zktest::StderrCapture;
using zktest::WithoutLine;

// Builds an x86-64 state with the instruction, frame and stack pointers set, the starting point
// for each cursor and reader call below.
zkcrash_async_thread_state State64(uint64_t ip, uint64_t fp, uint64_t sp) {
  zkcrash_async_thread_state state;
  zkcrash_async_thread_state_init(&state, CPU_TYPE_X86_64);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_REG_IP, ip);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_REG_FP, fp);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_REG_SP, sp);
  return state;
}

// Readers that answer from a script, counting their calls.
int g_calls = 0;
// Set by the test before each step: after a frame at 0x5000, 0x1001 is taken but 0x1000 ends the
// walk, as the first test checks.
uint64_t g_next_ip = 0;
// When false, the scripted reader leaves IP unset, which exercises the cursor's check for a frame
// with no IP.
bool g_set_ip = true;

// Copies the current state into next, then clears every register, so the produced frame holds at
// most the scripted IP; that is why FP reads back as ENOTSUP after a step.
zkframe_error_t ScriptedReader(task_t, zkcrash_async_image_list*, const zkcrash_async_thread_state* current,
                               const zkcrash_async_thread_state*, zkcrash_async_thread_state* next) {
  ++g_calls;
  zkcrash_async_thread_state_copy(next, current);
  zkcrash_async_thread_state_clear_all_regs(next);
  if (g_set_ip) zkcrash_async_thread_state_set_reg(next, ZKCRASH_REG_IP, g_next_ip);
  return ZKFRAME_ESUCCESS;
}

// Counts its call and fails without writing next, so the cursor has to move on to the following
// reader.
zkframe_error_t FailingReader(task_t, zkcrash_async_image_list*, const zkcrash_async_thread_state*,
                              const zkcrash_async_thread_state*, zkcrash_async_thread_state*) {
  ++g_calls;
  return ZKFRAME_EBADREG;
}

TEST(FrameCursor, StepsAndTheLowestInstructionPointer) {
  zkcrash_async_thread_state start = State64(0x5000, 0, 0);
  zkframe_cursor cursor;
  ASSERT_EQ(zkframe_cursor_init(&cursor, mach_task_self(), &start, nullptr), ZKFRAME_ESUCCESS);
  const zkframe_cursor_frame_reader_t readers[] = {FailingReader, ScriptedReader};
  g_calls = 0;
  EXPECT_EQ(zkframe_cursor_next_with_readers(&cursor, readers, 2), ZKFRAME_ESUCCESS);  // the initial frame itself
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(cursor.depth, 1u);

  g_next_ip = 0x1001;
  g_set_ip = true;
  EXPECT_EQ(zkframe_cursor_next_with_readers(&cursor, readers, 2), ZKFRAME_ESUCCESS);
  EXPECT_EQ(g_calls, 2);  // the failing reader first, then the next one
  zkcrash_greg_t ip = 0;
  EXPECT_EQ(zkframe_cursor_get_reg(&cursor, ZKCRASH_REG_IP, &ip), ZKFRAME_ESUCCESS);
  EXPECT_EQ(ip, 0x1001u);
  zkcrash_greg_t fp;
  EXPECT_EQ(zkframe_cursor_get_reg(&cursor, ZKCRASH_REG_FP, &fp), ZKFRAME_ENOTSUP);
  // After a step the cursor keeps the frame it came from as prev_frame, here the starting state
  // with IP 0x5000.
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&cursor.prev_frame, ZKCRASH_REG_IP), 0x5000u);

  g_next_ip = 0x1000;  // ends the walk, the frame is not taken
  EXPECT_EQ(zkframe_cursor_next_with_readers(&cursor, readers, 2), ZKFRAME_ENOFRAME);
  // The rejected frame is not counted, so depth stays at 2.
  EXPECT_EQ(cursor.depth, 2u);
  EXPECT_EQ(zkframe_cursor_get_regcount(&cursor), 21u);
  EXPECT_STREQ(zkframe_cursor_get_regname(&cursor, 2), "rsp");

  // With no IP in the produced frame the cursor ends the walk and writes exactly one log line.
  g_set_ip = false;
  {
    StderrCapture capture;
    EXPECT_EQ(zkframe_cursor_next_with_readers(&cursor, readers, 2), ZKFRAME_ENOFRAME);
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(WithoutLine(lines[0]),
              "[ZKCrashReporter] zkframe_cursor_next_with_readers: Missing expected IP value in successfully read frame");
  }
  // Every reader failing: the last reader's error.
  EXPECT_EQ(zkframe_cursor_next_with_readers(&cursor, readers, 1), ZKFRAME_EBADREG);
  EXPECT_EQ(zkframe_cursor_next_with_readers(&cursor, readers, 0), ZKFRAME_EINVAL);
  zkframe_cursor_free(&cursor);
}

// A stack of frame records laid out in memory: record i holds the saved
// frame pointer and the return address.
struct FakeStack {
  // Storage for the records; at(i) gives the real address of word i, so saved frame pointers can
  // point back into the array.
  uint64_t words[32] = {};
  uint64_t at(int i) { return reinterpret_cast<uint64_t>(&words[i]); }
  // Record i takes two words, the saved fp at i and the return address at i+1, the 64-bit layout
  // the frame-pointer reader reads at FP.
  void frame(int i, uint64_t saved_fp, uint64_t ret) {
    words[i] = saved_fp;
    words[i + 1] = ret;
  }
};

// Steps the cursor until a step fails, collects the IP of each frame taken, and reports the
// failing code through end. A null readers list uses zkframe_cursor_next instead. Stopping after
// 21 IPs keeps a cyclic chain from looping forever.
std::vector<uint64_t> WalkIps(zkframe_cursor* cursor, const zkframe_cursor_frame_reader_t* readers, size_t n,
                              zkframe_error_t* end) {
  std::vector<uint64_t> ips;
  zkframe_error_t err;
  while ((err = readers ? zkframe_cursor_next_with_readers(cursor, readers, n) : zkframe_cursor_next(cursor)) ==
         ZKFRAME_ESUCCESS) {
    zkcrash_greg_t ip;
    zkframe_cursor_get_reg(cursor, ZKCRASH_REG_IP, &ip);
    ips.push_back(ip);
    if (ips.size() > 20) break;
  }
  *end = err;
  return ips;
}

// Records at words 0, 4 and 10 are chained upward, and the last one has saved fp 0. The walk gives
// the start IP, then each return address 0x2222, 0x3333 and 0x4444, and ends with ENOFRAME when
// the next read starts from fp 0.
TEST(FrameCursor, FramePointerChainEndsAtAZeroFramePointer) {
  FakeStack stack;
  stack.frame(0, stack.at(4), 0x2222);
  stack.frame(4, stack.at(10), 0x3333);
  stack.frame(10, 0, 0x4444);
  zkcrash_async_thread_state start = State64(0x1111, stack.at(0), stack.at(0));
  zkframe_cursor cursor;
  zkframe_cursor_init(&cursor, mach_task_self(), &start, nullptr);
  const zkframe_cursor_frame_reader_t readers[] = {zkframe_cursor_read_frame_ptr};
  zkframe_error_t end;
  EXPECT_EQ(WalkIps(&cursor, readers, 1, &end), (std::vector<uint64_t>{0x1111, 0x2222, 0x3333, 0x4444}));
  EXPECT_EQ(end, ZKFRAME_ENOFRAME);
  zkframe_cursor_free(&cursor);
}

// Chain 10 -> 20 -> 4: the frame whose fp is word 4 lies below the one before it (word 20). It is
// still returned with IP 0x3333, and only the read that starts from it fails, with EBADFRAME and
// one log line.
TEST(FrameCursor, FramePointerRunningBackwardsIsTakenOnceThenStops) {
  FakeStack stack;
  stack.frame(10, stack.at(20), 0x2222);
  stack.frame(20, stack.at(4), 0x3333);  // saved fp below the current one
  stack.frame(4, stack.at(24), 0x4444);
  zkcrash_async_thread_state start = State64(0x1111, stack.at(10), stack.at(10));
  zkframe_cursor cursor;
  zkframe_cursor_init(&cursor, mach_task_self(), &start, nullptr);
  const zkframe_cursor_frame_reader_t readers[] = {zkframe_cursor_read_frame_ptr};
  StderrCapture capture;
  zkframe_error_t end;
  EXPECT_EQ(WalkIps(&cursor, readers, 1, &end), (std::vector<uint64_t>{0x1111, 0x2222, 0x3333}));
  EXPECT_EQ(end, ZKFRAME_EBADFRAME);
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WithoutLine(lines[0]),
            "[ZKCrashReporter] zkframe_cursor_read_frame_ptr: Stack growing in wrong direction, terminating stack walk");
  zkframe_cursor_free(&cursor);
}

// Calls the frame-pointer reader directly in three cases: no FP register at all, an FP of 0 (the
// end of a chain, a silent ENOFRAME), and an FP in a page that cannot be read, whose failed read
// is logged.
TEST(FrameCursor, FramePointerReaderFailures) {
  zkcrash_async_thread_state next;
  // A page mapped and then unmapped gives an address with no mapping behind it.
  zktest::Pages unmapped(1);
  unmapped.Unmap(0);
  struct Case {
    bool with_fp;
    uint64_t fp;
    zkframe_error_t expected;
    const char* line;  // nullptr: no line
  } cases[] = {
      {false, 0, ZKFRAME_EBADFRAME, "The frame pointer is unavailable, can't read saved register."},
      {true, 0, ZKFRAME_ENOFRAME, nullptr},
      {true, unmapped.address(), ZKFRAME_EBADFRAME, "Failed to read frame: 8"},
  };
  for (const Case& c : cases) {
    zkcrash_async_thread_state current = State64(0x5000, c.fp, 0x7000);
    // Removes FP from the valid registers instead of zeroing it; this is the difference between
    // the first two cases.
    if (!c.with_fp) zkcrash_async_thread_state_clear_reg(&current, ZKCRASH_REG_FP);
    StderrCapture capture;
    EXPECT_EQ(zkframe_cursor_read_frame_ptr(mach_task_self(), nullptr, &current, nullptr, &next), c.expected);
    std::vector<std::string> lines = capture.Lines();
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(WithoutLine(lines[0]), std::string("[ZKCrashReporter] zkframe_cursor_read_frame_ptr: ") + c.line);
    }
  }
}

// On a 32-bit x86 state the reader takes two 32-bit words at FP, the saved fp and then the return
// address, and puts them in next as FP and IP.
TEST(FrameCursor, FramePointerReaderOn32BitFrames) {
  // A frame record below 4 GiB, where a 32-bit frame pointer can reach it.
  void* low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(low, MAP_FAILED);
  uint32_t* words = static_cast<uint32_t*>(low);
  words[0] = 0x12345678;
  words[1] = 0x9abcdef0;
  zkcrash_async_thread_state current;
  zkcrash_async_thread_state_init(&current, CPU_TYPE_X86);
  zkcrash_async_thread_state_set_reg(&current, ZKCRASH_REG_IP, 0x5000);
  zkcrash_async_thread_state_set_reg(&current, ZKCRASH_REG_FP, reinterpret_cast<uint64_t>(words));
  zkcrash_async_thread_state next;
  ASSERT_EQ(zkframe_cursor_read_frame_ptr(mach_task_self(), nullptr, &current, nullptr, &next), ZKFRAME_ESUCCESS);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_REG_FP), 0x12345678u);
  EXPECT_EQ(zkcrash_async_thread_state_get_reg(&next, ZKCRASH_REG_IP), 0x9abcdef0u);
  EXPECT_EQ(next.valid_regs, 3u);
  munmap(low, 4096);
}

// For the start IP 0x5000 the DWARF reader answers ENOTSUP, the code that lets the cursor try the
// next reader. Without an IP it fails with EBADFRAME and logs one line.
TEST(FrameCursor, DwarfSlotStepsAsideForTheFramePointerReader) {
  zkcrash_async_image_list list;
  zkcrash_nasync_image_list_init(&list, mach_task_self());
  zkcrash_async_thread_state current = State64(0x5000, 0, 0);
  zkcrash_async_thread_state next;
  {
    // The log output of the ENOTSUP case is discarded, not checked.
    StderrCapture quiet;
    EXPECT_EQ(zkframe_cursor_read_dwarf_unwind(mach_task_self(), &list, &current, nullptr, &next), ZKFRAME_ENOTSUP);
  }
  zkcrash_async_thread_state_clear_reg(&current, ZKCRASH_REG_IP);
  StderrCapture capture;
  EXPECT_EQ(zkframe_cursor_read_dwarf_unwind(mach_task_self(), &list, &current, nullptr, &next), ZKFRAME_EBADFRAME);
  EXPECT_EQ(capture.Lines().size(), 1u);
  zkcrash_nasync_image_list_free(&list);
}

}  // namespace
