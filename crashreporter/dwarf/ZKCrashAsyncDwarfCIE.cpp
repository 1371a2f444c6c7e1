/*
 * Parses CIE and FDE headers read from a memory object into info structs; all recorded offsets are
 * relative to the object's base address. A shared helper decodes the 32-bit or 64-bit length
 * prefix. CIE parsing reads, in order, the id, version, augmentation string, alignment factors,
 * return-address register and 'z' augmentation data, then records where the initial instructions
 * start and how long they are. FDE parsing locates its CIE, parses it to learn the pointer
 * encoding and whether augmentation data exists, then reads the PC range and the span of its
 * instructions. Both parsers are templates instantiated for 32-bit and 64-bit pointers, and their
 * free functions do nothing.
 */
#include "crashreporter/dwarf/ZKCrashAsyncDwarfCIE.hpp"

namespace zkcrash {
namespace ZK_ {
namespace async {

namespace {

// A 32-bit length of all ones means a 64-bit length follows.
constexpr uint32_t kLength64Marker = 0xffffffffu;

// The entry's length at address; sets the header size (4 or 12).
zkcrash_error_t read_entry_length(const zkcrash_async_mobject* mobj, const zkcrash_async_byteorder* byteorder,
                                  zk_vm_address_t address, uint64_t* length, uint64_t* header_size,
                                  bool* first_read_failed) {
  uint32_t length32;
  *first_read_failed = false;
  // first_read_failed is set only when this first 4-byte read fails. This lets callers tell a
  // header outside the mapping apart from a failed 64-bit length read.
  zkcrash_error_t err = zkcrash_async_mobject_read_uint32(mobj, byteorder, address, 0, &length32);
  if (err != ZKCRASH_ESUCCESS) {
    *first_read_failed = true;
    return err;
  }
  // Example: bytes ff ff ff ff followed by an 8-byte length give a header_size of 12 and the
  // 64-bit length.
  if (length32 == kLength64Marker) {
    err = zkcrash_async_mobject_read_uint64(mobj, byteorder, address, 4, length);
    if (err != ZKCRASH_ESUCCESS) return err;
    *header_size = 12;
  } else {
    *length = length32;
    *header_size = 4;
  }
  return ZKCRASH_ESUCCESS;
}

}  // namespace

// info is zeroed first, so every flag and optional field defaults to false or 0. Example: a 32-bit
// CIE at base+0x100 gets cie_offset 0x104, the position just after the length field, which is
// where cie_length counts from.
template <typename T>
zkcrash_error_t zkcrash_async_dwarf_cie_info_init(zkcrash_async_dwarf_cie_info* info,
                                                  const zkcrash_async_mobject* mobj,
                                                  const zkcrash_async_byteorder* byteorder,
                                                  const gnu_ehptr_reader<T>* ptr_reader, zk_vm_address_t address) {
  zkcrash_async_memset(info, 0, sizeof(*info));
  const zk_vm_address_t base = zkcrash_async_mobject_base_address(mobj);

  uint64_t header_size = 0;
  bool first_failed = false;
  zkcrash_error_t err = read_entry_length(mobj, byteorder, address, &info->cie_length, &header_size, &first_failed);
  if (err != ZKCRASH_ESUCCESS) {
    // Only a failed first read is turned into EINVAL; a failed 64-bit length read is returned
    // unchanged.
    if (!first_failed) return err;
    ZKCRASH_ASYNC_LOG("CIE 0x%llx header lies outside the mapped range", static_cast<unsigned long long>(address));
    return ZKCRASH_EINVAL;
  }
  const bool form64 = header_size == 12;
  info->cie_offset = address - base + header_size;
  zk_vm_off_t pos = static_cast<zk_vm_off_t>(header_size);

  // CIE id: 0 in eh_frame, all ones in debug_frame.
  if (form64) {
    // A 64-bit entry carries an 8-byte id, which also moves every later field by 4.
    err = zkcrash_async_mobject_read_uint64(mobj, byteorder, address, pos, &info->cie_id);
    pos += 8;
  } else {
    uint32_t id32 = 0;
    err = zkcrash_async_mobject_read_uint32(mobj, byteorder, address, pos, &id32);
    info->cie_id = id32;
    pos += 4;
  }
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("CIE id could not be read");
    return err;
  }
  // The debug_frame id is all ones in the id's own width, so it is compared against the maximum of
  // that width.
  const uint64_t all_ones = form64 ? UINT64_MAX : UINT32_MAX;
  if (info->cie_id != 0 && info->cie_id != all_ones) {
    ZKCRASH_ASYNC_LOG("CIE id is not one of 0 (eh_frame) or UINT?_MAX (debug_frame): %llx",
                      static_cast<unsigned long long>(info->cie_id));
    return ZKCRASH_EINVAL;
  }

