/*
 * Describes a Mach-O image loaded in another task. Init reads the header from task memory, picks
 * the 32- or 64-bit layout and byte order from the magic, maps the load commands locally, and
 * finds __TEXT to derive the slide. Load-command iteration checks every step against that mapping,
 * and segment and section lookups build on it to map regions of the task. Images whose format is
 * ELF have no load commands, and free and map_section hand them to ELF routines.
 */
#include "crashreporter/async/zkcrash_async_macho.h"
#include "crashreporter/capture/zkcrash_async_elf.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Segment and section names are fixed 16-byte fields that need not end in NUL, so every comparison
// is bounded to this length.
constexpr size_t kSegmentName = 16;

const char* short_name(const zkcrash_async_image* image) {
  return zkcrash_async_last_path_component(image->name);
}

uint32_t segment_type(const zkcrash_async_image* image) { return image->m64 ? LC_SEGMENT_64 : LC_SEGMENT; }
size_t segment_size(const zkcrash_async_image* image) {
  return image->m64 ? sizeof(segment_command_64) : sizeof(segment_command);
}

// Reports whether length bytes at offset from p lie inside the locally mapped load commands. Every
// read of a command is preceded by this check.
bool mapped(const zkcrash_async_image* image, const void* p, zk_vm_off_t offset, size_t length) {
  return zkcrash_async_mobject_verify_local_pointer(&image->load_cmds, reinterpret_cast<uintptr_t>(p),
                                                    offset, length);
}

// Fields of a mapped segment command, converted.
struct SegmentFields {
  uint64_t vmaddr, vmsize, fileoff, filesize;
  uint32_t nsects;
};

// Precondition: segment_size bytes at cmd are mapped. The command is copied out because it may be
// unaligned in the mapping, and 32-bit fields widen to 64 bits.
SegmentFields segment_fields(const zkcrash_async_image* image, const void* cmd) {
  const zkcrash_async_byteorder* bo = image->byteorder;
  SegmentFields f;
  if (image->m64) {
    segment_command_64 s;
    zkcrash_async_memcpy(&s, cmd, sizeof(s));
    f = {bo->swap64(s.vmaddr), bo->swap64(s.vmsize), bo->swap64(s.fileoff), bo->swap64(s.filesize),
         bo->swap32(s.nsects)};
  } else {
    segment_command s;
    zkcrash_async_memcpy(&s, cmd, sizeof(s));
    f = {bo->swap32(s.vmaddr), bo->swap32(s.vmsize), bo->swap32(s.fileoff), bo->swap32(s.filesize),
         bo->swap32(s.nsects)};
  }
  return f;
}

// Reads the 32-bit field at a byte offset of a command through a copy, to avoid unaligned access,
// and converts it to host order.
uint32_t command_field(const zkcrash_async_image* image, const void* cmd, size_t offset) {
  uint32_t v;
  zkcrash_async_memcpy(&v, static_cast<const char*>(cmd) + offset, sizeof(v));
  return image->byteorder->swap32(v);
}

}  // namespace

