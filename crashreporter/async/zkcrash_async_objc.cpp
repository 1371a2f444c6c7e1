/*
 * Walks the Objective-C metadata of one Mach-O image in a task and hands each method
 * (class-or-metaclass flag, class name, selector name, implementation address) to a visitor
 * callback. Two layouts are read: the legacy __OBJC,__module_info tables, tried first, and the
 * modern class and category lists, which map their sections into the symbol cache's slots and keep
 * them while the same image is parsed again. A lazily allocated direct-mapped class cache
 * remembers, per class data address, where its class_ro lives, so repeated passes skip the read of
 * the rw data. Method lookup by pc runs a full parse twice: once to find the highest
 * implementation address not above the pc, then again to report the first method with exactly that
 * address.
 */
#include "crashreporter/async/zkcrash_async_objc.h"

#include <atomic>

namespace {

// Test hook: while true, cache_set behaves as if vm_allocate failed, so the class cache stays
// unallocated and every class takes the uncached path in class_data.
std::atomic<bool> g_fail_cache_allocation{false};

// Layout facts of the two pointer sizes.
constexpr uint64_t kClassWords = 5;     // isa, superclass, cache, vtable, data
constexpr uint64_t kCategoryWords = 6;  // name, class, instance, class methods, protocols, properties
// Bytes of class_ro copied for each class. Callers pass a buffer of kRo64Size, which also fits the
// 32-bit copy.
constexpr uint64_t kRo64Size = 72, kRo32Size = 40;
constexpr uint64_t kRo64Name = 24, kRo32Name = 16;
constexpr uint64_t kRo64Methods = 32, kRo32Methods = 20;
// Flags in the first word of a class's data block: realized means the ro pointer sits at offset 8
// of that block; copied-ro forces a task read instead of a lookup in the __objc_const mapping.
constexpr uint32_t kRwRealized = 0x80000000u;
constexpr uint32_t kRwCopiedRo = 0x08000000u;
// Method list header word: the high bit selects relative entries; the mask keeps bits 2 to 15 as
// the entry size, so the size is always a multiple of 4 and at most 0xfffc.
constexpr uint32_t kMethodListRelative = 0x80000000u;
constexpr uint32_t kMethodListSizeMask = 0xfffcu;
// Applied to an isa or metaclass pointer only when its low bit is set; keeps bits 3 to 46.
constexpr uint64_t kIsaMask = 0x7ffffffffff8ull;
// Class data pointer masks: both clear the low three bits; the 64-bit one also drops everything
// above bit 46.
constexpr uint64_t kData64Mask = 0x7ffffffffff8ull;
constexpr uint64_t kData32Mask = 0xfffffff8ull;

// Legacy (32-bit) layouts.
constexpr uint64_t kModuleSize = 16;        // version, size, name, symtab
// class_count is the 16-bit field at offset 8; class pointers follow the 12-byte header, 4 bytes
// each.
constexpr uint64_t kSymtabHeaderSize = 12;  // sel_ref_cnt, refs, cls_def_cnt(16), cat_def_cnt(16)
constexpr uint64_t kObj1ClassSize = 40;
// When this bit of a legacy class's info word is set, its methods word points at one method list
// rather than at an array of list pointers.
constexpr uint32_t kObj1NoMethodArray = 0x4000;
// A legacy method list has an 8-byte header whose second word is the count; each method is 12
// bytes with the name pointer in word 0 and the implementation in word 2.
constexpr uint64_t kObj1MethodListHeader = 8;
constexpr uint64_t kObj1MethodSize = 12;

typedef zkcrash_async_objc_found_method_cb visitor_t;

// Order tried by map_in_data_segments; the first segment that has the section wins.
const char* const kSegments[] = {"__DATA", "__DATA_CONST", "__DATA_DIRTY"};

uint64_t word_size(const zkcrash_async_image* image) { return image->m64 ? 8 : 4; }

// A converted pointer-sized value at a local address.
uint64_t load_ptr(const zkcrash_async_image* image, const void* local) {
  if (image->m64) {
    uint64_t v;
    zkcrash_async_memcpy(&v, local, 8);
    return image->byteorder->swap64(v);
  }
  uint32_t v;
  zkcrash_async_memcpy(&v, local, 4);
  return image->byteorder->swap32(v);
}

uint32_t load32(const zkcrash_async_image* image, const void* local) {
  uint32_t v;
  zkcrash_async_memcpy(&v, local, 4);
  return image->byteorder->swap32(v);
}

// Returns null for an unmapped slot so lookups can fall through to the next section or to a task
// read.
zkcrash_async_mobject* slot(zkcrash_async_symbol_cache* cache, int index) {
  return cache->sections[index].mapped ? &cache->sections[index].mobj : nullptr;
}

// The mobject checks that all length bytes at address lie inside the section; null means out of
// range or slot not mapped.
void* remap_in(zkcrash_async_symbol_cache* cache, int index, zk_vm_address_t address, uint64_t length) {
  zkcrash_async_mobject* mobj = slot(cache, index);
  if (mobj == nullptr) return nullptr;
  return zkcrash_async_mobject_remap_address(mobj, address, 0, static_cast<size_t>(length));
}

// Clears mapped on every slot, mapped or not, so slot() reports them all empty until map_sections
// maps them again.
void free_sections(zkcrash_async_symbol_cache* cache) {
  for (auto& s : cache->sections) {
    if (s.mapped) zkcrash_async_mobject_free(&s.mobj);
    s.mapped = false;
  }
}

// Keys are class data addresses masked to multiples of 8, so dividing by 4 merges no two distinct
// keys; two keys share an index only when their quotients differ by a multiple of the entry count.
uint64_t cache_index(uint64_t key) { return (key / 4) % ZKCRASH_OBJC_CLASS_CACHE_ENTRIES; }

// 0 means both "no table" and "miss"; class_data treats any 0 as a miss and reads the class from
// the task.
uint64_t cache_get(const zkcrash_async_symbol_cache* cache, uint64_t key) {
  if (cache->class_cache_size == 0) return 0;
  uint64_t i = cache_index(key);
  return cache->class_cache_keys[i] == key ? cache->class_cache_values[i] : 0;
}

// Allocates on first use one block of ENTRIES * 16 bytes: the first half holds 8-byte keys and the
// second half the matching 8-byte values. vm_allocate returns zero-filled pages, so every key
// starts as 0, which marks a free index.
void cache_set(zkcrash_async_symbol_cache* cache, uint64_t key, uint64_t value) {
  if (cache->class_cache_size == 0) {
    mach_vm_address_t memory = 0;
    kern_return_t kr = g_fail_cache_allocation.load()
                           ? KERN_RESOURCE_SHORTAGE
                           : vm_allocate(mach_task_self(), &memory, ZKCRASH_OBJC_CLASS_CACHE_ENTRIES * 16,
                                         VM_FLAGS_ANYWHERE);
    // On failure class_cache_size stays 0, so the next cache_set tries the allocation again and
    // cache_get keeps reporting misses.
    if (kr != KERN_SUCCESS) {
      ZKCRASH_ASYNC_LOG(
          "vm_allocate failed with error %x, the class cache could not be initialized and ObjC parsing will be "
          "substantially slower",
          kr);
      return;
    }
    cache->class_cache_keys = reinterpret_cast<uint64_t*>(memory);
    cache->class_cache_values = cache->class_cache_keys + ZKCRASH_OBJC_CLASS_CACHE_ENTRIES;
    cache->class_cache_size = ZKCRASH_OBJC_CLASS_CACHE_ENTRIES;
  }
  uint64_t i = cache_index(key);
  if (cache->class_cache_keys[i] != 0) return;  // the first class to claim an index keeps it
  cache->class_cache_keys[i] = key;
  cache->class_cache_values[i] = value;
}

// ---- Legacy metadata (__OBJC,__module_info) ----

zkcrash_error_t zk_async_parse_obj1_class(const zkcrash_async_image* image, const uint32_t* cls, bool is_meta,
                                          visitor_t visitor, void* context) {
  const zkcrash_async_byteorder* bo = image->byteorder;
  uint32_t name_ptr = bo->swap32(cls[2]);
  uint32_t info = bo->swap32(cls[4]);
  uint32_t methods = bo->swap32(cls[7]);
  zkcrash_async_macho_string class_name;
  zkcrash_error_t err = zkcrash_async_macho_string_init(&class_name, image, name_ptr);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("zkcrash_async_macho_string_init at 0x%llx error %d", (unsigned long long)name_ptr, err);
    return err;
  }
  // Either one method list, or an array of them ended by 0 or -1.
  bool single = (info & kObj1NoMethodArray) != 0;
  // index walks the array of list pointers; in single-list mode the loop runs exactly once.
  for (uint32_t index = 0;; ++index) {
    uint32_t list = 0;
    if (single) {
      if (index > 0) break;
      list = methods;
    } else {
      // Array entries are 4-byte list pointers read straight from the task.
      zk_vm_address_t at = uint64_t(methods) + uint64_t(index) * 4;
      err = zkcrash_async_task_read_uint32(image->task, bo, at, 0, &list);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("zkcrash_async_task_memcpy at 0x%llx error %d", (unsigned long long)at, err);
        // The read error is kept in err and becomes the return value.
        break;
      }
      // An entry of all ones ends the array just as 0 does.
      if (list == 0xffffffffu) list = 0;
    }
    if (list == 0) break;
    uint32_t header[2];
    // Only the count in the second header word is used; entries start 8 bytes after the list
    // address.
    err = zkcrash_async_task_memcpy(image->task, list, 0, header, sizeof(header));
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("zkcrash_async_task_memcpy at 0x%llx error %d", (unsigned long long)methods, err);
      break;
    }
    uint32_t count = bo->swap32(header[1]);
    // Each method is read from the task one at a time; methods visited before a failure stay
    // reported.
    for (uint32_t m = 0; m < count; ++m) {
      zk_vm_address_t at = uint64_t(list) + kObj1MethodListHeader + uint64_t(m) * kObj1MethodSize;
      uint32_t method[3];
      err = zkcrash_async_task_memcpy(image->task, at, 0, method, sizeof(method));
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("zkcrash_async_task_memcpy at 0x%llx error %d", (unsigned long long)at, err);
        break;
      }
      zkcrash_async_macho_string method_name;
      uint32_t sel = bo->swap32(method[0]);
      err = zkcrash_async_macho_string_init(&method_name, image, sel);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("zkcrash_async_macho_string_init at 0x%llx error %d", (unsigned long long)sel, err);
        break;
      }
      visitor(is_meta, &class_name, &method_name, bo->swap32(method[2]), context);
      zkcrash_async_macho_string_free(&method_name);
    }
    // An error inside the inner loop also ends the walk over further lists.
    if (err != ZKCRASH_ESUCCESS) break;
  }
  zkcrash_async_macho_string_free(&class_name);
  return err;
}

