/*
 * Finds the FDE covering a program counter by walking a mapped call-frame section record by
 * record. init only stores its arguments; find_fde reads each record's length and id, parses every
 * FDE with a pointer width picked from m64, and stops at the first one whose range holds pc.
 */
#include "crashreporter/dwarf/ZKCrashAsyncDwarfFrameReader.hpp"

namespace zkcrash {
namespace ZK_ {
namespace async {

// Takes no ownership: the memory object and byte order must outlive the reader.
zkcrash_error_t dwarf_frame_reader::init(const zkcrash_async_mobject* section, const zkcrash_async_byteorder* order,
                                         bool is64, bool is_debug_frame) {
  mobj = section;
  byteorder = order;
  m64 = is64;
  debug_frame = is_debug_frame;
  return ZKCRASH_ESUCCESS;
}

zkcrash_error_t dwarf_frame_reader::find_fde(uint64_t offset_hint, uint64_t pc,
                                             zkcrash_async_dwarf_fde_info* fde) const {
  const zk_vm_address_t base = zkcrash_async_mobject_base_address(mobj);
  const zk_vm_address_t end = base + zkcrash_async_mobject_length(mobj);
  zk_vm_address_t cursor;
  // A hint at or past the section's end is refused before any read.
  if (__builtin_add_overflow(base, offset_hint, &cursor)) {
    ZKCRASH_ASYNC_LOG("FDE offset hint overflows the mobject's base address");
    return ZKCRASH_EINVAL;
  }
  if (cursor >= end) {
    ZKCRASH_ASYNC_LOG("FDE base address + offset falls outside the mapped range");
    return ZKCRASH_EINVAL;
  }

  while (cursor < end) {
    uint64_t length = 0;
    uint64_t header = 4;
    bool id64 = false;
    uint32_t length32 = 0;
    if (zkcrash_async_mobject_read_uint32(mobj, byteorder, cursor, 0, &length32) != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("The current CFI entry 0x%llx header lies outside the mapped range",
                        static_cast<unsigned long long>(cursor));
      return ZKCRASH_EINVAL;
    }
    // An all-ones 32-bit length marks the 64-bit format: the real length follows as 8 bytes,
    // making the header 12 bytes and the id 8 bytes.
    if (length32 == 0xffffffffu) {
      if (zkcrash_async_mobject_read_uint64(mobj, byteorder, cursor, 4, &length) != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("The current CFI entry 0x%llx header lies outside the mapped range",
                          static_cast<unsigned long long>(cursor));
        return ZKCRASH_EINVAL;
      }
      header = 12;
      id64 = true;
    } else {
      length = length32;
    }

    // A zero length ends the walk as not found, without reading any later records.
    if (length == 0) return ZKCRASH_ENOTFOUND;

    zk_vm_address_t next;
    // next is the first byte after this record, cursor + header + length; for example 0x1000 + 4 +
    // 0x1c = 0x1020.
    if (__builtin_add_overflow(cursor, header, &next) || __builtin_add_overflow(next, length, &next)) {
      ZKCRASH_ASYNC_LOG("Entry length size overflows the CFI address");
      return ZKCRASH_EINVAL;
    }

    uint64_t id = 0;
    zkcrash_error_t err;
    if (id64) {
      err = zkcrash_async_mobject_read_uint64(mobj, byteorder, cursor, static_cast<zk_vm_off_t>(header), &id);
    } else {
      uint32_t id32 = 0;
      err = zkcrash_async_mobject_read_uint32(mobj, byteorder, cursor, static_cast<zk_vm_off_t>(header), &id32);
      id = id32;
    }
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("The current CFI entry 0x%llx cie_id lies outside the mapped range",
                        static_cast<unsigned long long>(cursor));
      return ZKCRASH_EINVAL;
    }

    // debug_frame marks a CIE with an all-ones id of the record's id width and eh_frame with a
    // zero id; anything else is parsed as an FDE.
    bool is_cie = debug_frame ? id == (id64 ? UINT64_MAX : UINT32_MAX) : id == 0;
    if (!is_cie) {
      err = m64 ? zkcrash_async_dwarf_fde_info_init<uint64_t>(fde, mobj, byteorder, cursor, debug_frame)
                : zkcrash_async_dwarf_fde_info_init<uint32_t>(fde, mobj, byteorder, cursor, debug_frame);
      // A malformed FDE ends the whole search with its error rather than being skipped.
      if (err != ZKCRASH_ESUCCESS) return err;
      // The range is half-open, so a pc equal to pc_end goes on to the next record.
      if (fde->pc_start <= pc && pc < fde->pc_end) return ZKCRASH_ESUCCESS;
    }
    cursor = next;
  }
  return ZKCRASH_ENOTFOUND;
}

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
