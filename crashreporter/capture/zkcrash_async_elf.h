// ELF images in the crash reporter's image list.
//
// The objects the system loader maps are recorded in the same image record
// as Mach-O images, tagged ELF: the header address is the load bias plus the
// lowest PT_LOAD address, the text size reaches to the end of the last
// executable PT_LOAD, a synthetic 64-bit x86-64 Mach-O header answers the
// CPU type, .eh_frame is found through PT_GNU_EH_FRAME (and sized from the
// section headers), and the GNU build-id note stands in for the image UUID.
// Symbols come from the object's file, mapped read-only at registration.
//
// Registration (zkcrash_nasync_elf_*) allocates and runs on ordinary
// threads; the lookups (zkcrash_async_elf_*) are async-signal-safe.
#pragma once

#include <link.h>

#include "crashreporter/async/zkcrash_async_image_list.h"
#include "crashreporter/async/zkcrash_async_symbol.h"

// Fills an image record from one loaded object's program headers.
zkcrash_error_t zkcrash_nasync_elf_init(zkcrash_async_image* image, task_t task, const char* path,
                                        zk_vm_address_t load_bias, const ElfW(Phdr) * phdr, uint16_t phnum);
void zkcrash_nasync_elf_free(zkcrash_async_image* image);

// Appends a loaded object to an image list.
void zkcrash_nasync_image_list_append_elf(zkcrash_async_image_list* list, const char* path,
                                          zk_vm_address_t load_bias, const ElfW(Phdr) * phdr, uint16_t phnum);

// "__TEXT","__eh_frame" maps the object's .eh_frame; every other section
// is not found (8).
zkcrash_error_t zkcrash_async_elf_map_section(const zkcrash_async_image* image, const char* segname,
                                              const char* sectname, zkcrash_async_mobject* mobj);

// The function symbol that holds pc, named with a leading "_" as Mach-O
// names are. 8 when the object has no symbol for it.
zkcrash_error_t zkcrash_async_elf_find_symbol(const zkcrash_async_image* image, zk_vm_address_t pc,
                                              zkcrash_async_found_symbol_cb callback, void* context);
