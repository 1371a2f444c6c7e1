/*
 * Finds and applies the compact unwind rule for a program counter, so a stack walk can step from a
 * frame to its caller. zkframe_cursor_read_compact_unwind locates the image holding the pc and
 * maps its __TEXT,__unwind_info section. A reader then searches the section's first-level index
 * and a regular or compressed second-level page for the function's 32-bit encoding.
 * zkcrash_async_cfe_entry_init decodes that encoding, per CPU type, into a frame kind, a stack
 * offset and an ordered list of saved registers. zkcrash_async_cfe_entry_apply then reads the
 * task's frame or stack memory to build the caller's thread state. The reader must be initialised
 * before find_pc, and every section access goes through section_ptr, whose null result the callers
 * treat as a range outside the mapping.
 */
#include "crashreporter/async/zkcrash_async_compact_unwind.h"

#include "platform/mach/zk_macho.h"

namespace {

// The function label used in find_pc's log lines.
const char* const kFindPc = "zkcrash_async_cfe_reader_find_pc";

// Local pointer to length bytes at offset of the section, or NULL.
const uint8_t* section_ptr(const zkcrash_async_cfe_reader* reader, uint64_t offset, uint64_t length) {
  // The offset must fit the signed zk_vm_off_t, and the length must fit a size_t, before the casts
  // below. Offsets are relative to the start of the mapped section.
  if (offset > INT64_MAX || length > SIZE_MAX) return nullptr;
  return static_cast<const uint8_t*>(zkcrash_async_mobject_remap_address(
      reader->mobj, zkcrash_async_mobject_base_address(reader->mobj), static_cast<zk_vm_off_t>(offset),
      static_cast<size_t>(length)));
}

uint32_t load32(const zkcrash_async_cfe_reader* reader, const uint8_t* p) {
  uint32_t v;
  // Section data may be unaligned, so the bytes are copied into a local before the reader's byte
  // order is applied.
  zkcrash_async_memcpy(&v, p, 4);
  return reader->byteorder->swap32(v);
}

uint16_t load16(const zkcrash_async_cfe_reader* reader, const uint8_t* p) {
  uint16_t v;
  zkcrash_async_memcpy(&v, p, 2);
  return reader->byteorder->swap16(v);
}

// The table search shared by every level: the entry whose function offset
// is the greatest one at or below pc. n = 0 finds nothing.
template <class OffsetAt>
bool search(uint32_t n, uint64_t pc, OffsetAt offset_at, uint32_t* found) {
  // high = n - 1 would wrap for an empty table, so n = 0 returns before it is computed.
  if (n == 0) return false;
  uint32_t low = 0, high = n - 1;
  while (low <= high) {
    uint32_t mid = low + (high - low) / 2;
    uint64_t value = offset_at(mid);
    if (value < pc) {
      // A smaller value is the answer only if the next entry's offset lies above pc. With offsets
      // 0x100, 0x200 and 0x300, pc 0x250 settles on index 1, while pc 0x400 moves up to index 2,
      // so the last entry covers everything above it.
      if (mid != high && pc >= offset_at(mid + 1)) {
        low = mid + 1;
        continue;
      }
      *found = mid;
      return true;
    }
    if (value == pc) {
      *found = mid;
      return true;
    }
    // Stopping at mid 0 keeps high from wrapping below zero. A pc below the first offset, such as
    // 0x50 in the example above, finds nothing.
    if (mid == 0) return false;
    high = mid - 1;
  }
  return false;
}

}  // namespace

zkcrash_error_t zkcrash_async_cfe_reader_init(zkcrash_async_cfe_reader* reader, zkcrash_async_mobject* mobj,
                                              int32_t cpu_type) {
  reader->mobj = mobj;
  reader->cpu_type = cpu_type;
  // The header is read in host byte order. byteorder is set before the CPU check, so the reader
  // holds a table even on the failing path.
  reader->byteorder = zkcrash_async_byteorder_direct();
  if (cpu_type != CPU_TYPE_X86 && cpu_type != CPU_TYPE_X86_64 && cpu_type != CPU_TYPE_ARM64) {
    ZKCRASH_ASYNC_LOG("Unsupported CPU type: %u", static_cast<unsigned>(cpu_type));
    return ZKCRASH_ENOTSUP;
  }
  const uint8_t* header = section_ptr(reader, 0, sizeof(unwind_info_section_header));
  if (header == nullptr) {
    ZKCRASH_ASYNC_LOG("Could not map the unwind info section header");
    return ZKCRASH_EINVAL;
  }
  // The header is copied out of the mapping, and find_pc later reads its counts and offsets from
  // this copy.
  zkcrash_async_memcpy(&reader->header, header, sizeof(reader->header));
  if (reader->header.version != UNWIND_SECTION_VERSION) {
    ZKCRASH_ASYNC_LOG("Unsupported CFE version: %u", reader->header.version);
    return ZKCRASH_ENOTSUP;
  }
  return ZKCRASH_ESUCCESS;
}

