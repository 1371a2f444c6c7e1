// The compact unwind format (section __TEXT,__unwind_info, version 1):
// a header, a table of common encodings, a first-level index of functions
// and second-level pages (regular or compressed), and the 32-bit encodings
// of x86, x86-64 and arm64. All fields are 32-bit little-endian unless a
// page header says otherwise; packed layouts.
#pragma once

#include <cstdint>

constexpr uint32_t UNWIND_SECTION_VERSION = 1;

constexpr uint32_t UNWIND_SECOND_LEVEL_REGULAR = 2;
constexpr uint32_t UNWIND_SECOND_LEVEL_COMPRESSED = 3;

#pragma pack(push, 1)

struct unwind_info_section_header {
  uint32_t version;
  uint32_t commonEncodingsArraySectionOffset;
  uint32_t commonEncodingsArrayCount;
  uint32_t personalityArraySectionOffset;
  uint32_t personalityArrayCount;
  uint32_t indexSectionOffset;
  uint32_t indexCount;
};
static_assert(sizeof(unwind_info_section_header) == 28);

struct unwind_info_section_header_index_entry {
  uint32_t functionOffset;
  uint32_t secondLevelPagesSectionOffset;
  uint32_t lsdaIndexArraySectionOffset;
};
static_assert(sizeof(unwind_info_section_header_index_entry) == 12);

struct unwind_info_regular_second_level_entry {
  uint32_t functionOffset;
  uint32_t encoding;
};
static_assert(sizeof(unwind_info_regular_second_level_entry) == 8);

struct unwind_info_regular_second_level_page_header {
  uint32_t kind;
  uint16_t entryPageOffset;
  uint16_t entryCount;
};
static_assert(sizeof(unwind_info_regular_second_level_page_header) == 8);

struct unwind_info_compressed_second_level_page_header {
  uint32_t kind;
  uint16_t entryPageOffset;
  uint16_t entryCount;
  uint16_t encodingsPageOffset;
  uint16_t encodingsCount;
};
static_assert(sizeof(unwind_info_compressed_second_level_page_header) == 12);

#pragma pack(pop)

// A compressed entry: low 24 bits function offset (from the first-level
// entry's), high 8 bits encoding index.
constexpr uint32_t UNWIND_INFO_COMPRESSED_ENTRY_FUNC_OFFSET(uint32_t entry) { return entry & 0x00ffffff; }
constexpr uint32_t UNWIND_INFO_COMPRESSED_ENTRY_ENCODING_INDEX(uint32_t entry) { return (entry >> 24) & 0xff; }

// x86 and x86-64 encodings.
constexpr uint32_t UNWIND_X86_64_MODE_MASK = 0x0f000000;
constexpr uint32_t UNWIND_X86_64_MODE_RBP_FRAME = 0x01000000;
constexpr uint32_t UNWIND_X86_64_MODE_STACK_IMMD = 0x02000000;
constexpr uint32_t UNWIND_X86_64_MODE_STACK_IND = 0x03000000;
constexpr uint32_t UNWIND_X86_64_MODE_DWARF = 0x04000000;
constexpr uint32_t UNWIND_X86_64_RBP_FRAME_REGISTERS = 0x00007fff;
constexpr uint32_t UNWIND_X86_64_RBP_FRAME_OFFSET = 0x00ff0000;
constexpr uint32_t UNWIND_X86_64_FRAMELESS_STACK_SIZE = 0x00ff0000;
constexpr uint32_t UNWIND_X86_64_FRAMELESS_STACK_ADJUST = 0x0000e000;
constexpr uint32_t UNWIND_X86_64_FRAMELESS_STACK_REG_COUNT = 0x00001c00;
constexpr uint32_t UNWIND_X86_64_FRAMELESS_STACK_REG_PERMUTATION = 0x000003ff;
constexpr uint32_t UNWIND_X86_64_DWARF_SECTION_OFFSET = 0x00ffffff;

// Register codes of x86-64 encodings (x86: ebx ecx edx edi esi ebp).
constexpr uint32_t UNWIND_X86_64_REG_NONE = 0;
constexpr uint32_t UNWIND_X86_64_REG_RBX = 1;
constexpr uint32_t UNWIND_X86_64_REG_R12 = 2;
constexpr uint32_t UNWIND_X86_64_REG_R13 = 3;
constexpr uint32_t UNWIND_X86_64_REG_R14 = 4;
constexpr uint32_t UNWIND_X86_64_REG_R15 = 5;
constexpr uint32_t UNWIND_X86_64_REG_RBP = 6;

// arm64 encodings.
constexpr uint32_t UNWIND_ARM64_MODE_MASK = 0x0f000000;
constexpr uint32_t UNWIND_ARM64_MODE_FRAMELESS = 0x02000000;
constexpr uint32_t UNWIND_ARM64_MODE_DWARF = 0x03000000;
constexpr uint32_t UNWIND_ARM64_MODE_FRAME = 0x04000000;
constexpr uint32_t UNWIND_ARM64_FRAME_X19_X20_PAIR = 0x00000001;
constexpr uint32_t UNWIND_ARM64_FRAME_X21_X22_PAIR = 0x00000002;
constexpr uint32_t UNWIND_ARM64_FRAME_X23_X24_PAIR = 0x00000004;
constexpr uint32_t UNWIND_ARM64_FRAME_X25_X26_PAIR = 0x00000008;
constexpr uint32_t UNWIND_ARM64_FRAME_X27_X28_PAIR = 0x00000010;
constexpr uint32_t UNWIND_ARM64_FRAMELESS_STACK_SIZE_MASK = 0x00fff000;
constexpr uint32_t UNWIND_ARM64_DWARF_SECTION_OFFSET = 0x00ffffff;
