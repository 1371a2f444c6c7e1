/*
 * Keeps a task's loaded images in a node list that ordinary threads append to and remove from,
 * while the crash path walks it without locks. Each image caches its own node so that a walk can
 * resume from it. Removed records go on a retired chain rather than being freed, and stay there
 * until the list itself is freed.
 */
#include "crashreporter/async/zkcrash_async_image_list.h"

#include <stdlib.h>

using node_t = zkcrash_async_image_node_list::node;

void zkcrash_nasync_image_list_init(zkcrash_async_image_list* list, task_t task) {
  zkcrash_async_memset(list, 0, sizeof(*list));
  list->list = new zkcrash_async_image_node_list();
  list->task = task;
  // The list holds its own send-right reference on the task, and free releases it.
  mach_port_mod_refs(mach_task_self(), task, MACH_PORT_RIGHT_SEND, 1);
}

void zkcrash_nasync_image_list_free(zkcrash_async_image_list* list) {
  // Listed images are freed inside a reading bracket like any walk. Retired records are freed
  // afterwards, because the node list no longer reaches them.
  zkcrash_async_image_list_set_reading(list, true);
  for (node_t* n = list->list->next(nullptr); n != nullptr; n = list->list->next(n)) {
    zkcrash_async_image* image = n->value();
    zkcrash_nasync_macho_free(image);
    free(image);
  }
  zkcrash_async_image_list_set_reading(list, false);
  for (zkcrash_async_image* image = list->retired; image != nullptr;) {
    zkcrash_async_image* next = image->retired_next;
    zkcrash_nasync_macho_free(image);
    free(image);
    image = next;
  }
  delete list->list;
  mach_port_mod_refs(mach_task_self(), list->task, MACH_PORT_RIGHT_SEND, -1);
  zkcrash_async_memset(list, 0, sizeof(*list));
}

void zkcrash_nasync_image_list_append(zkcrash_async_image_list* list, zk_vm_address_t header_address,
                                      const char* name) {
  auto* image = static_cast<zkcrash_async_image*>(calloc(1, sizeof(zkcrash_async_image)));
  if (image == nullptr) return;
  zkcrash_error_t err = zkcrash_nasync_macho_init(image, list->task, name, header_address);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG("Unexpected failure initializing Mach-O structure for %s: %d", name, err);
    free(image);
    return;
  }
  list->list->nasync_append(image);
}

void zkcrash_nasync_image_list_remove(zkcrash_async_image_list* list, zk_vm_address_t header_address) {
  // The search below is a reader, hence the bracket. remove_lock keeps a second removal from
  // moving the node that this search stands on.
  OSSpinLockLock(&list->remove_lock);
  zkcrash_async_image_list_set_reading(list, true);
  zkcrash_async_image* image = nullptr;
  while ((image = zkcrash_async_image_list_next(list, image)) != nullptr) {
    if (image->header_addr == header_address) break;
  }
  if (image == nullptr) {
    ZKCRASH_ASYNC_LOG("Can't find header addr=%llu in Mach-O image list.", (unsigned long long)header_address);
  } else {
    // The node is the one the walk's last next call cached in the image. The record joins the
    // retired chain because a reader may still hold it.
    list->list->nasync_remove_node(__atomic_load_n(&image->node, __ATOMIC_RELAXED));
    image->retired_next = list->retired;
    list->retired = image;
  }
  zkcrash_async_image_list_set_reading(list, false);
  OSSpinLockUnlock(&list->remove_lock);
}

void zkcrash_async_image_list_set_reading(zkcrash_async_image_list* list, bool enable) {
  list->list->set_reading(enable);
}

zkcrash_async_image* zkcrash_async_image_list_next(zkcrash_async_image_list* list,
                                                   zkcrash_async_image* image) {
  // A null image starts the walk at the head; otherwise the walk resumes after the node cached in
  // the previous image.
  node_t* from = image == nullptr ? nullptr : __atomic_load_n(&image->node, __ATOMIC_RELAXED);
  node_t* n = list->list->next(from);
  if (n == nullptr) return nullptr;
  zkcrash_async_image* next = n->value();
  if (next == nullptr) return nullptr;
  // Caching the node lets the following call, or a removal, continue from here without searching
  // again.
  __atomic_store_n(&next->node, n, __ATOMIC_RELAXED);
  return next;
}

zkcrash_async_image* zkcrash_async_image_containing_address(zkcrash_async_image_list* list,
                                                            zk_vm_address_t address) {
  zkcrash_async_image* image = nullptr;
  // Opens no reading bracket itself, so the caller must hold one for the returned image to stay
  // valid.
  while ((image = zkcrash_async_image_list_next(list, image)) != nullptr) {
    if (zkcrash_async_macho_contains_address(image, address)) return image;
  }
  return nullptr;
}