  // Single bytes are read without the byte-order object.
  err = zkcrash_async_mobject_read_uint8(mobj, address, pos, &info->cie_version);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("CIE version could not be read");
    return err;
  }
  pos += 1;
  if (info->cie_version != 1 && info->cie_version != 3 && info->cie_version != 4) {
    ZKCRASH_ASYNC_LOG("CIE version is not one of 1 (eh_frame) or 3 (DWARF3) or 4 (DWARF4): %hhu", info->cie_version);
    return ZKCRASH_EINVAL;
  }

  // Augmentation string: only its first letter is judged here.
  const zk_vm_off_t augmentation_at = pos;
  // Only the first letter is judged: it must be 'z', or parsing fails with ENOTSUP. The remaining
  // letters are only skipped here and are read again from augmentation_at below. An empty string
  // is accepted and leaves has_eh_augmentation false.
  for (bool first = true;; first = false) {
    uint8_t c;
    err = zkcrash_async_mobject_read_uint8(mobj, address, pos, &c);
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("CIE augmentation string could not be read");
      return err;
    }
    pos += 1;
    if (c == '\0') break;
    if (first) {
      if (c == 'z') {
        info->eh_augmentation.has_eh_augmentation = true;
      } else {
        ZKCRASH_ASYNC_LOG("Unknown augmentation string prefix of %c, cannot parse CIE", c);
        return ZKCRASH_ENOTSUP;
      }
    }
  }