// Returns ZKCRASH_ENOTFOUND when the image has no __objc,__module_info section, which tells
// objc_parse to try the modern layout. Each module is 16 bytes with its symtab pointer at offset
// 12.
zkcrash_error_t zk_async_objc_parse_from_module_info(const zkcrash_async_image* image, visitor_t visitor,
                                                     void* context) {
  zkcrash_async_mobject section;
  zkcrash_error_t err = zkcrash_async_macho_map_section(image, "__OBJC", "__module_info", &section);
  if (err != ZKCRASH_ESUCCESS) {
    if (err != ZKCRASH_ENOTFOUND)
      ZKCRASH_ASYNC_LOG("zk_async_macho_map_section(%p, %s, %s, %p) failure %d", (const void*)image, "__OBJC",
                        "__module_info", (void*)&section, err);
    return err;
  }
  const zkcrash_async_byteorder* bo = image->byteorder;
  uint64_t length = zkcrash_async_mobject_length(&section);
  // Checks that at least one whole module fits; a section shorter than 16 bytes gives
  // ZKCRASH_ENOTFOUND after freeing the mapping.
  auto* modules = static_cast<const uint8_t*>(
      zkcrash_async_mobject_remap_address(&section, zkcrash_async_mobject_base_address(&section), 0, kModuleSize));
  if (modules == nullptr) {
    ZKCRASH_ASYNC_LOG("Failed to obtain pointer from %s memory object", "__module_info");
    zkcrash_async_mobject_free(&section);
    return ZKCRASH_ENOTFOUND;
  }
  err = ZKCRASH_ESUCCESS;
  // Trailing bytes fewer than one module are ignored: a 40-byte section holds 2 modules. The loop
  // also stops at the first error.
  for (uint64_t i = 0; i < length / kModuleSize && err == ZKCRASH_ESUCCESS; ++i) {
    const uint8_t* module = static_cast<const uint8_t*>(zkcrash_async_mobject_remap_address(
        &section, zkcrash_async_mobject_base_address(&section), static_cast<zk_vm_off_t>(i * kModuleSize), kModuleSize));
    if (module == nullptr) break;
    uint32_t symtab = load32(image, module + 12);
    // Modules without a symtab contribute nothing.
    if (symtab == 0) continue;
    uint8_t header[kSymtabHeaderSize];
    err = zkcrash_async_task_memcpy(image->task, symtab, 0, header, sizeof(header));
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("zkcrash_async_task_memcpy at 0x%llx error %d", (unsigned long long)symtab, err);
      break;
    }
    uint16_t class_count;
    // The 16-bit category count at offset 10 is not read; only classes are walked here.
    zkcrash_async_memcpy(&class_count, header + 8, 2);
    class_count = bo->swap16(class_count);
    for (uint16_t c = 0; c < class_count; ++c) {
      zk_vm_address_t at = uint64_t(symtab) + kSymtabHeaderSize + uint64_t(c) * 4;
      uint32_t class_ptr;
      err = zkcrash_async_task_read_uint32(image->task, bo, at, 0, &class_ptr);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("zkcrash_async_task_memcpy at 0x%llx error %d", (unsigned long long)at, err);
        break;
      }
      uint32_t cls[kObj1ClassSize / 4];
      err = zkcrash_async_task_memcpy(image->task, class_ptr, 0, cls, sizeof(cls));
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("zkcrash_async_task_memcpy at 0x%llx error %d", (unsigned long long)class_ptr, err);
        break;
      }
      err = zk_async_parse_obj1_class(image, cls, false, visitor, context);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("zk_async_parse_obj1_class error %d while parsing class", err);
        break;
      }
      // Word 0 of a legacy class record points at its metaclass, whose methods are reported with
      // is_meta true.
      uint64_t meta_ptr = bo->swap32(cls[0]);
      if (meta_ptr & 1) meta_ptr &= kIsaMask;
      uint32_t meta[kObj1ClassSize / 4];
      err = zkcrash_async_task_memcpy(image->task, meta_ptr, 0, meta, sizeof(meta));
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("zkcrash_async_task_memcpy at 0x%llx error %d", (unsigned long long)meta_ptr, err);
        break;
      }
      err = zk_async_parse_obj1_class(image, meta, true, visitor, context);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("zk_async_parse_obj1_class error %d while parsing metaclass", err);
        break;
      }
    }
  }
  // The section mapping is released on every path once the map succeeded.
  zkcrash_async_mobject_free(&section);
  return err;
}

