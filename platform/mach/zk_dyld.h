// The dynamic loader's image notifications, fed by our own loader of
// Mach-O images.
//
// Linux runs no Mach-O code, so the images a crash reporter can walk here
// are the ones this loader maps: zk_dyld_load_image reads a thin 64-bit
// Mach-O file, maps its segments read-only (or read-write where the segment
// asks for it; never executable) at a base the kernel picks at random, and
// tells every registered add-image callback; zk_dyld_unload_image tells the
// remove-image callbacks and unmaps it. A callback registered while images
// are loaded is called at once for each of them, as the platform does.
// None of this is for a crash path: it allocates and locks.
#pragma once

#include <cstdint>
#include <string>

struct mach_header;

typedef void (*zk_dyld_image_callback)(const struct mach_header* mh, intptr_t vmaddr_slide);

void _dyld_register_func_for_add_image(zk_dyld_image_callback func);
void _dyld_register_func_for_remove_image(zk_dyld_image_callback func);

uint32_t _dyld_image_count();
const struct mach_header* _dyld_get_image_header(uint32_t index);
intptr_t _dyld_get_image_vmaddr_slide(uint32_t index);
const char* _dyld_get_image_name(uint32_t index);

// Path of a loaded image by its header address, or nullptr.
const char* zk_dyld_image_path(const struct mach_header* mh);

// Loads a Mach-O image file; returns its header in memory, or nullptr with
// a reason in *error.
const struct mach_header* zk_dyld_load_image(const char* path, std::string* error);
// Unloads an image loaded above; false when the header is not one of ours.
bool zk_dyld_unload_image(const struct mach_header* mh);

// Tests only: forget every registered callback.
void zk_dyld_reset_callbacks_for_testing();