  // address_size and segment_size exist only in version 4. For versions 1 and 3 they stay 0 from
  // the memset, and that zero segment_size is what lets DW_CFA_set_loc proceed.
  if (info->cie_version == 4) {
    err = zkcrash_async_mobject_read_uint8(mobj, address, pos, &info->address_size);
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("CIE address_size could not be read");
      return err;
    }
    pos += 1;
    err = zkcrash_async_mobject_read_uint8(mobj, address, pos, &info->segment_size);
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("CIE segment_size could not be read");
      return err;
    }
    pos += 1;
  }

  zk_vm_size_t n = 0;
  // Each LEB128 read reports in n how many bytes it used, and pos advances by that count.
  err = zkcrash_async_dwarf_read_uleb128(mobj, address, pos, &info->code_alignment_factor, &n);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Failed to read CIE code alignment value");
    return err;
  }
  pos += static_cast<zk_vm_off_t>(n);
  err = zkcrash_async_dwarf_read_sleb128(mobj, address, pos, &info->data_alignment_factor, &n);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Failed to read CIE data alignment value");
    return err;
  }
  pos += static_cast<zk_vm_off_t>(n);
  err = zkcrash_async_dwarf_read_uleb128(mobj, address, pos, &info->return_address_register, &n);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Failed to read CIE return address register");
    return err;
  }
  pos += static_cast<zk_vm_off_t>(n);

  if (info->eh_augmentation.has_eh_augmentation) {
    uint64_t data_length = 0;
    err = zkcrash_async_dwarf_read_uleb128(mobj, address, pos, &data_length, &n);
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("Failed to read the augmentation data uleb128 length");
      return err;
    }
    pos += static_cast<zk_vm_off_t>(n);
    // Guarantees that pos + data_length fits in the signed offset, so the jump past the data below
    // cannot overflow.
    if (data_length > static_cast<uint64_t>(INT64_MAX - pos)) {
      ZKCRASH_ASYNC_LOG("CIE augmentation data length 0x%llx overflows the entry",
                        static_cast<unsigned long long>(data_length));
      return ZKCRASH_EINVAL;
    }

    // data walks the augmentation bytes in step with the letters. Example: for "zPLR", 'P'
    // consumes an encoding byte plus an encoded pointer, then 'L' and 'R' take one byte each.
    zk_vm_off_t data = pos;
    // Letters after the 'z', in order.
    for (zk_vm_off_t letter_at = augmentation_at + 1;; ++letter_at) {
      uint8_t letter;
      err = zkcrash_async_mobject_read_uint8(mobj, address, letter_at, &letter);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read CIE augmentation data");
        return err;
      }
      if (letter == '\0') break;
      bool stop = false;
      switch (letter) {
        case 'L':
          err = zkcrash_async_mobject_read_uint8(mobj, address, data, &info->eh_augmentation.lsda_encoding);
          if (err != ZKCRASH_ESUCCESS) {
            ZKCRASH_ASYNC_LOG("Failed to read the LSDA encoding value");
            return err;
          }
          info->eh_augmentation.has_lsda_encoding = true;
          data += 1;
          break;
        case 'P': {
          uint8_t encoding;
          err = zkcrash_async_mobject_read_uint8(mobj, address, data, &encoding);
          if (err != ZKCRASH_ESUCCESS) {
            ZKCRASH_ASYNC_LOG("Failed to read the personality routine encoding value");
            return err;
          }
          T personality = 0;
          size_t size = 0;
          // The personality pointer starts one byte after its encoding byte, and the size the
          // reader returns says how far to advance.
          err = ptr_reader->read(mobj, address, data + 1, static_cast<DW_EH_PE>(encoding), &personality, &size);
          if (err != ZKCRASH_ESUCCESS) {
            ZKCRASH_ASYNC_LOG("Failed to read the personality routine pointer value");
            return err;
          }
          info->eh_augmentation.personality_address = personality;
          info->eh_augmentation.has_personality_address = true;
          data += 1 + static_cast<zk_vm_off_t>(size);
          break;
        }
        case 'R':
          err = zkcrash_async_mobject_read_uint8(mobj, address, data, &info->eh_augmentation.pointer_encoding);
          if (err != ZKCRASH_ESUCCESS) {
            ZKCRASH_ASYNC_LOG("Failed to read the FDE pointer encoding value");
            return err;
          }
          info->eh_augmentation.has_pointer_encoding = true;
          data += 1;
          break;
        // 'S' only marks a signal frame and has no data byte.
        case 'S':
          info->eh_augmentation.signal_frame = true;
          break;
        // An unknown letter stops the walk. Because pos then jumps by the declared data_length,
        // the fields after the augmentation data are still found.
        default:
          ZKCRASH_ASYNC_LOG("Unknown augmentation entry of %c; terminating parsing early", letter);
          stop = true;
          break;
      }
      if (stop) break;
    }
    // pos advances by the declared length, not by how far data walked, so unparsed data is still
    // skipped.
    pos += static_cast<zk_vm_off_t>(data_length);
  }

  // read_length is the number of bytes consumed after the length field. Example: cie_length 0x14
  // and read_length 0x0c leave 8 bytes of initial instructions. A declared length shorter than
  // what was read is rejected.
  info->initial_instructions_offset = address - base + static_cast<uint64_t>(pos);
  const uint64_t read_length = info->initial_instructions_offset - info->cie_offset;
  if (info->cie_length < read_length) {
    ZKCRASH_ASYNC_LOG("CIE length of 0x%llu declared to be less than the actual read length of 0x%llu",
                      static_cast<unsigned long long>(info->cie_length),
                      static_cast<unsigned long long>(read_length));
    return ZKCRASH_EINVAL;
  }
  info->initial_instructions_length = info->cie_length - read_length;
  return ZKCRASH_ESUCCESS;
}

