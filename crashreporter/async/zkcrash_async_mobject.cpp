/*
 * Makes a range of a task's memory readable through a local pointer. remap_pages_workaround widens
 * the range to whole pages and, if allowed, trims it to its readable prefix. It then maps each
 * page's memory entry read-only into a fresh local reservation, or, in identity mode for the own
 * task, only checks the pages and uses them in place. init records the local address and a slide
 * between task and local addresses. remap_address and the read helpers translate task addresses
 * through that slide and bounds-check them, and free undoes the reservation and the task reference
 * init took.
 */
#include "crashreporter/async/zkcrash_async_mobject.h"

#include <atomic>

namespace {

// Read at each remap, so a mode change affects only mappings made afterwards; existing mobjects
// keep the identity flag they were built with.
std::atomic<int> g_mode{ZKCRASH_ASYNC_MOBJECT_COPY};

// Drops the send right that mach_make_memory_entry_64 returned; each entry is released on every
// path once used.
void release_entry(mach_port_t entry) {
  kern_return_t kr = mach_port_mod_refs(mach_task_self(), entry, MACH_PORT_RIGHT_SEND, -1);
  if (kr != KERN_SUCCESS)
    ZKCRASH_ASYNC_LOG_AS("zkcrash_async_mobject_remap_pages_workaround",
                         "mach_port_mod_refs(-1) failed: %d", kr);
}

void release_reservation(zk_vm_address_t address, zk_vm_size_t size) {
  kern_return_t kr = vm_deallocate(mach_task_self(), address, size);
  if (kr != KERN_SUCCESS)
    ZKCRASH_ASYNC_LOG_AS("zkcrash_async_mobject_remap_pages_workaround", "vm_deallocate() failed: %d", kr);
}

// Copies through memcpy so the value need not be aligned in the mapping; a failed bounds check
// becomes EINVAL.
template <class T>
zkcrash_error_t read_value(const zkcrash_async_mobject* mobj, zk_vm_address_t address,
                           zk_vm_off_t offset, T* result) {
  void* p = zkcrash_async_mobject_remap_address(mobj, address, offset, sizeof(T));
  if (p == nullptr) return ZKCRASH_EINVAL;
  zkcrash_async_memcpy(result, p, sizeof(T));
  return ZKCRASH_ESUCCESS;
}

}  // namespace

void zkcrash_async_mobject_set_mode(zkcrash_async_mobject_mode mode) { g_mode.store(mode); }

zkcrash_async_mobject_mode zkcrash_async_mobject_get_mode() {
  return static_cast<zkcrash_async_mobject_mode>(g_mode.load());
}

