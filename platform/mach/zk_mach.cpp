/*
 * Provides Mach task, port and virtual-memory calls on Linux, where a task name is a process id.
 * Reads across tasks go through process_vm_readv, and for the own process mincore tells unmapped
 * from unreadable memory. Memory entries record a task, an address and a readable length in a
 * fixed table of slots named from kEntryNameBase. mach_make_memory_entry_64 fills a slot,
 * mach_vm_map copies from it into existing memory, and dropping the send right through
 * mach_port_mod_refs frees it.
 */
#include "platform/mach/zk_mach.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "platform/mach/zk_mach_port.h"

namespace {

// Memory entries live in a fixed table so that making one never allocates.
// Their port names are far above any process id.
constexpr mach_port_t kEntryNameBase = 0x80000000u;
constexpr unsigned kEntryCount = 64;

// used is 0 for a free slot, 2 while mach_make_memory_entry_64 fills it and 1 once it is
// published.
struct MemoryEntry {
  std::atomic<int> used{0};
  task_t task = 0;
  uint64_t address = 0;
  uint64_t size = 0;
};

MemoryEntry g_entries[kEntryCount];
std::atomic<int64_t> g_self_refs{0};

MemoryEntry* entry_for_name(mach_port_t name) {
  // Example: name 0x80000005 selects slot 5; names outside the 64 slots, or free slots, give
  // nullptr.
  if (name < kEntryNameBase || name >= kEntryNameBase + kEntryCount) return nullptr;
  MemoryEntry* e = &g_entries[name - kEntryNameBase];
  return e->used.load() ? e : nullptr;
}

bool is_self(task_t task) { return task == mach_task_self(); }

// Why a read at address failed: unmapped (mincore says ENOMEM) or mapped
// but unreadable. Only the own address space can be asked.
kern_return_t classify_failure(task_t task, uint64_t address) {
  if (!is_self(task)) return KERN_INVALID_ADDRESS;
  // mincore fails with ENOMEM on a page that is not mapped; success means the page exists but
  // could not be read.
  uint64_t page = address & ~zk_vm_page_mask();
  unsigned char vec = 0;
  if (mincore(reinterpret_cast<void*>(page), zk_vm_page_size(), &vec) != 0)
    return KERN_INVALID_ADDRESS;
  return KERN_PROTECTION_FAILURE;
}

kern_return_t read_task(task_t task, uint64_t address, uint64_t size, void* dest) {
  if (size == 0) return KERN_SUCCESS;
  // Names at or above kEntryNameBase are memory entries rather than processes, and 0 is no task.
  if (task == MACH_PORT_NULL || task >= kEntryNameBase) return KERN_INVALID_ARGUMENT;
  // Rejects ranges that wrap past the end of the address space.
  if (address + size < address) return KERN_INVALID_ADDRESS;
  uint64_t done = 0;
  while (done < size) {
    iovec local = {static_cast<char*>(dest) + done, static_cast<size_t>(size - done)};
    iovec remote = {reinterpret_cast<void*>(address + done), static_cast<size_t>(size - done)};
    // process_vm_readv may stop part-way at a bad remote page; the next pass starts at that page,
    // fails, and the failure is classified there.
    ssize_t n = process_vm_readv(static_cast<pid_t>(task), &local, 1, &remote, 1, 0);
    if (n > 0) {
      done += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ESRCH) return KERN_INVALID_ARGUMENT;
    if (n < 0 && errno == EPERM) return KERN_FAILURE;
    if (n < 0 && errno == ENOMEM) return KERN_RESOURCE_SHORTAGE;
    // n == 0 and other errors such as EFAULT are judged at the first byte not yet read.
    return classify_failure(task, address + done);
  }
  return KERN_SUCCESS;
}

// Number of whole readable pages from page_address, at most max_pages:
// one byte of every page is read, 64 pages per system call.
uint64_t readable_pages(task_t task, uint64_t page_address, uint64_t max_pages) {
  constexpr unsigned kBatch = 64;
  unsigned char sink = 0;
  iovec local[kBatch];
  iovec remote[kBatch];
  uint64_t page = zk_vm_page_size();
  uint64_t good = 0;
  while (good < max_pages) {
    // The last batch may be shorter: for 100 pages the calls cover 64 and then 36.
    unsigned n = static_cast<unsigned>(max_pages - good < kBatch ? max_pages - good : kBatch);
    for (unsigned i = 0; i < n; ++i) {
      local[i] = {&sink, 1};
      remote[i] = {reinterpret_cast<void*>(page_address + (good + i) * page), 1};
    }
    // Each iovec reads one byte of one page and the call stops at the first one that fails, so the
    // byte count equals the number of leading readable pages; if page 70 of 100 is bad, the second
    // call returns 6 and good ends at 70.
    ssize_t got = process_vm_readv(static_cast<pid_t>(task), local, n, remote, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    good += static_cast<uint64_t>(got);
    if (static_cast<unsigned>(got) < n) break;
  }
  return good;
}

}  // namespace

uint64_t zk_vm_page_size() {
  // Constant-initialised, so no guard lock is taken on a crash path.
  static std::atomic<uint64_t> size{0};
  // Threads racing here all store the same sysconf value.
  uint64_t v = size.load(std::memory_order_relaxed);
  if (v == 0) {
    v = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    size.store(v, std::memory_order_relaxed);
  }
  return v;
}

uint64_t zk_vm_page_mask() { return zk_vm_page_size() - 1; }

task_t mach_task_self() { return static_cast<task_t>(syscall(SYS_getpid)); }

// A task is the process id and a thread the kernel thread id, so on the main thread both calls
// return the same number.
thread_t mach_thread_self() { return static_cast<thread_t>(syscall(SYS_gettid)); }

kern_return_t mach_port_mod_refs(task_t, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta) {
  // Order matters: names the port module owns go to it first, and only send rights are handled
  // after that.
  if (name == MACH_PORT_NULL) return KERN_INVALID_NAME;
  if (zk_mach_port_owns_name(name)) return zk_mach_port_mod_refs(name, right, delta);
  if (right != MACH_PORT_RIGHT_SEND) return KERN_INVALID_RIGHT;
  if (name >= kEntryNameBase) {
    MemoryEntry* e = entry_for_name(name);
    if (e == nullptr) return KERN_INVALID_NAME;
    // Memory entries are not counted: any negative delta frees the slot, and other deltas change
    // nothing.
    if (delta < 0) e->used.store(0);
    return KERN_SUCCESS;
  }
  // Only references to the own task are counted, for zk_mach_task_self_extra_refs; other process
  // names are accepted and ignored.
  if (is_self(name)) g_self_refs.fetch_add(delta);
  return KERN_SUCCESS;
}

kern_return_t mach_port_deallocate(task_t task, mach_port_name_t name) {
  return mach_port_mod_refs(task, name, MACH_PORT_RIGHT_SEND, -1);
}

int64_t zk_mach_task_self_extra_refs() { return g_self_refs.load(); }

kern_return_t mach_vm_read_overwrite(vm_map_t task, mach_vm_address_t address, mach_vm_size_t size,
                                     mach_vm_address_t data, mach_vm_size_t* outsize) {
  kern_return_t kr = read_task(task, address, size, reinterpret_cast<void*>(data));
  // On failure outsize reports 0 even if part of the range was copied.
  if (outsize != nullptr) *outsize = kr == KERN_SUCCESS ? size : 0;
  return kr;
}

kern_return_t mach_vm_allocate(vm_map_t task, mach_vm_address_t* address, mach_vm_size_t size,
                               int flags) {
  if (!is_self(task) || address == nullptr || size == 0) return KERN_INVALID_ARGUMENT;
  // Rounds up to whole pages: 5000 bytes with 4096-byte pages becomes 8192.
  size = (size + zk_vm_page_mask()) & ~zk_vm_page_mask();
  int mflags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void* hint = nullptr;
  // Without VM_FLAGS_ANYWHERE, *address is a required address; MAP_FIXED_NOREPLACE will not
  // replace a mapping there and fails with EEXIST, reported as KERN_NO_SPACE.
  if (!(flags & VM_FLAGS_ANYWHERE)) {
    hint = reinterpret_cast<void*>(*address);
    mflags |= MAP_FIXED_NOREPLACE;
  }
  void* p = mmap(hint, size, PROT_READ | PROT_WRITE, mflags, -1, 0);
  if (p == MAP_FAILED) return errno == EEXIST ? KERN_NO_SPACE : KERN_RESOURCE_SHORTAGE;
  *address = reinterpret_cast<mach_vm_address_t>(p);
  return KERN_SUCCESS;
}

kern_return_t mach_vm_deallocate(vm_map_t task, mach_vm_address_t address, mach_vm_size_t size) {
  // The address must be page aligned; munmap itself rounds the size up to whole pages.
  if (!is_self(task) || (address & zk_vm_page_mask()) != 0) return KERN_INVALID_ARGUMENT;
  if (size == 0) return KERN_SUCCESS;
  if (munmap(reinterpret_cast<void*>(address), size) != 0) return KERN_INVALID_ADDRESS;
  return KERN_SUCCESS;
}

kern_return_t vm_allocate(vm_map_t task, mach_vm_address_t* address, mach_vm_size_t size, int flags) {
  return mach_vm_allocate(task, address, size, flags);
}

kern_return_t vm_deallocate(vm_map_t task, mach_vm_address_t address, mach_vm_size_t size) {
  return mach_vm_deallocate(task, address, size);
}

kern_return_t mach_make_memory_entry_64(vm_map_t target_task, memory_object_size_t* size,
                                        memory_object_offset_t offset, vm_prot_t permission,
                                        mach_port_t* object_handle, mach_port_t parent_entry) {
  // Only a read-only entry at a page-aligned offset in some process, with no parent entry, is
  // supported; offset is an address in target_task.
  if (size == nullptr || object_handle == nullptr || parent_entry != MACH_PORT_NULL ||
      permission != VM_PROT_READ || (offset & zk_vm_page_mask()) != 0 || *size == 0 ||
      target_task == MACH_PORT_NULL || target_task >= kEntryNameBase)
    return KERN_INVALID_ARGUMENT;
  // Example: size 5000 needs 2 pages; if only the first is readable, the entry covers 4096 bytes
  // and *size reports that.
  uint64_t pages = (*size + zk_vm_page_mask()) / zk_vm_page_size();
  if (offset + pages * zk_vm_page_size() < offset) return KERN_INVALID_ADDRESS;
  uint64_t good = readable_pages(target_task, offset, pages);
  // Not even the first page could be read, so the error is the one for that page.
  if (good == 0) return classify_failure(target_task, offset);
  for (unsigned i = 0; i < kEntryCount; ++i) {
    int expected = 0;
    // The compare-exchange claims a free slot without a lock; the fields are written while used is
    // 2 and published by storing 1.
    if (g_entries[i].used.compare_exchange_strong(expected, 2)) {
      g_entries[i].task = target_task;
      g_entries[i].address = offset;
      g_entries[i].size = good * zk_vm_page_size();
      g_entries[i].used.store(1);
      *size = g_entries[i].size;
      *object_handle = kEntryNameBase + i;
      return KERN_SUCCESS;
    }
  }
  // All 64 slots are in use.
  return KERN_RESOURCE_SHORTAGE;
}

kern_return_t mach_vm_map(vm_map_t target_task, mach_vm_address_t* address, mach_vm_size_t size,
                          mach_vm_offset_t mask, int flags, mach_port_t object,
                          memory_object_offset_t offset, bool copy, vm_prot_t cur_protection,
                          vm_prot_t, vm_inherit_t) {
  MemoryEntry* e = entry_for_name(object);
  if (e == nullptr) return KERN_INVALID_ARGUMENT;
  // Only copying into fixed, page-aligned memory of the own process is supported, as
  // VM_FLAGS_OVERWRITE asks.
  if (!is_self(target_task) || address == nullptr || mask != 0 || !copy ||
      (flags & VM_FLAGS_ANYWHERE) || !(flags & VM_FLAGS_OVERWRITE) ||
      (*address & zk_vm_page_mask()) != 0 || (offset & zk_vm_page_mask()) != 0)
    return KERN_INVALID_ARGUMENT;
  size = (size + zk_vm_page_mask()) & ~zk_vm_page_mask();
  // offset is relative to the entry; the test subtracts so a large offset cannot wrap.
  if (offset > e->size || size > e->size - offset) return KERN_INVALID_ARGUMENT;
  void* dest = reinterpret_cast<void*>(*address);
  // The destination is made writable for the copy, which also fails if it is not mapped; the
  // requested protection is applied once the copy succeeds.
  if (mprotect(dest, size, PROT_READ | PROT_WRITE) != 0) return KERN_INVALID_ADDRESS;
  kern_return_t kr = read_task(e->task, e->address + offset, size, dest);
  if (kr != KERN_SUCCESS) return kr;
  // Only the read and write bits of cur_protection are honoured; with neither, the pages become
  // inaccessible.
  int prot = (cur_protection & VM_PROT_READ) ? PROT_READ : PROT_NONE;
  if (cur_protection & VM_PROT_WRITE) prot |= PROT_WRITE;
  if (mprotect(dest, size, prot) != 0) return KERN_FAILURE;
  return KERN_SUCCESS;
}
