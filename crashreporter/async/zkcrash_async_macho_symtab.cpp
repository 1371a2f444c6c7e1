/*
 * Resolves addresses in a loaded Mach-O image to symbol names, and reads strings of unknown length
 * from the image's task. A symtab reader maps __LINKEDIT once and turns the LC_SYMTAB file offsets
 * into local pointers to the nlist table and the string table. When LC_DYSYMTAB is present, the
 * reader also narrows the search to its external-defined and local ranges. find_symbol_by_pc
 * builds a reader, scans for the closest preceding section symbol, hands its name to the callback
 * and frees the reader before returning. The string functions map nothing until a length or
 * pointer is requested, then grow the mapping a page at a time until the NUL is found.
 */
#include "crashreporter/async/zkcrash_async_macho_symtab.h"

namespace {

// Stride of one table entry; the table size checked in reader_init and every index-to-pointer step
// use it, so it must agree with the 32/64-bit choice made in reader_read.
size_t entry_size(const zkcrash_async_image* image) { return image->m64 ? sizeof(nlist_64) : sizeof(nlist); }

// The local pointer of linkedit's file offset `fileoff`, valid for length bytes.
void* linkedit_pointer(const zkcrash_async_macho_symtab_reader* reader, uint64_t fileoff, uint64_t length) {
  // A file offset becomes a task address by its distance from the segment's fileoff: segment
  // fileoff 0x8000 and symoff 0x8240 give rel 0x240 past the segment's task base, and the result
  // is NULL unless all length bytes lie in the mapping.
  const zkcrash_async_mobject* mobj = &reader->linkedit.mobj;
  if (fileoff < reader->linkedit.fileoff) return nullptr;
  uint64_t rel = fileoff - reader->linkedit.fileoff;
  // The offset is passed on as a signed zk_vm_off_t, so values above INT64_MAX are refused rather
  // than turned negative.
  if (rel > static_cast<uint64_t>(INT64_MAX)) return nullptr;
  return zkcrash_async_mobject_remap_address(mobj, zkcrash_async_mobject_base_address(mobj),
                                             static_cast<zk_vm_off_t>(rel), length);
}

// A symbol can own the pc only if it is defined in a section (not absolute, undefined or
// indirect), is not a debugger stab entry, and starts at or below the target.
bool is_candidate(const zkcrash_async_macho_symtab_entry& e, uint64_t target) {
  return (e.n_type & N_TYPE) == N_SECT && (e.n_type & N_STAB) == 0 && e.n_value <= target;
}

// Keeps in best the candidate with the greatest n_value; found and best carry over between calls
// so several tables feed one search, and on equal values the first entry seen stays because the
// test is strictly greater.
void scan_table(const zkcrash_async_macho_symtab_reader* reader, const void* table, uint32_t count,
                uint64_t target, bool* found, zkcrash_async_macho_symtab_entry* best) {
  for (uint32_t i = 0; i < count; ++i) {
    zkcrash_async_macho_symtab_entry e = zkcrash_async_macho_symtab_reader_read(reader, table, i);
    if (!is_candidate(e, target)) continue;
    if (!*found || e.n_value > best->n_value) {
      *best = e;
      *found = true;
    }
  }
}

// Measures the string by walking bytes from address. The mapping starts as 4096 bytes from address
// and, each time the next byte falls outside it, is dropped and rebuilt one page larger, so a
// 5000-byte string needs a second attempt. The walk resumes at the current length after a rebuild.
// On success the mapping stays open for get_pointer; on every failure no mapping is left.
zkcrash_error_t string_read(zkcrash_async_macho_string* string) {
  static const char* const kName = "zkcrash_async_macho_string_read";
  const uint64_t page = 4096;
  uint64_t pages = 1;
  zkcrash_error_t err = zkcrash_async_mobject_init(&string->mobj, string->image->task, string->address,
                                                   page * pages, false);
  if (err != ZKCRASH_ESUCCESS) return err;
  uint64_t length = 0;
  for (;;) {
    const char* p = static_cast<const char*>(zkcrash_async_mobject_remap_address(
        &string->mobj, string->address, static_cast<zk_vm_off_t>(length), 1));
    if (p == nullptr) {
      ZKCRASH_ASYNC_LOG_AS(kName, "Mapped a string larger than one page! Remapping ...");
      zkcrash_async_mobject_free(&string->mobj);
      ++pages;
      // require_full is false, so a range running into unreadable memory maps only its readable
      // prefix, and the remap below then fails with EINVAL instead of growing forever.
      err = zkcrash_async_mobject_init(&string->mobj, string->image->task, string->address, page * pages, false);
      if (err != ZKCRASH_ESUCCESS) return err;
      p = static_cast<const char*>(zkcrash_async_mobject_remap_address(&string->mobj, string->address,
                                                                       static_cast<zk_vm_off_t>(length), 1));
      if (p == nullptr) {
        ZKCRASH_ASYNC_LOG_AS(kName, "Failed to remap additional space ...");
        zkcrash_async_mobject_free(&string->mobj);
        return ZKCRASH_EINVAL;
      }
    }
    // The terminator is not counted: length is the number of characters before it.
    if (*p == '\0') break;
    ++length;
  }
  string->length = length;
  string->mapped = true;
  return ZKCRASH_ESUCCESS;
}

}  // namespace

