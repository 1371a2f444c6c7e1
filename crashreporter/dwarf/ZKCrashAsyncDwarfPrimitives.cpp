/*
 * Decodes the basic DWARF value forms, either from memory objects or straight from a task:
 * unsigned and signed LEB128, fixed-width integers, GNU exception-frame pointers, and a
 * bounds-checked cursor over instruction bytes. The LEB128 readers are the base that the opstream
 * and the pointer decoder build on, and the LEB128 and pointer readers report the bytes they
 * consume so that callers can advance. gnu_ehptr_reader first picks a base from the encoding's
 * application bits, then reads the value in the format named by the low bits, adds the two, and
 * may dereference the sum. dwarf_opstream maps its whole range once in init; later reads go either
 * through that mapping or through the memory object at the stream's start address plus its
 * position.
 */
#include "crashreporter/dwarf/ZKCrashAsyncDwarfPrimitives.hpp"

namespace {

// One byte at location + offset + index through the memory object.
const uint8_t* byte_at(const zkcrash_async_mobject* mobj, zk_vm_address_t location, zk_vm_off_t offset,
                       zk_vm_off_t index) {
  // Returns null when offset + index overflows or when that single byte is not mapped by the
  // object; this is how the LEB128 loops detect a value that never terminates.
  zk_vm_off_t at;
  if (__builtin_add_overflow(offset, index, &at)) return nullptr;
  return static_cast<const uint8_t*>(zkcrash_async_mobject_remap_address(mobj, location, at, 1));
}

}  // namespace

zkcrash_error_t zkcrash_async_dwarf_read_uleb128(const zkcrash_async_mobject* mobj, zk_vm_address_t location,
                                                 zk_vm_off_t offset, uint64_t* result, zk_vm_size_t* size) {
  *result = 0;
  unsigned shift = 0;
  zk_vm_off_t count = 0;
  for (;;) {
    const uint8_t* p = byte_at(mobj, location, offset, count);
    if (p == nullptr) {
      ZKCRASH_ASYNC_LOG("ULEB128 value did not terminate within mapped memory range");
      return ZKCRASH_EINVAL;
    }
    uint8_t byte = *p;
    // Each byte carries seven payload bits, least significant group first, and bits pushed beyond
    // the 64-bit result are dropped by the shift. For example, E5 8E 26 gives 0x65 + (0x0E << 7) +
    // (0x26 << 14) = 624485 with size 3.
    if (shift < 64) *result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    ++count;
    if ((byte & 0x80) == 0) break;
    // This is checked only after a continuation byte: a tenth byte (shift 63 to 70) may still end
    // the value, but a tenth byte that asks for an eleventh fails.
    if (shift >= 64) {
      ZKCRASH_ASYNC_LOG("ULEB128 is larger than the maximum supported size of 64 bits");
      return ZKCRASH_ENOTSUP;
    }
  }
  *size = static_cast<zk_vm_size_t>(count);
  return ZKCRASH_ESUCCESS;
}

zkcrash_error_t zkcrash_async_dwarf_read_sleb128(const zkcrash_async_mobject* mobj, zk_vm_address_t location,
                                                 zk_vm_off_t offset, int64_t* result, zk_vm_size_t* size) {
  uint64_t value = 0;
  *result = 0;
  unsigned shift = 0;
  zk_vm_off_t count = 0;
  uint8_t byte = 0;
  for (;;) {
    const uint8_t* p = byte_at(mobj, location, offset, count);
    if (p == nullptr) {
      ZKCRASH_ASYNC_LOG("SLEB128 value did not terminate within mapped memory range");
      return ZKCRASH_EINVAL;
    }
    byte = *p;
    if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    ++count;
    if ((byte & 0x80) == 0) break;
    if (shift >= 64) {
      ZKCRASH_ASYNC_LOG("SLEB128 is larger than the maximum supported size of 64 bits");
      return ZKCRASH_ENOTSUP;
    }
  }
  // Sign extension copies bit 6 of the last byte into every bit above the ones read; for example,
  // the single byte 0x7f yields 0x7f | ~0 << 7 = -1. At shift 70 no bits remain to fill.
  if (shift < 64 && (byte & 0x40) != 0) value |= ~0ull << shift;
  *result = static_cast<int64_t>(value);
  *size = static_cast<zk_vm_size_t>(count);
  return ZKCRASH_ESUCCESS;
}