// The name copy and the send-right reference are taken first, and every failure after them goes
// through the fail label, which undoes both.
zkcrash_error_t zkcrash_nasync_macho_init(zkcrash_async_image* image, task_t task, const char* name,
                                          zk_vm_address_t header_addr) {
  zkcrash_async_memset(image, 0, sizeof(*image));
  image->task = task;
  image->header_addr = header_addr;
  image->name = strdup(name != nullptr ? name : "");
  if (image->name == nullptr) return ZKCRASH_ENOMEM;
  mach_port_mod_refs(mach_task_self(), task, MACH_PORT_RIGHT_SEND, 1);

  bool cmds_mapped = false;
  zkcrash_error_t err = ZKCRASH_EINVAL;
  uint32_t magic;
  zkcrash_error_t ret = zkcrash_async_task_memcpy(task, header_addr, 0, &image->header, sizeof(image->header));
  if (ret != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Failed to read Mach-O header from 0x%llx for image %s, ret=%d",
                      (unsigned long long)header_addr, image->name, ret);
    err = ZKCRASH_EINTERNAL;
    goto fail;
  }
  magic = image->header.magic;
  // The magic is compared raw: the CIGAM values mean the image is in the opposite byte order, so
  // every later field is swapped. Universal archives and unknown values are rejected.
  switch (magic) {
    case MH_MAGIC: image->m64 = false; image->byteorder = zkcrash_async_byteorder_direct(); break;
    case MH_MAGIC_64: image->m64 = true; image->byteorder = zkcrash_async_byteorder_direct(); break;
    case MH_CIGAM: image->m64 = false; image->byteorder = zkcrash_async_byteorder_swapped(); break;
    case MH_CIGAM_64: image->m64 = true; image->byteorder = zkcrash_async_byteorder_swapped(); break;
    case FAT_MAGIC:
    case FAT_CIGAM:
      ZKCRASH_ASYNC_LOG("%s called with an unsupported universal Mach-O archive in: %s", __func__,
                        short_name(image));
      err = ZKCRASH_EINVAL;
      goto fail;
    default:
      ZKCRASH_ASYNC_LOG("Unknown Mach-O magic: 0x%x in: %s", magic, short_name(image));
      err = ZKCRASH_EINVAL;
      goto fail;
  }
  // Load commands follow the header directly. The header is 28 bytes in the 32-bit layout and 32
  // bytes in the 64-bit one.
  image->header_size = image->m64 ? sizeof(mach_header_64) : sizeof(mach_header);
  image->ncmds = image->byteorder->swap32(image->header.ncmds);

  err = zkcrash_async_mobject_init(&image->load_cmds, task, header_addr + image->header_size,
                                   image->byteorder->swap32(image->header.sizeofcmds), true);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Failed to map Mach-O load commands in image %s", short_name(image));
    goto fail;
  }
  cmds_mapped = true;

  {
    bool found = false;
    void* cmd = nullptr;
    // A segment command too short to hold its fields fails the whole init. Lookups after init
    // instead skip such a command.
    while ((cmd = zkcrash_async_macho_next_command_type(image, cmd, segment_type(image))) != nullptr) {
      if (!mapped(image, cmd, 0, segment_size(image))) {
        ZKCRASH_ASYNC_LOG("LC_SEGMENT command was too short");
        err = ZKCRASH_EINVAL;
        goto fail;
      }
      const char* segname = static_cast<const char*>(cmd) + offsetof(segment_command, segname);
      if (zkcrash_async_strncmp(segname, "__TEXT", kSegmentName) != 0) continue;
      SegmentFields f = segment_fields(image, cmd);
      image->text_vmaddr = f.vmaddr;
      image->text_size = f.vmsize;
      found = true;
      break;
    }
    if (!found) {
      ZKCRASH_ASYNC_LOG("Could not find __TEXT segment!");
      err = ZKCRASH_EINVAL;
      goto fail;
    }
  }
  // The slide is the header address minus the unslid __TEXT address. For example, __TEXT at
  // 0x100000000 loaded at 0x100004000 gives 0x4000, which segment and section mapping add to file
  // addresses.
  image->vmaddr_slide = static_cast<zk_vm_off_t>(header_addr - image->text_vmaddr);
  return ZKCRASH_ESUCCESS;

// Releases in reverse order of acquisition: the mapping only if it was made, then the name, then
// the send right.
fail:
  if (cmds_mapped) zkcrash_async_mobject_free(&image->load_cmds);
  free(image->name);
  image->name = nullptr;
  mach_port_mod_refs(mach_task_self(), task, MACH_PORT_RIGHT_SEND, -1);
  return err;
}

// ELF images are released by their own routine. Otherwise this undoes exactly what a successful
// init took.
void zkcrash_nasync_macho_free(zkcrash_async_image* image) {
  if (image->format == ZKCRASH_ASYNC_IMAGE_ELF) {
    zkcrash_nasync_elf_free(image);
    return;
  }
  zkcrash_async_mobject_free(&image->load_cmds);
  free(image->name);
  image->name = nullptr;
  mach_port_mod_refs(mach_task_self(), image->task, MACH_PORT_RIGHT_SEND, -1);
}