// ---- Modern metadata ----

// Maps a section into a slot from the first of the data segments that has it.
zkcrash_error_t map_in_data_segments(const zkcrash_async_image* image, zkcrash_async_symbol_cache* cache,
                                     const char* sectname, int index) {
  // Returns ZKCRASH_ENOTFOUND only when no data segment has the section; any other error stops the
  // search and is logged with the segment that produced it.
  zkcrash_error_t err = ZKCRASH_ENOTFOUND;
  const char* segment = kSegments[0];
  for (const char* seg : kSegments) {
    segment = seg;
    err = zkcrash_async_macho_map_section(image, seg, sectname, &cache->sections[index].mobj);
    if (err != ZKCRASH_ENOTFOUND) break;
  }
  if (err == ZKCRASH_ESUCCESS) {
    cache->sections[index].mapped = true;
  } else if (err != ZKCRASH_ENOTFOUND) {
    ZKCRASH_ASYNC_LOG_AS("map_sections", "zk_async_macho_map_section(%s, %s, %s, %p) failure %d",
                         zkcrash_async_last_path_component(image->name), segment, sectname,
                         (void*)&cache->sections[index].mobj, err);
  }
  return err;
}

// A missing section stays silent and a failed one is logged; neither is returned, and the slot
// stays unmapped so lookups in it return null.
void map_optional(const zkcrash_async_image* image, zkcrash_async_symbol_cache* cache, const char* segname,
                  const char* sectname, int index) {
  zkcrash_error_t err = zkcrash_async_macho_map_section(image, segname, sectname, &cache->sections[index].mobj);
  if (err == ZKCRASH_ESUCCESS)
    cache->sections[index].mapped = true;
  else if (err != ZKCRASH_ENOTFOUND)
    ZKCRASH_ASYNC_LOG_AS("map_sections", "zk_async_macho_map_section(%s, %s, %s, %p) failure %d",
                         zkcrash_async_last_path_component(image->name), segname, sectname,
                         (void*)&cache->sections[index].mobj, err);
}

