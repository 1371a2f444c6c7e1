// Layouts of the thin Mach-O file format: header, load commands, segments,
// sections, symbol tables. All packed (byte aligned), so that they can be
// read at any address of a mapped image; fields are in the file's byte order.
#pragma once

#include <cstdint>

// Read as the file's first word in the reader's byte order; the CIGAM values are the same magics
// with their bytes reversed, so matching one means every later field must be byte-swapped.
constexpr uint32_t MH_MAGIC = 0xfeedface;
constexpr uint32_t MH_CIGAM = 0xcefaedfe;
constexpr uint32_t MH_MAGIC_64 = 0xfeedfacf;
constexpr uint32_t MH_CIGAM_64 = 0xcffaedfe;
constexpr uint32_t FAT_MAGIC = 0xcafebabe;
constexpr uint32_t FAT_CIGAM = 0xbebafeca;

constexpr uint32_t MH_EXECUTE = 0x2;
constexpr uint32_t MH_DYLIB = 0x6;

constexpr int32_t CPU_TYPE_X86 = 7;
constexpr int32_t CPU_ARCH_ABI64 = 0x01000000;
// The 64-bit types are the base type with the ABI64 bit set: 7 | 0x01000000 gives 0x01000007 for
// x86_64, and 12 | 0x01000000 gives 0x0100000c for arm64.
constexpr int32_t CPU_TYPE_X86_64 = CPU_TYPE_X86 | CPU_ARCH_ABI64;
constexpr int32_t CPU_TYPE_ARM = 12;
constexpr int32_t CPU_TYPE_ARM64 = CPU_TYPE_ARM | CPU_ARCH_ABI64;

constexpr uint32_t LC_SEGMENT = 0x1;
constexpr uint32_t LC_SYMTAB = 0x2;
constexpr uint32_t LC_DYSYMTAB = 0xb;
constexpr uint32_t LC_ID_DYLIB = 0xd;
constexpr uint32_t LC_SEGMENT_64 = 0x19;
constexpr uint32_t LC_UUID = 0x1b;

// Symbol type bits of nlist.n_type.
constexpr uint8_t N_STAB = 0xe0;
constexpr uint8_t N_PEXT = 0x10;
// A symbol's kind is n_type & N_TYPE: N_UNDF for an undefined one, N_SECT for one defined in
// section n_sect; entries with any N_STAB bit set are debugging records, and N_EXT marks an
// external symbol.
constexpr uint8_t N_TYPE = 0x0e;
constexpr uint8_t N_EXT = 0x01;
constexpr uint8_t N_UNDF = 0x0;
constexpr uint8_t N_SECT = 0xe;
// n_desc bit of a Thumb function definition.
constexpr uint16_t N_ARM_THUMB_DEF = 0x0008;

#pragma pack(push, 1)

// Sits at offset 0 of the image; ncmds load commands totalling sizeofcmds bytes follow it
// directly.
struct mach_header {
  uint32_t magic;
  int32_t cputype;
  int32_t cpusubtype;
  uint32_t filetype;
  uint32_t ncmds;
  uint32_t sizeofcmds;
  uint32_t flags;
};
static_assert(sizeof(mach_header) == 28);

struct mach_header_64 {
  uint32_t magic;
  int32_t cputype;
  int32_t cpusubtype;
  uint32_t filetype;
  uint32_t ncmds;
  uint32_t sizeofcmds;
  uint32_t flags;
  uint32_t reserved;
};
static_assert(sizeof(mach_header_64) == 32);

// Common prefix of every load command; cmdsize counts the whole command including this prefix, so
// the next command starts cmdsize bytes further on.
struct load_command {
  uint32_t cmd;
  uint32_t cmdsize;
};
static_assert(sizeof(load_command) == 8);

// nsects section records follow this command inside its cmdsize, so cmdsize is 56 + 68 * nsects.
struct segment_command {
  uint32_t cmd;
  uint32_t cmdsize;
  char segname[16];
  uint32_t vmaddr;
  uint32_t vmsize;
  uint32_t fileoff;
  uint32_t filesize;
  int32_t maxprot;
  int32_t initprot;
  uint32_t nsects;
  uint32_t flags;
};
static_assert(sizeof(segment_command) == 56);

// The same with 64-bit addresses and sizes, followed by nsects section_64 records: cmdsize is 72 +
// 80 * nsects.
struct segment_command_64 {
  uint32_t cmd;
  uint32_t cmdsize;
  char segname[16];
  uint64_t vmaddr;
  uint64_t vmsize;
  uint64_t fileoff;
  uint64_t filesize;
  int32_t maxprot;
  int32_t initprot;
  uint32_t nsects;
  uint32_t flags;
};
static_assert(sizeof(segment_command_64) == 72);

struct section {
  char sectname[16];
  char segname[16];
  uint32_t addr;
  uint32_t size;
  uint32_t offset;
  uint32_t align;
  uint32_t reloff;
  uint32_t nreloc;
  uint32_t flags;
  uint32_t reserved1;
  uint32_t reserved2;
};
static_assert(sizeof(section) == 68);

struct section_64 {
  char sectname[16];
  char segname[16];
  uint64_t addr;
  uint64_t size;
  uint32_t offset;
  uint32_t align;
  uint32_t reloff;
  uint32_t nreloc;
  uint32_t flags;
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t reserved3;
};
static_assert(sizeof(section_64) == 80);

// symoff and stroff are file offsets of nsyms symbol entries and of the strsize-byte string table
// that n_strx indexes.
struct symtab_command {
  uint32_t cmd;
  uint32_t cmdsize;
  uint32_t symoff;
  uint32_t nsyms;
  uint32_t stroff;
  uint32_t strsize;
};
static_assert(sizeof(symtab_command) == 24);

struct dysymtab_command {
  uint32_t cmd;
  uint32_t cmdsize;
  uint32_t ilocalsym;
  uint32_t nlocalsym;
  uint32_t iextdefsym;
  uint32_t nextdefsym;
  uint32_t iundefsym;
  uint32_t nundefsym;
  uint32_t tocoff;
  uint32_t ntoc;
  uint32_t modtaboff;
  uint32_t nmodtab;
  uint32_t extrefsymoff;
  uint32_t nextrefsyms;
  uint32_t indirectsymoff;
  uint32_t nindirectsyms;
  uint32_t extreloff;
  uint32_t nextrel;
  uint32_t locreloff;
  uint32_t nlocrel;
};
static_assert(sizeof(dysymtab_command) == 80);

struct uuid_command {
  uint32_t cmd;
  uint32_t cmdsize;
  uint8_t uuid[16];
};
static_assert(sizeof(uuid_command) == 24);

// n_sect is a one-based section number, 0 meaning no section; for a defined symbol n_value is its
// address.
struct nlist {
  uint32_t n_strx;
  uint8_t n_type;
  uint8_t n_sect;
  int16_t n_desc;
  uint32_t n_value;
};
static_assert(sizeof(nlist) == 12);

struct nlist_64 {
  uint32_t n_strx;
  uint8_t n_type;
  uint8_t n_sect;
  uint16_t n_desc;
  uint64_t n_value;
};
static_assert(sizeof(nlist_64) == 16);

#pragma pack(pop)