// The reader holds no resources of its own; the mapping it reads belongs to the caller, who frees
// it.
void zkcrash_async_cfe_reader_free(zkcrash_async_cfe_reader*) {}

zkcrash_error_t zkcrash_async_cfe_reader_find_pc(zkcrash_async_cfe_reader* reader, zk_vm_address_t pc,
                                                 zk_vm_address_t* function_base, uint32_t* encoding) {
  const unwind_info_section_header& h = reader->header;
  uint32_t common_count = reader->byteorder->swap32(h.commonEncodingsArrayCount);
  // The common table holds 4-byte encodings that any compressed page may refer to by index.
  const uint8_t* common = section_ptr(reader, reader->byteorder->swap32(h.commonEncodingsArraySectionOffset),
                                      uint64_t(common_count) * 4);
  if (common == nullptr) {
    ZKCRASH_ASYNC_LOG_AS(kFindPc, "The declared common table lies outside the mapped CFE range");
    return ZKCRASH_EINVAL;
  }

  uint32_t index_count = reader->byteorder->swap32(h.indexCount);
  if (index_count == 0) {
    ZKCRASH_ASYNC_LOG_AS(kFindPc, "CFE index contains no entries");
    return ZKCRASH_ENOTFOUND;
  }
  // The last first-level entry only marks the end of the last page.
  uint32_t first_count = index_count - 1;
  // Each first-level entry starts with the first function offset it covers; at byte 4 it holds the
  // section offset of its second-level page.
  const uint8_t* first = section_ptr(reader, reader->byteorder->swap32(h.indexSectionOffset),
                                     uint64_t(first_count) * sizeof(unwind_info_section_header_index_entry));
  if (first == nullptr) {
    ZKCRASH_ASYNC_LOG_AS(kFindPc, "The declared entries table lies outside the mapped CFE range");
    return ZKCRASH_EINVAL;
  }
  uint32_t first_index;
  // The search compares each entry's first function offset with pc, and both are relative to the
  // image header.
  if (!search(first_count, pc,
              [&](uint32_t i) { return uint64_t(load32(reader, first + i * sizeof(unwind_info_section_header_index_entry))); },
              &first_index)) {
    ZKCRASH_ASYNC_LOG_AS(kFindPc, "Could not find a first level CFE entry for pc=%llx", (unsigned long long)pc);
    return ZKCRASH_ENOTFOUND;
  }
  const uint8_t* first_entry = first + first_index * sizeof(unwind_info_section_header_index_entry);
  uint32_t first_function = load32(reader, first_entry);
  uint32_t page_offset = load32(reader, first_entry + 4);

  const uint8_t* kind_ptr = section_ptr(reader, page_offset, 4);
  if (kind_ptr == nullptr) {
    ZKCRASH_ASYNC_LOG_AS(kFindPc, "The second-level page header lies outside the mapped CFE range");
    return ZKCRASH_EINVAL;
  }
  // The first word of every second-level page names its kind, so it is read before the page
  // header, whose size depends on that kind.
  uint32_t kind = load32(reader, kind_ptr);

  if (kind == UNWIND_SECOND_LEVEL_REGULAR) {
    const uint8_t* page = section_ptr(reader, page_offset, sizeof(unwind_info_regular_second_level_page_header));
    if (page == nullptr) {
      ZKCRASH_ASYNC_LOG_AS(kFindPc, "The second-level page header lies outside the mapped CFE range");
      return ZKCRASH_EINVAL;
    }
    // In the regular page header, the entry table offset is at byte 4 and the entry count at byte
    // 6, both relative to the page. Each entry is 8 bytes: the function offset, then the encoding.
    uint16_t entry_offset = load16(reader, page + 4);
    uint16_t entry_count = load16(reader, page + 6);
    const uint8_t* entries = section_ptr(reader, uint64_t(page_offset) + entry_offset,
                                         uint64_t(entry_count) * sizeof(unwind_info_regular_second_level_entry));
    if (entries == nullptr) {
      ZKCRASH_ASYNC_LOG_AS(kFindPc, "CFE entries table lies outside the mapped CFE range");
      return ZKCRASH_EINVAL;
    }
    uint32_t found;
    if (!search(entry_count, pc, [&](uint32_t i) { return uint64_t(load32(reader, entries + i * 8)); }, &found)) {
      ZKCRASH_ASYNC_LOG_AS(kFindPc, "Could not find a second level regular CFE entry for pc=%llx",
                           (unsigned long long)pc);
      return ZKCRASH_ENOTFOUND;
    }
    *function_base = load32(reader, entries + found * 8);
    *encoding = load32(reader, entries + found * 8 + 4);
    return ZKCRASH_ESUCCESS;
  }

  if (kind == UNWIND_SECOND_LEVEL_COMPRESSED) {
    const uint8_t* page = section_ptr(reader, page_offset, sizeof(unwind_info_compressed_second_level_page_header));
    if (page == nullptr) {
      ZKCRASH_ASYNC_LOG_AS(kFindPc, "The second-level page header lies outside the mapped CFE range");
      return ZKCRASH_EINVAL;
    }
    // In the compressed page header, the entry offset is at byte 4 and the entry count at byte 6.
    // The page-local encodings offset is at byte 8 and their count at byte 10. Each entry is one
    // 4-byte word.
    uint16_t entry_offset = load16(reader, page + 4);
    uint16_t entry_count = load16(reader, page + 6);
    uint16_t encodings_offset = load16(reader, page + 8);
    uint16_t encodings_count = load16(reader, page + 10);
    const uint8_t* entries = section_ptr(reader, uint64_t(page_offset) + entry_offset, uint64_t(entry_count) * 4);
    if (entries == nullptr) {
      ZKCRASH_ASYNC_LOG_AS(kFindPc, "CFE entries table lies outside the mapped CFE range");
      return ZKCRASH_EINVAL;
    }
    uint32_t found;
    if (!search(entry_count, pc,
                [&](uint32_t i) {
                  // Compressed entries store a function offset relative to the first-level entry's
                  // function, so that base is added back before comparing with pc.
                  return uint64_t(first_function) +
                         UNWIND_INFO_COMPRESSED_ENTRY_FUNC_OFFSET(load32(reader, entries + i * 4));
                },
                &found)) {
      ZKCRASH_ASYNC_LOG_AS(kFindPc, "Could not find a second level compressed CFE entry for pc=%llx",
                           (unsigned long long)pc);
      return ZKCRASH_ENOTFOUND;
    }
    uint32_t entry = load32(reader, entries + found * 4);
    *function_base = uint64_t(first_function) + UNWIND_INFO_COMPRESSED_ENTRY_FUNC_OFFSET(entry);
    // The entry's encoding index selects first from the common table and, past its end, from the
    // page's own table: with 10 common encodings, index 12 reads local entry 2.
    uint32_t index = UNWIND_INFO_COMPRESSED_ENTRY_ENCODING_INDEX(entry);
    if (index < common_count) {
      *encoding = load32(reader, common + index * 4);
      return ZKCRASH_ESUCCESS;
    }
    const uint8_t* encodings = section_ptr(reader, uint64_t(page_offset) + encodings_offset,
                                           uint64_t(encodings_count) * 4);
    if (encodings == nullptr) {
      ZKCRASH_ASYNC_LOG_AS(kFindPc, "CFE compressed encodings table lies outside the mapped CFE range");
      return ZKCRASH_EINVAL;
    }
    uint32_t local = index - common_count;
    if (local >= encodings_count) {
      ZKCRASH_ASYNC_LOG_AS(kFindPc, "Encoding index lies outside the second level encoding table");
      return ZKCRASH_EINVAL;
    }
    *encoding = load32(reader, encodings + local * 4);
    return ZKCRASH_ESUCCESS;
  }

  // Any other page kind is rejected as invalid data.
  ZKCRASH_ASYNC_LOG_AS(kFindPc, "Unsupported second-level CFE table kind: 0x%x at 0x%x", kind, page_offset);
  return ZKCRASH_EINVAL;
}