// debug_frame selects how the CIE pointer is read: as an offset from base, or (for eh_frame) as a
// distance back from the pointer field itself.
template <typename T>
zkcrash_error_t zkcrash_async_dwarf_fde_info_init(zkcrash_async_dwarf_fde_info* info,
                                                  const zkcrash_async_mobject* mobj,
                                                  const zkcrash_async_byteorder* byteorder, zk_vm_address_t address,
                                                  bool debug_frame) {
  zkcrash_async_memset(info, 0, sizeof(*info));
  const zk_vm_address_t base = zkcrash_async_mobject_base_address(mobj);

  uint64_t header_size = 0;
  bool first_failed = false;
  zkcrash_error_t err = read_entry_length(mobj, byteorder, address, &info->fde_length, &header_size, &first_failed);
  if (err != ZKCRASH_ESUCCESS) {
    if (first_failed) {
      ZKCRASH_ASYNC_LOG("The current FDE entry 0x%llx header lies outside the mapped range",
                        static_cast<unsigned long long>(address));
      return ZKCRASH_EINVAL;
    }
    ZKCRASH_ASYNC_LOG("Failed to read FDE 64-bit length value value; FDE entry lies outside the mapped range");
    return err;
  }
  const bool form64 = header_size == 12;
  // An entry below the object's base is rejected before any base-relative offset is computed.
  if (address < base) return ZKCRASH_EINVAL;
  info->fde_offset = address + header_size - base;
  zk_vm_off_t pos = static_cast<zk_vm_off_t>(header_size);

  uint64_t cie_pointer = 0;
  if (form64) {
    err = zkcrash_async_mobject_read_uint64(mobj, byteorder, address, pos, &cie_pointer);
  } else {
    uint32_t v = 0;
    err = zkcrash_async_mobject_read_uint32(mobj, byteorder, address, pos, &v);
    cie_pointer = v;
  }
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("FDE instruction offset falls outside the mapped range");
    return err;
  }

  zk_vm_address_t cie_address;
  if (debug_frame) {
    info->cie_offset = cie_pointer;
    if (cie_pointer > static_cast<uint64_t>(INT64_MAX) || __builtin_add_overflow(base, cie_pointer, &cie_address)) {
      ZKCRASH_ASYNC_LOG("CIE offset of 0x%llx overflows representable range of zk_vm_address_t",
                        static_cast<unsigned long long>(cie_pointer));
      return ZKCRASH_EINVAL;
    }
  } else {
    // Example: a 32-bit FDE at base+0x200 has its pointer field at base+0x204. A pointer value of
    // 0x204 puts the CIE at base, so cie_offset is 0.
    const zk_vm_address_t field = address + header_size;
    if (cie_pointer > field || field - cie_pointer < base) {
      ZKCRASH_ASYNC_LOG("CIE offset 0x%llx would place the CIE value outside of the .eh_frame section",
                        static_cast<unsigned long long>(cie_pointer));
      return ZKCRASH_EINVAL;
    }
    cie_address = field - cie_pointer;
    info->cie_offset = cie_address - base;
  }
  // Steps past the CIE pointer, whose width follows the 32-bit or 64-bit form.
  pos += form64 ? 8 : 4;

  // One reader, built from the byte order, serves both the CIE parse and the FDE's own pointers.
  gnu_ehptr_reader<T> reader(byteorder);
  zkcrash_async_dwarf_cie_info cie;
  // The referenced CIE is parsed again on every FDE parse; only its augmentation flags and pointer
  // encoding are used here.
  err = zkcrash_async_dwarf_cie_info_init<T>(&cie, mobj, byteorder, &reader, cie_address);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Failed to parse CFE for FDE");
    return err;
  }

  uint8_t encoding = DW_EH_PE_absptr;
  if (cie.eh_augmentation.has_eh_augmentation && cie.eh_augmentation.has_pointer_encoding)
    encoding = cie.eh_augmentation.pointer_encoding;

  T pc_start = 0;
  size_t size = 0;
  err = reader.read(mobj, address, pos, static_cast<DW_EH_PE>(encoding), &pc_start, &size);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Failed to read FDE initial_location");
    return err;
  }
  info->pc_start = pc_start;
  pos += static_cast<zk_vm_off_t>(size);

  T range = 0;
  // address_length is a size, not an address, so only the bits kept by DW_EH_PE_FORMAT_MASK are
  // used. Relative-addressing modifiers applied to initial_location are therefore not applied to
  // the length.
  err = reader.read(mobj, address, pos, static_cast<DW_EH_PE>(encoding & DW_EH_PE_FORMAT_MASK), &range, &size);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Failed to read FDE address_length");
    return err;
  }
  pos += static_cast<zk_vm_off_t>(size);
  // Example: pc_start 0x1000 with range 0x40 gives pc_end 0x1040.
  if (__builtin_add_overflow(info->pc_start, static_cast<uint64_t>(range), &info->pc_end)) {
    ZKCRASH_ASYNC_LOG("FDE address_length + initial_location exceeds UINT64_MAX");
    return ZKCRASH_EINVAL;
  }

  // With a 'z' CIE the FDE carries its own augmentation data (an LSDA
  // pointer, for one) before the instructions.
  if (cie.eh_augmentation.has_eh_augmentation) {
    // The FDE's augmentation data is skipped without being parsed; its length is only checked
    // against fde_length.
    uint64_t data_length = 0;
    zk_vm_size_t n = 0;
    err = zkcrash_async_dwarf_read_uleb128(mobj, address, pos, &data_length, &n);
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("Failed to read the FDE augmentation data length");
      return err;
    }
    pos += static_cast<zk_vm_off_t>(n);
    if (data_length > info->fde_length) {
      ZKCRASH_ASYNC_LOG("FDE augmentation data length 0x%llx exceeds the entry",
                        static_cast<unsigned long long>(data_length));
      return ZKCRASH_EINVAL;
    }
    pos += static_cast<zk_vm_off_t>(data_length);
  }

  // Uses the same arithmetic as the CIE: whatever fde_length covers beyond the header fields read
  // so far is instruction bytes.
  info->instructions_offset = address + static_cast<uint64_t>(pos) - base;
  const uint64_t read_length = info->instructions_offset - info->fde_offset;
  if (info->fde_length < read_length) {
    ZKCRASH_ASYNC_LOG("FDE length of 0x%lludeclared to be less than the actual read length of 0x%llu",
                      static_cast<unsigned long long>(info->fde_length),
                      static_cast<unsigned long long>(read_length));
    return ZKCRASH_EINVAL;
  }
  info->instructions_length = info->fde_length - read_length;
  // Releases the temporary CIE; the free functions below have empty bodies.
  zkcrash_async_dwarf_cie_info_free(&cie);
  return ZKCRASH_ESUCCESS;
}