zkcrash_error_t zkcrash_async_dwarf_read_task_uleb128(task_t task, zk_vm_address_t location, zk_vm_off_t offset,
                                                      uint64_t* result, zk_vm_size_t* size) {
  zk_vm_address_t target;
  // The offset is applied up front so that the page mapping starts at the value itself.
  if (!zkcrash_async_address_apply_offset(location, offset, &target)) {
    ZKCRASH_ASYNC_LOG("Applying the  offset of 0x%lld to base address %llx exceeds ZK_VM_ADDRESS_MAX",
                      static_cast<long long>(offset), static_cast<unsigned long long>(location));
    return ZKCRASH_EINVAL;
  }
  zkcrash_async_mobject mobj;
  // Only 4096 bytes from target are mapped, so a value that runs past them fails with the
  // not-terminated error. The mapping is freed on every path once it has succeeded.
  zkcrash_error_t err = zkcrash_async_mobject_init(&mobj, task, target, 4096, false);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Failed to map uleb128 page");
    return err;
  }
  err = zkcrash_async_dwarf_read_uleb128(&mobj, target, 0, result, size);
  zkcrash_async_mobject_free(&mobj);
  return err;
}

namespace zkcrash {
namespace ZK_ {
namespace async {

template <typename V>
zkcrash_error_t zkcrash_async_dwarf_read_uintmax64(const zkcrash_async_mobject* mobj,
                                                   const zkcrash_async_byteorder* byteorder,
                                                   zk_vm_address_t location, zk_vm_off_t offset,
                                                   uint8_t data_size, V* dest) {
  // Widths other than 1, 2, 4 or 8 are refused before anything is mapped; an unmapped range then
  // fails without a log line.
  if (data_size != 1 && data_size != 2 && data_size != 4 && data_size != 8) {
    ZKCRASH_ASYNC_LOG("Unhandled data width %llu", static_cast<unsigned long long>(data_size));
    return ZKCRASH_EINVAL;
  }
  const void* p = zkcrash_async_mobject_remap_address(mobj, location, offset, data_size);
  if (p == nullptr) return ZKCRASH_EINVAL;
  switch (data_size) {
    case 1:
      *dest = static_cast<V>(*static_cast<const uint8_t*>(p));
      break;
    case 2: {
      uint16_t raw;
      // The bytes are copied into a local before the byte order is applied, so the mapped address
      // need not be aligned.
      zkcrash_async_memcpy(&raw, p, 2);
      *dest = static_cast<V>(byteorder->swap16(raw));
      break;
    }
    case 4: {
      uint32_t raw;
      zkcrash_async_memcpy(&raw, p, 4);
      *dest = static_cast<V>(byteorder->swap32(raw));
      break;
    }
    default: {
      uint64_t raw;
      zkcrash_async_memcpy(&raw, p, 8);
      *dest = static_cast<V>(byteorder->swap64(raw));
      break;
    }
  }
  return ZKCRASH_ESUCCESS;
}

template <typename V>
zkcrash_error_t zkcrash_async_dwarf_read_task_uintmax64(task_t task, const zkcrash_async_byteorder* byteorder,
                                                        zk_vm_address_t location, zk_vm_off_t offset,
                                                        uint8_t data_size, V* dest) {
  // Unlike the memory-object form, here the width is checked only by the switch, and *dest is
  // written only when the task read succeeds.
  zkcrash_error_t err;
  switch (data_size) {
    case 1: {
      uint8_t v;
      err = zkcrash_async_task_read_uint8(task, location, offset, &v);
      if (err == ZKCRASH_ESUCCESS) *dest = static_cast<V>(v);
      return err;
    }
    case 2: {
      uint16_t v;
      err = zkcrash_async_task_read_uint16(task, byteorder, location, offset, &v);
      if (err == ZKCRASH_ESUCCESS) *dest = static_cast<V>(v);
      return err;
    }
    case 4: {
      uint32_t v;
      err = zkcrash_async_task_read_uint32(task, byteorder, location, offset, &v);
      if (err == ZKCRASH_ESUCCESS) *dest = static_cast<V>(v);
      return err;
    }
    case 8: {
      uint64_t v;
      err = zkcrash_async_task_read_uint64(task, byteorder, location, offset, &v);
      if (err == ZKCRASH_ESUCCESS) *dest = static_cast<V>(v);
      return err;
    }
    default:
      ZKCRASH_ASYNC_LOG("Unhandled data width %llu", static_cast<unsigned long long>(data_size));
      return ZKCRASH_EINVAL;
  }
}

#define ZK_DWARF_READ_UINTMAX(V)                                                                           \
  template zkcrash_error_t zkcrash_async_dwarf_read_uintmax64<V>(                                          \
      const zkcrash_async_mobject*, const zkcrash_async_byteorder*, zk_vm_address_t, zk_vm_off_t, uint8_t, \
      V*);                                                                                                 \
  template zkcrash_error_t zkcrash_async_dwarf_read_task_uintmax64<V>(                                     \
      task_t, const zkcrash_async_byteorder*, zk_vm_address_t, zk_vm_off_t, uint8_t, V*);
// Explicit instantiations for the four unsigned destination widths, since the template bodies live
// in this file.
ZK_DWARF_READ_UINTMAX(uint8_t)
ZK_DWARF_READ_UINTMAX(uint16_t)
ZK_DWARF_READ_UINTMAX(uint32_t)
ZK_DWARF_READ_UINTMAX(uint64_t)
#undef ZK_DWARF_READ_UINTMAX

template <typename T>
gnu_ehptr_reader<T>::gnu_ehptr_reader(const zkcrash_async_byteorder* order)
    : byteorder(order), _frame_section_base{false, 0, 0}, text_addr{false, 0}, data_base{false, 0},
      func_base{false, 0} {}

// address is the section's start as location values name it, and vm_addr is its address in the
// target; DW_EH_PE_aligned uses the pair to align on target addresses.
template <typename T>
void gnu_ehptr_reader<T>::set_frame_section_base(T base, T vm_addr) {
  _frame_section_base.valid = true;
  _frame_section_base.address = base;
  _frame_section_base.vm_addr = vm_addr;
}

template <typename T>
void gnu_ehptr_reader<T>::set_text_base(T base) {
  text_addr = {true, base};
}

template <typename T>
void gnu_ehptr_reader<T>::set_data_base(T base) {
  data_base = {true, base};
}

template <typename T>
void gnu_ehptr_reader<T>::set_func_base(T base) {
  func_base = {true, base};
}

template <typename T>
zkcrash_error_t gnu_ehptr_reader<T>::read(const zkcrash_async_mobject* mobj, zk_vm_address_t location,
                                          zk_vm_off_t offset, DW_EH_PE encoding, T* result,
                                          size_t* size) const {
  // omit means no value is present; this path returns before *size is reset.
  if (encoding == DW_EH_PE_omit) {
    ZKCRASH_ASYNC_LOG("Skipping decoding of DW_EH_PE_omit pointer");
    return ZKCRASH_ENOTFOUND;
  }
  *size = 0;
  // base stays 0 for absptr, so the value is used exactly as read.
  T base = 0;
  switch (encoding & DW_EH_PE_APPLICATION_MASK) {
    case DW_EH_PE_absptr:
      break;
    case DW_EH_PE_pcrel:
      // pcrel is relative to the address of the encoded value itself, location + offset.
      base = static_cast<T>(location + static_cast<zk_vm_address_t>(offset));
      break;
    case DW_EH_PE_textrel:
      if (!text_addr.valid) {
        ZKCRASH_ASYNC_LOG("Cannot decode DW_EH_PE_textrel value with ZKCRASH_ASYNC_DWARF_INVALID_BASE_ADDR text_addr");
        return ZKCRASH_ENOTSUP;
      }
      base = text_addr.value;
      break;
    case DW_EH_PE_datarel:
      if (!data_base.valid) {
        ZKCRASH_ASYNC_LOG("Cannot decode DW_EH_PE_datarel value with ZKCRASH_ASYNC_DWARF_INVALID_BASE_ADDR data_base");
        return ZKCRASH_ENOTSUP;
      }
      base = data_base.value;
      break;
    case DW_EH_PE_funcrel:
      if (!func_base.valid) {
        ZKCRASH_ASYNC_LOG("Cannot decode DW_EH_PE_funcrel value with ZKCRASH_ASYNC_DWARF_INVALID_BASE_ADDR func_base");
        return ZKCRASH_ENOTSUP;
      }
      base = func_base.value;
      break;
    case DW_EH_PE_aligned: {
      if (!_frame_section_base.valid) {
        ZKCRASH_ASYNC_LOG("Cannot decode DW_EH_PE_aligned value without a valid frame section base configured");
        return ZKCRASH_ENOTSUP;
      }
      T target = static_cast<T>(location + static_cast<zk_vm_address_t>(offset));
      // Alignment is computed on the target address. For a 4-byte T with vm 0x1002, aligned is
      // 0x1004 and distance is 2, so the value is read two bytes further on and *size starts at 2.
      T vm = static_cast<T>(target - _frame_section_base.address + _frame_section_base.vm_addr);
      T aligned = static_cast<T>((vm + (sizeof(T) - 1)) & ~static_cast<T>(sizeof(T) - 1));
      T distance = static_cast<T>(aligned - vm);
      // The padding is folded into offset, so both the format read below and at start after it.
      if (__builtin_add_overflow(offset, static_cast<zk_vm_off_t>(distance), &offset)) return ZKCRASH_EINVAL;
      *size = distance;
      break;
    }
    // Application values 0x60 and 0x70 have no base here and are refused.
    default:
      ZKCRASH_ASYNC_LOG("Unsupported pointer base encoding of 0x%x", encoding);
      return ZKCRASH_ENOTSUP;
  }

  // at is the value's address after any padding; it serves only the log lines.
  zk_vm_address_t at = location + static_cast<zk_vm_address_t>(offset);
  T value = 0;
  size_t taken = 0;
  zkcrash_error_t err;
  switch (encoding & DW_EH_PE_FORMAT_MASK) {
    case DW_EH_PE_absptr:
      // absptr reads one full target word of sizeof(T) bytes, zero-extended.
      err = zkcrash_async_dwarf_read_uintmax64(mobj, byteorder, location, offset, sizeof(T), &value);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read value at 0x%llx", static_cast<unsigned long long>(at));
        return err;
      }
      taken = sizeof(T);
      break;
    case DW_EH_PE_uleb128: {
      uint64_t v;
      zk_vm_size_t n;
      err = zkcrash_async_dwarf_read_uleb128(mobj, location, offset, &v, &n);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read uleb128 value at 0x%llx", static_cast<unsigned long long>(at));
        return err;
      }
      value = static_cast<T>(v);
      taken = n;
      break;
    }
    case DW_EH_PE_udata2: {
      uint16_t v;
      err = zkcrash_async_mobject_read_uint16(mobj, byteorder, location, offset, &v);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read udata2 value at 0x%llx", static_cast<unsigned long long>(at));
        return err;
      }
      value = v;
      taken = 2;
      break;
    }
    case DW_EH_PE_udata4: {
      uint32_t v;
      err = zkcrash_async_mobject_read_uint32(mobj, byteorder, location, offset, &v);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read udata4 value at 0x%llx", static_cast<unsigned long long>(at));
        return err;
      }
      value = static_cast<T>(v);
      taken = 4;
      break;
    }
    case DW_EH_PE_udata8: {
      uint64_t v;
      err = zkcrash_async_mobject_read_uint64(mobj, byteorder, location, offset, &v);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read udata8 value at 0x%llx", static_cast<unsigned long long>(at));
        return err;
      }
      value = static_cast<T>(v);
      taken = 8;
      break;
    }
    case DW_EH_PE_sleb128: {
      int64_t v;
      zk_vm_size_t n;
      err = zkcrash_async_dwarf_read_sleb128(mobj, location, offset, &v, &n);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read sleb128 value at 0x%llx", static_cast<unsigned long long>(at));
        return err;
      }
      value = static_cast<T>(v);
      taken = n;
      break;
    }
    case DW_EH_PE_sdata2: {
      uint16_t v;
      err = zkcrash_async_mobject_read_uint16(mobj, byteorder, location, offset, &v);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read sdata2 value at 0x%llx", static_cast<unsigned long long>(at));
        return err;
      }
      // Signed forms sign-extend through int64_t and then truncate to T, so 0xfff0 read as sdata2
      // becomes 0xfffffff0 for a 32-bit T.
      value = static_cast<T>(static_cast<int64_t>(static_cast<int16_t>(v)));
      taken = 2;
      break;
    }
    case DW_EH_PE_sdata4: {
      uint32_t v;
      err = zkcrash_async_mobject_read_uint32(mobj, byteorder, location, offset, &v);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read sdata4 value at 0x%llx", static_cast<unsigned long long>(at));
        return err;
      }
      value = static_cast<T>(static_cast<int64_t>(static_cast<int32_t>(v)));
      taken = 4;
      break;
    }
    case DW_EH_PE_sdata8: {
      uint64_t v;
      err = zkcrash_async_mobject_read_uint64(mobj, byteorder, location, offset, &v);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read sdata8 value at 0x%llx", static_cast<unsigned long long>(at));
        return err;
      }
      value = static_cast<T>(v);
      taken = 8;
      break;
    }
    default:
      ZKCRASH_ASYNC_LOG("Unknown pointer encoding of type 0x%x", encoding);
      return ZKCRASH_ENOTSUP;
  }

  *result = static_cast<T>(value + base);
  *size += taken;

  // The sum wraps modulo T's width; for example, pcrel sdata4 -16 at 0x2000 gives 0x1ff0. indirect
  // then treats that sum as an address in the memory object's task and loads one target word from
  // it, while *size still counts only the encoded bytes.
  if ((encoding & DW_EH_PE_indirect) != 0) {
    if constexpr (sizeof(T) == 4) {
      uint32_t v;
      err = zkcrash_async_task_read_uint32(zkcrash_async_mobject_task(mobj), byteorder, *result, 0, &v);
      if (err != ZKCRASH_ESUCCESS) return err;
      *result = v;
    } else {
      uint64_t v;
      err = zkcrash_async_task_read_uint64(zkcrash_async_mobject_task(mobj), byteorder, *result, 0, &v);
      if (err != ZKCRASH_ESUCCESS) return err;
      *result = static_cast<T>(v);
    }
  }
  return ZKCRASH_ESUCCESS;
}