zkcrash_error_t zkcrash_async_map_register_name(uint32_t code, zkcrash_regnum_t* regnum, int32_t cpu_type) {
  // The none code maps to ZKCRASH_REG_NONE on both x86 variants before the per-CPU tables are
  // consulted.
  if (code == UNWIND_X86_64_REG_NONE && (cpu_type == CPU_TYPE_X86 || cpu_type == CPU_TYPE_X86_64)) {
    *regnum = ZKCRASH_REG_NONE;
    return ZKCRASH_ESUCCESS;
  }
  if (cpu_type == CPU_TYPE_X86) {
    static const zkcrash_regnum_t kX86[] = {ZKCRASH_REG_NONE, ZKCRASH_X86_EBX, ZKCRASH_X86_ECX,
                                            ZKCRASH_X86_EDX,  ZKCRASH_X86_EDI, ZKCRASH_X86_ESI,
                                            ZKCRASH_X86_EBP};
    // Codes index a seven-entry table, so anything above 6 is rejected before the lookup.
    if (code > 6) {
      ZKCRASH_ASYNC_LOG("Requested register mapping for unknown register %d", static_cast<int>(code));
      return ZKCRASH_EINVAL;
    }
    *regnum = kX86[code];
    return ZKCRASH_ESUCCESS;
  }
  if (cpu_type == CPU_TYPE_X86_64) {
    static const zkcrash_regnum_t kX86_64[] = {ZKCRASH_REG_NONE,   ZKCRASH_X86_64_RBX, ZKCRASH_X86_64_R12,
                                               ZKCRASH_X86_64_R13, ZKCRASH_X86_64_R14, ZKCRASH_X86_64_R15,
                                               ZKCRASH_X86_64_RBP};
    if (code > 6) {
      ZKCRASH_ASYNC_LOG("Requested register mapping for unknown register %d", static_cast<int>(code));
      return ZKCRASH_EINVAL;
    }
    *regnum = kX86_64[code];
    return ZKCRASH_ESUCCESS;
  }
  // Only the two x86 variants have code tables; any other CPU type, ARM64 included, returns
  // ENOTSUP.
  ZKCRASH_ASYNC_LOG("Requested register mapping for unknown cpu type %u", static_cast<unsigned>(cpu_type));
  return ZKCRASH_ENOTSUP;
}

