// The current row of the call-frame table while a CFA program runs: the
// CFA rule and one rule per described register, with a small stack of rows
// for remember/restore. A fixed-size value (no heap): rules live in a pool
// of 100 entries shared by all levels, hashed into 14 buckets per level.
#pragma once

#include "crashreporter/async/zkcrash_async_thread_state.h"
#include "crashreporter/dwarf/ZKCrashAsyncDwarfCIE.hpp"

#include <cstdint>

// Reading a CFA rule in the wrong form is a programming error.
#define ZKCFA_PRECONDITION(expr) \
  ((expr) ? (void)0 : zkcrash_async_assert_fail(#expr, __func__, __FILE__, __LINE__))

namespace zkcrash {
namespace ZK_ {
namespace async {

enum zkcrash_dwarf_cfa_reg_rule_t : uint32_t {
  ZKCRASH_DWARF_CFA_REG_RULE_OFFSET = 0,          // saved at CFA + N
  ZKCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET = 1,      // value is CFA + N
  ZKCRASH_DWARF_CFA_REG_RULE_REGISTER = 2,        // value is in DWARF register R
  ZKCRASH_DWARF_CFA_REG_RULE_EXPRESSION = 3,      // ULEB128 length + expression giving the save address
  ZKCRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION = 4,  // the same, giving the value
  ZKCRASH_DWARF_CFA_REG_RULE_SAME_VALUE = 5,      // unchanged from the current frame
};

constexpr uint64_t DWARF_CFA_STATE_REGNUM_MAX = UINT32_MAX;
constexpr uint8_t DWARF_CFA_STATE_MAX_STATES = 6;
constexpr uint8_t DWARF_CFA_STATE_BUCKET_COUNT = 14;
constexpr uint8_t DWARF_CFA_STATE_MAX_REGISTERS = 100;
constexpr uint8_t DWARF_CFA_STATE_INVALID_ENTRY_IDX = 0xff;

enum dwarf_cfa_rule_type : uint32_t {
  DWARF_CFA_STATE_CFA_TYPE_UNDEFINED = 0,
  DWARF_CFA_STATE_CFA_TYPE_EXPRESSION = 1,
  DWARF_CFA_STATE_CFA_TYPE_REGISTER = 2,
  DWARF_CFA_STATE_CFA_TYPE_REGISTER_SIGNED = 3,
};

template <typename T, typename S>
class dwarf_cfa_rule {
 public:
  dwarf_cfa_rule_type type() const { return _cfa_type; }

  uint32_t register_number() const {
    ZKCFA_PRECONDITION(_cfa_type == DWARF_CFA_STATE_CFA_TYPE_REGISTER ||
                       _cfa_type == DWARF_CFA_STATE_CFA_TYPE_REGISTER_SIGNED);
    return reg.regnum;
  }
  T register_offset() const {
    ZKCFA_PRECONDITION(_cfa_type == DWARF_CFA_STATE_CFA_TYPE_REGISTER);
    return reg.offset.unsigned_value;
  }
  S register_offset_signed() const {
    ZKCFA_PRECONDITION(_cfa_type == DWARF_CFA_STATE_CFA_TYPE_REGISTER_SIGNED);
    return reg.offset.signed_value;
  }
  uint64_t expression_address() const {
    ZKCFA_PRECONDITION(_cfa_type == DWARF_CFA_STATE_CFA_TYPE_EXPRESSION);
    return expression.address;
  }
  uint64_t expression_length() const {
    ZKCFA_PRECONDITION(_cfa_type == DWARF_CFA_STATE_CFA_TYPE_EXPRESSION);
    return expression.length;
  }

  void set_register_rule(uint32_t regnum, T offset) {
    _cfa_type = DWARF_CFA_STATE_CFA_TYPE_REGISTER;
    reg.regnum = regnum;
    reg.offset.unsigned_value = offset;
  }
  void set_register_rule_signed(uint32_t regnum, S offset) {
    _cfa_type = DWARF_CFA_STATE_CFA_TYPE_REGISTER_SIGNED;
    reg.regnum = regnum;
    reg.offset.signed_value = offset;
  }
  void set_expression_rule(uint64_t address, uint64_t length) {
    _cfa_type = DWARF_CFA_STATE_CFA_TYPE_EXPRESSION;
    expression.address = address;
    expression.length = length;
  }
  void set_undefined_rule() { _cfa_type = DWARF_CFA_STATE_CFA_TYPE_UNDEFINED; }

 private:
  dwarf_cfa_rule_type _cfa_type = DWARF_CFA_STATE_CFA_TYPE_UNDEFINED;
  union {
    struct {
      uint32_t regnum;
      union {
        T unsigned_value;
        S signed_value;
      } offset;
    } reg;
    struct {
      uint64_t address;
      uint64_t length;
    } expression;
  };
};

template <typename T, typename S>
class dwarf_cfa_state_iterator;

template <typename T, typename S>
class dwarf_cfa_state {
 public:
  dwarf_cfa_state();

  bool set_register(uint32_t regnum, zkcrash_dwarf_cfa_reg_rule_t rule, T value);
  bool get_register_rule(uint32_t regnum, zkcrash_dwarf_cfa_reg_rule_t* rule, T* value) const;
  void remove_register(uint32_t regnum);
  // Number of register rules of the current level.
  uint8_t get_register_count() const { return _register_count[_table_depth]; }

  void set_cfa_register(uint32_t regnum, T offset) { _cfa_value[_table_depth].set_register_rule(regnum, offset); }
  void set_cfa_register_signed(uint32_t regnum, S offset) {
    _cfa_value[_table_depth].set_register_rule_signed(regnum, offset);
  }
  void set_cfa_expression(uint64_t address, uint64_t length) {
    _cfa_value[_table_depth].set_expression_rule(address, length);
  }
  dwarf_cfa_rule<T, S> get_cfa_rule() const { return _cfa_value[_table_depth]; }

  // Opens a new level holding a copy of the current one; false when six
  // levels are in use or the pool cannot hold the copy.
  bool push_state();
  // Returns to the level below; the popped level's entries go back to the
  // pool. False at the base level.
  bool pop_state();
  uint8_t depth() const { return _table_depth; }
  // Entries left in the pool.
  uint8_t free_entries() const;

  // Runs one call-frame instruction program (see the evaluation file).
  zkcrash_error_t eval_program(const zkcrash_async_mobject* mobj, T pc, T initial_loc,
                               const zkcrash_async_dwarf_cie_info* cie_info, const gnu_ehptr_reader<T>* ptr_reader,
                               const zkcrash_async_byteorder* byteorder, zk_vm_address_t address, zk_vm_off_t offset,
                               zk_vm_size_t length);

  // Computes the caller's registers from the rules of the current level:
  // new_thread_state starts as thread_state with only the callee-preserved
  // registers kept, then gets SP = CFA, every described register and IP.
  zkcrash_error_t apply_state(task_t task, const zkcrash_async_dwarf_cie_info* cie_info,
                              const zkcrash_async_thread_state* thread_state, const zkcrash_async_byteorder* byteorder,
                              zkcrash_async_thread_state* new_thread_state);

 private:
  friend class dwarf_cfa_state_iterator<T, S>;

  struct entry {
    uint64_t value;  // T, kept in 64 bits
    uint32_t regnum;
    zkcrash_dwarf_cfa_reg_rule_t rule;
    uint8_t next;
  };

  uint8_t take_entry();
  void release_entry(uint8_t index);
  void clear_level(uint8_t level);

  dwarf_cfa_rule<T, S> _cfa_value[DWARF_CFA_STATE_MAX_STATES];
  uint8_t _register_count[DWARF_CFA_STATE_MAX_STATES];
  uint8_t _table_stack[DWARF_CFA_STATE_MAX_STATES][DWARF_CFA_STATE_BUCKET_COUNT];
  uint8_t _table_depth;
  uint8_t _free_list;
  entry _entries[DWARF_CFA_STATE_MAX_REGISTERS];
};

template <typename T, typename S>
class dwarf_cfa_state_iterator {
 public:
  explicit dwarf_cfa_state_iterator(const dwarf_cfa_state<T, S>* state)
      : _bucket_idx(0), _cur_entry_idx(DWARF_CFA_STATE_INVALID_ENTRY_IDX), _stack(state) {}

  bool next(uint32_t* regnum, zkcrash_dwarf_cfa_reg_rule_t* rule, T* value);

 private:
  uint8_t _bucket_idx;
  uint8_t _cur_entry_idx;
  const dwarf_cfa_state<T, S>* _stack;
};

// Applies one register rule: sets regnum (a thread-state register) in
// new_thread_state from the rule's kind and value and the frame's CFA.
template <typename T>
zkcrash_error_t zkcrash_async_dwarf_cfa_state_apply_register(task_t task,
                                                             const zkcrash_async_thread_state* thread_state,
                                                             const zkcrash_async_byteorder* byteorder,
                                                             zkcrash_async_thread_state* new_thread_state, T cfa_val,
                                                             zkcrash_regnum_t regnum,
                                                             zkcrash_dwarf_cfa_reg_rule_t dwarf_rule, T value);

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
