// The lowest layer of the DWARF unwinder: LEB128 and fixed-width readers,
// the GNU exception-frame pointer decoder, and a bounded stream over
// instruction bytes. Everything here may run inside a crash handler: no
// heap, no locks, every failure is a status code plus at most one log line.
#pragma once

#include "crashreporter/async/zkcrash_async.h"
#include "crashreporter/async/zkcrash_async_mobject.h"

#include <cstddef>
#include <cstdint>

// LEB128 from a memory object, at location + offset. *size receives the
// number of bytes consumed. 0, 4 (more than 64 bits) or 5 (not terminated
// inside the memory object).
zkcrash_error_t zkcrash_async_dwarf_read_uleb128(const zkcrash_async_mobject* mobj, zk_vm_address_t location,
                                                 zk_vm_off_t offset, uint64_t* result, zk_vm_size_t* size);
zkcrash_error_t zkcrash_async_dwarf_read_sleb128(const zkcrash_async_mobject* mobj, zk_vm_address_t location,
                                                 zk_vm_off_t offset, int64_t* result, zk_vm_size_t* size);
// An unsigned LEB128 read straight from a task (one page is mapped for it).
zkcrash_error_t zkcrash_async_dwarf_read_task_uleb128(task_t task, zk_vm_address_t location, zk_vm_off_t offset,
                                                      uint64_t* result, zk_vm_size_t* size);

namespace zkcrash {
namespace ZK_ {
namespace async {

// The GNU exception-frame pointer encoding byte.
enum DW_EH_PE : uint8_t {
  DW_EH_PE_omit = 0xff,

  // Value format (low four bits).
  DW_EH_PE_absptr = 0x00,
  DW_EH_PE_uleb128 = 0x01,
  DW_EH_PE_udata2 = 0x02,
  DW_EH_PE_udata4 = 0x03,
  DW_EH_PE_udata8 = 0x04,
  DW_EH_PE_sleb128 = 0x09,
  DW_EH_PE_sdata2 = 0x0a,
  DW_EH_PE_sdata4 = 0x0b,
  DW_EH_PE_sdata8 = 0x0c,

  // Application (bits 0x70).
  DW_EH_PE_pcrel = 0x10,
  DW_EH_PE_textrel = 0x20,
  DW_EH_PE_datarel = 0x30,
  DW_EH_PE_funcrel = 0x40,
  DW_EH_PE_aligned = 0x50,

  DW_EH_PE_indirect = 0x80,
};

constexpr uint8_t DW_EH_PE_FORMAT_MASK = 0x0f;
constexpr uint8_t DW_EH_PE_APPLICATION_MASK = 0x70;

// Fixed-width unsigned read of 1, 2, 4 or 8 bytes through a memory object,
// stored zero-extended or truncated to the destination type.
template <typename V>
zkcrash_error_t zkcrash_async_dwarf_read_uintmax64(const zkcrash_async_mobject* mobj,
                                                   const zkcrash_async_byteorder* byteorder,
                                                   zk_vm_address_t location, zk_vm_off_t offset,
                                                   uint8_t data_size, V* dest);
// The same, read straight from a task.
template <typename V>
zkcrash_error_t zkcrash_async_dwarf_read_task_uintmax64(task_t task, const zkcrash_async_byteorder* byteorder,
                                                        zk_vm_address_t location, zk_vm_off_t offset,
                                                        uint8_t data_size, V* dest);

// Decoder of GNU exception-frame pointers for a target word T.
template <typename T>
class gnu_ehptr_reader {
 public:
  explicit gnu_ehptr_reader(const zkcrash_async_byteorder* byteorder);

  // Bases for the relative forms. Nothing sets them on the unwinding path;
  // a form whose base is not set is refused.
  void set_frame_section_base(T base, T vm_addr);
  void set_text_base(T base);
  void set_data_base(T base);
  void set_func_base(T base);