// Both free functions do nothing, but callers can still pair each init with its free.
void zkcrash_async_dwarf_cie_info_free(zkcrash_async_dwarf_cie_info*) {}
void zkcrash_async_dwarf_fde_info_free(zkcrash_async_dwarf_fde_info*) {}

// Explicit instantiations for 32-bit and 64-bit pointer widths.
template zkcrash_error_t zkcrash_async_dwarf_cie_info_init<uint32_t>(zkcrash_async_dwarf_cie_info*,
                                                                     const zkcrash_async_mobject*,
                                                                     const zkcrash_async_byteorder*,
                                                                     const gnu_ehptr_reader<uint32_t>*,
                                                                     zk_vm_address_t);
template zkcrash_error_t zkcrash_async_dwarf_cie_info_init<uint64_t>(zkcrash_async_dwarf_cie_info*,
                                                                     const zkcrash_async_mobject*,
                                                                     const zkcrash_async_byteorder*,
                                                                     const gnu_ehptr_reader<uint64_t>*,
                                                                     zk_vm_address_t);
template zkcrash_error_t zkcrash_async_dwarf_fde_info_init<uint32_t>(zkcrash_async_dwarf_fde_info*,
                                                                     const zkcrash_async_mobject*,
                                                                     const zkcrash_async_byteorder*, zk_vm_address_t,
                                                                     bool);
template zkcrash_error_t zkcrash_async_dwarf_fde_info_init<uint64_t>(zkcrash_async_dwarf_fde_info*,
                                                                     const zkcrash_async_mobject*,
                                                                     const zkcrash_async_byteorder*, zk_vm_address_t,
                                                                     bool);

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
