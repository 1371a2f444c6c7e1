// The cursor's DWARF frame reader, until the DWARF unwinder is part of the
// build: it checks the frame it is given and answers "not supported", so
// that the frame-pointer reader runs next. The DWARF unwinder replaces
// this file with its own definition of zkframe_cursor_read_dwarf_unwind.
#include "crashreporter/async/zkframe_cursor.h"

zkframe_error_t zkframe_cursor_read_dwarf_unwind(task_t, zkcrash_async_image_list*,
                                                 const zkcrash_async_thread_state* current_frame,
                                                 const zkcrash_async_thread_state*, zkcrash_async_thread_state*) {
  if (!zkcrash_async_thread_state_has_reg(current_frame, ZKCRASH_REG_IP)) {
    ZKCRASH_ASYNC_LOG("Frame is missing a valid IP register, skipping compact unwind encoding");
    return ZKFRAME_EBADFRAME;
  }
  return ZKFRAME_ENOTSUP;
}