zkcrash_error_t zkcrash_async_mobject_remap_pages_workaround(task_t task, zk_vm_address_t task_address,
                                                             zk_vm_size_t length, bool require_full,
                                                             zk_vm_address_t* out_address,
                                                             zk_vm_size_t* out_size) {
  // Example with 16 KiB pages: task_address 0x10003f80 and length 0x100 give page_address
  // 0x10000000, span 0x4080 and total 0x8000, two pages. The checks reject a span whose rounding
  // or end address would overflow, and a zero length on a page boundary still maps one page.
  const zk_vm_size_t page = vm_page_size;
  zk_vm_address_t page_address = task_address & ~vm_page_mask;
  zk_vm_size_t span;
  if (__builtin_add_overflow(length, task_address - page_address, &span) || span > UINT64_MAX - page)
    return ZKCRASH_ENOMEM;
  zk_vm_size_t total = (span + vm_page_mask) & ~vm_page_mask;
  if (total == 0) total = page;
  if (page_address + total < page_address) return ZKCRASH_ENOMEM;

  // Without require_full, probing stops at the first page that yields no memory entry and shortens
  // the range to what was readable; nothing readable at the start is ENOMEM. An entry may cover
  // less than asked, so offset advances by the size returned.
  if (!require_full) {
    zk_vm_size_t offset = 0;
    while (offset < total) {
      memory_object_size_t size = total - offset;
      mach_port_t entry = MACH_PORT_NULL;
      kern_return_t kr = mach_make_memory_entry_64(task, &size, page_address + offset, VM_PROT_READ,
                                                   &entry, MACH_PORT_NULL);
      if (kr != KERN_SUCCESS) break;
      release_entry(entry);
      offset += size;
    }
    if (offset == 0) {
      ZKCRASH_ASYNC_LOG("No mappable pages found at 0x%llx", (unsigned long long)page_address);
      return ZKCRASH_ENOMEM;
    }
    if (offset < total) total = offset;
  }

  // The own task's pages used in place: every page is still checked, the
  // same way a mapping would check it.
  bool identity = g_mode.load() == ZKCRASH_ASYNC_MOBJECT_IDENTITY && task == mach_task_self();

  mach_vm_address_t reserved = 0;
  if (!identity) {
    // The reservation gives a contiguous local range that the mappings below overwrite piece by
    // piece with VM_FLAGS_FIXED | VM_FLAGS_OVERWRITE.
    kern_return_t kr = mach_vm_allocate(mach_task_self(), &reserved, total, VM_FLAGS_ANYWHERE);
    if (kr != KERN_SUCCESS) {
      ZKCRASH_ASYNC_LOG("Failed to allocate a target page range for the page remapping: %d", kr);
      return ZKCRASH_EINTERNAL;
    }
  }

  zk_vm_size_t mapped = 0;
  while (mapped < total) {
    // In identity mode this loop still creates an entry for every page, which fails on unreadable
    // pages just as a mapping would, but maps nothing.
    memory_object_size_t size = total - mapped;
    mach_port_t entry = MACH_PORT_NULL;
    kern_return_t kr = mach_make_memory_entry_64(task, &size, page_address + mapped, VM_PROT_READ,
                                                 &entry, MACH_PORT_NULL);
    if (kr != KERN_SUCCESS) {
      ZKCRASH_ASYNC_LOG("mach_make_memory_entry_64() failed: %d", kr);
      if (!identity) release_reservation(reserved, total);
      return ZKCRASH_ENOMEM;
    }
    // The returned entry can be larger than requested, so the size is clamped to stay inside the
    // reservation.
    if (size > total - mapped) size = total - mapped;
    if (!identity) {
      mach_vm_address_t target = reserved + mapped;
      // Mapped with copy set and read-only current and maximum protection, so the local view
      // cannot write into the target's pages.
      kr = mach_vm_map(mach_task_self(), &target, size, 0, VM_FLAGS_FIXED | VM_FLAGS_OVERWRITE, entry, 0,
                       true, VM_PROT_READ, VM_PROT_READ, VM_INHERIT_COPY);
      if (kr != KERN_SUCCESS) {
        ZKCRASH_ASYNC_LOG("vm_map() failure: %d", kr);
        release_reservation(reserved, total);
        release_entry(entry);
        return ZKCRASH_ENOMEM;
      }
    }
    release_entry(entry);
    mapped += size;
  }

  *out_address = identity ? page_address : reserved;
  *out_size = total;
  return ZKCRASH_ESUCCESS;
}

zkcrash_error_t zkcrash_async_mobject_init(zkcrash_async_mobject* mobj, task_t task,
                                           zk_vm_address_t task_address, zk_vm_size_t length,
                                           bool require_full) {
  zk_vm_address_t vm_address = 0;
  zk_vm_size_t vm_size = 0;
  zkcrash_error_t err = zkcrash_async_mobject_remap_pages_workaround(task, task_address, length,
                                                                     require_full, &vm_address, &vm_size);
  if (err != ZKCRASH_ESUCCESS) return err;

  zk_vm_size_t page_offset = task_address - (task_address & ~vm_page_mask);
  mobj->vm_address = vm_address;
  mobj->vm_length = vm_size;
  // A copy lands in a fresh reservation, never on the readable pages it
  // copies, so the local pages equal to the target's mean identity mode.
  mobj->identity = vm_address == (task_address & ~vm_page_mask) && task == mach_task_self();
  mobj->address = static_cast<uintptr_t>(vm_address + page_offset);
  // If probing trimmed the mapping, length shrinks to what was mapped: vm_size 0x4000 with
  // page_offset 0x3f80 leaves 0x80 of a requested 0x100, and a page offset past the mapping leaves
  // 0.
  zk_vm_size_t usable = vm_size > page_offset ? vm_size - page_offset : 0;
  mobj->length = usable < length ? usable : length;
  // vm_slide is the task address minus the local address in wrapping arithmetic: task 0x1000 at
  // local 0x5000 gives -0x4000, and remap_address subtracting it maps 0x1010 back to 0x5010.
  mobj->vm_slide = static_cast<zk_vm_off_t>(task_address - static_cast<zk_vm_address_t>(mobj->address));
  mobj->task_address = task_address;
  mobj->task = task;
  // A send reference of the mobject's own keeps the task port valid for its life; free drops it.
  mach_port_mod_refs(mach_task_self(), task, MACH_PORT_RIGHT_SEND, 1);
  return ZKCRASH_ESUCCESS;
}

