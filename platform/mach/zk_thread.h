// Mach thread calls on Linux: suspending, resuming and reading the
// registers of the process's own threads, and listing them.
//
// A thread port name is the kernel thread id. Suspending another thread
// parks it: a real-time signal sent with tgkill runs a handler on that
// thread which saves its interrupted registers in a slot of a fixed table
// and then waits on a futex until the thread is resumed. A thread that
// blocks the signal cannot be parked: the suspend gives up after a timeout.
// thread_get_state answers the saved registers of a parked thread; a
// running thread is parked for the moment of the read. A thread cannot
// park or read itself: the calling thread's registers come from a capture
// routine of its own.
//
// Everything here is async-signal-safe (system calls, atomics, the fixed
// table), except task_threads' use of the page allocator.
#pragma once

#include "platform/mach/zk_mach.h"
#include "platform/mach/zk_thread_status.h"

constexpr kern_return_t KERN_OPERATION_TIMED_OUT = 49;

typedef thread_t* thread_act_array_t;

// Suspend and resume are counted: a thread runs again when every suspend
// was matched by a resume. Resuming a thread that is not suspended fails
// with KERN_FAILURE.
kern_return_t thread_suspend(thread_t thread);
kern_return_t thread_resume(thread_t thread);

// Flavors x86_THREAD_STATE, x86_THREAD_STATE64, x86_EXCEPTION_STATE,
// x86_EXCEPTION_STATE64 and x86_FLOAT_STATE64. *count is the room of state
// in words on entry and the words stored on return.
kern_return_t thread_get_state(thread_t thread, thread_state_flavor_t flavor, thread_state_t state,
                               mach_msg_type_number_t* count);

// The threads of the own task, in a list from mach_vm_allocate (release it
// with mach_vm_deallocate of *count * sizeof(thread_t) bytes).
kern_return_t task_threads(task_t task, thread_act_array_t* threads, mach_msg_type_number_t* count);

// The machine context of a signal, from the ucontext_t the kernel passed to
// an SA_SIGINFO handler (general registers, selectors, trap number, error
// code, fault address, and the FXSAVE image when the context carries one).
void zk_mcontext64_from_ucontext(const void* ucontext, zk_mcontext64* out);

// The signal that parks threads, and how long a suspend waits for a thread
// to park (default 500 ms; tests shorten it).
int zk_thread_park_signal();
void zk_thread_set_park_timeout_ms(unsigned milliseconds);
