/*
 * Steps from one frame to its caller using the DWARF call-frame information of the image that
 * holds the frame's pc. zkframe_cursor_read_dwarf_unwind reads the pc, adjusts it for ELF callers
 * and finds the image. It keeps the image list in reading mode until the step ends, then picks the
 * 32- or 64-bit template. The template maps __TEXT,__eh_frame, or __DWARF,__debug_frame if that
 * fails, and finds the FDE covering pc. It parses that FDE's CIE, runs the CIE's initial
 * instructions and then the FDE's instructions into one cfa_state, and applies the result to fill
 * next_frame. Every exit after a successful mapping passes through cleanup, so the section is
 * freed exactly once.
 */
#include "crashreporter/dwarf/ZKCrashFrameDWARFUnwind.hpp"

#include "crashreporter/dwarf/ZKCrashAsyncDwarfCFAState.hpp"
#include "crashreporter/dwarf/ZKCrashAsyncDwarfFrameReader.hpp"

using namespace zkcrash::ZK_::async;

template <typename T, typename S>
zkframe_error_t zkframe_cursor_read_dwarf_unwind_int(task_t task, T pc, zkcrash_async_image* image,
                                                     const zkcrash_async_thread_state* current_frame,
                                                     const zkcrash_async_thread_state*,
                                                     zkcrash_async_thread_state* next_frame) {
  // Decodes pointer encodings in the image's byte order; the same reader serves the CIE parse and
  // both program runs.
  gnu_ehptr_reader<T> ptr_reader(image->byteorder);
  dwarf_cfa_state<T, S> cfa_state;

  zkcrash_async_mobject section;
  bool debug_frame = false;
  // eh_frame is tried first; debug_frame_ is only consulted when the image has no eh_frame, and
  // the flag records which one was mapped for the reader's init.
  if (zkcrash_async_macho_map_section(image, "__TEXT", "__eh_frame", &section) != ZKCRASH_ESUCCESS) {
    if (zkcrash_async_macho_map_section(image, "__DWARF", "__debug_frame", &section) != ZKCRASH_ESUCCESS)
      return ZKFRAME_ENOFRAME;
    debug_frame = true;
  }

  zkframe_error_t result = ZKFRAME_ESUCCESS;
  // fde.cie_offset is relative to the section start, so base + cie_offset is the CIE's address for
  // the parser.
  const zk_vm_address_t base = zkcrash_async_mobject_base_address(&section);
  dwarf_frame_reader reader;
  zkcrash_async_dwarf_fde_info fde;
  zkcrash_async_dwarf_cie_info cie;
  zkcrash_error_t err;

  reader.init(&section, image->byteorder, image->m64, debug_frame);
  err = reader.find_fde(0, pc, &fde);
  // ENOTFOUND only means no FDE covers pc and is not logged; it and every other lookup error
  // return ENOTSUP.
  if (err != ZKCRASH_ESUCCESS) {
    if (err != ZKCRASH_ENOTFOUND)
      ZKCRASH_ASYNC_LOG_AS("zkframe_cursor_read_dwarf_unwind_int", "Failed to find FDE the current frame pc 0x%llx in %s: %d",
                           static_cast<unsigned long long>(pc), zkcrash_async_last_path_component(image->name), err);
    result = ZKFRAME_ENOTSUP;
    goto cleanup;
  }

  err = zkcrash_async_dwarf_cie_info_init<T>(&cie, &section, image->byteorder, &ptr_reader, base + fde.cie_offset);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG_AS("zkframe_cursor_read_dwarf_unwind_int", "Failed to parse CIE at offset of 0x%llx: %d",
                         static_cast<unsigned long long>(fde.cie_offset), err);
    result = ZKFRAME_ENOTSUP;
    goto cleanup;
  }

  // Both programs start at the FDE's full pc_start: an FDE above 4 GiB of
  // a 64-bit image keeps its rows.
  err = cfa_state.eval_program(&section, pc, static_cast<T>(fde.pc_start), &cie, &ptr_reader, image->byteorder, base,
                               static_cast<zk_vm_off_t>(cie.initial_instructions_offset),
                               cie.initial_instructions_length);
  // The FDE program runs only if the CIE's initial program succeeded, and on the same cfa_state,
  // so it starts from the rules the CIE set up.
  if (err == ZKCRASH_ESUCCESS)
    err = cfa_state.eval_program(&section, pc, static_cast<T>(fde.pc_start), &cie, &ptr_reader, image->byteorder,
                                 base, static_cast<zk_vm_off_t>(fde.instructions_offset), fde.instructions_length);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG_AS("zkframe_cursor_read_dwarf_unwind_int", "Failed to evaluate CFA at offset of 0x%llx: %d",
                         static_cast<unsigned long long>(fde.instructions_offset), err);
    result = ZKFRAME_ENOTSUP;
    goto cleanup;
  }

  // Errors from here on return ENOFRAME rather than ENOTSUP, unlike the lookup and evaluation
  // failures above.
  err = cfa_state.apply_state(task, &cie, current_frame, image->byteorder, next_frame);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG_AS("zkframe_cursor_read_dwarf_unwind_int", "Failed to apply CFA state for PC 0x%llx: %d",
                         static_cast<unsigned long long>(pc), err);
    result = ZKFRAME_ENOFRAME;
  }