// Returns the task-side address, which remap_address and the read helpers expect, not the local
// pointer.
zk_vm_address_t zkcrash_async_mobject_base_address(const zkcrash_async_mobject* mobj) {
  return mobj->task_address;
}

zk_vm_size_t zkcrash_async_mobject_length(const zkcrash_async_mobject* mobj) { return mobj->length; }

task_t zkcrash_async_mobject_task(const zkcrash_async_mobject* mobj) { return mobj->task; }

// True when pointer plus offset through length bytes lies within address to address + length. Both
// the offset and the end are overflow-checked, and a zero length exactly at the end passes.
bool zkcrash_async_mobject_verify_local_pointer(const zkcrash_async_mobject* mobj, uintptr_t pointer,
                                                zk_vm_off_t offset, size_t length) {
  zk_vm_address_t start;
  if (!zkcrash_async_address_apply_offset(pointer, offset, &start)) return false;
  if (start < mobj->address) return false;
  zk_vm_address_t end;
  if (__builtin_add_overflow(start, static_cast<zk_vm_address_t>(length), &end)) return false;
  return end <= mobj->address + mobj->length;
}

// Translates a task address plus offset to a local pointer and returns it only if length bytes
// from it are inside the mapped range.
void* zkcrash_async_mobject_remap_address(const zkcrash_async_mobject* mobj,
                                          zk_vm_address_t target_address, zk_vm_off_t offset,
                                          size_t length) {
  zk_vm_address_t target;
  if (!zkcrash_async_address_apply_offset(target_address, offset, &target)) return nullptr;
  uintptr_t local = static_cast<uintptr_t>(target - static_cast<zk_vm_address_t>(mobj->vm_slide));
  if (!zkcrash_async_mobject_verify_local_pointer(mobj, local, 0, length)) return nullptr;
  return reinterpret_cast<void*>(local);
}

zkcrash_error_t zkcrash_async_mobject_read_uint8(const zkcrash_async_mobject* mobj,
                                                 zk_vm_address_t address, zk_vm_off_t offset,
                                                 uint8_t* result) {
  return read_value(mobj, address, offset, result);
}

zkcrash_error_t zkcrash_async_mobject_read_uint16(const zkcrash_async_mobject* mobj,
                                                  const zkcrash_async_byteorder* byteorder,
                                                  zk_vm_address_t address, zk_vm_off_t offset,
                                                  uint16_t* result) {
  uint16_t raw;
  zkcrash_error_t err = read_value(mobj, address, offset, &raw);
  // The value is converted from the given byte order only when the read succeeded; result is left
  // untouched on failure.
  if (err == ZKCRASH_ESUCCESS) *result = byteorder->swap16(raw);
  return err;
}

zkcrash_error_t zkcrash_async_mobject_read_uint32(const zkcrash_async_mobject* mobj,
                                                  const zkcrash_async_byteorder* byteorder,
                                                  zk_vm_address_t address, zk_vm_off_t offset,
                                                  uint32_t* result) {
  uint32_t raw;
  zkcrash_error_t err = read_value(mobj, address, offset, &raw);
  if (err == ZKCRASH_ESUCCESS) *result = byteorder->swap32(raw);
  return err;
}

zkcrash_error_t zkcrash_async_mobject_read_uint64(const zkcrash_async_mobject* mobj,
                                                  const zkcrash_async_byteorder* byteorder,
                                                  zk_vm_address_t address, zk_vm_off_t offset,
                                                  uint64_t* result) {
  uint64_t raw;
  zkcrash_error_t err = read_value(mobj, address, offset, &raw);
  if (err == ZKCRASH_ESUCCESS) *result = byteorder->swap64(raw);
  return err;
}

// Identity objects own no reservation, so only copies are deallocated; both kinds drop the task
// reference taken by init.
void zkcrash_async_mobject_free(zkcrash_async_mobject* mobj) {
  if (!mobj->identity) {
    kern_return_t kr = mach_vm_deallocate(mach_task_self(), mobj->vm_address, mobj->vm_length);
    if (kr != KERN_SUCCESS) ZKCRASH_ASYNC_LOG("vm_deallocate() failure: %d", kr);
  }
  mach_port_mod_refs(mach_task_self(), mobj->task, MACH_PORT_RIGHT_SEND, -1);
}
