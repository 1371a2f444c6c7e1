// The expression evaluator's view of a thread state's registers.
#pragma once

#include "crashreporter/async/zkcrash_async_thread_state.h"
#include "crashreporter/dwarf/ZKCrashAsyncDwarfExpression.hpp"

namespace zkcrash {
namespace ZK_ {
namespace async {

// Adapts zkcrash_async_thread_state to the dwarf_register_access interface; each member forwards
// to the matching thread-state function, so register numbers here are the thread state's own, not
// DWARF's.
template <>
struct dwarf_register_access<zkcrash_async_thread_state> {
  // Translates a DWARF register number into the thread state's numbering; when the mapping fails,
  // false is returned and *reg is left untouched.
  static bool map(const zkcrash_async_thread_state* state, uint64_t dwarf_reg, uint32_t* reg) {
    zkcrash_regnum_t r;
    if (!zkcrash_async_thread_state_map_dwarf_to_reg(state, dwarf_reg, &r)) return false;
    *reg = r;
    return true;
  }
  static bool has(const zkcrash_async_thread_state* state, uint32_t reg) {
    return zkcrash_async_thread_state_has_reg(state, reg);
  }
  static uint64_t get(const zkcrash_async_thread_state* state, uint32_t reg) {
    return zkcrash_async_thread_state_get_reg(state, reg);
  }
  static const char* name(const zkcrash_async_thread_state* state, uint32_t reg) {
    return zkcrash_async_thread_state_get_regname(state, reg);
  }
};

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