zkcrash_error_t zkcrash_async_cfe_register_decode(uint32_t permutation, uint32_t count, uint32_t registers[]) {
  // At most six registers can be encoded, and a count of 0 leaves registers untouched.
  if (count > 6) {
    ZKCRASH_ASYNC_LOG("Register permutation decoding attempted with an unsupported count of %u", count);
    return ZKCRASH_EINVAL;
  }
  if (count == 0) return ZKCRASH_ESUCCESS;
  uint32_t digits[6] = {0, 0, 0, 0, 0, 0};
  uint32_t p = permutation;
  // The permutation is a mixed-radix number whose digits each pick one of the codes not yet used.
  // The radices shrink as the choices run out; for count 3 they are 20, 4 and 1. Counts 5 and 6
  // share a branch because the sixth choice is forced, so its digit stays 0.
  switch (count) {
    case 6:
    case 5:
      digits[0] = p / 120;
      p -= digits[0] * 120;
      digits[1] = p / 24;
      p -= digits[1] * 24;
      digits[2] = p / 6;
      p -= digits[2] * 6;
      digits[3] = p / 2;
      p -= digits[3] * 2;
      digits[4] = p;
      digits[5] = 0;
      break;
    case 4:
      digits[0] = p / 60;
      p -= digits[0] * 60;
      digits[1] = p / 12;
      p -= digits[1] * 12;
      digits[2] = p / 3;
      p -= digits[2] * 3;
      digits[3] = p;
      break;
    case 3:
      digits[0] = p / 20;
      p -= digits[0] * 20;
      digits[1] = p / 4;
      p -= digits[1] * 4;
      digits[2] = p;
      break;
    case 2:
      digits[0] = p / 5;
      p -= digits[0] * 5;
      digits[1] = p;
      break;
    case 1:
      digits[0] = p;
      break;
  }
  // Digit i selects the digits[i]-th still unused code among 1 to 6. For count 2 and permutation 7
  // the digits are 1 and 2. The first pick is code 2, and from the remaining 1, 3, 4, 5, 6 the
  // second is code 4, giving {2, 4}.
  bool used[7] = {false, false, false, false, false, false, false};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t seen = 0;
    uint32_t code = 0;
    for (uint32_t c = 1; c <= 6; ++c) {
      if (used[c]) continue;
      if (seen == digits[i]) {
        code = c;
        break;
      }
      ++seen;
    }
    if (code == 0) {
      // A digit past the codes still unused: the permutation is corrupt.
      return ZKCRASH_EINVAL;
    }
    used[code] = true;
    registers[i] = code;
  }
  return ZKCRASH_ESUCCESS;
}

