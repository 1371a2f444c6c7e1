// Common Information Entries and Frame Description Entries of an eh_frame
// or debug_frame section mapped as one memory object (base address = the
// section's start). The records hold offsets into the section.
#pragma once

#include "crashreporter/dwarf/ZKCrashAsyncDwarfPrimitives.hpp"

namespace zkcrash {
namespace ZK_ {
namespace async {

struct zkcrash_async_dwarf_cie_info {
  uint64_t cie_offset;  // section base to the first byte after the length field(s)
  uint64_t cie_length;
  uint64_t cie_id;
  uint8_t cie_version;
  uint8_t address_size;  // version 4 only
  uint8_t segment_size;  // version 4 only
  uint64_t code_alignment_factor;
  int64_t data_alignment_factor;
  uint64_t return_address_register;

  struct {
    bool has_eh_augmentation;  // the augmentation string began with 'z'
    bool has_lsda_encoding;
    uint8_t lsda_encoding;
    bool has_personality_address;
    uint64_t personality_address;
    bool has_pointer_encoding;
    uint8_t pointer_encoding;
    bool signal_frame;
  } eh_augmentation;

  uint64_t initial_instructions_offset;  // from the section base
  uint64_t initial_instructions_length;
};

struct zkcrash_async_dwarf_fde_info {
  uint64_t fde_offset;  // section base to the first byte after the length field(s)
  uint64_t fde_length;
  uint64_t cie_offset;  // section base to the CIE's length field
  uint64_t pc_start;
  uint64_t pc_end;  // exclusive
  uint64_t instructions_offset;  // from the section base; after any augmentation data
  uint64_t instructions_length;
};

// Parses the CIE whose length field is at address.
template <typename T>
zkcrash_error_t zkcrash_async_dwarf_cie_info_init(zkcrash_async_dwarf_cie_info* info,
                                                  const zkcrash_async_mobject* mobj,
                                                  const zkcrash_async_byteorder* byteorder,
                                                  const gnu_ehptr_reader<T>* ptr_reader, zk_vm_address_t address);

// Parses the FDE whose length field is at address, and its CIE.
template <typename T>
zkcrash_error_t zkcrash_async_dwarf_fde_info_init(zkcrash_async_dwarf_fde_info* info,
                                                  const zkcrash_async_mobject* mobj,
                                                  const zkcrash_async_byteorder* byteorder, zk_vm_address_t address,
                                                  bool debug_frame);

void zkcrash_async_dwarf_cie_info_free(zkcrash_async_dwarf_cie_info* info);
void zkcrash_async_dwarf_fde_info_free(zkcrash_async_dwarf_fde_info* info);

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
