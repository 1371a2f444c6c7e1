// Turns the rules of a CFA state into the caller's register state.
#include "crashreporter/dwarf/ZKCrashAsyncDwarfCFAState.hpp"
#include "crashreporter/dwarf/ZKCrashAsyncDwarfRegisters.hpp"

#include <type_traits>

namespace zkcrash {
namespace ZK_ {
namespace async {

namespace {

// Evaluates an expression of the task with the evaluator of the thread
// state's word size.
template <typename T>
zkcrash_error_t eval_in_task(task_t task, const zkcrash_async_thread_state* thread_state,
                             const zkcrash_async_byteorder* byteorder, zk_vm_address_t address, zk_vm_size_t length,
                             const T* initial, size_t initial_count, T* result, const char* function) {
  // Maps the expression's range of the task. It is freed after evaluation whether or not
  // evaluation succeeds, but not when the mapping itself fails.
  zkcrash_async_mobject mobj;
  zkcrash_error_t err = zkcrash_async_mobject_init(&mobj, task, address, length, true);
  if (err != ZKCRASH_ESUCCESS) {
    ZKCRASH_ASYNC_LOG_AS(function, "Could not map CFA expression range");
    return err;
  }
  // The thread state's register size picks the evaluator width. Only initial[0] is passed,
  // narrowed to that width; with no initial value, 0 is passed along with a count of zero.
  if (zkcrash_async_thread_state_get_greg_size(thread_state) == 8) {
    uint64_t init = initial_count > 0 ? static_cast<uint64_t>(initial[0]) : 0;
    uint64_t value = 0;
    err = zkcrash_async_dwarf_expression_eval<uint64_t, int64_t>(&mobj, task, thread_state, byteorder, address, 0,
                                                                 length, &init, initial_count, &value);
    // The evaluated value is cast to T, so a 64-bit result is truncated when T is 32 bits.
    if (err == ZKCRASH_ESUCCESS) *result = static_cast<T>(value);
    else ZKCRASH_ASYNC_LOG_AS(function, "CFA eval_64 failed");
  } else {
    uint32_t init = initial_count > 0 ? static_cast<uint32_t>(initial[0]) : 0;
    uint32_t value = 0;
    err = zkcrash_async_dwarf_expression_eval<uint32_t, int32_t>(&mobj, task, thread_state, byteorder, address, 0,
                                                                 length, &init, initial_count, &value);
    if (err == ZKCRASH_ESUCCESS) *result = static_cast<T>(value);
    else ZKCRASH_ASYNC_LOG_AS(function, "CFA eval_32 failed");
  }
  zkcrash_async_mobject_free(&mobj);
  return err;
}

// One word of the thread state's size from the task, zero-extended.
zkcrash_error_t read_word(task_t task, const zkcrash_async_thread_state* thread_state, zk_vm_address_t address,
                          zk_vm_off_t offset, uint64_t* value) {
  // An 8-byte read goes straight into value. A 4-byte read is zero-extended, so 0xFFFFFFF0 becomes
  // 0x00000000FFFFFFF0.
  if (zkcrash_async_thread_state_get_greg_size(thread_state) == 8)
    return zkcrash_async_task_memcpy(task, address, offset, value, 8);
  uint32_t v32 = 0;
  zkcrash_error_t err = zkcrash_async_task_memcpy(task, address, offset, &v32, 4);
  *value = v32;
  return err;
}

}  // namespace

// Computes one register's value into result by rule kind, writing new_thread_state only on
// success. Every failure path returns before new_thread_state is touched.
template <typename T>
zkcrash_error_t zkcrash_async_dwarf_cfa_state_apply_register(task_t task,
                                                             const zkcrash_async_thread_state* thread_state,
                                                             const zkcrash_async_byteorder* byteorder,
                                                             zkcrash_async_thread_state* new_thread_state, T cfa_val,
                                                             zkcrash_regnum_t regnum,
                                                             zkcrash_dwarf_cfa_reg_rule_t dwarf_rule, T value) {
  using S = typename std::make_signed<T>::type;
  uint64_t result = 0;
  zkcrash_error_t err;
  switch (dwarf_rule) {
    case ZKCRASH_DWARF_CFA_REG_RULE_OFFSET:
      // value is treated as a signed offset from the CFA. Example with T = uint32_t: 0xFFFFFFF8
      // becomes -8, so the word at CFA - 8 is read.
      err = read_word(task, thread_state, cfa_val, static_cast<zk_vm_off_t>(static_cast<S>(value)), &result);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read offset(N) register value: %d", err);
        return err;
      }
      break;

    case ZKCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET:
      // The sum wraps in T. Example with T = uint32_t: CFA 0x1000 plus 0xFFFFFFF0 gives 0xFF0,
      // that is, CFA - 16.
      result = static_cast<T>(cfa_val + value);
      break;

    case ZKCRASH_DWARF_CFA_REG_RULE_REGISTER: {
      zkcrash_regnum_t source;
      // value holds a DWARF register number. Its value comes from the callee's thread_state, not
      // new_thread_state, so rules applied earlier do not change it.
      if (!zkcrash_async_thread_state_map_dwarf_to_reg(thread_state, value, &source)) {
        ZKCRASH_ASYNC_LOG("Register rule references an unsupported DWARF register: 0x%llx",
                          static_cast<unsigned long long>(value));
        return ZKCRASH_EINVAL;
      }
      if (!zkcrash_async_thread_state_has_reg(thread_state, source)) {
        ZKCRASH_ASYNC_LOG("Register rule references a register that is not available from the current thread "
                          "state: %s",
                          zkcrash_async_thread_state_get_regname(thread_state, source));
        return ZKCRASH_ENOTFOUND;
      }
      result = zkcrash_async_thread_state_get_reg(thread_state, source);
      break;
    }

    case ZKCRASH_DWARF_CFA_REG_RULE_SAME_VALUE:
      // The register keeps the value it has in the current thread_state.
      if (!zkcrash_async_thread_state_has_reg(thread_state, regnum)) {
        ZKCRASH_ASYNC_LOG("Same-value rule references a register that is not available from the current thread state");
        return ZKCRASH_ENOTFOUND;
      }
      result = zkcrash_async_thread_state_get_reg(thread_state, regnum);
      break;

    case ZKCRASH_DWARF_CFA_REG_RULE_EXPRESSION:
    case ZKCRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION: {
      uint64_t length = 0;
      zk_vm_size_t header = 0;
      // value is the task address of a ULEB128 length followed by the expression bytes, and header
      // receives the size of that ULEB128. Example: value 0x2000 with a one-byte length gives
      // start 0x2001.
      err = zkcrash_async_dwarf_read_task_uleb128(task, value, 0, &length, &header);
      if (err != ZKCRASH_ESUCCESS) {
        ZKCRASH_ASYNC_LOG("Failed to read uleb128 length header for rule expression");
        return err;
      }
      zk_vm_address_t start;
      if (__builtin_add_overflow(static_cast<zk_vm_address_t>(value), header, &start)) {
        ZKCRASH_ASYNC_LOG("Overflow applying the ULEB128 length to our expression base address");
        return ZKCRASH_EINVAL;
      }
      T evaluated = 0;
      // The CFA is pushed as the expression's single initial value.
      err = eval_in_task<T>(task, thread_state, byteorder, start, length, &cfa_val, 1, &evaluated,
                            "zkcrash_async_dwarf_cfa_state_apply_register");
      if (err != ZKCRASH_ESUCCESS) return err;
      // For VAL_EXPRESSION the result is the register's value; for EXPRESSION it is an address
      // from which one word is loaded.
      if (dwarf_rule == ZKCRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION) {
        result = evaluated;
      } else {
        err = read_word(task, thread_state, evaluated, 0, &result);
        if (err != ZKCRASH_ESUCCESS) {
          ZKCRASH_ASYNC_LOG("Failed to read register value from expression result: %d", err);
          return err;
        }
      }
      break;
    }

    default:
      ZKCRASH_ASYNC_LOG("Unknown register rule kind %u", static_cast<unsigned>(dwarf_rule));
      return ZKCRASH_EINVAL;
  }
  // This is the only write to new_thread_state in the function.
  zkcrash_async_thread_state_set_reg(new_thread_state, regnum, result);
  return ZKCRASH_ESUCCESS;
}

template <typename T, typename S>
zkcrash_error_t dwarf_cfa_state<T, S>::apply_state(task_t task, const zkcrash_async_dwarf_cie_info* cie_info,
                                                   const zkcrash_async_thread_state* thread_state,
                                                   const zkcrash_async_byteorder* byteorder,
                                                   zkcrash_async_thread_state* new_thread_state) {
  // Registers with no rule keep the callee's values only if the volatile clear leaves them in
  // place.
  zkcrash_async_thread_state_copy(new_thread_state, thread_state);
  zkcrash_async_thread_state_clear_volatile_regs(new_thread_state);

  T cfa_val = 0;
  dwarf_cfa_rule<T, S> cfa = get_cfa_rule();
  switch (cfa.type()) {
    // Without a CFA rule nothing can be recovered, so the state is rejected before any register is
    // set.
    case DWARF_CFA_STATE_CFA_TYPE_UNDEFINED:
      ZKCRASH_ASYNC_LOG("No canonical frame address specified in the CFA state; can't apply state");
      return ZKCRASH_EINVAL;

    case DWARF_CFA_STATE_CFA_TYPE_REGISTER:
    case DWARF_CFA_STATE_CFA_TYPE_REGISTER_SIGNED: {
      zkcrash_regnum_t reg;
      if (!zkcrash_async_thread_state_map_dwarf_to_reg(thread_state, cfa.register_number(), &reg)) {
        ZKCRASH_ASYNC_LOG("CFA rule references an unsupported DWARF register: 0x%x", cfa.register_number());
        return ZKCRASH_ENOTSUP;
      }
      if (!zkcrash_async_thread_state_has_reg(thread_state, reg)) {
        ZKCRASH_ASYNC_LOG("CFA rule references a register that is not available from the current thread state: %s",
                          zkcrash_async_thread_state_get_regname(thread_state, reg));
        return ZKCRASH_ENOTFOUND;
      }
      T base = static_cast<T>(zkcrash_async_thread_state_get_reg(thread_state, reg));
      // Example: base 0x7000 with unsigned offset 16 gives 0x7010. A signed offset of -16, cast to
      // T, wraps and gives 0x6FF0.
      cfa_val = cfa.type() == DWARF_CFA_STATE_CFA_TYPE_REGISTER
                    ? static_cast<T>(base + cfa.register_offset())
                    : static_cast<T>(base + static_cast<T>(cfa.register_offset_signed()));
      break;
    }

    case DWARF_CFA_STATE_CFA_TYPE_EXPRESSION: {
      // The CFA expression runs with no initial value.
      zkcrash_error_t err = eval_in_task<T>(task, thread_state, byteorder, cfa.expression_address(),
                                            cfa.expression_length(), nullptr, 0, &cfa_val, "apply_state");
      if (err != ZKCRASH_ESUCCESS) return err;
      break;
    }
  }

  // SP is set to the CFA first, so a rule for the SP register applied later in the loop overwrites
  // it.
  zkcrash_async_thread_state_set_reg(new_thread_state, ZKCRASH_REG_SP, cfa_val);

  dwarf_cfa_state_iterator<T, S> it(this);
  uint32_t dwarf_reg;
  zkcrash_dwarf_cfa_reg_rule_t rule;
  T value;
  // Rules come in iterator order, bucket by bucket. Each rule reads only the callee's
  // thread_state, so that order does not change the values computed.
  while (it.next(&dwarf_reg, &rule, &value)) {
    zkcrash_regnum_t reg;
    bool is_return_address = dwarf_reg == cie_info->return_address_register;
    if (!zkcrash_async_thread_state_map_dwarf_to_reg(thread_state, dwarf_reg, &reg)) {
      if (!is_return_address) {
        ZKCRASH_ASYNC_LOG("Register rule references an unsupported DWARF register: 0x%llx",
                          static_cast<unsigned long long>(dwarf_reg));
        return ZKCRASH_EINVAL;
      }
      // A return address column that has no thread-state register has its rule applied straight to
      // IP.
      reg = ZKCRASH_REG_IP;
    }
    zkcrash_error_t err = zkcrash_async_dwarf_cfa_state_apply_register<T>(task, thread_state, byteorder,
                                                                          new_thread_state, cfa_val, reg, rule, value);
    if (err != ZKCRASH_ESUCCESS) return err;
    // When the return address column maps to a real register, IP receives a copy of that
    // register's newly computed value.
    if (is_return_address && reg != ZKCRASH_REG_IP)
      zkcrash_async_thread_state_set_reg(new_thread_state, ZKCRASH_REG_IP,
                                         zkcrash_async_thread_state_get_reg(new_thread_state, reg));
  }

  // If IP is present in the new state after all the rules, the caller's state is complete.
  if (zkcrash_async_thread_state_has_reg(new_thread_state, ZKCRASH_REG_IP)) return ZKCRASH_ESUCCESS;

  // Otherwise IP falls back to the return address register's value in the callee's thread_state.
  zkcrash_regnum_t ra;
  if (!zkcrash_async_thread_state_map_dwarf_to_reg(thread_state, cie_info->return_address_register, &ra)) {
    ZKCRASH_ASYNC_LOG("Return address register value references an unsupported DWARF register: 0x%llx",
                      static_cast<unsigned long long>(cie_info->return_address_register));
    return ZKCRASH_EINVAL;
  }
  if (!zkcrash_async_thread_state_has_reg(thread_state, ra)) {
    ZKCRASH_ASYNC_LOG("CIE return_address_register references a register that is not available from the current "
                      "thread state: %s",
                      zkcrash_async_thread_state_get_regname(thread_state, ra));
    return ZKCRASH_EINVAL;
  }
  zkcrash_async_thread_state_set_reg(new_thread_state, ZKCRASH_REG_IP, zkcrash_async_thread_state_get_reg(thread_state, ra));
  return ZKCRASH_ESUCCESS;
}

// The register helper and apply_state are built for the 32-bit and 64-bit word forms only,
// matching the state class.
template zkcrash_error_t zkcrash_async_dwarf_cfa_state_apply_register<uint32_t>(
    task_t, const zkcrash_async_thread_state*, const zkcrash_async_byteorder*, zkcrash_async_thread_state*, uint32_t,
    zkcrash_regnum_t, zkcrash_dwarf_cfa_reg_rule_t, uint32_t);
template zkcrash_error_t zkcrash_async_dwarf_cfa_state_apply_register<uint64_t>(
    task_t, const zkcrash_async_thread_state*, const zkcrash_async_byteorder*, zkcrash_async_thread_state*, uint64_t,
    zkcrash_regnum_t, zkcrash_dwarf_cfa_reg_rule_t, uint64_t);
template zkcrash_error_t dwarf_cfa_state<uint32_t, int32_t>::apply_state(task_t, const zkcrash_async_dwarf_cie_info*,
                                                                         const zkcrash_async_thread_state*,
                                                                         const zkcrash_async_byteorder*,
                                                                         zkcrash_async_thread_state*);
template zkcrash_error_t dwarf_cfa_state<uint64_t, int64_t>::apply_state(task_t, const zkcrash_async_dwarf_cie_info*,
                                                                         const zkcrash_async_thread_state*,
                                                                         const zkcrash_async_byteorder*,
                                                                         zkcrash_async_thread_state*);

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
