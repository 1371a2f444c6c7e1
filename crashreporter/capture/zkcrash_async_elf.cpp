/*
 * Builds the crash reporter's image records for ELF objects from their program headers, and reads
 * them back while a crash is handled. Registration works out the text range, the .eh_frame
 * location from PT_GNU_EH_FRAME, the build-id note and a synthetic Mach-O header. It then maps the
 * object's file read-only to find a symbol table and the exact .eh_frame size. The mapping, the
 * name and a send right on the task are held until zkcrash_nasync_elf_free. The lookups only read
 * those recorded fields and the mapped file.
 */
#include "crashreporter/capture/zkcrash_async_elf.h"

#include <elf.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kNoteGnuBuildId = 3;  // NT_GNU_BUILD_ID

// True when [offset, offset+length) lies inside the mapped file; it subtracts instead of adding so
// a large offset cannot wrap. Example: size 100, offset 90, length 20 fails because 20 > 10.
bool in_file(const zkcrash_async_elf_facts& f, uint64_t offset, uint64_t length) {
  return offset <= f.file_size && length <= f.file_size - offset;
}

// Reads the build-id note from the PT_NOTE segments in memory.
void read_build_id(zkcrash_async_image* image, zk_vm_address_t bias, const ElfW(Phdr) * phdr, uint16_t phnum) {
  // Notes are read in place at bias + p_vaddr, so the segment must be mapped in this process.
  for (uint16_t i = 0; i < phnum; ++i) {
    if (phdr[i].p_type != PT_NOTE) continue;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bias + phdr[i].p_vaddr);
    const uint8_t* end = p + phdr[i].p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) n;
      memcpy(&n, p, sizeof(n));
      const uint8_t* name = p + sizeof(n);
      // Name and descriptor are each padded to 4 bytes. Example: namesz 4 and descsz 20 with a
      // 12-byte header put desc at p+16 and next at p+36.
      const uint8_t* desc = name + ((n.n_namesz + 3) & ~3u);
      const uint8_t* next = desc + ((n.n_descsz + 3) & ~3u);
      // Stops at a note that runs past the segment or whose sizes wrap the pointer back.
      if (next > end || next <= p) break;
      if (n.n_type == kNoteGnuBuildId && n.n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
        memset(image->elf.build_id, 0, sizeof(image->elf.build_id));
        // At most 16 bytes are copied, and a shorter id leaves the rest zero: an 8-byte id fills
        // bytes 0 to 7.
        memcpy(image->elf.build_id, desc, n.n_descsz < 16 ? n.n_descsz : 16);
        image->elf.has_build_id = true;
        return;
      }
      p = next;
    }
  }
}

// .eh_frame's start from the eh_frame_hdr's pointer (encodings of the
// common forms only: absolute or pc-relative, 4 or 8 bytes).
zk_vm_address_t eh_frame_from_hdr(zk_vm_address_t hdr) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(hdr);
  // The version byte must be 1. Byte 1 is the pointer's encoding, and the pointer itself starts at
  // offset 4.
  if (p[0] != 1) return 0;
  const uint8_t enc = p[1];
  const zk_vm_address_t field = hdr + 4;
  int64_t value;
  // The low nibble gives the data form.
  switch (enc & 0x0f) {
    case 0x0b: { int32_t v; memcpy(&v, p + 4, 4); value = v; break; }   // sdata4
    case 0x03: { uint32_t v; memcpy(&v, p + 4, 4); value = v; break; }  // udata4
    case 0x0c: case 0x04: case 0x00: { int64_t v; memcpy(&v, p + 4, 8); value = v; break; }
    default: return 0;
  }
  // Bits 0x70 say what the value is relative to. Example: encoding 0x1b (sdata4, pc-relative) with
  // value -0x100 and hdr 0x5000 gives 0x5004 - 0x100 = 0x4f04.
  switch (enc & 0x70) {
    case 0x00: return static_cast<zk_vm_address_t>(value);
    case 0x10: return field + static_cast<zk_vm_address_t>(value);  // pcrel
    case 0x30: return hdr + static_cast<zk_vm_address_t>(value);    // datarel
    default: return 0;
  }
}