zkcrash_error_t zkcrash_async_cfe_entry_init(zkcrash_async_cfe_entry* entry, int32_t cpu_type, uint32_t encoding) {
  // Zeroing the entry sets register_count to 0 before any path returns. Each register slot is then
  // set to none, so an unused slot never names a real register.
  zkcrash_async_memset(entry, 0, sizeof(*entry));
  entry->cpu_type = cpu_type;
  entry->stack_offset = 0;
  entry->stack_adjust = 0;
  entry->return_address_register = ZKCRASH_REG_NONE;
  for (uint32_t i = 0; i < ZKCRASH_ASYNC_CFE_SAVED_REGISTER_MAX; ++i) entry->register_list[i] = ZKCRASH_REG_NONE;

  if (cpu_type == CPU_TYPE_X86 || cpu_type == CPU_TYPE_X86_64) {
    // x86 and x86-64 share the mode layout; only the word size w differs, 4 or 8 bytes.
    uint32_t mode = encoding & UNWIND_X86_64_MODE_MASK;
    int64_t w = cpu_type == CPU_TYPE_X86 ? 4 : 8;
    switch (mode) {
      case 0:
        entry->type = ZKCRASH_ASYNC_CFE_TYPE_NONE;
        return ZKCRASH_ESUCCESS;
      case UNWIND_X86_64_MODE_RBP_FRAME: {
        entry->type = ZKCRASH_ASYNC_CFE_TYPE_FRAME_PTR;
        // Saved registers lie below the frame pointer: with w 8 and an offset field of 2, they
        // start at fp - 16.
        entry->stack_offset = -w * ((encoding >> 16) & 0xff);
        uint32_t regs = encoding & UNWIND_X86_64_RBP_FRAME_REGISTERS;
        // Registers are 3-bit fields read from the low end until the remaining bits are all zero.
        // A zero field before that point still takes a slot as none, so later registers keep their
        // positions in the save area.
        for (uint32_t i = 0; (regs >> (3 * i)) != 0 && i < ZKCRASH_ASYNC_CFE_SAVED_REGISTER_MAX; ++i) {
          uint32_t code = (regs >> (3 * i)) & 0x7;
          zkcrash_error_t err = zkcrash_async_map_register_name(code, &entry->register_list[i], cpu_type);
          if (err != ZKCRASH_ESUCCESS) {
            ZKCRASH_ASYNC_LOG("Failed to map register value of %x", code);
            return err;
          }
          entry->register_count++;
        }
        return ZKCRASH_ESUCCESS;
      }
      case UNWIND_X86_64_MODE_STACK_IMMD:
      case UNWIND_X86_64_MODE_STACK_IND: {
        if (mode == UNWIND_X86_64_MODE_STACK_IMMD) {
          entry->type = ZKCRASH_ASYNC_CFE_TYPE_FRAMELESS_IMMD;
          entry->stack_offset = w * ((encoding >> 16) & 0xff);
        } else {
          entry->type = ZKCRASH_ASYNC_CFE_TYPE_FRAMELESS_INDIRECT;
          // For the indirect form, stack_offset holds the byte offset within the function of the
          // 32-bit stack-size immediate, which apply reads later. stack_adjust holds the bytes, a
          // word count times w, added to that immediate.
          entry->stack_offset = (encoding >> 16) & 0xff;
          entry->stack_adjust = static_cast<uint32_t>(w * ((encoding >> 13) & 0x7));
        }
        // Bits 10 to 12 give the register count, and the permutation field gives the order in
        // which those registers were saved.
        uint32_t count = (encoding >> 10) & 0x7;
        uint32_t codes[6];
        zkcrash_error_t err = zkcrash_async_cfe_register_decode(encoding & UNWIND_X86_64_FRAMELESS_STACK_REG_PERMUTATION,
                                                                count, codes);
        if (err != ZKCRASH_ESUCCESS) {
          ZKCRASH_ASYNC_LOG("Failed to decode register list: %d", err);
          return err;
        }
        for (uint32_t i = 0; i < count; ++i) {
          err = zkcrash_async_map_register_name(codes[i], &entry->register_list[i], cpu_type);
          if (err != ZKCRASH_ESUCCESS) {
            ZKCRASH_ASYNC_LOG("Failed to map register value of %x", codes[i]);
            return err;
          }
        }
        entry->register_count = count;
        return ZKCRASH_ESUCCESS;
      }
      case UNWIND_X86_64_MODE_DWARF:
        entry->type = ZKCRASH_ASYNC_CFE_TYPE_DWARF;
        // For DWARF the field carries the DWARF section offset rather than a stack offset, and
        // apply does not handle this type.
        entry->stack_offset = encoding & UNWIND_X86_64_DWARF_SECTION_OFFSET;
        return ZKCRASH_ESUCCESS;
      default:
        ZKCRASH_ASYNC_LOG("Unexpected entry mode of %x", mode);
        return ZKCRASH_ENOTSUP;
    }
  }

  if (cpu_type == CPU_TYPE_ARM64) {
    uint32_t mode = encoding & UNWIND_ARM64_MODE_MASK;
    switch (mode) {
      case 0:
        entry->type = ZKCRASH_ASYNC_CFE_TYPE_NONE;
        return ZKCRASH_ESUCCESS;
      case UNWIND_ARM64_MODE_DWARF:
        entry->type = ZKCRASH_ASYNC_CFE_TYPE_DWARF;
        entry->stack_offset = encoding & UNWIND_ARM64_DWARF_SECTION_OFFSET;
        return ZKCRASH_ESUCCESS;
      case UNWIND_ARM64_MODE_FRAMELESS:
      case UNWIND_ARM64_MODE_FRAME: {
        if (mode == UNWIND_ARM64_MODE_FRAMELESS) {
          entry->type = ZKCRASH_ASYNC_CFE_TYPE_FRAMELESS_IMMD;
          // The frameless ARM64 stack size is the 12-bit field times 16, so field 3 gives 48
          // bytes. return_address_register is set to 32, so apply takes the return address from
          // that register instead of reading it from the stack.
          entry->stack_offset = int64_t((encoding >> 12) & 0xfff) * 16;
          entry->return_address_register = 32;
        } else {
          entry->type = ZKCRASH_ASYNC_CFE_TYPE_FRAME_PTR;
        }
        static const struct {
          uint32_t bit;
          zkcrash_regnum_t first, second;
        } kPairs[] = {{UNWIND_ARM64_FRAME_X27_X28_PAIR, 31, 30},
                      {UNWIND_ARM64_FRAME_X25_X26_PAIR, 29, 28},
                      {UNWIND_ARM64_FRAME_X23_X24_PAIR, 27, 26},
                      {UNWIND_ARM64_FRAME_X21_X22_PAIR, 25, 24},
                      {UNWIND_ARM64_FRAME_X19_X20_PAIR, 23, 22}};
        // Each set pair bit appends two register numbers in the table's order, and apply reads
        // them from the save area in that same order.
        for (const auto& pair : kPairs) {
          if (!(encoding & pair.bit)) continue;
          if (!(entry->register_count + 2 <= ZKCRASH_ASYNC_CFE_SAVED_REGISTER_MAX))
            zkcrash_async_assert_fail("entry->register_count + 2 <= ZKCRASH_ASYNC_CFE_SAVED_REGISTER_MAX",
                                      "zkcrash_async_cfe_entry_init", "zkcrash_async_compact_unwind.cpp", __LINE__);
          entry->register_list[entry->register_count++] = pair.first;
          entry->register_list[entry->register_count++] = pair.second;
        }
        // Frame mode saves the pairs just below the frame pointer: two pairs give 4 registers and
        // a stack_offset of -32.
        if (mode == UNWIND_ARM64_MODE_FRAME) entry->stack_offset = -8 * int64_t(entry->register_count);
        return ZKCRASH_ESUCCESS;
      }
      default:
        ZKCRASH_ASYNC_LOG("Unexpected entry mode of %x", mode);
        return ZKCRASH_ENOTSUP;
    }
  }

  ZKCRASH_ASYNC_LOG("Unsupported CPU type: %u", static_cast<unsigned>(cpu_type));
  return ZKCRASH_ENOTSUP;
}

