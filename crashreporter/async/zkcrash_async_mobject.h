// A read-only window onto a range of a task's memory. Every access is
// checked against the range by target address, so a wild pointer of the
// failing process gives an error code, never a second fault.
#pragma once

#include "crashreporter/async/zkcrash_async.h"

struct zkcrash_async_mobject {
  task_t task;                  // one send-right reference held
  uintptr_t address;            // local address of task_address
  zk_vm_address_t task_address; // requested target address
  zk_vm_size_t length;          // usable bytes from task_address
  zk_vm_off_t vm_slide;         // task_address - address
  zk_vm_address_t vm_address;   // start of the whole local mapping
  zk_vm_size_t vm_length;       // size of the whole local mapping
  bool identity;                // the own task's pages, used in place
};

// How the pages of a memory object reach the own address space.
// Copy: read into a private read-only reservation (a crash path never
// touches the target's pages again after init). Identity: the own task's
// pages are checked for readability and then read in place (no copying;
// other tasks are always copied).
enum zkcrash_async_mobject_mode {
  ZKCRASH_ASYNC_MOBJECT_COPY = 0,
  ZKCRASH_ASYNC_MOBJECT_IDENTITY = 1,
};
void zkcrash_async_mobject_set_mode(zkcrash_async_mobject_mode mode);
zkcrash_async_mobject_mode zkcrash_async_mobject_get_mode();

zkcrash_error_t zkcrash_async_mobject_init(zkcrash_async_mobject* mobj, task_t task,
                                           zk_vm_address_t task_address, zk_vm_size_t length,
                                           bool require_full);

// The mapping step: the pages holding [task_address, +length) in the own
// address space. With require_full false the result may cover only the
// readable prefix.
zkcrash_error_t zkcrash_async_mobject_remap_pages_workaround(task_t task, zk_vm_address_t task_address,
                                                             zk_vm_size_t length, bool require_full,
                                                             zk_vm_address_t* out_address,
                                                             zk_vm_size_t* out_size);

zk_vm_address_t zkcrash_async_mobject_base_address(const zkcrash_async_mobject* mobj);
zk_vm_size_t zkcrash_async_mobject_length(const zkcrash_async_mobject* mobj);
task_t zkcrash_async_mobject_task(const zkcrash_async_mobject* mobj);

bool zkcrash_async_mobject_verify_local_pointer(const zkcrash_async_mobject* mobj, uintptr_t pointer,
                                                zk_vm_off_t offset, size_t length);
// Local pointer for target_address + offset, valid for length bytes, or NULL.
void* zkcrash_async_mobject_remap_address(const zkcrash_async_mobject* mobj,
                                          zk_vm_address_t target_address, zk_vm_off_t offset,
                                          size_t length);

zkcrash_error_t zkcrash_async_mobject_read_uint8(const zkcrash_async_mobject* mobj,
                                                 zk_vm_address_t address, zk_vm_off_t offset,
                                                 uint8_t* result);
zkcrash_error_t zkcrash_async_mobject_read_uint16(const zkcrash_async_mobject* mobj,
                                                  const zkcrash_async_byteorder* byteorder,
                                                  zk_vm_address_t address, zk_vm_off_t offset,
                                                  uint16_t* result);
zkcrash_error_t zkcrash_async_mobject_read_uint32(const zkcrash_async_mobject* mobj,
                                                  const zkcrash_async_byteorder* byteorder,
                                                  zk_vm_address_t address, zk_vm_off_t offset,
                                                  uint32_t* result);
zkcrash_error_t zkcrash_async_mobject_read_uint64(const zkcrash_async_mobject* mobj,
                                                  const zkcrash_async_byteorder* byteorder,
                                                  zk_vm_address_t address, zk_vm_off_t offset,
                                                  uint64_t* result);

void zkcrash_async_mobject_free(zkcrash_async_mobject* mobj);
