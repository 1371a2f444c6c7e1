// Body of the DWARF expression evaluator (a template over the word and the
// register-state type); included by its header only.

namespace zkcrash {
namespace ZK_ {
namespace async {

namespace dwarf_expression_detail {

enum : uint8_t {
  DW_OP_deref = 0x06,
  DW_OP_const1u = 0x08,
  DW_OP_const1s = 0x09,
  DW_OP_const2u = 0x0a,
  DW_OP_const2s = 0x0b,
  DW_OP_const4u = 0x0c,
  DW_OP_const4s = 0x0d,
  DW_OP_const8u = 0x0e,
  DW_OP_const8s = 0x0f,
  DW_OP_constu = 0x10,
  DW_OP_consts = 0x11,
  DW_OP_dup = 0x12,
  DW_OP_drop = 0x13,
  DW_OP_over = 0x14,
  DW_OP_pick = 0x15,
  DW_OP_swap = 0x16,
  DW_OP_rot = 0x17,
  DW_OP_xderef = 0x18,
  DW_OP_abs = 0x19,
  DW_OP_and = 0x1a,
  DW_OP_div = 0x1b,
  DW_OP_minus = 0x1c,
  DW_OP_mod = 0x1d,
  DW_OP_mul = 0x1e,
  DW_OP_neg = 0x1f,
  DW_OP_not = 0x20,
  DW_OP_or = 0x21,
  DW_OP_plus = 0x22,
  DW_OP_plus_uconst = 0x23,
  DW_OP_shl = 0x24,
  DW_OP_shr = 0x25,
  DW_OP_shra = 0x26,
  DW_OP_xor = 0x27,
  DW_OP_bra = 0x28,
  DW_OP_eq = 0x29,
  DW_OP_ge = 0x2a,
  DW_OP_gt = 0x2b,
  DW_OP_le = 0x2c,
  DW_OP_lt = 0x2d,
  DW_OP_ne = 0x2e,
  DW_OP_skip = 0x2f,
  DW_OP_lit0 = 0x30,
  DW_OP_lit31 = 0x4f,
  DW_OP_breg0 = 0x70,
  DW_OP_breg31 = 0x8f,
  DW_OP_bregx = 0x92,
  DW_OP_deref_size = 0x94,
  DW_OP_xderef_size = 0x95,
  DW_OP_nop = 0x96,
};

}  // namespace dwarf_expression_detail

#define ZK_EXPR_LOG(...) ZKCRASH_ASYNC_LOG_AS("zkcrash_async_dwarf_expression_eval", __VA_ARGS__)

template <typename T, typename S, typename ThreadState>
zkcrash_error_t zkcrash_async_dwarf_expression_eval(const zkcrash_async_mobject* mobj, task_t task,
                                                    const ThreadState* thread_state,
                                                    const zkcrash_async_byteorder* byteorder,
                                                    zk_vm_address_t address, zk_vm_off_t offset,
                                                    zk_vm_size_t length, const T* initial_state,
                                                    size_t initial_count, T* result) {
  using namespace dwarf_expression_detail;
  using regs = dwarf_register_access<ThreadState>;
  constexpr unsigned kBits = sizeof(T) * 8;

  dwarf_stack<T, 100> stack;
  dwarf_opstream opstream;
  zkcrash_error_t err = opstream.init(mobj, byteorder, address, offset, length);
  if (err != ZKCRASH_ESUCCESS) return err;

  for (size_t i = 0; i < initial_count; ++i) {
    if (!stack.push(initial_state[i])) {
      ZK_EXPR_LOG("Hit stack limit; cannot push further values");
      return ZKCRASH_EINTERNAL;
    }
  }

#define ZK_EXPR_POP(value)                  \
  do {                                      \
    if (!stack.pop(&(value))) {             \
      ZK_EXPR_LOG("Pop on an empty stack"); \
      return ZKCRASH_EINTERNAL;             \
    }                                       \
  } while (0)
#define ZK_EXPR_PUSH(value)                                         \
  do {                                                              \
    if (!stack.push(static_cast<T>(value))) {                       \
      ZK_EXPR_LOG("Hit stack limit; cannot push further values");   \
      return ZKCRASH_EINTERNAL;                                     \
    }                                                               \
  } while (0)
#define ZK_EXPR_READ(value)                                                \
  do {                                                                     \
    if (!opstream.read_intU(&(value))) {                                   \
      ZK_EXPR_LOG("Read of size %zu exceeds mapped range", sizeof(value)); \
      return ZKCRASH_EINVAL;                                               \
    }                                                                      \
  } while (0)

  // The value of a DWARF register in the frame, truncated to T.
  auto register_value = [&](uint64_t dwarf_reg, T* value) -> zkcrash_error_t {
    uint32_t reg;
    if (!regs::map(thread_state, dwarf_reg, &reg)) {
      ZK_EXPR_LOG("Unsupported DWARF register value of 0x%llx", static_cast<unsigned long long>(dwarf_reg));
      return ZKCRASH_ENOTSUP;
    }
    if (!regs::has(thread_state, reg)) {
      ZK_EXPR_LOG("Register value of %s unavailable in the current frame.", regs::name(thread_state, reg));
      return ZKCRASH_ENOTFOUND;
    }
    *value = static_cast<T>(regs::get(thread_state, reg));
    return ZKCRASH_ESUCCESS;
  };

  // Reads size bytes at the address from the task, zero-extended.
  auto read_target = [&](T at, uint8_t size, T* value, const char* message) -> zkcrash_error_t {
    uint64_t raw = 0;
    zkcrash_error_t read = zkcrash_async_task_memcpy(task, static_cast<zk_vm_address_t>(at), 0, &raw, size);
    if (read != ZKCRASH_ESUCCESS) {
      ZK_EXPR_LOG("%s 0x%llx", message, static_cast<unsigned long long>(at));
      return read;
    }
    switch (size) {
      case 1: *value = static_cast<T>(static_cast<uint8_t>(raw)); break;
      case 2: {
        uint16_t v;
        zkcrash_async_memcpy(&v, &raw, 2);
        *value = static_cast<T>(v);
        break;
      }
      case 4: {
        uint32_t v;
        zkcrash_async_memcpy(&v, &raw, 4);
        *value = static_cast<T>(v);
        break;
      }
      default: *value = static_cast<T>(raw); break;
    }
    return ZKCRASH_ESUCCESS;
  };

  auto deref_size = [&]() -> zkcrash_error_t {
    uint8_t size;
    ZK_EXPR_READ(size);
    if (size > sizeof(T)) {
      ZK_EXPR_LOG("DW_OP_deref_size specified a size larger than the native machine word");
      return ZKCRASH_EINVAL;
    }
    T at;
    ZK_EXPR_POP(at);
    if (size != 1 && size != 2 && size != 4 && size != 8) {
      ZK_EXPR_LOG("DW_OP_deref_size specified an unsupported size of %hhu", size);
      return ZKCRASH_EINVAL;
    }
    T value;
    zkcrash_error_t read = read_target(at, size, &value, "DW_OP_deref_size referenced an invalid target address");
    if (read != ZKCRASH_ESUCCESS) return read;
    ZK_EXPR_PUSH(value);
    return ZKCRASH_ESUCCESS;
  };

  uint32_t operations = 0;
  for (;;) {
    uint8_t opcode;
    if (!opstream.read_intU(&opcode)) break;
    if (++operations > ZKCRASH_DWARF_EXPRESSION_MAX_OPERATIONS) {
      ZK_EXPR_LOG("Expression exceeded the limit of %u operations", ZKCRASH_DWARF_EXPRESSION_MAX_OPERATIONS);
      return ZKCRASH_EINVAL;
    }

    if (opcode >= DW_OP_lit0 && opcode <= DW_OP_lit31) {
      ZK_EXPR_PUSH(opcode - DW_OP_lit0);
      continue;
    }
    if (opcode >= DW_OP_breg0 && opcode <= DW_OP_breg31) {
      T value;
      if ((err = register_value(opcode - DW_OP_breg0, &value)) != ZKCRASH_ESUCCESS) return err;
      int64_t add;
      if (!opstream.read_sleb128(&add)) {
        ZK_EXPR_LOG("Read of SLEB128 value failed");
        return ZKCRASH_EINVAL;
      }
      ZK_EXPR_PUSH(value + static_cast<T>(add));
      continue;
    }

    switch (opcode) {
      case DW_OP_deref: {
        T at, value;
        ZK_EXPR_POP(at);
        if ((err = read_target(at, sizeof(T), &value, "DW_OP_deref referenced an invalid target address")) !=
            ZKCRASH_ESUCCESS)
          return err;
        ZK_EXPR_PUSH(value);
        break;
      }

      case DW_OP_const1u: {
        uint8_t v;
        ZK_EXPR_READ(v);
        ZK_EXPR_PUSH(v);
        break;
      }
      case DW_OP_const1s: {
        int8_t v;
        ZK_EXPR_READ(v);
        ZK_EXPR_PUSH(static_cast<S>(v));
        break;
      }
      case DW_OP_const2u: {
        uint16_t v;
        ZK_EXPR_READ(v);
        ZK_EXPR_PUSH(v);
        break;
      }
      case DW_OP_const2s: {
        int16_t v;
        ZK_EXPR_READ(v);
        ZK_EXPR_PUSH(static_cast<S>(v));
        break;
      }
      case DW_OP_const4u: {
        uint32_t v;
        ZK_EXPR_READ(v);
        ZK_EXPR_PUSH(v);
        break;
      }
      case DW_OP_const4s: {
        int32_t v;
        ZK_EXPR_READ(v);
        ZK_EXPR_PUSH(static_cast<S>(v));
        break;
      }
      case DW_OP_const8u: {
        uint64_t v;
        ZK_EXPR_READ(v);
        ZK_EXPR_PUSH(v);
        break;
      }
      case DW_OP_const8s: {
        int64_t v;
        ZK_EXPR_READ(v);
        ZK_EXPR_PUSH(static_cast<uint64_t>(v));
        break;
      }
      case DW_OP_constu: {
        uint64_t v;
        if (!opstream.read_uleb128(&v)) {
          ZK_EXPR_LOG("Read of ULEB128 value failed");
          return ZKCRASH_EINVAL;
        }
        ZK_EXPR_PUSH(v);
        break;
      }
      case DW_OP_consts: {
        int64_t v;
        if (!opstream.read_sleb128(&v)) {
          ZK_EXPR_LOG("Read of SLEB128 value failed");
          return ZKCRASH_EINVAL;
        }
        ZK_EXPR_PUSH(static_cast<uint64_t>(v));
        break;
      }

      case DW_OP_dup:
        if (!stack.dup()) {
          ZK_EXPR_LOG("DW_OP_dup on an empty stack");
          return ZKCRASH_EINVAL;
        }
        break;
      case DW_OP_drop:
        if (!stack.drop()) {
          ZK_EXPR_LOG("DW_OP_drop on an empty stack");
          return ZKCRASH_EINVAL;
        }
        break;
      case DW_OP_over:
        if (!stack.pick(1)) {
          ZK_EXPR_LOG("DW_OP_over on stack with < 2 elements");
          return ZKCRASH_EINVAL;
        }
        break;
      case DW_OP_pick: {
        uint8_t index;
        ZK_EXPR_READ(index);
        if (!stack.pick(index)) {
          ZK_EXPR_LOG("DW_OP_pick on invalid index");
          return ZKCRASH_EINVAL;
        }
        break;
      }
      case DW_OP_swap:
        if (!stack.swap()) {
          ZK_EXPR_LOG("DW_OP_swap on stack with < 2 elements");
          return ZKCRASH_EINVAL;
        }
        break;
      case DW_OP_rot:
        if (!stack.rotate()) {
          ZK_EXPR_LOG("DW_OP_rot on stack with < 3 elements");
          return ZKCRASH_EINVAL;
        }
        break;
      case DW_OP_xderef: {
        if (!stack.swap() || !stack.drop()) {
          ZK_EXPR_LOG("DW_OP_xderef on stack with < 2 elements");
          return ZKCRASH_EINVAL;
        }
        T at, value;
        ZK_EXPR_POP(at);
        if ((err = read_target(at, sizeof(T), &value, "DW_OP_deref referenced an invalid target address")) !=
            ZKCRASH_ESUCCESS)
          return err;
        ZK_EXPR_PUSH(value);
        break;
      }

      case DW_OP_abs: {
        T v;
        ZK_EXPR_POP(v);
        ZK_EXPR_PUSH(static_cast<S>(v) < 0 ? static_cast<T>(T(0) - v) : v);
        break;
      }
      case DW_OP_neg: {
        T v;
        ZK_EXPR_POP(v);
        ZK_EXPR_PUSH(T(0) - v);
        break;
      }
      case DW_OP_not: {
        T v;
        ZK_EXPR_POP(v);
        ZK_EXPR_PUSH(static_cast<T>(~v));
        break;
      }
      case DW_OP_plus_uconst: {
        uint64_t add;
        if (!opstream.read_uleb128(&add)) {
          ZK_EXPR_LOG("Read of ULEB128 value failed");
          return ZKCRASH_EINVAL;
        }
        T v;
        ZK_EXPR_POP(v);
        ZK_EXPR_PUSH(v + static_cast<T>(add));
        break;
      }

      case DW_OP_and:
      case DW_OP_div:
      case DW_OP_minus:
      case DW_OP_mod:
      case DW_OP_mul:
      case DW_OP_or:
      case DW_OP_plus:
      case DW_OP_shl:
      case DW_OP_shr:
      case DW_OP_shra:
      case DW_OP_xor:
      case DW_OP_eq:
      case DW_OP_ge:
      case DW_OP_gt:
      case DW_OP_le:
      case DW_OP_lt:
      case DW_OP_ne: {
        T b, a;
        ZK_EXPR_POP(b);
        ZK_EXPR_POP(a);
        const S sa = static_cast<S>(a), sb = static_cast<S>(b);
        const unsigned shift = static_cast<unsigned>(b % kBits);
        T r = 0;
        switch (opcode) {
          case DW_OP_and: r = a & b; break;
          case DW_OP_div:
            if (b == 0) {
              ZK_EXPR_LOG("DW_OP_div attempted divide by zero");
              return ZKCRASH_EINVAL;
            }
            // The most negative value divided by -1 wraps to itself.
            r = sb == -1 ? static_cast<T>(T(0) - a) : static_cast<T>(sa / sb);
            break;
          case DW_OP_minus: r = a - b; break;
          case DW_OP_mod:
            if (b == 0) {
              ZK_EXPR_LOG("DW_OP_mod attempted divide by zero");
              return ZKCRASH_EINVAL;
            }
            r = a % b;
            break;
          case DW_OP_mul: r = a * b; break;
          case DW_OP_or: r = a | b; break;
          case DW_OP_plus: r = a + b; break;
          case DW_OP_shl: r = static_cast<T>(a << shift); break;
          case DW_OP_shr: r = static_cast<T>(a >> shift); break;
          case DW_OP_shra:
            // Arithmetic shift without relying on the shift of a negative value.
            r = static_cast<T>(a >> shift);
            if (sa < 0 && shift != 0) r |= static_cast<T>(~(~T(0) >> shift));
            break;
          case DW_OP_xor: r = a ^ b; break;
          case DW_OP_eq: r = sa == sb; break;
          case DW_OP_ge: r = sa >= sb; break;
          case DW_OP_gt: r = sa > sb; break;
          case DW_OP_le: r = sa <= sb; break;
          case DW_OP_lt: r = sa < sb; break;
          case DW_OP_ne: r = sa != sb; break;
        }
        ZK_EXPR_PUSH(r);
        break;
      }

      case DW_OP_skip:
      case DW_OP_bra: {
        int16_t jump;
        ZK_EXPR_READ(jump);
        bool take = true;
        if (opcode == DW_OP_bra) {
          T v;
          ZK_EXPR_POP(v);
          take = v != 0;
        }
        if (take && !opstream.skip(jump)) {
          if (opcode == DW_OP_bra)
            ZK_EXPR_LOG("DW_OP_bra offset %hd falls outside of opcode range", jump);
          else
            ZK_EXPR_LOG("DW_OP_skip offset %hd falls outside of opcode range", jump);
          return ZKCRASH_EINVAL;
        }
        break;
      }

      case DW_OP_bregx: {
        uint64_t dwarf_reg;
        if (!opstream.read_uleb128(&dwarf_reg)) {
          ZK_EXPR_LOG("Read of ULEB128 value failed");
          return ZKCRASH_EINVAL;
        }
        if (sizeof(T) == 4) dwarf_reg &= 0xffffffffu;
        T value;
        if ((err = register_value(dwarf_reg, &value)) != ZKCRASH_ESUCCESS) return err;
        int64_t add;
        if (!opstream.read_sleb128(&add)) {
          ZK_EXPR_LOG("Read of SLEB128 value failed");
          return ZKCRASH_EINVAL;
        }
        ZK_EXPR_PUSH(value + static_cast<T>(add));
        break;
      }

      case DW_OP_deref_size:
        if ((err = deref_size()) != ZKCRASH_ESUCCESS) return err;
        break;
      case DW_OP_xderef_size:
        if (!stack.swap() || !stack.drop()) {
          ZK_EXPR_LOG("DW_OP_xderef_size on stack with < 2 elements");
          return ZKCRASH_EINVAL;
        }
        if ((err = deref_size()) != ZKCRASH_ESUCCESS) return err;
        break;

      case DW_OP_nop:
        break;

      default:
        ZK_EXPR_LOG("Unsupported opcode 0x%hhx", opcode);
        return ZKCRASH_ENOTSUP;
    }
  }

  T top;
  if (!stack.pop(&top)) {
    ZK_EXPR_LOG("Expression did not provide a result value.");
    return ZKCRASH_EINVAL;
  }
  *result = top;
  return ZKCRASH_ESUCCESS;

#undef ZK_EXPR_POP
#undef ZK_EXPR_PUSH
#undef ZK_EXPR_READ
}

#undef ZK_EXPR_LOG

}  // namespace async
}  // namespace ZK_
}  // namespace zkcrash