  zkcrash_error_t read(const zkcrash_async_mobject* mobj, zk_vm_address_t location, zk_vm_off_t offset,
                       DW_EH_PE encoding, T* result, size_t* size) const;

 private:
  struct base_value {
    bool valid;
    T value;
  };

  const zkcrash_async_byteorder* byteorder;
  struct {
    bool valid;
    T address;
    T vm_addr;
  } _frame_section_base;
  base_value text_addr;
  base_value data_base;
  base_value func_base;
};

// A bounded forward reader over a range of instruction bytes that a memory
// object maps.
class dwarf_opstream {
 public:
  dwarf_opstream() = default;

  zkcrash_error_t init(const zkcrash_async_mobject* mobj, const zkcrash_async_byteorder* byteorder,
                       zk_vm_address_t address, zk_vm_off_t offset, zk_vm_size_t length);

  // Fixed-width reads (1, 2, 4 or 8 bytes, signed or unsigned); multi-byte
  // values go through the stream's byte order. False, position unchanged,
  // when fewer bytes remain.
  template <typename V>
  bool read_intU(V* result);

  bool read_uleb128(uint64_t* result);
  bool read_sleb128(int64_t* result);

  template <typename T>
  bool read_gnueh_ptr(const gnu_ehptr_reader<T>* reader, DW_EH_PE encoding, T* result);

  // Moves by count bytes; refused when the new position would leave the
  // stream (landing exactly on its end is allowed).
  bool skip(zk_vm_off_t count);

  // Offset of the current byte from the stream's first byte.
  zk_vm_off_t get_position() const { return _p - _start; }
  // Bytes left before the end.
  zk_vm_size_t remaining() const { return static_cast<zk_vm_size_t>(_end - _p); }

 private:
  const uint8_t* _p = nullptr;
  const zkcrash_async_mobject* _mobj = nullptr;
  zk_vm_address_t _instr_start = 0;
  zk_vm_address_t _instr_end = 0;
  const uint8_t* _start = nullptr;
  const uint8_t* _end = nullptr;
  const zkcrash_async_byteorder* _byteorder = nullptr;
};

template <typename V>
bool dwarf_opstream::read_intU(V* result) {
  static_assert(sizeof(V) == 1 || sizeof(V) == 2 || sizeof(V) == 4 || sizeof(V) == 8, "unsupported width");
  if (_p < _start || _p > _end || static_cast<size_t>(_end - _p) < sizeof(V)) return false;
  if constexpr (sizeof(V) == 1) {
    uint8_t raw = *_p;
    *result = static_cast<V>(raw);
  } else if constexpr (sizeof(V) == 2) {
    uint16_t raw;
    zkcrash_async_memcpy(&raw, _p, 2);
    *result = static_cast<V>(_byteorder->swap16(raw));
  } else if constexpr (sizeof(V) == 4) {
    uint32_t raw;
    zkcrash_async_memcpy(&raw, _p, 4);
    *result = static_cast<V>(_byteorder->swap32(raw));
  } else {
    uint64_t raw;
    zkcrash_async_memcpy(&raw, _p, 8);
    *result = static_cast<V>(_byteorder->swap64(raw));
  }
  _p += sizeof(V);
  return true;
}

template <typename T>
bool dwarf_opstream::read_gnueh_ptr(const gnu_ehptr_reader<T>* reader, DW_EH_PE encoding, T* result) {
  size_t size = 0;
  zkcrash_error_t err = reader->read(_mobj, _instr_start, get_position(), encoding, result, &size);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Read of GNU EH pointer value failed with %u", err);
    return false;
  }
  if (size > static_cast<size_t>(INT64_MAX)) {
    ZKCRASH_ASYNC_LOG("GNU EH pointer size exceeds our maximum supported offset size");
    return false;
  }
  if (!skip(static_cast<zk_vm_off_t>(size))) {
    ZKCRASH_ASYNC_LOG("GNU EH pointer value extends past end of opstream");
    return false;
  }
  return true;
}

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
