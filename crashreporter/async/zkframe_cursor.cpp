/*
 * Walks a thread's stack one frame at a time. zkframe_cursor_init copies the starting thread state
 * and takes a send-right reference on the task, which zkframe_cursor_free drops. The first call to
 * zkframe_cursor_next yields that starting state itself. Each later call asks the readers in
 * kDefaultReaders order for the caller of the current frame, checks its instruction pointer, and
 * shifts the current frame into prev_frame. The register accessors always read the current frame,
 * and the frame-pointer reader here takes the saved frame pointer and return address stored at the
 * current frame pointer.
 */
#include "crashreporter/async/zkframe_cursor.h"

namespace {

// Instruction pointers at or below this end the walk: the first page is
// never mapped, so such a value is an end marker or garbage.
constexpr zkcrash_greg_t kLowestValidIp = 0x1000;

// Tried in this order and the first success wins, so the frame-pointer reader is the fallback when
// the other two fail.
const zkframe_cursor_frame_reader_t kDefaultReaders[] = {
    zkframe_cursor_read_compact_unwind,
    zkframe_cursor_read_dwarf_unwind,
    zkframe_cursor_read_frame_ptr,
};

}  // namespace

zkframe_error_t zkframe_cursor_init(zkframe_cursor* cursor, task_t task, const zkcrash_async_thread_state* thread_state,
                                    zkcrash_async_image_list* image_list) {
  zkcrash_async_memset(cursor, 0, sizeof(*cursor));
  cursor->depth = 0;
  cursor->task = task;
  cursor->image_list = image_list;
  // The extra reference keeps the task port valid for the whole walk; zkframe_cursor_free balances
  // it.
  mach_port_mod_refs(mach_task_self(), task, MACH_PORT_RIGHT_SEND, 1);
  zkcrash_async_thread_state_copy(&cursor->frame, thread_state);
  return ZKFRAME_ESUCCESS;
}

zkframe_error_t zkframe_cursor_next_with_readers(zkframe_cursor* cursor, const zkframe_cursor_frame_reader_t* readers,
                                                 size_t reader_count) {
  // The first step reads nothing: frame 1 is the state given to init.
  if (cursor->depth == 0) {
    cursor->depth = 1;
    return ZKFRAME_ESUCCESS;
  }
  // At depth 1 the current frame is the starting state and has no predecessor.
  const zkcrash_async_thread_state* previous = cursor->depth > 1 ? &cursor->prev_frame : nullptr;
  zkcrash_async_thread_state next;
  // With reader_count 0 the step fails with EINVAL; otherwise, when no reader succeeds, the last
  // reader's error is returned.
  zkframe_error_t result = ZKFRAME_EINVAL;
  for (size_t i = 0; i < reader_count; ++i) {
    result = readers[i](cursor->task, cursor->image_list, &cursor->frame, previous, &next);
    if (result == ZKFRAME_ESUCCESS) break;
  }
  if (result != ZKFRAME_ESUCCESS) return result;

  if (!zkcrash_async_thread_state_has_reg(&next, ZKCRASH_REG_IP)) {
    ZKCRASH_ASYNC_LOG("Missing expected IP value in successfully read frame");
    return ZKFRAME_ENOFRAME;
  }
  // An IP of 0 or 0x800, for instance, ends the walk as ENOFRAME, the normal end rather than an
  // error.
  if (zkcrash_async_thread_state_get_reg(&next, ZKCRASH_REG_IP) <= kLowestValidIp) return ZKFRAME_ENOFRAME;

  // Order matters: prev_frame must take the current frame before the current frame is overwritten.
  zkcrash_async_thread_state_copy(&cursor->prev_frame, &cursor->frame);
  zkcrash_async_thread_state_copy(&cursor->frame, &next);
  cursor->depth++;
  return ZKFRAME_ESUCCESS;
}

zkframe_error_t zkframe_cursor_next(zkframe_cursor* cursor) {
  return zkframe_cursor_next_with_readers(cursor, kDefaultReaders, sizeof(kDefaultReaders) / sizeof(kDefaultReaders[0]));
}

