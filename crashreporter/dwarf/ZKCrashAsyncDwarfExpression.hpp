// The DWARF expression evaluator (DW_OP_*): runs an expression on a
// 100-value stack and returns the value left on top. Used by the call-frame
// rules that carry an expression. No heap, no locks: the stack and the
// instruction stream live in the evaluator's frame.
#pragma once

#include "crashreporter/dwarf/ZKCrashAsyncDwarfPrimitives.hpp"

#include <cstddef>
#include <cstdint>

namespace zkcrash {
namespace ZK_ {
namespace async {

// How the evaluator reaches the registers of a frame: specialised for each
// register-state type it runs on. Members:
//   static bool map(const State*, uint64_t dwarf_reg, uint32_t* reg);
//   static bool has(const State*, uint32_t reg);
//   static uint64_t get(const State*, uint32_t reg);
//   static const char* name(const State*, uint32_t reg);
template <typename State>
struct dwarf_register_access;

// Executed operations allowed per evaluation: backward branches may form a
// cycle, which must not hang a crash handler.
constexpr uint32_t ZKCRASH_DWARF_EXPRESSION_MAX_OPERATIONS = 10000;

template <typename T, size_t N>
class dwarf_stack {
 public:
  bool push(T value) {
    if (_sp == N) return false;
    _values[_sp++] = value;
    return true;
  }
  bool pop(T* value) {
    if (_sp == 0) return false;
    *value = _values[--_sp];
    return true;
  }
  bool peek(T* value) const {
    if (_sp == 0) return false;
    *value = _values[_sp - 1];
    return true;
  }
  bool dup() {
    T top;
    return peek(&top) && push(top);
  }
  bool drop() {
    T ignored;
    return pop(&ignored);
  }
  // Pushes a copy of the value index places below the top (0 = the top).
  bool pick(size_t index) {
    if (index >= _sp) return false;
    return push(_values[_sp - 1 - index]);
  }
  bool swap() {
    if (_sp < 2) return false;
    T a, b;
    pop(&a);
    pop(&b);
    push(a);
    push(b);
    return true;
  }
  // The top becomes the third, the second the top, the third the second.
  bool rotate() {
    if (_sp < 3) return false;
    T top = _values[_sp - 1];
    _values[_sp - 1] = _values[_sp - 2];
    _values[_sp - 2] = _values[_sp - 3];
    _values[_sp - 3] = top;
    return true;
  }
  size_t depth() const { return _sp; }

 private:
  T _values[N];
  size_t _sp = 0;
};

// Evaluates length bytes at address + offset of mobj. initial_state values
// are pushed first (the last ends on top). Returns 0 with *result set to
// the top of the stack, or a failure code with *result untouched.
template <typename T, typename S, typename ThreadState>
zkcrash_error_t zkcrash_async_dwarf_expression_eval(const zkcrash_async_mobject* mobj, task_t task,
                                                    const ThreadState* thread_state,
                                                    const zkcrash_async_byteorder* byteorder,
                                                    zk_vm_address_t address, zk_vm_off_t offset,
                                                    zk_vm_size_t length, const T* initial_state,
                                                    size_t initial_count, T* result);

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash

#include "crashreporter/dwarf/ZKCrashAsyncDwarfExpression.inl"
