// Mach exceptions inside one process: the exception-port tables of the
// task and of its threads, the client calls that send an exception
// message and wait for its reply, and the "kernel" that turns a fault
// signal into an exception message.
//
// Once any exception port is set, SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGTRAP get an action of this file. A fault the kernel raised (si_code >
// 0) becomes an exception: its type and codes {kind, fault address} go,
// in the registered behavior's message form, to the faulting thread's
// exception port and then to the task's, while the faulting thread waits
// for the reply (thread_get_state answers its fault registers meanwhile).
// KERN_SUCCESS from a handler resumes the thread; otherwise the action
// that was in force before this file's is put back and the signal raised
// again with its original information, so the process meets its BSD
// handler or its default end. A thread that faults while it serves the
// exception port (it was the last to receive on it), or while one of its
// own exceptions is out, skips the exception road.
//
// The sending side takes no mutex and allocates nothing. Left out: host
// exception ports, other tasks, thread-state flavors other than
// x86_THREAD_STATE, and sources of EXC_EMULATION, EXC_SOFTWARE and
// EXC_GUARD.
#pragma once

#include <cstdint>

#include "platform/mach/zk_mach_port.h"
#include "platform/mach/zk_thread_status.h"

typedef int exception_type_t;
typedef uint32_t exception_mask_t;
typedef int exception_behavior_t;
typedef exception_mask_t* exception_mask_array_t;
typedef mach_port_t* exception_handler_array_t;
typedef exception_behavior_t* exception_behavior_array_t;
typedef thread_state_flavor_t* exception_flavor_array_t;
typedef int64_t mach_exception_data_type_t;
typedef int32_t exception_data_type_t;
typedef mach_exception_data_type_t* mach_exception_data_t;
typedef exception_data_type_t* exception_data_t;
typedef int cpu_type_t;

constexpr cpu_type_t CPU_TYPE_ANY = -1;

constexpr exception_type_t EXC_BAD_ACCESS = 1;
constexpr exception_type_t EXC_BAD_INSTRUCTION = 2;
constexpr exception_type_t EXC_ARITHMETIC = 3;
constexpr exception_type_t EXC_EMULATION = 4;
constexpr exception_type_t EXC_SOFTWARE = 5;
constexpr exception_type_t EXC_BREAKPOINT = 6;
constexpr exception_type_t EXC_SYSCALL = 7;
constexpr exception_type_t EXC_MACH_SYSCALL = 8;
constexpr exception_type_t EXC_RPC_ALERT = 9;
constexpr exception_type_t EXC_CRASH = 10;
constexpr exception_type_t EXC_RESOURCE = 11;
constexpr exception_type_t EXC_GUARD = 12;
constexpr unsigned EXC_TYPES_COUNT = 14;

constexpr exception_mask_t EXC_MASK_BAD_ACCESS = 1u << EXC_BAD_ACCESS;
constexpr exception_mask_t EXC_MASK_BAD_INSTRUCTION = 1u << EXC_BAD_INSTRUCTION;
constexpr exception_mask_t EXC_MASK_ARITHMETIC = 1u << EXC_ARITHMETIC;
constexpr exception_mask_t EXC_MASK_EMULATION = 1u << EXC_EMULATION;
constexpr exception_mask_t EXC_MASK_SOFTWARE = 1u << EXC_SOFTWARE;
constexpr exception_mask_t EXC_MASK_BREAKPOINT = 1u << EXC_BREAKPOINT;
constexpr exception_mask_t EXC_MASK_SYSCALL = 1u << EXC_SYSCALL;
constexpr exception_mask_t EXC_MASK_MACH_SYSCALL = 1u << EXC_MACH_SYSCALL;
constexpr exception_mask_t EXC_MASK_RPC_ALERT = 1u << EXC_RPC_ALERT;
constexpr exception_mask_t EXC_MASK_CRASH = 1u << EXC_CRASH;
constexpr exception_mask_t EXC_MASK_RESOURCE = 1u << EXC_RESOURCE;
constexpr exception_mask_t EXC_MASK_GUARD = 1u << EXC_GUARD;

constexpr exception_behavior_t EXCEPTION_DEFAULT = 1;
constexpr exception_behavior_t EXCEPTION_STATE = 2;
constexpr exception_behavior_t EXCEPTION_STATE_IDENTITY = 3;
constexpr exception_behavior_t MACH_EXCEPTION_CODES = static_cast<exception_behavior_t>(0x80000000u);

// The kind codes of the exceptions the fault kernel raises.
constexpr int64_t EXC_I386_INVOP = 1;  // EXC_BAD_INSTRUCTION
constexpr int64_t EXC_I386_DIV = 1;    // EXC_ARITHMETIC
constexpr int64_t EXC_I386_BPT = 2;    // EXC_BREAKPOINT
constexpr int64_t EXC_I386_ALIGNFLT_BUS = 10;  // EXC_BAD_ACCESS from a bus error