// Reuses every mapping when called again for the same image pointer. Otherwise it unmaps the
// previous image's sections first, because each slot's mobject is overwritten by the new map.
zkcrash_error_t map_sections(const zkcrash_async_image* image, zkcrash_async_symbol_cache* cache) {
  if (cache->last_image == image) return ZKCRASH_ESUCCESS;
  free_sections(cache);
  // Cleared before mapping and set only at the end, so a failure midway never lets a later call
  // for this image skip mapping with slots half filled.
  cache->last_image = nullptr;

  // __objc_const is required: method lists, categories and class_ro data are looked up in it.
  zkcrash_error_t err = map_in_data_segments(image, cache, "__objc_const", ZKCRASH_OBJC_SECTION_CONST);
  if (err != ZKCRASH_ESUCCESS) return err;
  map_optional(image, cache, "__DATA", "__objc_const_ax", ZKCRASH_OBJC_SECTION_CONST_AX);
  map_optional(image, cache, "__TEXT", "__objc_methlist", ZKCRASH_OBJC_SECTION_METHLIST);
  map_optional(image, cache, "__DATA", "__objc_selrefs", ZKCRASH_OBJC_SECTION_SELREFS);

  // An image may have classes and no categories or categories and no
  // classes: a missing list is an empty one; without either there is
  // nothing to read.
  zkcrash_error_t classes = map_in_data_segments(image, cache, "__objc_classlist", ZKCRASH_OBJC_SECTION_CLASSLIST);
  if (classes != ZKCRASH_ESUCCESS && classes != ZKCRASH_ENOTFOUND) return classes;
  zkcrash_error_t categories = map_in_data_segments(image, cache, "__objc_catlist", ZKCRASH_OBJC_SECTION_CATLIST);
  if (categories != ZKCRASH_ESUCCESS && categories != ZKCRASH_ENOTFOUND) return categories;
  if (classes == ZKCRASH_ENOTFOUND && categories == ZKCRASH_ENOTFOUND) return ZKCRASH_ENOTFOUND;

  // Class records live in __objc_data: required when there are classes.
  err = zkcrash_async_macho_map_section(image, "__DATA", "__objc_data",
                                        &cache->sections[ZKCRASH_OBJC_SECTION_OBJC_DATA].mobj);
  // When only categories exist, a failed map of __objc_data is tolerated and its slot stays
  // unmapped.
  if (err == ZKCRASH_ESUCCESS) {
    cache->sections[ZKCRASH_OBJC_SECTION_OBJC_DATA].mapped = true;
  } else if (classes == ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("zk_async_macho_map_section(%s, %s, %s, %p) failure %d",
                      zkcrash_async_last_path_component(image->name), "__DATA", "__objc_data",
                      (void*)&cache->sections[ZKCRASH_OBJC_SECTION_OBJC_DATA].mobj, err);
    return err;
  }
  map_optional(image, cache, "__DATA", "__data", ZKCRASH_OBJC_SECTION_DATA);
  cache->last_image = image;
  return ZKCRASH_ESUCCESS;
}

// A class record (five pointers) in __objc_data or __data.
const uint8_t* remap_class(const zkcrash_async_image* image, zkcrash_async_symbol_cache* cache, uint64_t address) {
  uint64_t size = kClassWords * word_size(image);
  auto* p = static_cast<const uint8_t*>(remap_in(cache, ZKCRASH_OBJC_SECTION_OBJC_DATA, address, size));
  if (p == nullptr) p = static_cast<const uint8_t*>(remap_in(cache, ZKCRASH_OBJC_SECTION_DATA, address, size));
  return p;
}

