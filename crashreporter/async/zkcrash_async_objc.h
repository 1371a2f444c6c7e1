// Names a program counter after the Objective-C method whose
// implementation holds it, from the class and category metadata of the
// image, read on the crash path: the legacy metadata of __OBJC,__module_info
// and the modern class and category lists with their method lists
// (pointer or relative entries). Mapped sections and a class cache live in
// a per-report symbol cache.
#pragma once

#include "crashreporter/async/zkcrash_async_macho_symtab.h"

enum {
  ZKCRASH_OBJC_SECTION_CONST = 0,
  ZKCRASH_OBJC_SECTION_CONST_AX = 1,
  ZKCRASH_OBJC_SECTION_METHLIST = 2,
  ZKCRASH_OBJC_SECTION_SELREFS = 3,
  ZKCRASH_OBJC_SECTION_CLASSLIST = 4,
  ZKCRASH_OBJC_SECTION_CATLIST = 5,
  ZKCRASH_OBJC_SECTION_OBJC_DATA = 6,
  ZKCRASH_OBJC_SECTION_DATA = 7,
  ZKCRASH_OBJC_SECTION_COUNT = 8,
};

struct zkcrash_async_symbol_cache {
  // An image was parsed as modern metadata: the legacy parse is skipped.
  bool got_objc2_info;
  const zkcrash_async_image* last_image;  // whose sections are mapped
  struct {
    bool mapped;
    zkcrash_async_mobject mobj;
  } sections[ZKCRASH_OBJC_SECTION_COUNT];
  uint64_t class_cache_size;    // 0 until the cache exists
  uint64_t* class_cache_keys;   // class data pointers; 0 is an empty entry
  uint64_t* class_cache_values; // their class_ro addresses
};

constexpr uint64_t ZKCRASH_OBJC_CLASS_CACHE_ENTRIES = 1024;

zkcrash_error_t zkcrash_async_symbol_cache_init(zkcrash_async_symbol_cache* cache);
void zkcrash_async_symbol_cache_free(zkcrash_async_symbol_cache* cache);

// The names are valid during the call only.
typedef void (*zkcrash_async_objc_found_method_cb)(bool is_class_method, zkcrash_async_macho_string* class_name,
                                                   zkcrash_async_macho_string* method_name, zk_vm_address_t imp,
                                                   void* context);

// Calls callback once for the method with the greatest implementation
// address at or below pc: 0; 8 when no method covers pc; another error.
zkcrash_error_t zkcrash_async_objc_find_method(const zkcrash_async_image* image, zkcrash_async_symbol_cache* cache,
                                               zk_vm_address_t pc, zkcrash_async_objc_found_method_cb callback,
                                               void* context);

// Tests only: makes the class cache's allocation fail (true) or work again.
void zkcrash_async_objc_fail_cache_allocation_for_testing(bool fail);
