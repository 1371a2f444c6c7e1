// Register layouts of x86 threads in the platform's shape: the 32- and
// 64-bit thread and exception states, the flavored records that carry
// either, the 64-bit floating-point state and the 64-bit machine context a
// signal handler receives. All sizes are fixed; counts are in 32-bit words.
#pragma once

#include <cstdint>

typedef int thread_state_flavor_t;
typedef unsigned int mach_msg_type_number_t;
typedef uint32_t* thread_state_t;

constexpr thread_state_flavor_t x86_THREAD_STATE32 = 1;
constexpr thread_state_flavor_t x86_FLOAT_STATE32 = 2;
constexpr thread_state_flavor_t x86_EXCEPTION_STATE32 = 3;
constexpr thread_state_flavor_t x86_THREAD_STATE64 = 4;
constexpr thread_state_flavor_t x86_FLOAT_STATE64 = 5;
constexpr thread_state_flavor_t x86_EXCEPTION_STATE64 = 6;
constexpr thread_state_flavor_t x86_THREAD_STATE = 7;
constexpr thread_state_flavor_t x86_FLOAT_STATE = 8;
constexpr thread_state_flavor_t x86_EXCEPTION_STATE = 9;

struct x86_thread_state32_t {
  uint32_t eax, ebx, ecx, edx, edi, esi, ebp, esp, ss, eflags, eip, cs, ds, es, fs, gs;
};
static_assert(sizeof(x86_thread_state32_t) == 64);

struct x86_thread_state64_t {
  uint64_t rax, rbx, rcx, rdx, rdi, rsi, rbp, rsp;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip, rflags, cs, fs, gs;
};
static_assert(sizeof(x86_thread_state64_t) == 168);

struct x86_exception_state32_t {
  uint16_t trapno;
  uint16_t cpu;
  uint32_t err;
  uint32_t faultvaddr;
};
static_assert(sizeof(x86_exception_state32_t) == 12);

struct x86_exception_state64_t {
  uint16_t trapno;
  uint16_t cpu;
  uint32_t err;
  uint64_t faultvaddr;
};
static_assert(sizeof(x86_exception_state64_t) == 16);

// The x87/SSE state: 8 reserved bytes, the 512-byte FXSAVE image, 4 more
// reserved bytes.
struct x86_float_state64_t {
  uint8_t fpu_reserved[8];
  uint8_t fxsave[512];
  uint32_t fpu_reserved1;
};
static_assert(sizeof(x86_float_state64_t) == 524);

struct x86_state_hdr_t {
  int flavor;
  int count;
};

struct x86_thread_state_t {
  x86_state_hdr_t tsh;
  union {
    x86_thread_state32_t ts32;
    x86_thread_state64_t ts64;
  } uts;
};
static_assert(sizeof(x86_thread_state_t) == 176);

// x86_exception_state_t is 4-byte aligned: its 64-bit record starts right
// after the 8-byte header, and the whole record is 6 words.
#pragma pack(push, 4)
struct x86_exception_state_t {
  x86_state_hdr_t esh;
  union {
    x86_exception_state32_t es32;
    x86_exception_state64_t es64;
  } ues;
};
#pragma pack(pop)
static_assert(sizeof(x86_exception_state_t) == 24);

constexpr mach_msg_type_number_t x86_THREAD_STATE32_COUNT = sizeof(x86_thread_state32_t) / 4;       // 16
constexpr mach_msg_type_number_t x86_THREAD_STATE64_COUNT = sizeof(x86_thread_state64_t) / 4;       // 42
constexpr mach_msg_type_number_t x86_EXCEPTION_STATE32_COUNT = sizeof(x86_exception_state32_t) / 4; // 3
constexpr mach_msg_type_number_t x86_EXCEPTION_STATE64_COUNT = sizeof(x86_exception_state64_t) / 4; // 4
constexpr mach_msg_type_number_t x86_FLOAT_STATE64_COUNT = sizeof(x86_float_state64_t) / 4;         // 131
constexpr mach_msg_type_number_t x86_THREAD_STATE_COUNT = sizeof(x86_thread_state_t) / 4;           // 44
constexpr mach_msg_type_number_t x86_EXCEPTION_STATE_COUNT = sizeof(x86_exception_state_t) / 4;     // 6

// The 64-bit machine context of a signal: exception, thread and float state.
struct zk_mcontext64 {
  x86_exception_state64_t es;
  x86_thread_state64_t ss;
  x86_float_state64_t fs;
};
static_assert(sizeof(zk_mcontext64) == 712);
