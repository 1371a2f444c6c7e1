// Reader of the compact unwind information (__TEXT,__unwind_info) of a
// loaded image: finds the encoding of a program counter, decodes it and
// computes the caller's registers. Async-signal-safe.
#pragma once

#include "crashreporter/async/zkframe_cursor.h"
#include "platform/mach/zk_compact_unwind.h"

struct zkcrash_async_cfe_reader {
  zkcrash_async_mobject* mobj;  // the mapped section, owned by the caller
  int32_t cpu_type;
  unwind_info_section_header header;
  const zkcrash_async_byteorder* byteorder;  // always direct
};

enum zkcrash_async_cfe_type {
  ZKCRASH_ASYNC_CFE_TYPE_FRAME_PTR = 1,
  ZKCRASH_ASYNC_CFE_TYPE_FRAMELESS_IMMD = 2,
  ZKCRASH_ASYNC_CFE_TYPE_FRAMELESS_INDIRECT = 3,
  ZKCRASH_ASYNC_CFE_TYPE_DWARF = 4,
  ZKCRASH_ASYNC_CFE_TYPE_NONE = 5,
};

constexpr uint32_t ZKCRASH_ASYNC_CFE_SAVED_REGISTER_MAX = 10;

struct zkcrash_async_cfe_entry {
  uint32_t type;  // zkcrash_async_cfe_type
  int32_t cpu_type;
  // Frame pointer: offset from fp to the saved registers (negative);
  // frameless immediate: stack size in bytes; frameless indirect: offset of
  // the stack-size immediate in the function; DWARF: FDE offset; none: 0.
  int64_t stack_offset;
  uint32_t stack_adjust;  // frameless indirect: bytes added to the read size
  zkcrash_regnum_t return_address_register;  // or ZKCRASH_REG_NONE
  uint32_t register_count;
  zkcrash_regnum_t register_list[ZKCRASH_ASYNC_CFE_SAVED_REGISTER_MAX];  // stack order
};

zkcrash_error_t zkcrash_async_cfe_reader_init(zkcrash_async_cfe_reader* reader, zkcrash_async_mobject* mobj,
                                              int32_t cpu_type);
// pc and *function_base are relative to the image's header address.
zkcrash_error_t zkcrash_async_cfe_reader_find_pc(zkcrash_async_cfe_reader* reader, zk_vm_address_t pc,
                                                 zk_vm_address_t* function_base, uint32_t* encoding);
void zkcrash_async_cfe_reader_free(zkcrash_async_cfe_reader* reader);

zkcrash_error_t zkcrash_async_cfe_entry_init(zkcrash_async_cfe_entry* entry, int32_t cpu_type, uint32_t encoding);
uint32_t zkcrash_async_cfe_entry_type(const zkcrash_async_cfe_entry* entry);
uint32_t zkcrash_async_cfe_entry_register_count(const zkcrash_async_cfe_entry* entry);
void zkcrash_async_cfe_entry_register_list(const zkcrash_async_cfe_entry* entry, zkcrash_regnum_t* register_list);
void zkcrash_async_cfe_entry_free(zkcrash_async_cfe_entry* entry);

// Decodes a frameless register permutation into count register codes (1..6).
zkcrash_error_t zkcrash_async_cfe_register_decode(uint32_t permutation, uint32_t count, uint32_t registers[]);
// A register code of an encoding as a register number (code 0: none).
zkcrash_error_t zkcrash_async_map_register_name(uint32_t code, zkcrash_regnum_t* regnum, int32_t cpu_type);

// The caller of current, by the entry of the function at function_address.
zkcrash_error_t zkcrash_async_cfe_entry_apply(task_t task, zk_vm_address_t function_address,
                                              const zkcrash_async_thread_state* current,
                                              const zkcrash_async_cfe_entry* entry,
                                              zkcrash_async_thread_state* new_state);