// The magic is returned raw, unlike the swapped fields below, so callers can tell the byte order
// from it.
uint32_t zkcrash_async_macho_magic(const zkcrash_async_image* image) { return image->header.magic; }
int32_t zkcrash_async_macho_cpu_type(const zkcrash_async_image* image) {
  return static_cast<int32_t>(image->byteorder->swap32(static_cast<uint32_t>(image->header.cputype)));
}
int32_t zkcrash_async_macho_cpu_subtype(const zkcrash_async_image* image) {
  return static_cast<int32_t>(image->byteorder->swap32(static_cast<uint32_t>(image->header.cpusubtype)));
}
uint32_t zkcrash_async_macho_filetype(const zkcrash_async_image* image) {
  return image->byteorder->swap32(image->header.filetype);
}
uint32_t zkcrash_async_macho_sizeofcmds(const zkcrash_async_image* image) {
  return image->byteorder->swap32(image->header.sizeofcmds);
}

// Uses subtraction to avoid overflow near the top of the address space. With header 0x1000 and
// text_size 0x2000, 0x2fff is inside and 0x3000 is not.
bool zkcrash_async_macho_contains_address(const zkcrash_async_image* image, zk_vm_address_t address) {
  return address >= image->header_addr && address - image->header_addr < image->text_size;
}

// A null previous yields the first command, translated from its task address to the local mapping.
// Each later call steps by the current command's cmdsize.
void* zkcrash_async_macho_next_command(const zkcrash_async_image* image, void* previous) {
  if (image->format == ZKCRASH_ASYNC_IMAGE_ELF) return nullptr;  // no load commands
  if (previous == nullptr) {
    if (zkcrash_async_macho_sizeofcmds(image) < sizeof(load_command)) {
      ZKCRASH_ASYNC_LOG("Mach-O sizeofcmds is less than sizeof(struct load_command) in %s", short_name(image));
      return nullptr;
    }
    return zkcrash_async_mobject_remap_address(&image->load_cmds, image->header_addr, image->header_size,
                                               sizeof(load_command));
  }
  if (!mapped(image, previous, 0, sizeof(load_command))) {
    ZKCRASH_ASYNC_LOG("Failed to map LC_CMD at address %p in: %s", previous, short_name(image));
    return nullptr;
  }
  uint32_t cmdsize = command_field(image, previous, offsetof(load_command, cmdsize));
  // A cmdsize smaller than a load_command header could never advance the walk, so iteration stops
  // here.
  if (cmdsize < sizeof(load_command)) {
    ZKCRASH_ASYNC_LOG("Found invalid 0-length cmdsize in LC_CMD at address %p in: %s (terminating further iteration)",
                      previous, short_name(image));
    return nullptr;
  }
  uintptr_t next;
  // An overflowing pointer sum would wrap back into the mapping, so it ends the walk.
  if (__builtin_add_overflow(reinterpret_cast<uintptr_t>(previous), cmdsize, &next)) {
    ZKCRASH_ASYNC_LOG("Found invalid cmdsize in LC_CMD at address %p in: %s", previous, short_name(image));
    return nullptr;
  }
  // Reaching the end of the mapped commands is the normal end of iteration and is not logged.
  if (next >= image->load_cmds.address + image->load_cmds.length) return nullptr;
  void* p = reinterpret_cast<void*>(next);
  // The header is checked first so that cmdsize can be read, and then the whole command, so
  // callers may read any part of it.
  if (!mapped(image, p, 0, sizeof(load_command))) {
    ZKCRASH_ASYNC_LOG("Failed to map LC_CMD at address %p in: %s", p, short_name(image));
    return nullptr;
  }
  if (!mapped(image, p, 0, command_field(image, p, offsetof(load_command, cmdsize)))) {
    ZKCRASH_ASYNC_LOG("Failed to map LC_CMD at address %p in: %s", p, short_name(image));
    return nullptr;
  }
  return p;
}

// Resumes after previous, so repeated calls visit each command of the type in order.
void* zkcrash_async_macho_next_command_type(const zkcrash_async_image* image, void* previous,
                                            uint32_t type) {
  void* cmd = previous;
  while ((cmd = zkcrash_async_macho_next_command(image, cmd)) != nullptr) {
    if (command_field(image, cmd, offsetof(load_command, cmd)) == type) return cmd;
  }
  return nullptr;
}

void* zkcrash_async_macho_find_command(const zkcrash_async_image* image, uint32_t type) {
  void* cmd = nullptr;
  while ((cmd = zkcrash_async_macho_next_command(image, cmd)) != nullptr) {
    if (!mapped(image, cmd, 0, sizeof(load_command))) {
      ZKCRASH_ASYNC_LOG("Failed to map LC_CMD at address %p in: %s", cmd, short_name(image));
      return nullptr;
    }
    if (command_field(image, cmd, offsetof(load_command, cmd)) == type) return cmd;
  }
  return nullptr;
}