// Maps the object's file and finds its symbol table (.symtab, else
// .dynsym) and the size of .eh_frame.
void map_file(zkcrash_async_image* image, const char* path) {
  zkcrash_async_elf_facts& f = image->elf;
  // Only absolute paths are opened; any other path leaves the image without file symbols.
  if (path == nullptr || path[0] != '/') return;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(ElfW(Ehdr)))) {
    close(fd);
    return;
  }
  void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The descriptor is closed right after mmap; the mapping stays valid without it.
  close(fd);
  if (map == MAP_FAILED) return;
  f.file_map = static_cast<const uint8_t*>(map);
  f.file_size = static_cast<size_t>(st.st_size);

  ElfW(Ehdr) eh;
  memcpy(&eh, f.file_map, sizeof(eh));
  // Only 64-bit ELF files whose whole section header table lies inside the file are read further.
  // The mapping is kept either way and released by zkcrash_nasync_elf_free.
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(ElfW(Shdr)) || !in_file(f, eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(ElfW(Shdr))))
    return;
  const auto* sh = reinterpret_cast<const ElfW(Shdr)*>(f.file_map + eh.e_shoff);
  // When e_shstrndx is out of range, section names are not read, so .eh_frame keeps its
  // segment-based size.
  const ElfW(Shdr)* shstr = eh.e_shstrndx < eh.e_shnum ? &sh[eh.e_shstrndx] : nullptr;
  const ElfW(Shdr)* symtab = nullptr;
  const ElfW(Shdr)* dynsym = nullptr;
  // If several tables of one type exist, the last one found wins.
  for (uint16_t i = 0; i < eh.e_shnum; ++i) {
    if (sh[i].sh_type == SHT_SYMTAB) symtab = &sh[i];
    if (sh[i].sh_type == SHT_DYNSYM) dynsym = &sh[i];
    if (shstr != nullptr && in_file(f, shstr->sh_offset, shstr->sh_size) && sh[i].sh_name < shstr->sh_size) {
      const char* name = reinterpret_cast<const char*>(f.file_map + shstr->sh_offset + sh[i].sh_name);
      size_t room = shstr->sh_size - sh[i].sh_name;
      // The name must end inside the string table before strcmp runs. The section counts only if
      // its load address equals the start found from PT_GNU_EH_FRAME, which is why map_file is
      // called after eh_frame_addr is set.
      if (strnlen(name, room) < room && strcmp(name, ".eh_frame") == 0 && sh[i].sh_addr != 0 &&
          f.load_bias + sh[i].sh_addr == f.eh_frame_addr)
        f.eh_frame_size = sh[i].sh_size;
    }
  }
  // The full .symtab is preferred; a stripped file falls back to .dynsym.
  const ElfW(Shdr)* table = symtab != nullptr ? symtab : dynsym;
  // sh_link names the string table that holds the symbols' names.
  if (table == nullptr || table->sh_link >= eh.e_shnum || table->sh_entsize != sizeof(ElfW(Sym))) return;
  const ElfW(Shdr)& strs = sh[table->sh_link];
  if (!in_file(f, table->sh_offset, table->sh_size) || !in_file(f, strs.sh_offset, strs.sh_size)) return;
  f.symtab_offset = table->sh_offset;
  // A size that is not a multiple of the entry size drops the trailing partial entry.
  f.symtab_count = table->sh_size / sizeof(ElfW(Sym));
  f.strtab_offset = strs.sh_offset;
  f.strtab_size = strs.sh_size;
}

}  // namespace

