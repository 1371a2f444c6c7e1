// The list of Mach-O images loaded in a task. The loader's add and remove
// callbacks write it on ordinary threads (append and remove allocate and
// take the list's writer lock); the crash path walks it without locks,
// inside a reading bracket:
//
//   zkcrash_async_image_list_set_reading(list, true);
//   for (img = next(list, NULL); img; img = next(list, img)) ...
//   zkcrash_async_image_list_set_reading(list, false);
//
// An image returned by the walk stays valid while the bracket is held.
#pragma once

#include "crashreporter/async/zkcrash_async_macho.h"

struct zkcrash_async_image_list {
  task_t task;                          // one send-right reference held
  zkcrash_async_image_node_list* list;  // allocated at init
  // Serialises removals: a removal searches the list as a reader, and a
  // second removal running at the same time could move the node the search
  // stands on to the free list, so that the search misses its image.
  OSSpinLock remove_lock;
  // Records of removed images: a reader may still hold one, so they are
  // kept (chained through retired_next, under remove_lock) until the list
  // is freed.
  zkcrash_async_image* retired;
};

void zkcrash_nasync_image_list_init(zkcrash_async_image_list* list, task_t task);
// Frees every node and every image record, listed or removed. Only when
// no reader can be active (tests, teardown).
void zkcrash_nasync_image_list_free(zkcrash_async_image_list* list);

void zkcrash_nasync_image_list_append(zkcrash_async_image_list* list, zk_vm_address_t header_address,
                                      const char* name);
void zkcrash_nasync_image_list_remove(zkcrash_async_image_list* list, zk_vm_address_t header_address);

void zkcrash_async_image_list_set_reading(zkcrash_async_image_list* list, bool enable);
zkcrash_async_image* zkcrash_async_image_list_next(zkcrash_async_image_list* list,
                                                   zkcrash_async_image* image);
zkcrash_async_image* zkcrash_async_image_containing_address(zkcrash_async_image_list* list,
                                                            zk_vm_address_t address);