// Every failure after __LINKEDIT is mapped frees that mapping, so the caller frees the reader only
// after success. The memset leaves symtab_global and symtab_local NULL, which find_symbol_by_pc
// reads as no LC_DYSYMTAB.
zkcrash_error_t zkcrash_async_macho_symtab_reader_init(zkcrash_async_macho_symtab_reader* reader,
                                                       const zkcrash_async_image* image) {
  zkcrash_async_memset(reader, 0, sizeof(*reader));
  reader->image = image;
  const zkcrash_async_byteorder* bo = image->byteorder;

  void* symtab_cmd = zkcrash_async_macho_find_command(image, LC_SYMTAB);
  void* dysymtab_cmd = zkcrash_async_macho_find_command(image, LC_DYSYMTAB);
  if (symtab_cmd == nullptr) {
    ZKCRASH_ASYNC_LOG("could not find LC_SYMTAB load command");
    return ZKCRASH_ENOTFOUND;
  }
  // The commands must be whole before their fields are read.
  if (!zkcrash_async_mobject_verify_local_pointer(&image->load_cmds, reinterpret_cast<uintptr_t>(symtab_cmd), 0,
                                                  sizeof(symtab_command)) ||
      (dysymtab_cmd != nullptr &&
       !zkcrash_async_mobject_verify_local_pointer(&image->load_cmds, reinterpret_cast<uintptr_t>(dysymtab_cmd), 0,
                                                   sizeof(dysymtab_command))))
    return ZKCRASH_EINVAL;

  // Any segment mapping error is reported as EINTERNAL, whatever code map_segment returned.
  zkcrash_error_t err = zkcrash_async_macho_map_segment(image, "__LINKEDIT", &reader->linkedit);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("zkcrash_async_mobject_init() failure: %d in %s", err,
                      zkcrash_async_last_path_component(image->name));
    return ZKCRASH_EINTERNAL;
  }

  symtab_command st;
  zkcrash_async_memcpy(&st, symtab_cmd, sizeof(st));
  // The command fields are stored in the image's byte order and are converted before use.
  reader->nsyms = bo->swap32(st.nsyms);
  uint64_t symoff = bo->swap32(st.symoff);
  uint64_t stroff = bo->swap32(st.stroff);
  reader->string_table_size = bo->swap32(st.strsize);

  // Computed in 64 bits so nsyms times the entry size cannot wrap; requiring the whole table to
  // map here is what makes any index below nsyms readable later.
  uint64_t table_size = uint64_t(reader->nsyms) * entry_size(image);
  reader->symtab = linkedit_pointer(reader, symoff, table_size);
  if (reader->symtab == nullptr) {
    ZKCRASH_ASYNC_LOG("zkcrash_async_mobject_remap_address(mobj, %llx, %llx) returned NULL mapping __LINKEDIT.symoff in %s",
                      (unsigned long long)(reader->linkedit.mobj.address + symoff), (unsigned long long)table_size,
                      zkcrash_async_last_path_component(image->name));
    zkcrash_async_macho_mapped_segment_free(&reader->linkedit);
    return ZKCRASH_EINTERNAL;
  }
  // Bounded by strsize here, while symbol names are later walked against the whole __LINKEDIT
  // mapping.
  reader->string_table = static_cast<const char*>(linkedit_pointer(reader, stroff, reader->string_table_size));
  if (reader->string_table == nullptr) {
    ZKCRASH_ASYNC_LOG("zkcrash_async_mobject_remap_address(mobj, %llx, %llx) returned NULL mapping __LINKEDIT.stroff in %s",
                      (unsigned long long)(reader->linkedit.mobj.address + stroff),
                      (unsigned long long)reader->string_table_size, zkcrash_async_last_path_component(image->name));
    zkcrash_async_macho_mapped_segment_free(&reader->linkedit);
    return ZKCRASH_EINTERNAL;
  }
  // Without LC_DYSYMTAB the reader succeeds with only the full table.
  if (dysymtab_cmd == nullptr) return ZKCRASH_ESUCCESS;

  dysymtab_command dy;
  zkcrash_async_memcpy(&dy, dysymtab_cmd, sizeof(dy));
  uint32_t ilocalsym = bo->swap32(dy.ilocalsym);
  uint32_t nlocalsym = bo->swap32(dy.nlocalsym);
  uint32_t iextdefsym = bo->swap32(dy.iextdefsym);
  uint32_t nextdefsym = bo->swap32(dy.nextdefsym);
  // Summed in 64 bits: in 32 bits a huge index plus count wraps below nsyms.
  uint64_t ext_end = uint64_t(iextdefsym) + nextdefsym;
  uint64_t local_end = uint64_t(ilocalsym) + nlocalsym;
  // Example: nsyms 100, iextdefsym 90 and nextdefsym 20 give ext_end 110 and fail; keeping both
  // ranges inside the table keeps the sub-table pointers within the mapped nlist table.
  if (ext_end > reader->nsyms || local_end > reader->nsyms) {
    ZKCRASH_ASYNC_LOG("iextdefsym=%llx, ilocalsym=%llx out of range nsym=%x", (unsigned long long)ext_end,
                      (unsigned long long)local_end, reader->nsyms);
    zkcrash_async_macho_mapped_segment_free(&reader->linkedit);
    return ZKCRASH_EINVAL;
  }
  reader->nsyms_global = nextdefsym;
  reader->nsyms_local = nlocalsym;
  reader->symtab_global = static_cast<char*>(reader->symtab) + uint64_t(iextdefsym) * entry_size(image);
  reader->symtab_local = static_cast<char*>(reader->symtab) + uint64_t(ilocalsym) * entry_size(image);
  return ZKCRASH_ESUCCESS;
}