zkcrash_error_t zkcrash_nasync_elf_init(zkcrash_async_image* image, task_t task, const char* path,
                                        zk_vm_address_t load_bias, const ElfW(Phdr) * phdr, uint16_t phnum) {
  // Zeroed first, so every field not set here (file_map, eh_frame_size, the symbol table) starts
  // at zero.
  memset(image, 0, sizeof(*image));
  image->format = ZKCRASH_ASYNC_IMAGE_ELF;
  image->elf.load_bias = load_bias;

  // low tracks the lowest PT_LOAD address and text_end the furthest end of an executable PT_LOAD.
  // Example: a read-only load at 0 and an executable one at 0x1000 with memsz 0x2345 give a text
  // size of 0x3345.
  zk_vm_address_t low = ~zk_vm_address_t(0), text_end = 0;
  zk_vm_address_t eh_hdr = 0;
  for (uint16_t i = 0; i < phnum; ++i) {
    if (phdr[i].p_type == PT_LOAD) {
      if (phdr[i].p_vaddr < low) low = phdr[i].p_vaddr;
      if ((phdr[i].p_flags & PF_X) && phdr[i].p_vaddr + phdr[i].p_memsz > text_end)
        text_end = phdr[i].p_vaddr + phdr[i].p_memsz;
    } else if (phdr[i].p_type == PT_GNU_EH_FRAME) {
      eh_hdr = load_bias + phdr[i].p_vaddr;
    }
  }
  // An object with no PT_LOAD, or with no executable PT_LOAD, is refused.
  if (low == ~zk_vm_address_t(0) || text_end == 0) return ZKCRASH_EINVALID_DATA;

  image->header_addr = load_bias + low;
  // text_vmaddr stays unslid; header_addr and vmaddr_slide carry the bias.
  image->text_vmaddr = low;
  image->text_size = text_end - low;
  image->vmaddr_slide = static_cast<zk_vm_off_t>(load_bias);
  image->m64 = true;
  image->byteorder = zkcrash_async_byteorder_direct();
  image->header.magic = MH_MAGIC_64;
  image->header.cputype = CPU_TYPE_X86_64;
  image->header.cpusubtype = 3;  // CPU_SUBTYPE_X86_64_ALL
  // 32 is the size of a 64-bit Mach-O header; ncmds 0 leaves no load commands to walk.
  image->header_size = 32;
  image->ncmds = 0;

  if (eh_hdr != 0) {
    image->elf.eh_frame_addr = eh_frame_from_hdr(eh_hdr);
    // Without section headers, .eh_frame runs at most to the end of the
    // segment that holds it (its terminator ends the walk earlier).
    for (uint16_t i = 0; i < phnum && image->elf.eh_frame_addr != 0; ++i) {
      zk_vm_address_t start = load_bias + phdr[i].p_vaddr;
      if (phdr[i].p_type == PT_LOAD && image->elf.eh_frame_addr >= start &&
          image->elf.eh_frame_addr < start + phdr[i].p_memsz)
        image->elf.eh_frame_size = start + phdr[i].p_memsz - image->elf.eh_frame_addr;
    }
  }
  // The build id comes from memory, so it is found even when the file cannot be mapped.
  read_build_id(image, load_bias, phdr, phnum);
  map_file(image, path);

  // A null path is stored as an empty name.
  image->name = strdup(path != nullptr ? path : "");
  image->task = task;
  // Takes an extra send right on the task, which zkcrash_nasync_elf_free releases.
  mach_port_mod_refs(mach_task_self(), task, MACH_PORT_RIGHT_SEND, 1);
  return ZKCRASH_ESUCCESS;
}

// Undoes init: unmaps the file if it was mapped, frees the name and drops the task right.
void zkcrash_nasync_elf_free(zkcrash_async_image* image) {
  if (image->elf.file_map != nullptr)
    munmap(const_cast<uint8_t*>(image->elf.file_map), image->elf.file_size);
  image->elf.file_map = nullptr;
  free(image->name);
  image->name = nullptr;
  mach_port_mod_refs(mach_task_self(), image->task, MACH_PORT_RIGHT_SEND, -1);
}

