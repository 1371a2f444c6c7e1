// The frame cursor's DWARF reader: steps from a frame to its caller with
// the eh_frame or debug_frame call-frame information of the image that
// holds the frame's instruction pointer. zkframe_cursor_read_dwarf_unwind
// itself is declared with the other frame readers (zkframe_cursor.h).
#pragma once

#include "crashreporter/async/zkframe_cursor.h"

// One step for a PC inside image, with the widths of the image's word
// (T uint64_t with S int64_t for 64-bit images, uint32_t with int32_t for
// 32-bit ones).
template <typename T, typename S>
zkframe_error_t zkframe_cursor_read_dwarf_unwind_int(task_t task, T pc, zkcrash_async_image* image,
                                                     const zkcrash_async_thread_state* current_frame,
                                                     const zkcrash_async_thread_state* previous_frame,
                                                     zkcrash_async_thread_state* next_frame);