void zkcrash_async_macho_symtab_reader_free(zkcrash_async_macho_symtab_reader* reader) {
  zkcrash_async_macho_mapped_segment_free(&reader->linkedit);
}

// Copies the entry with memcpy, so table entries need no alignment, and converts only the
// multi-byte fields; n_type and n_sect are single bytes and stay as stored, while nlist's 16-bit
// n_desc and 32-bit n_value are widened into the common entry.
zkcrash_async_macho_symtab_entry zkcrash_async_macho_symtab_reader_read(
    const zkcrash_async_macho_symtab_reader* reader, const void* table, uint32_t index) {
  const zkcrash_async_byteorder* bo = reader->image->byteorder;
  zkcrash_async_macho_symtab_entry e;
  if (reader->image->m64) {
    nlist_64 n;
    zkcrash_async_memcpy(&n, static_cast<const char*>(table) + uint64_t(index) * sizeof(n), sizeof(n));
    e = {bo->swap32(n.n_strx), n.n_type, n.n_sect, bo->swap16(n.n_desc), bo->swap64(n.n_value), 0};
  } else {
    nlist n;
    zkcrash_async_memcpy(&n, static_cast<const char*>(table) + uint64_t(index) * sizeof(n), sizeof(n));
    e = {bo->swap32(n.n_strx), n.n_type, n.n_sect, bo->swap16(static_cast<uint16_t>(n.n_desc)),
         bo->swap32(n.n_value), 0};
  }
  e.normalized_value = e.n_value;
  // N_ARM_THUMB_DEF marks a Thumb definition, whose address carries bit 0: n_value 0x1000 becomes
  // 0x1001.
  if (e.n_desc & N_ARM_THUMB_DEF) e.normalized_value |= 1;
  return e;
}

