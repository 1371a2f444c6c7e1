// One loaded Mach-O image of a task: header, slide, byte order, word size,
// the load commands (mapped through a memory object) and the extent of its
// __TEXT segment. Built on the loader-callback path (it copies the name);
// every other operation is async-signal-safe.
#pragma once

#include "crashreporter/async/ZKCrashAsyncLinkedList.hpp"
#include "crashreporter/async/zkcrash_async_mobject.h"
#include "platform/mach/zk_macho.h"

struct zkcrash_async_image;
typedef zkcrash::ZK_::async::async_list<zkcrash_async_image*> zkcrash_async_image_node_list;

// What an image record describes: a Mach-O image (the loader's images) or
// an ELF object of this process (the images the system loader maps; see
// crashreporter/capture/zkcrash_async_elf.h).
enum zkcrash_async_image_format : uint8_t {
  ZKCRASH_ASYNC_IMAGE_MACHO = 0,
  ZKCRASH_ASYNC_IMAGE_ELF = 1,
};

// ELF facts gathered when the image is registered; read-only afterwards.
struct zkcrash_async_elf_facts {
  zk_vm_address_t load_bias;      // dlpi_addr
  zk_vm_address_t eh_frame_addr;  // 0 when the object has no .eh_frame
  zk_vm_size_t eh_frame_size;
  uint8_t build_id[16];  // first 16 bytes of the GNU build-id note
  bool has_build_id;
  // The object's file mapped read-only (NULL when it could not be read):
  // its symbol table and string table are read from here on a crash.
  const uint8_t* file_map;
  size_t file_size;
  uint64_t symtab_offset, symtab_count;  // Elf64_Sym entries
  uint64_t strtab_offset, strtab_size;
};

struct zkcrash_async_image {
  zkcrash_async_image_format format;
  zkcrash_async_elf_facts elf;  // ELF images only
  task_t task;                  // one send-right reference held
  zk_vm_address_t header_addr;  // Mach-O header in the task
  zk_vm_off_t vmaddr_slide;     // header_addr - __TEXT vmaddr
  char* name;                   // owned copy of the image path
  mach_header header;           // as stored in the image (file byte order)
  zk_vm_size_t header_size;     // 28 or 32
  uint32_t ncmds;               // converted
  zkcrash_async_mobject load_cmds;
  zk_vm_address_t text_vmaddr;  // converted
  zk_vm_size_t text_size;       // converted
  bool m64;
  const zkcrash_async_byteorder* byteorder;
  // The list node that holds this image (kept by the image list; stored
  // atomically, as concurrent readers write it).
  zkcrash_async_image_node_list::node* node;
  // Removed images wait here until the list itself is freed.
  zkcrash_async_image* retired_next;
};

struct zkcrash_async_macho_mapped_segment {
  zkcrash_async_mobject mobj;
  uint64_t fileoff;   // converted
  uint64_t filesize;  // converted
};

zkcrash_error_t zkcrash_nasync_macho_init(zkcrash_async_image* image, task_t task, const char* name,
                                          zk_vm_address_t header_addr);
// Releases what init took: the load commands, the name copy, the task reference.
void zkcrash_nasync_macho_free(zkcrash_async_image* image);

// Converted header fields.
uint32_t zkcrash_async_macho_magic(const zkcrash_async_image* image);
int32_t zkcrash_async_macho_cpu_type(const zkcrash_async_image* image);
int32_t zkcrash_async_macho_cpu_subtype(const zkcrash_async_image* image);
uint32_t zkcrash_async_macho_filetype(const zkcrash_async_image* image);
uint32_t zkcrash_async_macho_sizeofcmds(const zkcrash_async_image* image);

bool zkcrash_async_macho_contains_address(const zkcrash_async_image* image, zk_vm_address_t address);

// Local pointers into the mapped load commands; NULL at the end or on error.
void* zkcrash_async_macho_next_command(const zkcrash_async_image* image, void* previous);
void* zkcrash_async_macho_next_command_type(const zkcrash_async_image* image, void* previous,
                                            uint32_t type);
void* zkcrash_async_macho_find_command(const zkcrash_async_image* image, uint32_t type);
void* zkcrash_async_macho_find_segment_cmd(const zkcrash_async_image* image, const char* segname);

zkcrash_error_t zkcrash_async_macho_map_segment(const zkcrash_async_image* image, const char* segname,
                                                zkcrash_async_macho_mapped_segment* segment);
void zkcrash_async_macho_mapped_segment_free(zkcrash_async_macho_mapped_segment* segment);
zkcrash_error_t zkcrash_async_macho_map_section(const zkcrash_async_image* image, const char* segname,
                                                const char* sectname, zkcrash_async_mobject* mobj);