uint32_t zkcrash_async_cfe_entry_type(const zkcrash_async_cfe_entry* entry) { return entry->type; }

uint32_t zkcrash_async_cfe_entry_register_count(const zkcrash_async_cfe_entry* entry) { return entry->register_count; }

void zkcrash_async_cfe_entry_register_list(const zkcrash_async_cfe_entry* entry, zkcrash_regnum_t* register_list) {
  // register_list must have room for at least register_count entries.
  for (uint32_t i = 0; i < entry->register_count; ++i) register_list[i] = entry->register_list[i];
}

void zkcrash_async_cfe_entry_free(zkcrash_async_cfe_entry*) {}

zkcrash_error_t zkcrash_async_cfe_entry_apply(task_t task, zk_vm_address_t function_address,
                                              const zkcrash_async_thread_state* current,
                                              const zkcrash_async_cfe_entry* entry,
                                              zkcrash_async_thread_state* new_state) {
  // The caller's state starts as a copy of the current one with volatile registers cleared. The
  // stack pointer, the instruction pointer and the restored registers are then overwritten below.
  zkcrash_async_thread_state_copy(new_state, current);
  zkcrash_async_thread_state_clear_volatile_regs(new_state);
  const uint64_t w = zkcrash_async_thread_state_get_greg_size(current);
  zk_vm_address_t saved = 0;

  switch (entry->type) {
    case ZKCRASH_ASYNC_CFE_TYPE_FRAME_PTR: {
      if (!zkcrash_async_thread_state_has_reg(current, ZKCRASH_REG_FP)) {
        ZKCRASH_ASYNC_LOG("Can't apply FRAME_PTR unwind type without a valid frame pointer");
        return ZKCRASH_ENOTFOUND;
      }
      zk_vm_address_t fp = zkcrash_async_thread_state_get_reg(current, ZKCRASH_REG_FP);
      // stack_offset is negative for frame-pointer rules, so the unsigned addition wraps to fp
      // minus its magnitude: fp 0x7000 and offset -16 give 0x6FF0.
      saved = fp + static_cast<uint64_t>(entry->stack_offset);
      zk_vm_address_t new_sp;
      // The caller's stack pointer lies just above the two saved words, so w 8 and fp 0x7000 give
      // 0x7010. An fp that would wrap is rejected.
      if (!zkcrash_async_address_apply_offset(fp, static_cast<zk_vm_off_t>(2 * w), &new_sp)) {
        ZKCRASH_ASYNC_LOG("Current frame pointer falls outside of addressable bounds");
        return ZKCRASH_EINVAL;
      }
      union {
        uint64_t words64[2];
        uint32_t words32[2];
      } frame;
      // The two words at fp are the caller's frame pointer and the return address. The union lets
      // one read serve both word sizes.
      zkcrash_error_t err = zkcrash_async_task_memcpy(task, fp, 0, &frame, 2 * w);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read frame data at address 0x%llx: %d", (unsigned long long)fp, err);
        return err;
      }
      zkcrash_async_thread_state_set_reg(new_state, ZKCRASH_REG_SP, new_sp);
      zkcrash_async_thread_state_set_reg(new_state, ZKCRASH_REG_FP, w == 4 ? frame.words32[0] : frame.words64[0]);
      zkcrash_async_thread_state_set_reg(new_state, ZKCRASH_REG_IP, w == 4 ? frame.words32[1] : frame.words64[1]);
      break;
    }
    case ZKCRASH_ASYNC_CFE_TYPE_FRAMELESS_IMMD:
    case ZKCRASH_ASYNC_CFE_TYPE_FRAMELESS_INDIRECT: {
      if (!zkcrash_async_thread_state_has_reg(current, ZKCRASH_REG_SP)) {
        ZKCRASH_ASYNC_LOG("Can't apply FRAME_IMMD unwind type without a valid stack pointer");
        return ZKCRASH_ENOTFOUND;
      }
      uint64_t stack_size = static_cast<uint64_t>(entry->stack_offset);
      if (entry->type == ZKCRASH_ASYNC_CFE_TYPE_FRAMELESS_INDIRECT) {
        uint32_t immediate;
        zkcrash_error_t err = zkcrash_async_task_memcpy(task, function_address, entry->stack_offset, &immediate, 4);
        if (err != ZKCRASH_ESUCCESS) {
          ZKCRASH_ASYNC_LOG("Failed to read indirect stack size from 0x%llx + 0x%llx: %d",
                            (unsigned long long)function_address, (unsigned long long)entry->stack_offset, err);
          return err;
        }
        // The indirect size is the immediate stored in the function's code plus stack_adjust.
        stack_size = uint64_t(immediate) + entry->stack_adjust;
      }
      // Adding the frame size to the current stack pointer gives the caller's stack pointer.
      zk_vm_address_t new_sp = zkcrash_async_thread_state_get_reg(current, ZKCRASH_REG_SP) + stack_size;
      zkcrash_greg_t return_address;
      if (entry->return_address_register != ZKCRASH_REG_NONE) {
        if (!zkcrash_async_thread_state_has_reg(current, entry->return_address_register)) {
          ZKCRASH_ASYNC_LOG("The specified return_address_register '%s' is not available",
                            zkcrash_async_thread_state_get_regname(current, entry->return_address_register));
          return ZKCRASH_ENOTFOUND;
        }
        return_address = zkcrash_async_thread_state_get_reg(current, entry->return_address_register);
        // With the return address held in a register, the saved registers fill the w * count bytes
        // just below new_sp.
        saved = new_sp - w * entry->register_count;
      } else {
        zk_vm_address_t at = new_sp - w;
        union {
          uint64_t word64;
          uint32_t word32;
        } word;
        zkcrash_error_t err = zkcrash_async_task_memcpy(task, at, 0, &word, w);
        if (err != ZKCRASH_ESUCCESS) {
          ZKCRASH_ASYNC_LOG("Failed to read return address from 0x%llx: %d", (unsigned long long)at, err);
          return err;
        }
        return_address = w == 4 ? word.word32 : word.word64;
        // Otherwise the return address sits in the word just below new_sp, with the registers
        // below it. Sp 0x1000, size 0x30, w 8 and two registers give new_sp 0x1030, the return
        // address at 0x1028, and saved registers at 0x1018 and 0x1020.
        saved = new_sp - w - w * entry->register_count;
      }
      zkcrash_async_thread_state_set_reg(new_state, ZKCRASH_REG_SP, new_sp);
      zkcrash_async_thread_state_set_reg(new_state, ZKCRASH_REG_IP, return_address);
      break;
    }
    default:
      // Other types, DWARF included, are not applied here and return ENOTSUP.
      return ZKCRASH_ENOTSUP;
  }

  for (uint32_t i = 0; i < entry->register_count; ++i) {
    zkcrash_regnum_t reg = entry->register_list[i];
    // Slots naming no register are skipped but still advance i, so each register is read from its
    // own slot at saved + i * w.
    if (reg == ZKCRASH_REG_NONE) continue;
    union {
      uint64_t word64;
      uint32_t word32;
    } word;
    zkcrash_error_t err = zkcrash_async_task_memcpy(task, saved, static_cast<zk_vm_off_t>(i * w), &word, w);
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("Failed to read register data for index %s: %d",
                        zkcrash_async_thread_state_get_regname(current, reg), err);
      return err;
    }
    zkcrash_async_thread_state_set_reg(new_state, reg, w == 4 ? word.word32 : word.word64);
  }
  return ZKCRASH_ESUCCESS;
}

