// Symbol tables (LC_SYMTAB, LC_DYSYMTAB in __LINKEDIT) and lazily mapped
// strings of a loaded image. Async-signal-safe; readers live on the
// caller's stack for one lookup.
#pragma once

#include "crashreporter/async/zkcrash_async_macho.h"

struct zkcrash_async_macho_symtab_reader {
  const zkcrash_async_image* image;
  zkcrash_async_macho_mapped_segment linkedit;
  void* symtab;  // the whole nlist table
  uint32_t nsyms;
  void* symtab_global;  // first external defined symbol, or NULL
  uint32_t nsyms_global;
  void* symtab_local;  // first local symbol, or NULL
  uint32_t nsyms_local;
  const char* string_table;
  uint64_t string_table_size;
};

struct zkcrash_async_macho_symtab_entry {
  uint32_t n_strx;
  uint8_t n_type;
  uint8_t n_sect;
  uint16_t n_desc;
  uint64_t n_value;
  // n_value, with bit 0 set for a Thumb definition.
  uint64_t normalized_value;
};

zkcrash_error_t zkcrash_async_macho_symtab_reader_init(zkcrash_async_macho_symtab_reader* reader,
                                                       const zkcrash_async_image* image);
void zkcrash_async_macho_symtab_reader_free(zkcrash_async_macho_symtab_reader* reader);

// Entry index of a table (symtab, symtab_global or symtab_local); the
// caller keeps index below the table's count.
zkcrash_async_macho_symtab_entry zkcrash_async_macho_symtab_reader_read(
    const zkcrash_async_macho_symtab_reader* reader, const void* table, uint32_t index);

// The NUL-terminated name at string_table + n_strx, or NULL when it does
// not end inside __LINKEDIT.
const char* zkcrash_async_macho_symtab_reader_symbol_name(const zkcrash_async_macho_symtab_reader* reader,
                                                          uint32_t n_strx);

typedef void (*zkcrash_async_macho_found_symbol_cb)(zk_vm_address_t address, const char* name,
                                                    void* context);

// Calls callback once with the best symbol at or below pc (its address
// includes the image's slide). 0; 8 nothing found; 5 name unreadable; or
// the reader's init error.
zkcrash_error_t zkcrash_async_macho_find_symbol_by_pc(const zkcrash_async_image* image, zk_vm_address_t pc,
                                                      zkcrash_async_macho_found_symbol_cb callback,
                                                      void* context);

// A NUL-terminated string of unknown length in the task, mapped a page at a
// time on first use.
struct zkcrash_async_macho_string {
  const zkcrash_async_image* image;
  zk_vm_address_t address;
  zkcrash_async_mobject mobj;
  bool mapped;
  uint64_t length;
};

zkcrash_error_t zkcrash_async_macho_string_init(zkcrash_async_macho_string* string,
                                                const zkcrash_async_image* image, zk_vm_address_t address);
zkcrash_error_t zkcrash_async_macho_string_get_length(zkcrash_async_macho_string* string, uint64_t* out);
zkcrash_error_t zkcrash_async_macho_string_get_pointer(zkcrash_async_macho_string* string, const char** out);
void zkcrash_async_macho_string_free(zkcrash_async_macho_string* string);
