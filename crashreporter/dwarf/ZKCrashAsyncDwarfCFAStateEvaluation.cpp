// Runs call-frame instruction programs (DW_CFA_*) against a CFA state.
#include "crashreporter/dwarf/ZKCrashAsyncDwarfCFAState.hpp"

namespace zkcrash {
namespace ZK_ {
namespace async {

namespace {

// Opcodes below 0x40 take the whole byte. 0x40, 0x80 and 0xc0 are primary opcodes: the top two
// bits select the operation and the low six bits carry its operand. The loop below masks the byte
// before it reaches the switch.
enum : uint8_t {
  DW_CFA_nop = 0x00,
  DW_CFA_set_loc = 0x01,
  DW_CFA_advance_loc1 = 0x02,
  DW_CFA_advance_loc2 = 0x03,
  DW_CFA_advance_loc4 = 0x04,
  DW_CFA_offset_extended = 0x05,
  DW_CFA_restore_extended = 0x06,
  DW_CFA_undefined = 0x07,
  DW_CFA_same_value = 0x08,
  DW_CFA_register = 0x09,
  DW_CFA_remember_state = 0x0a,
  DW_CFA_restore_state = 0x0b,
  DW_CFA_def_cfa = 0x0c,
  DW_CFA_def_cfa_register = 0x0d,
  DW_CFA_def_cfa_offset = 0x0e,
  DW_CFA_def_cfa_expression = 0x0f,
  DW_CFA_expression = 0x10,
  DW_CFA_offset_extended_sf = 0x11,
  DW_CFA_def_cfa_sf = 0x12,
  DW_CFA_def_cfa_offset_sf = 0x13,
  DW_CFA_val_offset = 0x14,
  DW_CFA_val_offset_sf = 0x15,
  DW_CFA_val_expression = 0x16,