cleanup:
  zkcrash_async_mobject_free(&section);
  return result;
}

// Returns EBADFRAME without an IP, ENOTSUP for a zero pc or a pc in no loaded image, and otherwise
// the template's result.
zkframe_error_t zkframe_cursor_read_dwarf_unwind(task_t task, zkcrash_async_image_list* image_list,
                                                 const zkcrash_async_thread_state* current_frame,
                                                 const zkcrash_async_thread_state* previous_frame,
                                                 zkcrash_async_thread_state* next_frame) {
  if (!zkcrash_async_thread_state_has_reg(current_frame, ZKCRASH_REG_IP)) {
    ZKCRASH_ASYNC_LOG("Frame is missing a valid IP register, skipping compact unwind encoding");
    return ZKFRAME_EBADFRAME;
  }
  uint64_t pc = zkcrash_async_thread_state_get_reg(current_frame, ZKCRASH_REG_IP);
  if (pc == 0) return ZKFRAME_ENOTSUP;
  // A caller's pc is a return address, which for a call that never returns
  // is the first byte after its function: an ELF caller is looked up by the
  // call instruction's last byte instead.
  if (previous_frame != nullptr) {
    // Reading mode is turned on just for this lookup and off again. Example: a return address
    // 0x5000 whose byte 0x4fff lies in an ELF image becomes pc 0x4fff; for any other format pc
    // stays 0x5000.
    zkcrash_async_image_list_set_reading(image_list, true);
    zkcrash_async_image* caller = zkcrash_async_image_containing_address(image_list, pc - 1);
    if (caller != nullptr && caller->format == ZKCRASH_ASYNC_IMAGE_ELF) pc -= 1;
    zkcrash_async_image_list_set_reading(image_list, false);
  }

  // Reading mode stays on while the image found here is in use by the template, and every return
  // below switches it back off.
  zkcrash_async_image_list_set_reading(image_list, true);
  zkcrash_async_image* image = zkcrash_async_image_containing_address(image_list, pc);
  if (image == nullptr) {
    ZKCRASH_ASYNC_LOG("Could not find a loaded image for the current frame pc: 0x%llx", static_cast<unsigned long long>(pc));
    zkcrash_async_image_list_set_reading(image_list, false);
    return ZKFRAME_ENOTSUP;
  }

  // For 32-bit images the pc is narrowed to 32 bits, e.g. 0x100001000 becomes 0x1000.
  zkframe_error_t result =
      image->m64 ? zkframe_cursor_read_dwarf_unwind_int<uint64_t, int64_t>(task, pc, image, current_frame,
                                                                            previous_frame, next_frame)
                 : zkframe_cursor_read_dwarf_unwind_int<uint32_t, int32_t>(task, static_cast<uint32_t>(pc), image,
                                                                            current_frame, previous_frame, next_frame);
  zkcrash_async_image_list_set_reading(image_list, false);
  return result;
}

// Explicit instantiations of the only two word widths the dispatcher uses.
template zkframe_error_t zkframe_cursor_read_dwarf_unwind_int<uint32_t, int32_t>(
    task_t, uint32_t, zkcrash_async_image*, const zkcrash_async_thread_state*, const zkcrash_async_thread_state*,
    zkcrash_async_thread_state*);
template zkframe_error_t zkframe_cursor_read_dwarf_unwind_int<uint64_t, int64_t>(
    task_t, uint64_t, zkcrash_async_image*, const zkcrash_async_thread_state*, const zkcrash_async_thread_state*,
    zkcrash_async_thread_state*);