// The class name and a copy of class_ro of a class record.
zkcrash_error_t class_data(const zkcrash_async_image* image, zkcrash_async_symbol_cache* cache, const uint8_t* cls,
                           zkcrash_async_macho_string* class_name, uint8_t* ro_copy) {
  const uint64_t w = word_size(image);
  const uint64_t ro_size = image->m64 ? kRo64Size : kRo32Size;
  uint64_t data = load_ptr(image, cls + 4 * w) & (image->m64 ? kData64Mask : kData32Mask);

  uint64_t cached = cache_get(cache, data);
  if (cached != 0) {
    const void* local = remap_in(cache, ZKCRASH_OBJC_SECTION_CONST, cached, ro_size);
    if (local != nullptr) {
      zkcrash_async_memcpy(ro_copy, local, ro_size);
    } else {
      zkcrash_error_t err = zkcrash_async_task_memcpy(image->task, cached, 0, ro_copy, ro_size);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG_AS("zk_async_objc_parse_objc2_class", "Failed to read validated class_ro data at 0x%llx",
                             (unsigned long long)cached);
        return err;
      }
    }
  } else {
    uint8_t rw[16];
    // 16 bytes on 64-bit, 12 on 32-bit: enough for the flags word and the pointer-sized field at
    // offset 8 in either width.
    uint64_t rw_size = image->m64 ? 16 : 12;
    zkcrash_error_t err = zkcrash_async_task_memcpy(image->task, data, 0, rw, rw_size);
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG_AS("zk_async_objc_parse_objc2_class", "zkcrash_async_task_memcpy at 0x%llx error %d",
                           (unsigned long long)data, err);
      return err;
    }
    uint32_t flags = load32(image, rw);
    // An unrealized class has no rw block: its data pointer already is the class_ro.
    uint64_t ro = (flags & kRwRealized) ? load_ptr(image, rw + 8) : data;
    // A set low bit means the address names a word that holds the class_ro pointer, so one more
    // pointer is read from the task.
    if (ro & 1) {
      ro &= ~1ull;
      uint8_t word[8];
      err = zkcrash_async_task_memcpy(image->task, ro, 0, word, w);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG_AS("zk_async_objc_parse_objc2_class", "zkcrash_async_task_memcpy at 0x%llx error %d",
                             (unsigned long long)ro, err);
        return err;
      }
      ro = load_ptr(image, word);
    }
    // class_ro outside the image, or flagged as copied, can only come from the task; inside the
    // image it must lie in __objc_const or the class is rejected with ZKCRASH_EINVALID_DATA.
    if ((flags & kRwCopiedRo) || !zkcrash_async_macho_contains_address(image, ro)) {
      err = zkcrash_async_task_memcpy(image->task, ro, 0, ro_copy, ro_size);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG_AS("zk_async_objc_parse_objc2_class", "zkcrash_async_task_memcpy at 0x%llx returned NULL",
                             (unsigned long long)ro);
        return err;
      }
    } else {
      const void* local = remap_in(cache, ZKCRASH_OBJC_SECTION_CONST, ro, ro_size);
      if (local == nullptr) {
        ZKCRASH_ASYNC_LOG_AS("zk_async_objc_parse_objc2_class",
                             "zkcrash_async_mobject_remap_address in __objc_const for pointer 0x%llx returned NULL",
                             (unsigned long long)ro);
        return ZKCRASH_EINVALID_DATA;
      }
      zkcrash_async_memcpy(ro_copy, local, ro_size);
    }
    // Only reached after class_ro was copied, so failed lookups are never cached.
    cache_set(cache, data, ro);
  }

  uint64_t name = load_ptr(image, ro_copy + (image->m64 ? kRo64Name : kRo32Name));
  zkcrash_error_t err = zkcrash_async_macho_string_init(class_name, image, name);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG_AS("zk_async_objc_parse_objc2_class", "zkcrash_async_macho_string_init at 0x%llx error %d",
                         (unsigned long long)name, err);
    return err;
  }
  return ZKCRASH_ESUCCESS;
}

