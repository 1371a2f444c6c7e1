// Mach task, thread, port and virtual-memory calls on Linux.
//
// The task is the process: a task port name is the process id, the own
// task is the calling process (mach_task_self() is read fresh, so it is
// right in a forked child too). A thread port name is the kernel thread id.
// Every call here is async-signal-safe: plain system calls, no heap, no
// locks.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t mach_port_t;
typedef mach_port_t mach_port_name_t;
typedef mach_port_t task_t;
typedef mach_port_t thread_t;
typedef mach_port_t vm_map_t;
typedef int kern_return_t;
typedef int vm_prot_t;
typedef unsigned vm_inherit_t;
typedef uint32_t mach_port_right_t;
typedef int mach_port_delta_t;

typedef uint64_t mach_vm_address_t;
typedef uint64_t mach_vm_size_t;
typedef uint64_t mach_vm_offset_t;
typedef uint64_t memory_object_size_t;
typedef uint64_t memory_object_offset_t;

// Addresses, sizes and offsets of the crash reporter: always 64-bit.
typedef uint64_t zk_vm_address_t;
typedef uint64_t zk_vm_size_t;
typedef int64_t zk_vm_off_t;

constexpr mach_port_t MACH_PORT_NULL = 0;

// Kernel return codes, with the platform's values.
constexpr kern_return_t KERN_SUCCESS = 0;
constexpr kern_return_t KERN_INVALID_ADDRESS = 1;
constexpr kern_return_t KERN_PROTECTION_FAILURE = 2;
constexpr kern_return_t KERN_NO_SPACE = 3;
constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
constexpr kern_return_t KERN_FAILURE = 5;
constexpr kern_return_t KERN_RESOURCE_SHORTAGE = 6;
constexpr kern_return_t KERN_INVALID_NAME = 15;
constexpr kern_return_t KERN_INVALID_RIGHT = 17;

constexpr vm_prot_t VM_PROT_NONE = 0;
constexpr vm_prot_t VM_PROT_READ = 1;
constexpr vm_prot_t VM_PROT_WRITE = 2;
constexpr vm_prot_t VM_PROT_EXECUTE = 4;

constexpr int VM_FLAGS_FIXED = 0x0;
constexpr int VM_FLAGS_ANYWHERE = 0x1;
constexpr int VM_FLAGS_OVERWRITE = 0x4000;

constexpr vm_inherit_t VM_INHERIT_COPY = 1;

constexpr mach_port_right_t MACH_PORT_RIGHT_SEND = 0;

// Page size of the machine and its mask (page size - 1).
uint64_t zk_vm_page_size();
uint64_t zk_vm_page_mask();
#define vm_page_size (zk_vm_page_size())
#define vm_page_mask (zk_vm_page_mask())

// The own task (the process id) and the calling thread (kernel thread id).
task_t mach_task_self();
thread_t mach_thread_self();

// Port references. Task and thread names are process and thread ids, whose
// lifetime the kernel keeps, so adding and dropping send rights only checks
// the name and the right. References on the own task are counted so that
// tests can see every init paired with its free.
kern_return_t mach_port_mod_refs(task_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta);
kern_return_t mach_port_deallocate(task_t task, mach_port_name_t name);
int64_t zk_mach_task_self_extra_refs();

// Copies size bytes at address of the task into data. A short read fails:
// KERN_INVALID_ADDRESS when the first page that could not be read is not
// mapped at all, KERN_PROTECTION_FAILURE when it is mapped but unreadable.
kern_return_t mach_vm_read_overwrite(vm_map_t task, mach_vm_address_t address, mach_vm_size_t size,
                                     mach_vm_address_t data, mach_vm_size_t* outsize);

// Reserves size bytes (read and write, zero-filled) in the own task.
kern_return_t mach_vm_allocate(vm_map_t task, mach_vm_address_t* address, mach_vm_size_t size,
                               int flags);
kern_return_t mach_vm_deallocate(vm_map_t task, mach_vm_address_t address, mach_vm_size_t size);
kern_return_t vm_allocate(vm_map_t task, mach_vm_address_t* address, mach_vm_size_t size, int flags);
kern_return_t vm_deallocate(vm_map_t task, mach_vm_address_t address, mach_vm_size_t size);

// A memory entry names a readable range of a task. *size is the size asked
// for on entry and the size granted on return: the readable prefix of the
// range, whole pages, from offset (which must be page aligned). Fails when
// not even the first page is readable. Entries come from a fixed table of
// the process; each must be released with mach_port_mod_refs(-1) or
// mach_port_deallocate.
kern_return_t mach_make_memory_entry_64(vm_map_t target_task, memory_object_size_t* size,
                                        memory_object_offset_t offset, vm_prot_t permission,
                                        mach_port_t* object_handle, mach_port_t parent_entry);

// Maps size bytes of a memory entry (from offset into it) at *address of the
// own task. Only the form a crash reporter needs is provided: a fixed,
// overwriting copy into a range reserved with mach_vm_allocate; the pages are
// read from the entry's task into the range and then made read-only.
kern_return_t mach_vm_map(vm_map_t target_task, mach_vm_address_t* address, mach_vm_size_t size,
                          mach_vm_offset_t mask, int flags, mach_port_t object,
                          memory_object_offset_t offset, bool copy, vm_prot_t cur_protection,
                          vm_prot_t max_protection, vm_inherit_t inheritance);