// Errors of the client calls (the interface generator's codes).
constexpr kern_return_t MIG_TYPE_ERROR = -300;
constexpr kern_return_t MIG_REPLY_MISMATCH = -301;
constexpr kern_return_t MIG_ARRAY_TOO_LARGE = -307;
constexpr kern_return_t MIG_SERVER_DIED = -308;

// The largest state a state behavior carries, in 32-bit words.
constexpr unsigned THREAD_STATE_MAX = 1296;

// Exception message ids: 2401-2403 with 32-bit codes, 2405-2407 with
// 64-bit ones; replies are id + 100.
constexpr mach_msg_id_t ZK_EXC_RAISE_ID = 2401;
constexpr mach_msg_id_t ZK_MACH_EXC_RAISE_ID = 2405;

// Exception-port tables. Counts are the room of the arrays on entry and
// the registrations stored on return; each port returned carries a send
// right for the caller. Swap installs (a send right of) new_port for every
// type in the mask and hands the old registrations over.
kern_return_t task_get_exception_ports(task_t task, exception_mask_t mask, exception_mask_array_t masks,
                                       mach_msg_type_number_t* count, exception_handler_array_t ports,
                                       exception_behavior_array_t behaviors, exception_flavor_array_t flavors);
kern_return_t thread_get_exception_ports(thread_t thread, exception_mask_t mask, exception_mask_array_t masks,
                                         mach_msg_type_number_t* count, exception_handler_array_t ports,
                                         exception_behavior_array_t behaviors, exception_flavor_array_t flavors);
kern_return_t task_swap_exception_ports(task_t task, exception_mask_t mask, mach_port_t new_port,
                                        exception_behavior_t behavior, thread_state_flavor_t flavor,
                                        exception_mask_array_t masks, mach_msg_type_number_t* count,
                                        exception_handler_array_t ports, exception_behavior_array_t behaviors,
                                        exception_flavor_array_t flavors);
kern_return_t thread_swap_exception_ports(thread_t thread, exception_mask_t mask, mach_port_t new_port,
                                          exception_behavior_t behavior, thread_state_flavor_t flavor,
                                          exception_mask_array_t masks, mach_msg_type_number_t* count,
                                          exception_handler_array_t ports, exception_behavior_array_t behaviors,
                                          exception_flavor_array_t flavors);
kern_return_t task_set_exception_ports(task_t task, exception_mask_t mask, mach_port_t new_port,
                                       exception_behavior_t behavior, thread_state_flavor_t flavor);

// Client calls: send the exception to port and wait for the reply; the
// handler's return code, or the message error. At most 2 codes.
kern_return_t exception_raise(mach_port_t port, mach_port_t thread, mach_port_t task, exception_type_t exception,
                              exception_data_t code, mach_msg_type_number_t code_count);
kern_return_t exception_raise_state(mach_port_t port, exception_type_t exception, const exception_data_t code,
                                    mach_msg_type_number_t code_count, int* flavor, const thread_state_t old_state,
                                    mach_msg_type_number_t old_state_count, thread_state_t new_state,
                                    mach_msg_type_number_t* new_state_count);
kern_return_t exception_raise_state_identity(mach_port_t port, mach_port_t thread, mach_port_t task,
                                             exception_type_t exception, exception_data_t code,
                                             mach_msg_type_number_t code_count, int* flavor,
                                             thread_state_t old_state, mach_msg_type_number_t old_state_count,
                                             thread_state_t new_state, mach_msg_type_number_t* new_state_count);
kern_return_t mach_exception_raise(mach_port_t port, mach_port_t thread, mach_port_t task, exception_type_t exception,
                                   mach_exception_data_t code, mach_msg_type_number_t code_count);
kern_return_t mach_exception_raise_state(mach_port_t port, exception_type_t exception,
                                         const mach_exception_data_t code, mach_msg_type_number_t code_count,
                                         int* flavor, const thread_state_t old_state,
                                         mach_msg_type_number_t old_state_count, thread_state_t new_state,
                                         mach_msg_type_number_t* new_state_count);
kern_return_t mach_exception_raise_state_identity(mach_port_t port, mach_port_t thread, mach_port_t task,
                                                  exception_type_t exception, mach_exception_data_t code,
                                                  mach_msg_type_number_t code_count, int* flavor,
                                                  thread_state_t old_state, mach_msg_type_number_t old_state_count,
                                                  thread_state_t new_state, mach_msg_type_number_t* new_state_count);

// The exception a fault signal becomes: false for a signal that is no
// fault or was sent by a process (si_code <= 0).
bool zk_exception_from_signal(int signo, int si_code, const void* address, exception_type_t* type,
                              mach_exception_data_type_t codes[2]);

// The fault registers of a thread that waits for an exception reply.
bool zk_exception_saved_context(thread_t thread, zk_mcontext64* out);