// Only commands of the image's own segment width are considered, and the first name match is
// returned.
void* zkcrash_async_macho_find_segment_cmd(const zkcrash_async_image* image, const char* segname) {
  void* cmd = nullptr;
  while ((cmd = zkcrash_async_macho_next_command_type(image, cmd, segment_type(image))) != nullptr) {
    // A command too short to be a segment is passed over.
    if (!mapped(image, cmd, 0, segment_size(image))) continue;
    const char* name = static_cast<const char*>(cmd) + offsetof(segment_command, segname);
    if (zkcrash_async_strncmp(name, segname, kSegmentName) == 0) return cmd;
  }
  return nullptr;
}

// Maps vmsize bytes at the slid segment address and records the unslid file offset and size. ELF
// images have no commands, so they get ENOTFOUND. The caller releases the mapping with
// mapped_segment_free.
zkcrash_error_t zkcrash_async_macho_map_segment(const zkcrash_async_image* image, const char* segname,
                                                zkcrash_async_macho_mapped_segment* segment) {
  void* cmd = zkcrash_async_macho_find_segment_cmd(image, segname);
  if (cmd == nullptr) return ZKCRASH_ENOTFOUND;
  SegmentFields f = segment_fields(image, cmd);
  segment->fileoff = f.fileoff;
  segment->filesize = f.filesize;
  return zkcrash_async_mobject_init(&segment->mobj, image->task,
                                    f.vmaddr + static_cast<zk_vm_address_t>(image->vmaddr_slide), f.vmsize,
                                    false);
}

void zkcrash_async_macho_mapped_segment_free(zkcrash_async_macho_mapped_segment* segment) {
  zkcrash_async_mobject_free(&segment->mobj);
}

// ELF images are delegated. For Mach-O, the section table follows the segment command: in 64-bit
// images, entry i sits at 72 + i × 80 bytes, so entry 2 is at 232.
zkcrash_error_t zkcrash_async_macho_map_section(const zkcrash_async_image* image, const char* segname,
                                                const char* sectname, zkcrash_async_mobject* mobj) {
  if (image->format == ZKCRASH_ASYNC_IMAGE_ELF) return zkcrash_async_elf_map_section(image, segname, sectname, mobj);
  void* cmd = zkcrash_async_macho_find_segment_cmd(image, segname);
  if (cmd == nullptr) return ZKCRASH_ENOTFOUND;
  SegmentFields f = segment_fields(image, cmd);
  const size_t entry = image->m64 ? sizeof(section_64) : sizeof(section);
  for (uint64_t i = 0; i < f.nsects; ++i) {
    zk_vm_off_t offset = static_cast<zk_vm_off_t>(segment_size(image) + i * entry);
    // A table running past the mapped commands fails the whole search instead of skipping the
    // entry.
    if (!mapped(image, cmd, offset, entry)) {
      ZKCRASH_ASYNC_LOG("Section table entry outside of expected range; searching for (%s,%s)", segname,
                        sectname);
      return ZKCRASH_EINVAL;
    }
    const char* sect = static_cast<const char*>(cmd) + offset;
    // Only the section name is compared here, since the segment name was already matched.
    if (zkcrash_async_strncmp(sect, sectname, kSegmentName) != 0) continue;
    uint64_t addr, size;
    if (image->m64) {
      section_64 s;
      zkcrash_async_memcpy(&s, sect, sizeof(s));
      addr = image->byteorder->swap64(s.addr);
      size = image->byteorder->swap64(s.size);
    } else {
      section s;
      zkcrash_async_memcpy(&s, sect, sizeof(s));
      addr = image->byteorder->swap32(s.addr);
      size = image->byteorder->swap32(s.size);
    }
    // The first matching section is mapped at its slid address.
    return zkcrash_async_mobject_init(mobj, image->task, addr + static_cast<zk_vm_address_t>(image->vmaddr_slide),
                                      size, true);
  }
  // Reached when the segment holds no section with that name.
  return ZKCRASH_ENOTFOUND;
}