zkframe_error_t zkframe_cursor_read_compact_unwind(task_t task, zkcrash_async_image_list* image_list,
                                                   const zkcrash_async_thread_state* current_frame,
                                                   const zkcrash_async_thread_state*,
                                                   zkcrash_async_thread_state* next_frame) {
  if (!zkcrash_async_thread_state_has_reg(current_frame, ZKCRASH_REG_IP)) {
    ZKCRASH_ASYNC_LOG("Frame is missing a valid IP register, skipping compact unwind encoding");
    return ZKFRAME_EBADFRAME;
  }
  zkcrash_greg_t pc = zkcrash_async_thread_state_get_reg(current_frame, ZKCRASH_REG_IP);
  // A zero pc is reported as unsupported without touching the image list.
  if (pc == 0) return ZKFRAME_ENOTSUP;

  // The image lookup runs inside a reading bracket on the image list. The do-while(false) with
  // break gives a single exit, so the bracket is closed and any mapping is freed on every path.
  zkcrash_async_image_list_set_reading(image_list, true);
  zkframe_error_t result = ZKFRAME_ESUCCESS;
  zkcrash_async_mobject mobj;
  bool mapped = false;
  do {
    zkcrash_async_image* image = zkcrash_async_image_containing_address(image_list, pc);
    if (image == nullptr) {
      ZKCRASH_ASYNC_LOG("Could not find a loaded image for the current frame pc: 0x%llx", (unsigned long long)pc);
      result = ZKFRAME_ENOTSUP;
      break;
    }
    const char* image_name = zkcrash_async_last_path_component(image->name);
    zkcrash_error_t err = zkcrash_async_macho_map_section(image, "__TEXT", "__unwind_info", &mobj);
    if (err != ZKCRASH_ESUCCESS) {
      // ENOTFOUND, meaning an image without this section, is not logged. Every failure here is
      // reported as unsupported.
      if (err != ZKCRASH_ENOTFOUND)
        ZKCRASH_ASYNC_LOG("Could not map the compact unwind info section for image %s: %d", image_name, err);
      result = ZKFRAME_ENOTSUP;
      break;
    }
    // Set only after a successful map, so the mapping is freed exactly once after the loop.
    mapped = true;

    zkcrash_async_cfe_reader reader;
    err = zkcrash_async_cfe_reader_init(&reader, &mobj, zkcrash_async_macho_cpu_type(image));
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("Could not parse the compact unwind info section for image '%s': %d", image_name, err);
      result = ZKFRAME_EINVAL;
      break;
    }
    zk_vm_address_t function_base = 0;
    uint32_t encoding = 0;
    // The table stores offsets relative to the image header, so pc is rebased before the search.
    // The function base found is added back to header_addr below.
    err = zkcrash_async_cfe_reader_find_pc(&reader, pc - image->header_addr, &function_base, &encoding);
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("Did not find CFE entry for PC 0x%llx: %d", (unsigned long long)pc, err);
      zkcrash_async_cfe_reader_free(&reader);
      result = ZKFRAME_ENOTSUP;
      break;
    }
    zkcrash_async_cfe_entry entry;
    err = zkcrash_async_cfe_entry_init(&entry, zkcrash_async_macho_cpu_type(image), encoding);
    zkcrash_async_cfe_reader_free(&reader);
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("Could not decode CFE encoding 0x%x for PC 0x%llx: %d", encoding, (unsigned long long)pc, err);
      result = ZKFRAME_ENOTSUP;
      break;
    }
    // An encoding of mode none gives no rule for this function, and it is reported as no frame
    // rather than as an error.
    if (entry.type == ZKCRASH_ASYNC_CFE_TYPE_NONE) {
      result = ZKFRAME_ENOFRAME;
      break;
    }
    zk_vm_address_t function_address;
    // function_address is used only by the indirect frameless rule, which reads its stack size
    // from the function's code.
    if (!zkcrash_async_address_apply_offset(image->header_addr, static_cast<zk_vm_off_t>(function_base),
                                            &function_address)) {
      ZKCRASH_ASYNC_LOG("The provided function base (0x%llx) plus header address (0x%llx) will overflow zk_vm_address_t",
                        (unsigned long long)function_base, (unsigned long long)image->header_addr);
      result = ZKFRAME_EINVAL;
      break;
    }
    err = zkcrash_async_cfe_entry_apply(task, function_address, current_frame, &entry, next_frame);
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("Failed to apply CFE encoding 0x%x for PC 0x%llx: %d", encoding, (unsigned long long)pc, err);
      result = ZKFRAME_ENOFRAME;
      break;
    }
  } while (false);
  if (mapped) zkcrash_async_mobject_free(&mobj);
  zkcrash_async_image_list_set_reading(image_list, false);
  return result;
}