// Explicit instantiations for 32-bit and 64-bit targets.
template class gnu_ehptr_reader<uint32_t>;
template class gnu_ehptr_reader<uint64_t>;

zkcrash_error_t dwarf_opstream::init(const zkcrash_async_mobject* mobj, const zkcrash_async_byteorder* byteorder,
                                     zk_vm_address_t address, zk_vm_off_t offset, zk_vm_size_t length) {
  zk_vm_address_t start;
  // start holds address + offset, so later reads use _instr_start plus the stream position.
  if (!zkcrash_async_address_apply_offset(address, offset, &start)) {
    ZKCRASH_ASYNC_LOG("Offset overflows base address");
    return ZKCRASH_EINVAL;
  }
  zk_vm_address_t end;
  // Lengths above INT64_MAX are refused so that every position fits in zk_vm_off_t.
  if (length > static_cast<zk_vm_size_t>(INT64_MAX) || __builtin_add_overflow(start, length, &end)) {
    ZKCRASH_ASYNC_LOG("Length overflows base address");
    return ZKCRASH_EINVAL;
  }
  // The whole range is mapped once; fixed-width reads then work on these local bytes, bounded by
  // _p, _start and _end.
  const uint8_t* local = static_cast<const uint8_t*>(zkcrash_async_mobject_remap_address(mobj, start, 0, length));
  if (local == nullptr) {
    ZKCRASH_ASYNC_LOG("Could not map the DWARF instructions; range falls outside mapped pages");
    return ZKCRASH_EINVAL;
  }
  _mobj = mobj;
  _byteorder = byteorder;
  _instr_start = start;
  _instr_end = end;
  _start = local;
  _end = local + length;
  _p = local;
  return ZKCRASH_ESUCCESS;
}

