/*
 * Keeps the current row's register rules in a fixed pool of entries linked by byte indices, with
 * no heap. The constructor threads every entry onto one free list, and set_register and
 * remove_register take entries from it and give them back through take_entry and release_entry.
 * Each level hashes register numbers into buckets by regnum modulo the bucket count. push_state
 * copies the current level's chains into fresh entries one level up, so later changes leave the
 * saved row intact, and pop_state returns that level's entries to the pool. All lookups, changes
 * and iteration act only on the level at _table_depth.
 */
#include "crashreporter/dwarf/ZKCrashAsyncDwarfCFAState.hpp"

namespace zkcrash {
namespace ZK_ {
namespace async {

template <typename T, typename S>
dwarf_cfa_state<T, S>::dwarf_cfa_state() : _table_depth(0), _free_list(0) {
  // Every level starts with empty buckets, a zero register count and an undefined CFA rule.
  for (uint8_t level = 0; level < DWARF_CFA_STATE_MAX_STATES; ++level) clear_level(level);
  for (uint8_t i = 0; i < DWARF_CFA_STATE_MAX_REGISTERS; ++i) {
    _entries[i].value = 0;
    _entries[i].regnum = 0;
    _entries[i].rule = ZKCRASH_DWARF_CFA_REG_RULE_OFFSET;
    // Links entry i to i + 1 and ends the last entry with the invalid index, so the free list
    // starts with all entries in order from 0.
    _entries[i].next = i + 1 < DWARF_CFA_STATE_MAX_REGISTERS ? static_cast<uint8_t>(i + 1)
                                                              : DWARF_CFA_STATE_INVALID_ENTRY_IDX;
  }
}

template <typename T, typename S>
void dwarf_cfa_state<T, S>::clear_level(uint8_t level) {
  for (uint8_t b = 0; b < DWARF_CFA_STATE_BUCKET_COUNT; ++b) _table_stack[level][b] = DWARF_CFA_STATE_INVALID_ENTRY_IDX;
  _register_count[level] = 0;
  _cfa_value[level].set_undefined_rule();
}

template <typename T, typename S>
uint8_t dwarf_cfa_state<T, S>::take_entry() {
  uint8_t index = _free_list;
  if (index != DWARF_CFA_STATE_INVALID_ENTRY_IDX) {
    // Clearing next means a taken entry never still points into the free list.
    _free_list = _entries[index].next;
    _entries[index].next = DWARF_CFA_STATE_INVALID_ENTRY_IDX;
  }
  return index;
}

template <typename T, typename S>
void dwarf_cfa_state<T, S>::release_entry(uint8_t index) {
  _entries[index].next = _free_list;
  _free_list = index;
}

template <typename T, typename S>
uint8_t dwarf_cfa_state<T, S>::free_entries() const {
  uint8_t count = 0;
  // Walks the whole free list, so the cost grows with the number of free entries; push_state calls
  // this before it copies anything.
  for (uint8_t i = _free_list; i != DWARF_CFA_STATE_INVALID_ENTRY_IDX; i = _entries[i].next) ++count;
  return count;
}

template <typename T, typename S>
bool dwarf_cfa_state<T, S>::set_register(uint32_t regnum, zkcrash_dwarf_cfa_reg_rule_t rule, T value) {
  // Example: regnum 30 with 14 buckets lands in bucket 2 (30 % 14), and so does regnum 16, so both
  // share one chain.
  uint8_t* head = &_table_stack[_table_depth][regnum % DWARF_CFA_STATE_BUCKET_COUNT];
  uint8_t last = DWARF_CFA_STATE_INVALID_ENTRY_IDX;
  for (uint8_t i = *head; i != DWARF_CFA_STATE_INVALID_ENTRY_IDX; i = _entries[i].next) {
    if (_entries[i].regnum == regnum) {
      _entries[i].rule = rule;
      _entries[i].value = value;
      // A register that is already present is overwritten in place, and the count does not change.
      return true;
    }
    last = i;
  }
  uint8_t index = take_entry();
  // When the pool is empty this returns false and leaves the level unchanged.
  if (index == DWARF_CFA_STATE_INVALID_ENTRY_IDX) return false;
  _entries[index].regnum = regnum;
  _entries[index].rule = rule;
  _entries[index].value = value;
  // New entries go on the tail, so each chain keeps insertion order.
  if (last == DWARF_CFA_STATE_INVALID_ENTRY_IDX)
    *head = index;
  else
    _entries[last].next = index;
  ++_register_count[_table_depth];
  return true;
}

template <typename T, typename S>
bool dwarf_cfa_state<T, S>::get_register_rule(uint32_t regnum, zkcrash_dwarf_cfa_reg_rule_t* rule,
                                              T* value) const {
  for (uint8_t i = _table_stack[_table_depth][regnum % DWARF_CFA_STATE_BUCKET_COUNT];
       i != DWARF_CFA_STATE_INVALID_ENTRY_IDX; i = _entries[i].next) {
    if (_entries[i].regnum == regnum) {
      *rule = _entries[i].rule;
      *value = static_cast<T>(_entries[i].value);
      return true;
    }
  }
  return false;
}

template <typename T, typename S>
void dwarf_cfa_state<T, S>::remove_register(uint32_t regnum) {
  uint8_t* head = &_table_stack[_table_depth][regnum % DWARF_CFA_STATE_BUCKET_COUNT];
  uint8_t prev = DWARF_CFA_STATE_INVALID_ENTRY_IDX;
  for (uint8_t i = *head; i != DWARF_CFA_STATE_INVALID_ENTRY_IDX; i = _entries[i].next) {
    if (_entries[i].regnum == regnum) {
      if (prev == DWARF_CFA_STATE_INVALID_ENTRY_IDX)
        *head = _entries[i].next;
      else
        _entries[prev].next = _entries[i].next;
      // A register that is not present is ignored without error.
      release_entry(i);
      --_register_count[_table_depth];
      return;
    }
    prev = i;
  }
}

template <typename T, typename S>
bool dwarf_cfa_state<T, S>::push_state() {
  // Levels run from 0 to 5, so a push from level 5 is refused.
  if (_table_depth + 1 >= DWARF_CFA_STATE_MAX_STATES) return false;
  const uint8_t below = _table_depth;
  // Checking before taking any entry means a failed push leaves the pool and the levels untouched.
  // It also means take_entry in the loop below cannot run out.
  if (free_entries() < _register_count[below]) return false;

  const uint8_t level = below + 1;
  clear_level(level);
  // The new level starts with the same CFA rule as the level below.
  _cfa_value[level] = _cfa_value[below];
  // Copy bucket by bucket so that each chain keeps its order.
  for (uint8_t b = 0; b < DWARF_CFA_STATE_BUCKET_COUNT; ++b) {
    uint8_t last = DWARF_CFA_STATE_INVALID_ENTRY_IDX;
    for (uint8_t i = _table_stack[below][b]; i != DWARF_CFA_STATE_INVALID_ENTRY_IDX; i = _entries[i].next) {
      uint8_t copy = take_entry();
      _entries[copy].regnum = _entries[i].regnum;
      _entries[copy].rule = _entries[i].rule;
      _entries[copy].value = _entries[i].value;
      if (last == DWARF_CFA_STATE_INVALID_ENTRY_IDX)
        _table_stack[level][b] = copy;
      else
        _entries[last].next = copy;
      last = copy;
    }
  }
  _register_count[level] = _register_count[below];
  _table_depth = level;
  return true;
}

template <typename T, typename S>
bool dwarf_cfa_state<T, S>::pop_state() {
  if (_table_depth == 0) return false;
  const uint8_t level = _table_depth;
  for (uint8_t b = 0; b < DWARF_CFA_STATE_BUCKET_COUNT; ++b) {
    uint8_t i = _table_stack[level][b];
    while (i != DWARF_CFA_STATE_INVALID_ENTRY_IDX) {
      uint8_t next = _entries[i].next;
      // Only the popped level's copies are freed; the level below still holds the row as it was at
      // the push.
      release_entry(i);
      i = next;
    }
  }
  clear_level(level);
  _table_depth = level - 1;
  return true;
}

template <typename T, typename S>
bool dwarf_cfa_state_iterator<T, S>::next(uint32_t* regnum, zkcrash_dwarf_cfa_reg_rule_t* rule, T* value) {
  // An invalid current index means nothing has been returned yet. Otherwise the iterator steps
  // along the chain and moves to the next bucket at the chain's end.
  if (_cur_entry_idx != DWARF_CFA_STATE_INVALID_ENTRY_IDX) {
    _cur_entry_idx = _stack->_entries[_cur_entry_idx].next;
    if (_cur_entry_idx == DWARF_CFA_STATE_INVALID_ENTRY_IDX) ++_bucket_idx;
  }
  if (_cur_entry_idx == DWARF_CFA_STATE_INVALID_ENTRY_IDX) {
    // Empty buckets are skipped. Once _bucket_idx reaches the bucket count, this and every later
    // call return false.
    while (_bucket_idx < DWARF_CFA_STATE_BUCKET_COUNT) {
      uint8_t head = _stack->_table_stack[_stack->_table_depth][_bucket_idx];
      if (head != DWARF_CFA_STATE_INVALID_ENTRY_IDX) {
        _cur_entry_idx = head;
        break;
      }
      ++_bucket_idx;
    }
    if (_cur_entry_idx == DWARF_CFA_STATE_INVALID_ENTRY_IDX) return false;
  }
  const auto& e = _stack->_entries[_cur_entry_idx];
  *regnum = e.regnum;
  *rule = e.rule;
  *value = static_cast<T>(e.value);
  return true;
}

// The 32-bit and 64-bit word forms are the only ones built.
template class dwarf_cfa_state<uint32_t, int32_t>;
template class dwarf_cfa_state<uint64_t, int64_t>;
template class dwarf_cfa_state_iterator<uint32_t, int32_t>;
template class dwarf_cfa_state_iterator<uint64_t, int64_t>;

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