// The list header is found in the first of __objc_const, __objc_const_ax and __objc_methlist that
// maps its 8 bytes, and all entries must then lie in that same section. Each entry is visited with
// its resolved selector name and implementation address; the first name that fails to load ends
// the walk with its error.
zkcrash_error_t zk_async_objc_parse_objc2_method_list(const zkcrash_async_image* image,
                                                      zkcrash_async_symbol_cache* cache,
                                                      zkcrash_async_macho_string* class_name, bool is_meta,
                                                      uint64_t list, visitor_t visitor, void* context) {
  const uint64_t w = word_size(image);
  zkcrash_async_mobject* mobj = nullptr;
  const uint8_t* header = nullptr;
  for (int index : {ZKCRASH_OBJC_SECTION_CONST, ZKCRASH_OBJC_SECTION_CONST_AX, ZKCRASH_OBJC_SECTION_METHLIST}) {
    header = static_cast<const uint8_t*>(remap_in(cache, index, list, 8));
    if (header != nullptr) {
      mobj = slot(cache, index);
      break;
    }
  }
  if (header == nullptr) {
    ZKCRASH_ASYNC_LOG("zkcrash_async_mobject_remap_address failed to map methods pointer 0x%llx",
                      (unsigned long long)list);
    return ZKCRASH_EINVALID_DATA;
  }
  uint32_t entsize_flags = load32(image, header);
  uint32_t count = load32(image, header + 4);
  uint64_t entsize = entsize_flags & kMethodListSizeMask;
  bool relative = (entsize_flags & kMethodListRelative) != 0;
  // Entries smaller than the fields read from them would run into the next
  // entry, or past the list.
  if (entsize < (relative ? 12 : 3 * w)) {
    ZKCRASH_ASYNC_LOG("Method list at 0x%llx has an entry size of %llu", (unsigned long long)list,
                      (unsigned long long)entsize);
    return ZKCRASH_EINVALID_DATA;
  }
  // entsize is at most 0xfffc and count fits 32 bits, so the product stays below 2^48 and cannot
  // overflow. With entsize 12 and count 5 the check covers 60 bytes from list + 8.
  uint64_t total = entsize * count;
  auto* entries = static_cast<const uint8_t*>(zkcrash_async_mobject_remap_address(mobj, list, 8, total));
  if (entries == nullptr) {
    ZKCRASH_ASYNC_LOG("zkcrash_async_mobject_remap_address at 0x%llx length %llu returned NULL",
                      (unsigned long long)list + 8, (unsigned long long)total);
    return ZKCRASH_EINVALID_DATA;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = entries + uint64_t(i) * entsize;
    uint64_t entry_address = list + 8 + uint64_t(i) * entsize;
    uint64_t name;
    uint64_t imp;
    if (relative) {
      // Relative offsets are signed and measured from the field's own address: an entry at 0x1000
      // with name field -16 gives 0xff0, and an implementation field of 0x20 gives 0x1008 + 0x20 =
      // 0x1028.
      name = entry_address + static_cast<int64_t>(static_cast<int32_t>(load32(image, entry)));
      imp = entry_address + 8 + static_cast<int64_t>(static_cast<int32_t>(load32(image, entry + 8)));
    } else {
      name = load_ptr(image, entry);
      imp = load_ptr(image, entry + 2 * w);
    }
    // A name that lands inside __objc_selrefs is a selector reference rather than a string, so the
    // address stored there replaces it.
    const void* selref = remap_in(cache, ZKCRASH_OBJC_SECTION_SELREFS, name, w);
    if (selref != nullptr) {
      // The selector reference holds the name's address as stored.
      if (w == 8) {
        zkcrash_async_memcpy(&name, selref, 8);
      } else {
        uint32_t v;
        zkcrash_async_memcpy(&v, selref, 4);
        name = v;
      }
    }
    zkcrash_async_macho_string method_name;
    zkcrash_error_t err = zkcrash_async_macho_string_init(&method_name, image, name);
    if (err != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("zkcrash_async_macho_string_init at 0x%llx error %d", (unsigned long long)name, err);
      return err;
    }
    visitor(is_meta, class_name, &method_name, imp, context);
    zkcrash_async_macho_string_free(&method_name);
  }
  return ZKCRASH_ESUCCESS;
}

// A class_ro with a zero methods pointer means no methods and returns success with nothing
// visited.
zkcrash_error_t zk_async_objc_parse_objc2_class(const zkcrash_async_image* image, zkcrash_async_symbol_cache* cache,
                                                const uint8_t* cls, bool is_meta, visitor_t visitor, void* context) {
  uint8_t ro[kRo64Size];
  zkcrash_async_macho_string class_name;
  zkcrash_error_t err = class_data(image, cache, cls, &class_name, ro);
  if (err != ZKCRASH_ESUCCESS) return err;
  uint64_t methods = load_ptr(image, ro + (image->m64 ? kRo64Methods : kRo32Methods));
  if (methods != 0)
    err = zk_async_objc_parse_objc2_method_list(image, cache, &class_name, is_meta, methods, visitor, context);
  zkcrash_async_macho_string_free(&class_name);
  return err;
}

// A category record holds the class pointer in word 1 and the instance and class method lists in
// words 2 and 3. Class methods are reported with is_meta true; if the class's name cannot be read,
// none of the category's methods are reported.
zkcrash_error_t zk_async_objc_parse_objc2_category_methods(const zkcrash_async_image* image,
                                                           zkcrash_async_symbol_cache* cache, const uint8_t* category,
                                                           visitor_t visitor, void* context) {
  const uint64_t w = word_size(image);
  uint64_t class_ptr = load_ptr(image, category + w);
  uint8_t copy[kClassWords * 8];
  // The class may live outside this image's __objc_data, so a copy read from the task is used
  // instead; __data is not tried here.
  const uint8_t* cls = static_cast<const uint8_t*>(remap_in(cache, ZKCRASH_OBJC_SECTION_OBJC_DATA, class_ptr, kClassWords * w));
  if (cls == nullptr) {
    if (zkcrash_async_task_memcpy(image->task, class_ptr, 0, copy, kClassWords * w) != ZKCRASH_ESUCCESS) {
      ZKCRASH_ASYNC_LOG("zkcrash_async_task_memcpy() for pointer 0x%llx returned NULL", (unsigned long long)class_ptr);
      return ZKCRASH_EINVALID_DATA;
    }
    cls = copy;
  }
  uint8_t ro[kRo64Size];
  zkcrash_async_macho_string class_name;
  zkcrash_error_t err = class_data(image, cache, cls, &class_name, ro);
  if (err != ZKCRASH_ESUCCESS) return err;
  uint64_t instance_methods = load_ptr(image, category + 2 * w);
  uint64_t class_methods = load_ptr(image, category + 3 * w);
  if (instance_methods != 0)
    err = zk_async_objc_parse_objc2_method_list(image, cache, &class_name, false, instance_methods, visitor, context);
  if (err == ZKCRASH_ESUCCESS && class_methods != 0)
    err = zk_async_objc_parse_objc2_method_list(image, cache, &class_name, true, class_methods, visitor, context);
  zkcrash_async_macho_string_free(&class_name);
  return err;
}