  DW_CFA_advance_loc = 0x40,
  DW_CFA_offset = 0x80,
  DW_CFA_restore = 0xc0,
};

}  // namespace

// Tags every log line from this evaluator with "eval_program".
#define EVAL_LOG(...) ZKCRASH_ASYNC_LOG_AS("eval_program", __VA_ARGS__)

// Executes the call-frame instruction bytes found at address+offset, length bytes long, and
// updates this state in place. Evaluation stops with success when the stream runs out, or once
// location passes pc; a pc of 0 means run to the end. Each rule is written into this state as soon
// as its opcode is read, so an error return leaves every change made up to that point.
template <typename T, typename S>
zkcrash_error_t dwarf_cfa_state<T, S>::eval_program(const zkcrash_async_mobject* mobj, T pc, T initial_loc,
                                                    const zkcrash_async_dwarf_cie_info* cie_info,
                                                    const gnu_ehptr_reader<T>* ptr_reader,
                                                    const zkcrash_async_byteorder* byteorder, zk_vm_address_t address,
                                                    zk_vm_off_t offset, zk_vm_size_t length) {
  // The rules in force before this program runs: DW_CFA_restore returns to them.
  dwarf_cfa_state<T, S> initial;
  {
    // Copies every register rule held on entry into initial. If the copy runs out of slots, ENOMEM
    // is returned before any opcode runs. Only register rules are copied here; the CFA rule is
    // not.
    dwarf_cfa_state_iterator<T, S> it(this);
    uint32_t regnum;
    zkcrash_dwarf_cfa_reg_rule_t rule;
    T value;
    while (it.next(&regnum, &rule, &value)) {
      if (!initial.set_register(regnum, rule, value)) {
        EVAL_LOG("Hit register allocation limit while saving initial state");
        return ZKCRASH_ENOMEM;
      }
    }
  }

  // This encoding is used only by DW_CFA_set_loc. It is the CIE's 'R' encoding when the CIE has
  // one and a reader was supplied; otherwise the target is an absolute pointer.
  DW_EH_PE pointer_encoding = DW_EH_PE_absptr;
  if (cie_info->eh_augmentation.has_eh_augmentation && cie_info->eh_augmentation.has_pointer_encoding &&
      ptr_reader != nullptr)
    pointer_encoding = static_cast<DW_EH_PE>(cie_info->eh_augmentation.pointer_encoding);

  // program_base is the absolute address of the first instruction byte. Expression rules store
  // program_base plus a stream position, so an overflow is rejected before anything is read.
  zk_vm_address_t program_base;
  if (!zkcrash_async_address_apply_offset(address, offset, &program_base)) {
    EVAL_LOG("Offset overflows base address");
    return ZKCRASH_EINVAL;
  }

  dwarf_opstream opstream;
  zkcrash_error_t err = opstream.init(mobj, byteorder, address, offset, length);
  if (err != ZKCRASH_ESUCCESS) return err;

  // caf scales location advances and daf scales offset operands. For example, with caf=4, an
  // advance_loc operand of 3 adds 12 to location. With daf=-8, an offset operand of 2 stores -16,
  // held in unsigned T as its two's-complement wrap.
  const T caf = static_cast<T>(cie_info->code_alignment_factor);
  const T daf = static_cast<T>(cie_info->data_alignment_factor);
  T location = initial_loc;

  // A ULEB read that fails means a malformed stream (EINVAL). A register number above
  // DWARF_CFA_STATE_REGNUM_MAX is reported separately as unsupported (ENOTSUP).
  auto read_reg = [&](uint64_t* regnum) -> zkcrash_error_t {
    if (!opstream.read_uleb128(regnum)) {
      EVAL_LOG("Read of ULEB128 value failed");
      return ZKCRASH_EINVAL;
    }
    if (*regnum > DWARF_CFA_STATE_REGNUM_MAX) {
      EVAL_LOG("Register number %llu exceeds DWARF_CFA_STATE_REGNUM_MAX", static_cast<unsigned long long>(*regnum));
      return ZKCRASH_ENOTSUP;
    }
    return ZKCRASH_ESUCCESS;
  };
  auto read_uleb = [&](uint64_t* value) -> zkcrash_error_t {
    if (!opstream.read_uleb128(value)) {
      EVAL_LOG("Read of ULEB128 value failed");
      return ZKCRASH_EINVAL;
    }
    return ZKCRASH_ESUCCESS;
  };
  auto read_sleb = [&](int64_t* value) -> zkcrash_error_t {
    if (!opstream.read_sleb128(value)) {
      EVAL_LOG("Read of SLEB128 value failed");
      return ZKCRASH_EINVAL;
    }
    return ZKCRASH_ESUCCESS;
  };
  // set_register returns false only when it has no free slot, and that is reported as ENOMEM. The
  // regnum passed in has already been bounded by read_reg, or comes from a 6-bit operand.
  auto set_rule = [&](uint64_t regnum, zkcrash_dwarf_cfa_reg_rule_t rule, T value) -> zkcrash_error_t {
    if (!set_register(static_cast<uint32_t>(regnum), rule, value)) {
      EVAL_LOG("Exhausted available register slots while evaluating CFA opcodes");
      return ZKCRASH_ENOMEM;
    }
    return ZKCRASH_ESUCCESS;
  };
  // Puts back the rule the register had on entry to eval_program. A register that had no rule then
  // is removed, which is how this state represents "undefined" (see DW_CFA_undefined).
  auto restore = [&](uint64_t regnum) -> zkcrash_error_t {
    zkcrash_dwarf_cfa_reg_rule_t rule;
    T value;
    if (initial.get_register_rule(static_cast<uint32_t>(regnum), &rule, &value)) return set_rule(regnum, rule, value);
    remove_register(static_cast<uint32_t>(regnum));
    return ZKCRASH_ESUCCESS;
  };
  // An expression block: ULEB128 length then the bytes; *at_length is the
  // stream position of the length, *length the block's length.
  auto read_block = [&](zk_vm_off_t* at_length, zk_vm_off_t* at_bytes, uint64_t* block_length,
                        const char* length_message, const char* position_message) -> zkcrash_error_t {
    *at_length = opstream.get_position();
    // This assigns the outer err, which the lambda captures by reference, so callers also see the
    // error value.
    if ((err = read_uleb(block_length)) != ZKCRASH_ESUCCESS) return err;
    // The length is later cast to zk_vm_off_t for skip, so lengths above INT64_MAX are refused
    // here.
    if (*block_length > static_cast<uint64_t>(INT64_MAX)) {
      EVAL_LOG("%s", length_message);
      return ZKCRASH_ENOTSUP;
    }
    *at_bytes = opstream.get_position();
    // A negative position means the stream offset no longer fits the signed offset type.
    if (*at_bytes < 0) {
      EVAL_LOG("%s", position_message);
      return ZKCRASH_ENOTSUP;
    }
    return ZKCRASH_ESUCCESS;
  };

  for (;;) {
    // The check comes before each opcode, so the advance that moves location past pc is applied
    // but no rule after it is. Example: pc=0x1008 and location=0x1000. advance_loc 4 (caf 1) gives
    // 0x1004, so evaluation continues. A later advance of 8 gives 0x100c, and the next iteration
    // returns. A location equal to pc keeps applying rules.
    if (pc != 0 && location > pc) return ZKCRASH_ESUCCESS;

    uint8_t opcode;
    // Running out of bytes is the normal end of a program, not an error.
    if (!opstream.read_intU(&opcode)) return ZKCRASH_ESUCCESS;
    uint8_t operand = 0;
    // Example: byte 0x83 gives 0x83 & 0xc0 = 0x80 (DW_CFA_offset) with operand 3, the register
    // number. For bytes below 0x40 the operand stays 0.
    if ((opcode & 0xc0) != 0) {
      operand = opcode & 0x3f;
      opcode &= 0xc0;
    }

    switch (opcode) {
      case DW_CFA_advance_loc:
        location += static_cast<T>(operand * caf);
        break;

      // The register comes from the 6-bit operand and the factored offset from a ULEB. The stored
      // value is n * daf in unsigned T arithmetic.
      case DW_CFA_offset: {
        uint64_t n;
        if ((err = read_uleb(&n)) != ZKCRASH_ESUCCESS) return err;
        if ((err = set_rule(operand, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<T>(static_cast<T>(n) * daf))) !=
            ZKCRASH_ESUCCESS)
          return err;
        break;
      }

      // The register number is the 6-bit operand, so it never needs the read_reg bound check.
      case DW_CFA_restore:
        if ((err = restore(operand)) != ZKCRASH_ESUCCESS) return err;
        break;

      case DW_CFA_nop:
        break;

      // segment_size is zero unless a version-4 CIE declared one, so only version-4 CIEs can hit
      // this rejection. The target replaces location outright instead of being added to it.
      case DW_CFA_set_loc: {
        if (cie_info->segment_size != 0) {
          EVAL_LOG("Segment support has not been implemented");
          return ZKCRASH_ENOTSUP;
        }
        T target = 0;
        if (ptr_reader == nullptr || !opstream.read_gnueh_ptr(ptr_reader, pointer_encoding, &target)) {
          EVAL_LOG("DW_CFA_set_loc failed to read the target pointer value");
          return ZKCRASH_EINVAL;
        }
        location = target;
        break;
      }

      // Fixed-width unsigned deltas of 1, 2 or 4 bytes, each scaled by caf just like the 6-bit
      // advance_loc operand.
      case DW_CFA_advance_loc1: {
        uint8_t delta;
        if (!opstream.read_intU(&delta)) {
          EVAL_LOG("Read of size %zu exceeds mapped range", sizeof(delta));
          return ZKCRASH_EINVAL;
        }
        location += static_cast<T>(delta * caf);
        break;
      }
      case DW_CFA_advance_loc2: {
        uint16_t delta;
        if (!opstream.read_intU(&delta)) {
          EVAL_LOG("Read of size %zu exceeds mapped range", sizeof(delta));
          return ZKCRASH_EINVAL;
        }
        location += static_cast<T>(delta * caf);
        break;
      }
      case DW_CFA_advance_loc4: {
        uint32_t delta;
        if (!opstream.read_intU(&delta)) {
          EVAL_LOG("Read of size %zu exceeds mapped range", sizeof(delta));
          return ZKCRASH_EINVAL;
        }
        location += static_cast<T>(delta * caf);
        break;
      }

      case DW_CFA_offset_extended: {
        uint64_t regnum, n;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        if ((err = read_uleb(&n)) != ZKCRASH_ESUCCESS) return err;
        if ((err = set_rule(regnum, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<T>(static_cast<T>(n) * daf))) !=
            ZKCRASH_ESUCCESS)
          return err;
        break;
      }

      case DW_CFA_restore_extended: {
        uint64_t regnum;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        if ((err = restore(regnum)) != ZKCRASH_ESUCCESS) return err;
        break;
      }

      // An undefined register is represented by having no rule at all, the same state restore
      // produces for a register that had no rule on entry.
      case DW_CFA_undefined: {
        uint64_t regnum;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        remove_register(static_cast<uint32_t>(regnum));
        break;
      }

      case DW_CFA_same_value: {
        uint64_t regnum;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        // SAME_VALUE carries no operand; the stored 0 is a placeholder.
        if ((err = set_rule(regnum, ZKCRASH_DWARF_CFA_REG_RULE_SAME_VALUE, 0)) != ZKCRASH_ESUCCESS) return err;
        break;
      }

      // The second register is read as a plain ULEB, so it is not checked against
      // DWARF_CFA_STATE_REGNUM_MAX. It is stored in T as the rule's value.
      case DW_CFA_register: {
        uint64_t regnum, other;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        if ((err = read_uleb(&other)) != ZKCRASH_ESUCCESS) return err;
        if ((err = set_rule(regnum, ZKCRASH_DWARF_CFA_REG_RULE_REGISTER, static_cast<T>(other))) != ZKCRASH_ESUCCESS)
          return err;
        break;
      }

      // push_state and pop_state work on this state's own stack. The initial snapshot used by
      // restore is not affected by them. A pop with nothing pushed is treated as a malformed
      // program.
      case DW_CFA_remember_state:
        if (!push_state()) {
          EVAL_LOG("DW_CFA_remember_state exeeded the allocated CFA stack size");
          return ZKCRASH_ENOMEM;
        }
        break;

      case DW_CFA_restore_state:
        if (!pop_state()) {
          EVAL_LOG("DW_CFA_restore_state was issued on an empty CFA stack");
          return ZKCRASH_EINVAL;
        }
        break;

      // Unlike the _sf form, this offset is unfactored and unsigned.
      case DW_CFA_def_cfa: {
        uint64_t regnum, cfa_offset;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        if ((err = read_uleb(&cfa_offset)) != ZKCRASH_ESUCCESS) return err;
        set_cfa_register(static_cast<uint32_t>(regnum), static_cast<T>(cfa_offset));
        break;
      }

      case DW_CFA_def_cfa_register: {
        // Only the register changes. The current offset is kept together with its signedness. This
        // requires an existing register-based CFA rule, so it fails after a def_cfa_expression.
        dwarf_cfa_rule<T, S> rule = get_cfa_rule();
        if (rule.type() != DWARF_CFA_STATE_CFA_TYPE_REGISTER &&
            rule.type() != DWARF_CFA_STATE_CFA_TYPE_REGISTER_SIGNED) {
          EVAL_LOG("DW_CFA_def_cfa_register emitted for a non-register CFA rule state");
          return ZKCRASH_EINVAL;
        }
        uint64_t regnum;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        if (rule.type() == DWARF_CFA_STATE_CFA_TYPE_REGISTER)
          set_cfa_register(static_cast<uint32_t>(regnum), rule.register_offset());
        else
          set_cfa_register_signed(static_cast<uint32_t>(regnum), rule.register_offset_signed());
        break;
      }

      case DW_CFA_def_cfa_offset: {
        // The register is kept, but the offset is always rewritten in the unsigned form, even when
        // the previous rule used the signed form.
        dwarf_cfa_rule<T, S> rule = get_cfa_rule();
        if (rule.type() != DWARF_CFA_STATE_CFA_TYPE_REGISTER &&
            rule.type() != DWARF_CFA_STATE_CFA_TYPE_REGISTER_SIGNED) {
          EVAL_LOG("DW_CFA_def_cfa_offset emitted for a non-register CFA rule state");
          return ZKCRASH_EINVAL;
        }
        uint64_t cfa_offset;
        if ((err = read_uleb(&cfa_offset)) != ZKCRASH_ESUCCESS) return err;
        set_cfa_register(rule.register_number(), static_cast<T>(cfa_offset));
        break;
      }

      // The CFA expression is stored as the absolute address of its bytes (just past the length)
      // together with its length. The bytes are then skipped so the stream continues with the next
      // opcode.
      case DW_CFA_def_cfa_expression: {
        zk_vm_off_t at_length, at_bytes;
        uint64_t block;
        if ((err = read_block(&at_length, &at_bytes, &block,
                              "DWARF expression length exceeds ZK_VM_SIZE_MAX/ZK_VM_OFF_MAX in "
                              "DW_CFA_def_cfa_expression operand",
                              "DWARF expression position exceeds ZK_VM_ADDRESS_MAX/ZK_VM_OFF_MAX in CFA opcode "
                              "stream")) != ZKCRASH_ESUCCESS)
          return err;
        zk_vm_address_t expression;
        if (!zkcrash_async_address_apply_offset(program_base, at_bytes, &expression)) {
          EVAL_LOG("Offset overflows base address");
          return ZKCRASH_EINVAL;
        }
        set_cfa_expression(expression, block);
        if (!opstream.skip(static_cast<zk_vm_off_t>(block))) {
          EVAL_LOG("DWARF expression of %llu bytes extends past the end of the CFA program",
                   static_cast<unsigned long long>(block));
          return ZKCRASH_EINVAL;
        }
        break;
      }

      case DW_CFA_expression:
      case DW_CFA_val_expression: {
        uint64_t regnum;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        zk_vm_off_t at_length, at_bytes;
        uint64_t block;
        if ((err = read_block(&at_length, &at_bytes, &block,
                              "DWARF expression length exceeds ZK_VM_SIZE_MAX/ZK_VM_OFF_MAX in DW_CFA_expression "
                              "evaluation",
                              "DWARF expression position exceeds ZK_VM_ADDRESS_MAX/ZK_VM_OFF_MAX in DW_CFA_expression "
                              "evaluation")) != ZKCRASH_ESUCCESS)
          return err;
        zk_vm_address_t expression;
        // Unlike DW_CFA_def_cfa_expression, this stores the address of the ULEB length prefix
        // rather than of the bytes. The length itself is not kept in the rule.
        if (!zkcrash_async_address_apply_offset(program_base, at_length, &expression)) {
          EVAL_LOG("Offset overflows base address");
          return ZKCRASH_EINVAL;
        }
        if (!opstream.skip(static_cast<zk_vm_off_t>(block))) {
          EVAL_LOG("DWARF expression of %llu bytes extends past the end of the CFA program",
                   static_cast<unsigned long long>(block));
          return ZKCRASH_EINVAL;
        }
        // Both opcodes share the decoding and differ only in the rule kind stored.
        zkcrash_dwarf_cfa_reg_rule_t kind = opcode == DW_CFA_expression ? ZKCRASH_DWARF_CFA_REG_RULE_EXPRESSION
                                                                        : ZKCRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION;
        if ((err = set_rule(regnum, kind, static_cast<T>(expression))) != ZKCRASH_ESUCCESS) return err;
        break;
      }

      // The signed operand is cast to T before the multiply, so wraparound gives the right result.
      // Example: n=-1 and daf=-8 give 8.
      case DW_CFA_offset_extended_sf: {
        uint64_t regnum;
        int64_t n;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        if ((err = read_sleb(&n)) != ZKCRASH_ESUCCESS) return err;
        if ((err = set_rule(regnum, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<T>(static_cast<T>(n) * daf))) !=
            ZKCRASH_ESUCCESS)
          return err;
        break;
      }

      case DW_CFA_def_cfa_sf: {
        uint64_t regnum;
        int64_t n;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        if ((err = read_sleb(&n)) != ZKCRASH_ESUCCESS) return err;
        // The signed factored offset is stored through the signed CFA form, as type S.
        set_cfa_register_signed(static_cast<uint32_t>(regnum), static_cast<S>(static_cast<T>(n) * daf));
        break;
      }

      case DW_CFA_def_cfa_offset_sf: {
        dwarf_cfa_rule<T, S> rule = get_cfa_rule();
        if (rule.type() != DWARF_CFA_STATE_CFA_TYPE_REGISTER &&
            rule.type() != DWARF_CFA_STATE_CFA_TYPE_REGISTER_SIGNED) {
          EVAL_LOG("DW_CFA_def_cfa_offset_sf emitted for a non-register CFA rule state");
          return ZKCRASH_EINVAL;
        }
        int64_t n;
        if ((err = read_sleb(&n)) != ZKCRASH_ESUCCESS) return err;
        // The current CFA register is kept and the offset is switched to the signed form.
        set_cfa_register_signed(rule.register_number(), static_cast<S>(static_cast<T>(n) * daf));
        break;
      }

      case DW_CFA_val_offset: {
        uint64_t regnum, n;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        if ((err = read_uleb(&n)) != ZKCRASH_ESUCCESS) return err;
        // The scaling matches DW_CFA_offset_extended; only the rule kind VAL_OFFSET differs.
        if ((err = set_rule(regnum, ZKCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET,
                            static_cast<T>(static_cast<T>(n) * daf))) != ZKCRASH_ESUCCESS)
          return err;
        break;
      }

      case DW_CFA_val_offset_sf: {
        uint64_t regnum;
        int64_t n;
        if ((err = read_reg(&regnum)) != ZKCRASH_ESUCCESS) return err;
        if ((err = read_sleb(&n)) != ZKCRASH_ESUCCESS) return err;
        if ((err = set_rule(regnum, ZKCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET,
                            static_cast<T>(static_cast<T>(n) * daf))) != ZKCRASH_ESUCCESS)
          return err;
        break;
      }

      default:
        // Any opcode not listed above ends evaluation with ENOTSUP, including unlisted values
        // below 0x40.
        EVAL_LOG("Unsupported opcode 0x%hhx", opcode);
        return ZKCRASH_ENOTSUP;
    }
  }
}

// Explicit instantiations for 32-bit and 64-bit targets; no other T/S pair is compiled in this
// file.
template zkcrash_error_t dwarf_cfa_state<uint32_t, int32_t>::eval_program(
    const zkcrash_async_mobject*, uint32_t, uint32_t, const zkcrash_async_dwarf_cie_info*,
    const gnu_ehptr_reader<uint32_t>*, const zkcrash_async_byteorder*, zk_vm_address_t, zk_vm_off_t, zk_vm_size_t);
template zkcrash_error_t dwarf_cfa_state<uint64_t, int64_t>::eval_program(
    const zkcrash_async_mobject*, uint64_t, uint64_t, const zkcrash_async_dwarf_cie_info*,
    const gnu_ehptr_reader<uint64_t>*, const zkcrash_async_byteorder*, zk_vm_address_t, zk_vm_off_t, zk_vm_size_t);

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