bool dwarf_opstream::read_uleb128(uint64_t* result) {
  zk_vm_size_t size = 0;
  // Decoding goes through the memory object, which may read past the stream's end; the skip below
  // then refuses such a value, and the position does not move.
  zkcrash_error_t err = zkcrash_async_dwarf_read_uleb128(_mobj, _instr_start, get_position(), result, &size);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Read of ULEB128 value failed with %u", err);
    return false;
  }
  if (!skip(static_cast<zk_vm_off_t>(size))) {
    ZKCRASH_ASYNC_LOG("ULEB128 value extends past end of opstream");
    return false;
  }
  return true;
}

bool dwarf_opstream::read_sleb128(int64_t* result) {
  zk_vm_size_t size = 0;
  // The same rule as read_uleb128 applies: a value that decodes but ends past the stream fails
  // with the position unchanged.
  zkcrash_error_t err = zkcrash_async_dwarf_read_sleb128(_mobj, _instr_start, get_position(), result, &size);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Read of SLEB128 value failed with %u", err);
    return false;
  }
  if (!skip(static_cast<zk_vm_off_t>(size))) {
    ZKCRASH_ASYNC_LOG("SLEB128 value extends past end of opstream");
    return false;
  }
  return true;
}

bool dwarf_opstream::skip(zk_vm_off_t count) {
  zk_vm_off_t position = get_position();
  zk_vm_off_t target;
  // count may be negative. The target must stay within 0 to length, both ends included, and on
  // refusal _p is left untouched.
  if (__builtin_add_overflow(position, count, &target)) return false;
  if (target < 0 || target > _end - _start) return false;
  _p = _start + target;
  return true;
}

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