// Maps the modern sections, then walks every class with its metaclass and afterwards every
// category. A class that returns ZKCRASH_ENOTFOUND is skipped together with its metaclass; any
// other error ends the walk, and methods already visited stay reported.
zkcrash_error_t zk_async_objc_parse_from_data_section(const zkcrash_async_image* image,
                                                      zkcrash_async_symbol_cache* cache, visitor_t visitor,
                                                      void* context) {
  zkcrash_error_t err = map_sections(image, cache);
  if (err != ZKCRASH_ESUCCESS) {
    if (err != ZKCRASH_ENOTFOUND)
      ZKCRASH_ASYNC_LOG("Unable to map relevant sections in %s for ObjC2 class parsing, error %d",
                        zkcrash_async_last_path_component(image->name), err);
    return err;
  }
  const uint64_t w = word_size(image);

  if (zkcrash_async_mobject* list = slot(cache, ZKCRASH_OBJC_SECTION_CLASSLIST)) {
    uint64_t length = zkcrash_async_mobject_length(list);
    zk_vm_address_t base = zkcrash_async_mobject_base_address(list);
    auto* classes = static_cast<const uint8_t*>(zkcrash_async_mobject_remap_address(list, base, 0, length));
    if (classes == nullptr) {
      ZKCRASH_ASYNC_LOG("zkcrash_async_mobject_remap_address in __objc_classlist for pointer 0x%llx returned NULL",
                        (unsigned long long)base);
      return ZKCRASH_EINVALID_DATA;
    }
    // List entries are word-sized class pointers; trailing bytes shorter than a word are ignored.
    for (uint64_t i = 0; i < length / w; ++i) {
      uint64_t class_ptr = load_ptr(image, classes + i * w);
      const uint8_t* cls = remap_class(image, cache, class_ptr);
      if (cls == nullptr) {
        ZKCRASH_ASYNC_LOG("zkcrash_async_mobject_remap_address in __objc_data and __data for pointer 0x%llx returned NULL",
                          (unsigned long long)class_ptr);
        return ZKCRASH_EINVALID_DATA;
      }
      err = zk_async_objc_parse_objc2_class(image, cache, cls, false, visitor, context);
      if (err == ZKCRASH_ENOTFOUND) {
        err = ZKCRASH_ESUCCESS;
        continue;
      }
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("zk_async_objc_parse_objc2_class error %d while parsing class", err);
        return err;
      }
      // Word 0 of a class record is its isa, which points at the metaclass; a tagged value has its
      // low bit set and is masked first.
      uint64_t isa = load_ptr(image, cls);
      if (isa & 1) isa &= kIsaMask;
      const uint8_t* meta = remap_class(image, cache, isa);
      if (meta == nullptr) {
        ZKCRASH_ASYNC_LOG("zkcrash_async_mobject_remap_address in __objc_data and __data for pointer 0x%llx returned NULL",
                          (unsigned long long)isa);
        return ZKCRASH_EINVALID_DATA;
      }
      // Unlike the class itself, a metaclass returning ZKCRASH_ENOTFOUND is not skipped and ends
      // the walk.
      err = zk_async_objc_parse_objc2_class(image, cache, meta, true, visitor, context);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("zk_async_objc_parse_objc2_class_methods error %d while parsing metaclass", err);
        return err;
      }
    }
  }

  if (zkcrash_async_mobject* list = slot(cache, ZKCRASH_OBJC_SECTION_CATLIST)) {
    uint64_t length = zkcrash_async_mobject_length(list);
    zk_vm_address_t base = zkcrash_async_mobject_base_address(list);
    auto* categories = static_cast<const uint8_t*>(zkcrash_async_mobject_remap_address(list, base, 0, length));
    if (categories == nullptr) {
      ZKCRASH_ASYNC_LOG("zkcrash_async_mobject_remap_address in __objc_catlist for pointer 0x%llx returned NULL",
                        (unsigned long long)base);
      return ZKCRASH_EINVALID_DATA;
    }
    for (uint64_t i = 0; i < length / w; ++i) {
      uint64_t category_ptr = load_ptr(image, categories + i * w);
      auto* category = static_cast<const uint8_t*>(
          remap_in(cache, ZKCRASH_OBJC_SECTION_CONST, category_ptr, kCategoryWords * w));
      if (category == nullptr) {
        ZKCRASH_ASYNC_LOG("zkcrash_async_mobject_remap_address in __objc_const for pointer 0x%llx returned NULL",
                          (unsigned long long)category_ptr);
        return ZKCRASH_EINVALID_DATA;
      }
      err = zk_async_objc_parse_objc2_category_methods(image, cache, category, visitor, context);
      if (err == ZKCRASH_ENOTFOUND) {
        err = ZKCRASH_ESUCCESS;
        continue;
      }
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("zk_async_objc_parse_objc2_class error %d while parsing class", err);
        return err;
      }
    }
  }
  return ZKCRASH_ESUCCESS;
}

