// The system loader's objects, reported the way the Mach-O loader's
// add-image and remove-image callbacks report images.
//
// dl_iterate_phdr lists the loaded objects; a callback registered with
// zk_elf_images_register is called at once for every object already
// loaded, and zk_elf_images_refresh (run by zk_dlopen and zk_dlclose, or by
// anyone who loaded code another way) reports the objects that came and
// went since. The main program's path is /proc/self/exe. None of this is
// for a crash path: it allocates and locks.
#pragma once

#include <link.h>

#include <cstdint>

struct zk_elf_image {
  const char* path;  // valid during the callback
  uintptr_t load_bias;
  const ElfW(Phdr) * phdr;
  uint16_t phnum;
};

typedef void (*zk_elf_image_added)(const zk_elf_image* image, void* context);
// header: the load bias plus the lowest PT_LOAD address of the object.
typedef void (*zk_elf_image_removed)(uintptr_t header, void* context);

void zk_elf_images_register(zk_elf_image_added added, zk_elf_image_removed removed, void* context);
void zk_elf_images_refresh();

void* zk_dlopen(const char* path, int flags);
int zk_dlclose(void* handle);