zkframe_error_t zkframe_cursor_get_reg(const zkframe_cursor* cursor, zkcrash_regnum_t regnum, zkcrash_greg_t* reg) {
  // *reg is left untouched when the register is absent.
  if (!zkcrash_async_thread_state_has_reg(&cursor->frame, regnum)) return ZKFRAME_ENOTSUP;
  *reg = zkcrash_async_thread_state_get_reg(&cursor->frame, regnum);
  return ZKFRAME_ESUCCESS;
}

const char* zkframe_cursor_get_regname(const zkframe_cursor* cursor, zkcrash_regnum_t regnum) {
  return zkcrash_async_thread_state_get_regname(&cursor->frame, regnum);
}

size_t zkframe_cursor_get_regcount(const zkframe_cursor* cursor) {
  return zkcrash_async_thread_state_get_reg_count(&cursor->frame);
}

void zkframe_cursor_free(zkframe_cursor* cursor) {
  // Clearing task makes a second free a no-op.
  if (cursor->task != MACH_PORT_NULL) {
    mach_port_mod_refs(mach_task_self(), cursor->task, MACH_PORT_RIGHT_SEND, -1);
    cursor->task = MACH_PORT_NULL;
  }
}

zkframe_error_t zkframe_cursor_read_frame_ptr(task_t task, zkcrash_async_image_list*,
                                              const zkcrash_async_thread_state* current_frame,
                                              const zkcrash_async_thread_state* previous_frame,
                                              zkcrash_async_thread_state* next_frame) {
  if (!zkcrash_async_thread_state_has_reg(current_frame, ZKCRASH_REG_FP)) {
    ZKCRASH_ASYNC_LOG("The frame pointer is unavailable, can't read saved register.");
    return ZKFRAME_EBADFRAME;
  }
  zkcrash_greg_t fp = zkcrash_async_thread_state_get_reg(current_frame, ZKCRASH_REG_FP);
  // A zero frame pointer ends the chain without error.
  if (fp == 0) return ZKFRAME_ENOFRAME;

  if (previous_frame != nullptr && zkcrash_async_thread_state_has_reg(previous_frame, ZKCRASH_REG_FP)) {
    zkcrash_greg_t prev_fp = zkcrash_async_thread_state_get_reg(previous_frame, ZKCRASH_REG_FP);
    int32_t direction = zkcrash_async_thread_state_get_stack_direction(current_frame);
    // On a downward-growing stack, callers lie at higher addresses, so a frame pointer below the
    // previous one means a broken chain; the upward case is the mirror image.
    if ((direction == ZKCRASH_ASYNC_THREAD_STACK_DIRECTION_DOWN && fp < prev_fp) ||
        (direction == ZKCRASH_ASYNC_THREAD_STACK_DIRECTION_UP && fp > prev_fp)) {
      ZKCRASH_ASYNC_LOG("Stack growing in wrong direction, terminating stack walk");
      return ZKFRAME_EBADFRAME;
    }
  }

  // w is the register size: with w = 8, 16 bytes are read at fp, the saved frame pointer and then
  // the return address.
  size_t w = zkcrash_async_thread_state_get_greg_size(current_frame);
  union {
    uint64_t words64[2];
    uint32_t words32[2];
  } data;
  zkcrash_error_t err = zkcrash_async_task_memcpy(task, fp, 0, &data, w * 2);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Failed to read frame: %d", err);
    return ZKFRAME_EBADFRAME;
  }
  zkcrash_async_thread_state_copy(next_frame, current_frame);
  // The copy keeps the state's non-register settings; clearing then leaves only FP and IP set, so
  // no callee register is passed off as the caller's.
  zkcrash_async_thread_state_clear_all_regs(next_frame);
  if (w == 4) {
    zkcrash_async_thread_state_set_reg(next_frame, ZKCRASH_REG_FP, data.words32[0]);
    zkcrash_async_thread_state_set_reg(next_frame, ZKCRASH_REG_IP, data.words32[1]);
  } else {
    zkcrash_async_thread_state_set_reg(next_frame, ZKCRASH_REG_FP, data.words64[0]);
    zkcrash_async_thread_state_set_reg(next_frame, ZKCRASH_REG_IP, data.words64[1]);
  }
  return ZKFRAME_ESUCCESS;
}