// A null cache is refused with ZKCRASH_EACCESS. The legacy walk is tried only until the modern
// walk has once succeeded with this cache; a legacy ZKCRASH_ENOTFOUND falls through to the modern
// walk, while any other legacy result is returned as is.
zkcrash_error_t objc_parse(const zkcrash_async_image* image, zkcrash_async_symbol_cache* cache, visitor_t visitor,
                           void* context) {
  if (cache == nullptr) return ZKCRASH_EACCESS;
  zkcrash_error_t err = ZKCRASH_ENOTFOUND;
  if (!cache->got_objc2_info) err = zk_async_objc_parse_from_module_info(image, visitor, context);
  if (err == ZKCRASH_ENOTFOUND) {
    err = zk_async_objc_parse_from_data_section(image, cache, visitor, context);
    if (err == ZKCRASH_ESUCCESS) cache->got_objc2_info = true;
  }
  return err;
}

// best starts at 0, which later means that no implementation at or below pc was seen.
struct BestSearch {
  zk_vm_address_t pc;
  zk_vm_address_t best;
};

// Keeps the highest implementation address not above pc: with pc 0x1050 and implementations
// 0x1000, 0x1040 and 0x1060, best ends as 0x1040.
void find_best(bool, zkcrash_async_macho_string*, zkcrash_async_macho_string*, zk_vm_address_t imp, void* context) {
  auto* search = static_cast<BestSearch*>(context);
  if (imp <= search->pc && imp > search->best) search->best = imp;
}

// reported makes sure only the first method whose implementation equals best reaches the caller
// when several share that address.
struct Report {
  zk_vm_address_t best;
  bool reported;
  zkcrash_async_objc_found_method_cb callback;
  void* context;
};

void report_best(bool is_class_method, zkcrash_async_macho_string* class_name, zkcrash_async_macho_string* method_name,
                 zk_vm_address_t imp, void* context) {
  auto* report = static_cast<Report*>(context);
  if (report->reported || imp != report->best) return;
  report->reported = true;
  report->callback(is_class_method, class_name, method_name, imp, report->context);
}

}  // namespace

void zkcrash_async_objc_fail_cache_allocation_for_testing(bool fail) { g_fail_cache_allocation.store(fail); }

// Zeroes every field: no slot is mapped, no image is remembered and the class cache is allocated
// only on first use.
zkcrash_error_t zkcrash_async_symbol_cache_init(zkcrash_async_symbol_cache* cache) {
  zkcrash_async_memset(cache, 0, sizeof(*cache));
  cache->got_objc2_info = false;
  cache->last_image = nullptr;
  cache->class_cache_size = 0;
  return ZKCRASH_ESUCCESS;
}

// Resets last_image so a later parse maps the sections again; got_objc2_info is left as it was.
void zkcrash_async_symbol_cache_free(zkcrash_async_symbol_cache* cache) {
  free_sections(cache);
  cache->last_image = nullptr;
  if (cache->class_cache_size != 0) {
    // class_cache_size * 16 matches the single block of keys and values made in cache_set.
    vm_deallocate(mach_task_self(), reinterpret_cast<mach_vm_address_t>(cache->class_cache_keys),
                  cache->class_cache_size * 16);
    cache->class_cache_keys = nullptr;
    cache->class_cache_values = nullptr;
    cache->class_cache_size = 0;
  }
}

// The second parse of the same image reuses the mapped sections and the class cache filled by the
// first. The callback runs at most once, and only when the second pass reaches a method with the
// best address.
zkcrash_error_t zkcrash_async_objc_find_method(const zkcrash_async_image* image, zkcrash_async_symbol_cache* cache,
                                               zk_vm_address_t pc, zkcrash_async_objc_found_method_cb callback,
                                               void* context) {
  BestSearch search = {pc, 0};
  zkcrash_error_t err = objc_parse(image, cache, find_best, &search);
  if (err != ZKCRASH_ESUCCESS) {
    if (err != ZKCRASH_ENOTFOUND)
      ZKCRASH_ASYNC_LOG_AS("zkcrash_async_objc_find_method", "zk_async_objc_parse of %p (%s) failure %d",
                           (const void*)image, zkcrash_async_last_path_component(image->name), err);
    return err;
  }
  // Also reached when every implementation lies above pc, or when the image has no methods at all.
  if (search.best == 0) return ZKCRASH_ENOTFOUND;
  Report report = {search.best, false, callback, context};
  return objc_parse(image, cache, report_best, &report);
}