void zkcrash_nasync_image_list_append_elf(zkcrash_async_image_list* list, const char* path,
                                          zk_vm_address_t load_bias, const ElfW(Phdr) * phdr, uint16_t phnum) {
  // On init failure the record is freed here; on success the list holds it.
  auto* image = static_cast<zkcrash_async_image*>(calloc(1, sizeof(zkcrash_async_image)));
  if (image == nullptr) return;
  zkcrash_error_t err = zkcrash_nasync_elf_init(image, list->task, path, load_bias, phdr, phnum);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Unexpected failure reading the ELF object %s: %d", path, err);
    free(image);
    return;
  }
  list->list->nasync_append(image);
}

zkcrash_error_t zkcrash_async_elf_map_section(const zkcrash_async_image* image, const char* segname,
                                              const char* sectname, zkcrash_async_mobject* mobj) {
  // Names are compared up to 16 characters. Any other pair, or an object whose .eh_frame was not
  // located, reports not found.
  if (zkcrash_async_strncmp(segname, "__TEXT", 16) != 0 || zkcrash_async_strncmp(sectname, "__eh_frame", 16) != 0 ||
      image->elf.eh_frame_addr == 0 || image->elf.eh_frame_size == 0)
    return ZKCRASH_ENOTFOUND;
  return zkcrash_async_mobject_init(mobj, image->task, image->elf.eh_frame_addr, image->elf.eh_frame_size, true);
}

zkcrash_error_t zkcrash_async_elf_find_symbol(const zkcrash_async_image* image, zk_vm_address_t pc,
                                              zkcrash_async_found_symbol_cb callback, void* context) {
  const zkcrash_async_elf_facts& f = image->elf;
  // Without a mapped file or a symbol table there is nothing to search.
  if (f.file_map == nullptr || f.symtab_count == 0) return ZKCRASH_ENOTFOUND;
  const auto* syms = reinterpret_cast<const ElfW(Sym)*>(f.file_map + f.symtab_offset);
  const ElfW(Sym)* best = nullptr;
  zk_vm_address_t best_addr = 0;
  for (uint64_t i = 0; i < f.symtab_count; ++i) {
    const ElfW(Sym)& s = syms[i];
    const unsigned type = ELF64_ST_TYPE(s.st_info);
    // Only defined function symbols with a nonzero value, GNU indirect functions included, are
    // candidates.
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s.st_shndx == SHN_UNDEF || s.st_value == 0) continue;
    const zk_vm_address_t addr = f.load_bias + s.st_value;
    if (addr > pc) continue;
    // A zero-size symbol covers any pc at or above its start; a sized one covers only [start,
    // start+size). Example: start 0x1000 with size 0x40 covers pc 0x103f but not 0x1040.
    if (s.st_size != 0 && pc - addr >= s.st_size) continue;
    // The closest start wins; among equal starts, a sized global symbol.
    if (best == nullptr || addr > best_addr ||
        (addr == best_addr && ELF64_ST_BIND(s.st_info) == STB_GLOBAL && ELF64_ST_BIND(best->st_info) != STB_GLOBAL)) {
      best = &s;
      best_addr = addr;
    }
  }
  // A name offset outside the string table counts as no symbol.
  if (best == nullptr || best->st_name >= f.strtab_size) return ZKCRASH_ENOTFOUND;
  const char* raw = reinterpret_cast<const char*>(f.file_map + f.strtab_offset + best->st_name);
  const size_t room = f.strtab_size - best->st_name;
  char name[ZKCRASH_ASYNC_SYMBOL_NAME_MAX + 1];
  // The name is cut at ZKCRASH_ASYNC_SYMBOL_NAME_MAX characters, the underscore included, or at
  // the end of the string table.
  name[0] = '_';
  size_t n = 1;
  for (size_t i = 0; i < room && raw[i] != '\0' && n < ZKCRASH_ASYNC_SYMBOL_NAME_MAX; ++i) name[n++] = raw[i];
  name[n] = '\0';
  // The callback receives the symbol's slid start address, not pc.
  callback(best_addr, name, context);
  return ZKCRASH_ESUCCESS;
}