// Checks every byte against the mapped __LINKEDIT before reading it, so a name that runs past the
// mapping yields NULL instead of a read outside it; string_table_size is not the bound here.
const char* zkcrash_async_macho_symtab_reader_symbol_name(const zkcrash_async_macho_symtab_reader* reader,
                                                          uint32_t n_strx) {
  uintptr_t start = reinterpret_cast<uintptr_t>(reader->string_table) + n_strx;
  for (uintptr_t p = start;; ++p) {
    if (!zkcrash_async_mobject_verify_local_pointer(&reader->linkedit.mobj, p, 0, 1)) {
      ZKCRASH_ASYNC_LOG("End of mobject reached while walking string\n");
      return nullptr;
    }
    if (*reinterpret_cast<const char*>(p) == '\0') break;
  }
  return reinterpret_cast<const char*>(start);
}

// The reader lives only for this call and is freed on every path after init succeeds; the name
// handed to callback points into its mapping, so it is only valid during the callback.
zkcrash_error_t zkcrash_async_macho_find_symbol_by_pc(const zkcrash_async_image* image, zk_vm_address_t pc,
                                                      zkcrash_async_macho_found_symbol_cb callback,
                                                      void* context) {
  zkcrash_async_macho_symtab_reader reader;
  zkcrash_error_t err = zkcrash_async_macho_symtab_reader_init(&reader, image);
  if (err != ZKCRASH_ESUCCESS) return err;
  // Symbol values are unslid, so the pc is moved into file address space: slide 0x4000 and pc
  // 0x100007f20 give target 0x100003f20, and the reported address adds the slide back.
  uint64_t target = pc - static_cast<uint64_t>(image->vmaddr_slide);
  bool found = false;
  zkcrash_async_macho_symtab_entry best = {};
  // With LC_DYSYMTAB only the external-defined and local ranges are scanned, externals first, so
  // an external wins a tie with a local at the same value; otherwise every entry is scanned.
  if (reader.symtab_global != nullptr && reader.symtab_local != nullptr) {
    scan_table(&reader, reader.symtab_global, reader.nsyms_global, target, &found, &best);
    scan_table(&reader, reader.symtab_local, reader.nsyms_local, target, &found, &best);
  } else {
    scan_table(&reader, reader.symtab, reader.nsyms, target, &found, &best);
  }
  if (!found) {
    err = ZKCRASH_ENOTFOUND;
  } else {
    const char* name = zkcrash_async_macho_symtab_reader_symbol_name(&reader, best.n_strx);
    if (name == nullptr) {
      ZKCRASH_ASYNC_LOG("Failed to read symbol name\n");
      err = ZKCRASH_EINVAL;
    } else {
      // The normalized value is reported, so a Thumb symbol's address keeps bit 0 set.
      callback(best.normalized_value + static_cast<uint64_t>(image->vmaddr_slide), name, context);
      err = ZKCRASH_ESUCCESS;
    }
  }
  zkcrash_async_macho_symtab_reader_free(&reader);
  return err;
}

// Only records the address; nothing is mapped until get_length or get_pointer, so init cannot fail
// and free is valid right after it.
zkcrash_error_t zkcrash_async_macho_string_init(zkcrash_async_macho_string* string,
                                                const zkcrash_async_image* image, zk_vm_address_t address) {
  string->image = image;
  string->address = address;
  string->mapped = false;
  string->length = 0;
  return ZKCRASH_ESUCCESS;
}

// The first call of either getter maps and measures the string; later calls reuse that result.
zkcrash_error_t zkcrash_async_macho_string_get_length(zkcrash_async_macho_string* string, uint64_t* out) {
  if (!string->mapped) {
    zkcrash_error_t err = string_read(string);
    if (err != ZKCRASH_ESUCCESS) return err;
  }
  *out = string->length;
  return ZKCRASH_ESUCCESS;
}

zkcrash_error_t zkcrash_async_macho_string_get_pointer(zkcrash_async_macho_string* string, const char** out) {
  if (!string->mapped) {
    zkcrash_error_t err = string_read(string);
    if (err != ZKCRASH_ESUCCESS) return err;
  }
  // length + 1 includes the terminator, so the returned pointer is a complete C string inside the
  // mapping.
  const char* p = static_cast<const char*>(
      zkcrash_async_mobject_remap_address(&string->mobj, string->address, 0, string->length + 1));
  if (p == nullptr) return ZKCRASH_EACCESS;
  *out = p;
  return ZKCRASH_ESUCCESS;
}

// Resetting mapped makes a second free harmless and lets a later getter map the string again.
void zkcrash_async_macho_string_free(zkcrash_async_macho_string* string) {
  if (string->mapped) zkcrash_async_mobject_free(&string->mobj);
  string->mapped = false;
}
