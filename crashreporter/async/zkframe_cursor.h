// Walks one thread's stack frame by frame. Each step asks a list of frame
// readers, in order, for the caller's registers; the first that succeeds
// gives the next frame. Default readers: compact unwind, DWARF call-frame
// information, frame pointer. Async-signal-safe.
#pragma once

#include "crashreporter/async/zkcrash_async_image_list.h"
#include "crashreporter/async/zkcrash_async_thread_state.h"

struct zkframe_cursor {
  task_t task;  // one send-right reference held
  zkcrash_async_image_list* image_list;
  uint32_t depth;  // frames produced so far
  zkcrash_async_thread_state prev_frame;  // valid when depth > 1
  zkcrash_async_thread_state frame;
};

// A frame reader computes the caller (next_frame) of current_frame;
// previous_frame is the frame walked before current_frame, or NULL. On
// success next_frame is complete; on failure it may hold anything.
typedef zkframe_error_t (*zkframe_cursor_frame_reader_t)(task_t task, zkcrash_async_image_list* image_list,
                                                        const zkcrash_async_thread_state* current_frame,
                                                        const zkcrash_async_thread_state* previous_frame,
                                                        zkcrash_async_thread_state* next_frame);

zkframe_error_t zkframe_cursor_init(zkframe_cursor* cursor, task_t task, const zkcrash_async_thread_state* thread_state,
                                    zkcrash_async_image_list* image_list);

// One step: 0 with the next frame current; 2 at the end of the stack;
// another error when no reader could produce a caller.
zkframe_error_t zkframe_cursor_next_with_readers(zkframe_cursor* cursor, const zkframe_cursor_frame_reader_t* readers,
                                                 size_t reader_count);
zkframe_error_t zkframe_cursor_next(zkframe_cursor* cursor);

zkframe_error_t zkframe_cursor_get_reg(const zkframe_cursor* cursor, zkcrash_regnum_t regnum, zkcrash_greg_t* reg);
const char* zkframe_cursor_get_regname(const zkframe_cursor* cursor, zkcrash_regnum_t regnum);
size_t zkframe_cursor_get_regcount(const zkframe_cursor* cursor);

void zkframe_cursor_free(zkframe_cursor* cursor);

// The frame readers.
zkframe_error_t zkframe_cursor_read_compact_unwind(task_t task, zkcrash_async_image_list* image_list,
                                                   const zkcrash_async_thread_state* current_frame,
                                                   const zkcrash_async_thread_state* previous_frame,
                                                   zkcrash_async_thread_state* next_frame);
// The DWARF reader: eh_frame / debug_frame call-frame information of the
// image holding the current instruction pointer.
zkframe_error_t zkframe_cursor_read_dwarf_unwind(task_t task, zkcrash_async_image_list* image_list,
                                                 const zkcrash_async_thread_state* current_frame,
                                                 const zkcrash_async_thread_state* previous_frame,
                                                 zkcrash_async_thread_state* next_frame);
zkframe_error_t zkframe_cursor_read_frame_ptr(task_t task, zkcrash_async_image_list* image_list,
                                              const zkcrash_async_thread_state* current_frame,
                                              const zkcrash_async_thread_state* previous_frame,
                                              zkcrash_async_thread_state* next_frame);
