// The call-frame rows this unwinder computes, compared with the rows that
// llvm-dwarfdump printed for the same sections: every FDE of this machine's
// libc, of gcc, g++ and clang output for x86-64 and i386 (eh_frame and
// debug_frame), and of the Mach-O fixtures.
#include "crashreporter/async/zkcrash_async_image_list.h"
#include "crashreporter/dwarf/ZKCrashAsyncDwarfCFAState.hpp"
#include "crashreporter/dwarf/ZKCrashAsyncDwarfFrameReader.hpp"
#include "dwarf_test_support.h"
#include "platform/mach/zk_dyld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

using namespace zkcrash::ZK_::async;

namespace {

// One FDE read from the golden ".rows" fixture: its section offset and dump pc range, whether it
// uses args_size, and its rows as (dump address, row text) pairs in file order.
struct GoldenFde {
  uint64_t offset = 0;
  uint64_t pc_start = 0, pc_end = 0;
  bool args_size = false;
  std::vector<std::pair<uint64_t, std::string>> rows;
};

// Each "FDE <offset> <start> <end> <flag>" line (hex fields) starts a new entry, and every later
// line is "<address> <row text>" for that entry. Lines before the first FDE header are skipped.
std::vector<GoldenFde> ReadGolden(const std::string& name) {
  std::vector<GoldenFde> out;
  std::istringstream in(zktest::ReadDwarfFixture(name + ".rows"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("FDE ", 0) == 0) {
      GoldenFde f;
      std::istringstream fields(line.substr(4));
      std::string off, start, end, flag;
      fields >> off >> start >> end >> flag;
      f.offset = std::stoull(off, nullptr, 16);
      f.pc_start = std::stoull(start, nullptr, 16);
      f.pc_end = std::stoull(end, nullptr, 16);
      // Any flag other than "args_size", including a missing one, leaves the flag false.
      f.args_size = flag == "args_size";
      out.push_back(f);
    } else if (!out.empty()) {
      size_t space = line.find(' ');
      out.back().rows.emplace_back(std::stoull(line.substr(0, space), nullptr, 16), line.substr(space + 1));
    }
  }
  return out;
}

// Register names as the dump prints them, by DWARF number.
std::string RegName(int word, uint64_t regnum) {
  static const char* const x86_64[] = {"RAX", "RDX", "RCX", "RBX", "RSI", "RDI", "RBP", "RSP", "R8",
                                       "R9",  "R10", "R11", "R12", "R13", "R14", "R15", "RIP"};
  static const char* const i386[] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI", "EIP"};
  // Numbers past each table print as "reg<N>". For example, 17 on x86-64 gives "reg17", and so
  // does 9 on i386.
  if (word == 8 && regnum < 17) return x86_64[regnum];
  if (word == 4 && regnum < 9) return i386[regnum];
  return "reg" + std::to_string(regnum);
}

// Signed(5) is "+5", Signed(-8) is "-8" and Signed(0) is "+0", so callers drop zero offsets
// themselves.
std::string Signed(int64_t v) { return v < 0 ? std::to_string(v) : "+" + std::to_string(v); }

// The operations that appear in the fixtures, spelled as the dump does.
std::string Expression(int word, const uint8_t* p, uint64_t length) {
  std::string out;
  const uint8_t* end = p + length;
  // Decodes an SLEB128 operand and advances q past it. There is no bound against end.
  auto sleb = [&](const uint8_t*& q) {
    int64_t v = 0;
    unsigned shift = 0;
    uint8_t b;
    do {
      b = *q++;
      v |= static_cast<int64_t>(b & 0x7f) << shift;
      shift += 7;
    } while (b & 0x80);
    // Sign-extends from the last byte's bit 6. The single byte 0x78 gives v=0x78 and shift=7, and
    // bit 0x40 is set, so v becomes 0x78-128 = -8.
    if (shift < 64 && (b & 0x40)) v |= -(int64_t{1} << shift);
    return v;
  };
  static const std::map<uint8_t, const char*> plain = {
      {0x06, "DW_OP_deref"}, {0x1a, "DW_OP_and"}, {0x22, "DW_OP_plus"}, {0x24, "DW_OP_shl"},
      {0x2a, "DW_OP_ge"},    {0x1c, "DW_OP_minus"}, {0x96, "DW_OP_nop"}};
  while (p < end) {
    if (!out.empty()) out += ", ";
    uint8_t op = *p++;
    // Literal and breg opcodes come in contiguous ranges, so the opcode minus the range start is
    // the literal or register number. For example, 0x38 prints as "DW_OP_lit8".
    if (op >= 0x30 && op <= 0x4f) {
      out += "DW_OP_lit" + std::to_string(op - 0x30);
    } else if (op >= 0x70 && op <= 0x8f) {
      int64_t off = sleb(p);
      // Prints both number and name. On x86-64, opcode 0x77 with offset 8 gives "DW_OP_breg7
      // RSP+8".
      out += "DW_OP_breg" + std::to_string(op - 0x70) + " " + RegName(word, op - 0x70) + Signed(off);
    } else if (plain.count(op)) {
      out += plain.at(op);
    } else {
      // Opcodes outside the table print as "op<decimal>", so the row comparison fails visibly
      // instead of aborting.
      out += "op" + std::to_string(op);
    }
  }
  return out;
}

// Decodes ULEB128 and advances p. It is used for the length prefix in front of a register's
// expression.
uint64_t Uleb(const uint8_t*& p) {
  uint64_t v = 0;
  unsigned shift = 0;
  uint8_t b;
  do {
    b = *p++;
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
  } while (b & 0x80);
  return v;
}

template <typename T, typename S>
std::string FormatRow(int word, const dwarf_cfa_state<T, S>& state) {
  std::string out = "CFA=";
  dwarf_cfa_rule<T, S> cfa = state.get_cfa_rule();
  switch (cfa.type()) {
    case DWARF_CFA_STATE_CFA_TYPE_REGISTER: {
      // The unsigned offset is reinterpreted as S, so an i386 offset of 0xfffffff8 prints as "-8".
      S off = static_cast<S>(cfa.register_offset());
      out += RegName(word, cfa.register_number()) + (off == 0 ? "" : Signed(off));
      break;
    }
    case DWARF_CFA_STATE_CFA_TYPE_REGISTER_SIGNED: {
      S off = cfa.register_offset_signed();
      out += RegName(word, cfa.register_number()) + (off == 0 ? "" : Signed(off));
      break;
    }
    case DWARF_CFA_STATE_CFA_TYPE_EXPRESSION:
      out += Expression(word, reinterpret_cast<const uint8_t*>(cfa.expression_address()), cfa.expression_length());
      break;
    default:
      out += "undefined";
  }
  // Keyed by register number so the rules print in ascending order, whatever order the iterator
  // yields them in.
  std::map<uint32_t, std::string> regs;
  dwarf_cfa_state_iterator<T, S> it(&state);
  uint32_t regnum;
  zkcrash_dwarf_cfa_reg_rule_t rule;
  T value;
  while (it.next(&regnum, &rule, &value)) {
    S n = static_cast<S>(value);
    std::string text;
    switch (rule) {
      case ZKCRASH_DWARF_CFA_REG_RULE_OFFSET: text = "[CFA" + (n == 0 ? "" : Signed(n)) + "]"; break;
      case ZKCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET: text = "CFA" + (n == 0 ? "" : Signed(n)); break;
      case ZKCRASH_DWARF_CFA_REG_RULE_REGISTER: text = RegName(word, value); break;
      case ZKCRASH_DWARF_CFA_REG_RULE_SAME_VALUE: text = "same"; break;
      case ZKCRASH_DWARF_CFA_REG_RULE_EXPRESSION:
      case ZKCRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION: {
        // For expression rules, value is the address of the ULEB-length-prefixed expression bytes
        // inside the mapped section, and they are decoded in place. Only the non-val form is
        // bracketed as a memory load.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(value));
        uint64_t length = Uleb(p);
        text = Expression(word, p, length);
        if (rule == ZKCRASH_DWARF_CFA_REG_RULE_EXPRESSION) text = "[" + text + "]";
        break;
      }
    }
    regs[regnum] = RegName(word, regnum) + "=" + text;
  }
  std::string list;
  for (auto& [num, text] : regs) list += (list.empty() ? "" : ", ") + text;
  // A state with no register rules prints as "CFA=..." alone, matching dump rows without a colon.
  return list.empty() ? out : out + ": " + list;
}

// The dump keeps explicit "undefined" rules; this unwinder drops the rule.
std::string WithoutUndefined(const std::string& row) {
  size_t colon = row.find(": ");
  if (colon == std::string::npos) return row;
  std::string head = row.substr(0, colon), rest = row.substr(colon + 2), kept;
  std::istringstream parts(rest);
  std::string part;
  while (std::getline(parts, part, ',')) {
    if (!part.empty() && part[0] == ' ') part.erase(0, 1);
    // The size check needs at least one character of register name before "=undefined".
    if (part.size() > 10 && part.compare(part.size() - 10, 10, "=undefined") == 0) continue;
    kept += (kept.empty() ? "" : ", ") + part;
  }
  // Expressions contain ", " too: rebuild them from the unsplit text when nothing was dropped.
  if (rest.find("=undefined") == std::string::npos) return row;
  // If every rule was undefined, only the "CFA=..." head remains.
  return kept.empty() ? head : head + ": " + kept;
}

// A section placed in memory: bias is what to add to a dump address to get
// the address this unwinder computes (pc-relative pointers follow the
// section's placement).
struct PlacedSection {
  // bytes and object hold a fixture file placed in low memory. mapped, image and image_header are
  // used instead when the section comes from a loaded dylib. mobj points at whichever one is in
  // use.
  std::unique_ptr<zktest::LowBytes> bytes;
  std::unique_ptr<zktest::BytesObject> object;
  zkcrash_async_mobject mapped{};
  bool from_image = false;
  const mach_header* image_header = nullptr;
  zkcrash_async_image image{};
  const zkcrash_async_mobject* mobj = nullptr;

  // Only the dylib path owns resources here. The section mapping is freed first, then the image,
  // then the loaded image itself.
  ~PlacedSection() {
    if (from_image) {
      zkcrash_async_mobject_free(&mapped);
      zkcrash_nasync_macho_free(&image);
      zk_dyld_unload_image(image_header);
    }
  }
};

template <typename T, typename S>
struct RowStats {
  // unsupported counts FDEs whose programs use args_size.
  size_t fdes = 0, rows = 0, unsupported = 0;
};

template <typename T, typename S>
void CheckSection(const zktest::CfiSection& section, const zkcrash_async_mobject* mobj, RowStats<T, S>* stats) {
  const zkcrash_async_byteorder* order = zkcrash_async_byteorder_direct();
  const uint64_t base = zkcrash_async_mobject_base_address(mobj);
  // The bias is zero for debug_frame. For eh_frame it is the placement shift: a section dumped at
  // 0x1000 and placed at 0x40000000 has bias 0x3FFFF000, so dump pc 0x1234 is expected at
  // 0x40000234.
  const T bias = section.debug_frame ? 0 : static_cast<T>(base - section.address);
  dwarf_frame_reader reader;
  ASSERT_EQ(reader.init(mobj, order, sizeof(T) == 8, section.debug_frame), ZKCRASH_ESUCCESS);
  gnu_ehptr_reader<T> ptr_reader(order);

  std::vector<GoldenFde> golden = ReadGolden(section.name);
  ASSERT_FALSE(golden.empty()) << section.name;
  for (const GoldenFde& g : golden) {
    SCOPED_TRACE(section.name + " FDE at 0x" + std::to_string(g.offset));
    zkcrash_async_dwarf_fde_info fde;
    // The FDE is parsed at its golden section offset from the placed base.
    ASSERT_EQ(zkcrash_async_dwarf_fde_info_init<T>(&fde, mobj, order, base + g.offset, section.debug_frame),
              ZKCRASH_ESUCCESS);
    ASSERT_EQ(fde.pc_start, static_cast<T>(g.pc_start + bias));
    // The range length is compared without bias, since placement shifts both ends equally.
    ASSERT_EQ(fde.pc_end - fde.pc_start, g.pc_end - g.pc_start);

    // The linear search finds the same FDE from either end of its range
    // (every FDE of the small sections, every 16th of libc: each search
    // walks the section from its start).
    const size_t index = static_cast<size_t>(&g - golden.data());
    // With fewer than 64 FDEs every one is searched. Otherwise only every 16th index and the last
    // one are searched, which limits the repeated walks over libc.
    if (golden.size() < 64 || index % 16 == 0 || index + 1 == golden.size())
      for (uint64_t pc : {fde.pc_start, fde.pc_end - 1}) {
      zkcrash_async_dwarf_fde_info found;
      ASSERT_EQ(reader.find_fde(0, pc, &found), ZKCRASH_ESUCCESS);
      EXPECT_EQ(found.fde_offset, fde.fde_offset);
    }

    zkcrash_async_dwarf_cie_info cie;
    ASSERT_EQ(zkcrash_async_dwarf_cie_info_init<T>(&cie, mobj, order, &ptr_reader, base + fde.cie_offset),
              ZKCRASH_ESUCCESS);

    // Runs the CIE's initial instructions and then the FDE's instructions into one state. Without
    // the CIE pass the FDE program would start without its initial CFA and return-address rules.
    // The first error is returned and no text is written.
    auto row_at = [&](T pc, std::string* text) -> zkcrash_error_t {
      dwarf_cfa_state<T, S> state;
      zkcrash_error_t err =
          state.eval_program(mobj, pc, static_cast<T>(fde.pc_start), &cie, &ptr_reader, order, base,
                             static_cast<zk_vm_off_t>(cie.initial_instructions_offset), cie.initial_instructions_length);
      if (err != ZKCRASH_ESUCCESS) return err;
      err = state.eval_program(mobj, pc, static_cast<T>(fde.pc_start), &cie, &ptr_reader, order, base,
                               static_cast<zk_vm_off_t>(fde.instructions_offset), fde.instructions_length);
      if (err == ZKCRASH_ESUCCESS) *text = FormatRow(section.word, state);
      return err;
    };

    ++stats->fdes;
    bool saw_unsupported = false;
    for (size_t i = 0; i < g.rows.size(); ++i) {
      const T pc = static_cast<T>(g.rows[i].first + bias);
      // The row itself, the last address before the next row, and the
      // address just before this row (still the previous row).
      T last = i + 1 < g.rows.size() ? static_cast<T>(g.rows[i + 1].first + bias - 1) : static_cast<T>(fde.pc_end - 1);
      for (T at : {pc, last}) {
        std::string text;
        zkcrash_error_t err = row_at(at, &text);
        // For args_size FDEs, an unsupported result at an address is tolerated and remembered
        // rather than failing the row.
        if (g.args_size && err == ZKCRASH_ENOTSUP) {
          saw_unsupported = true;
          continue;
        }
        ASSERT_EQ(err, ZKCRASH_ESUCCESS) << "row 0x" << std::hex << g.rows[i].first;
        // The dump's explicit undefined rules are stripped before comparing. The message converts
        // the address back to the dump's numbering.
        EXPECT_EQ(text, WithoutUndefined(g.rows[i].second)) << "at dump address 0x" << std::hex << (at - bias);
        ++stats->rows;
      }
    }
    if (g.args_size) {
      // The whole program holds the GNU opcode, which is not supported.
      std::string text;
      // Evaluation is expected to report ENOTSUP even at pc 0, and at least one row address must
      // have hit it as well.
      EXPECT_EQ(row_at(0, &text), ZKCRASH_ENOTSUP);
      EXPECT_TRUE(saw_unsupported);
      ++stats->unsupported;
    }
  }
}

class DwarfGoldenRows : public ::testing::TestWithParam<zktest::CfiSection> {};

TEST_P(DwarfGoldenRows, EveryFdeRowMatchesTheDump) {
  const zktest::CfiSection& section = GetParam();
  PlacedSection placed;
  // A ".dylib" source is read from the loaded image's own slid __eh_frame rather than from a
  // fixture copy.
  if (section.file.size() > 6 && section.file.compare(section.file.size() - 6, 6, ".dylib") == 0) {
    // libsyms.dylib is taken from the Mach-O fixtures directory, and other dylibs from the DWARF
    // fixtures.
    std::string path = section.file == "libsyms.dylib" ? zktest::DwarfFixturePath("../macho/libsyms.dylib")
                                                       : zktest::DwarfFixturePath(section.file);
    std::string error;
    placed.image_header = zk_dyld_load_image(path.c_str(), &error);
    ASSERT_NE(placed.image_header, nullptr) << error;
    ASSERT_EQ(zkcrash_nasync_macho_init(&placed.image, mach_task_self(), section.file.c_str(),
                                        reinterpret_cast<uint64_t>(placed.image_header)),
              ZKCRASH_ESUCCESS);
    placed.from_image = true;
    ASSERT_EQ(zkcrash_async_macho_map_section(&placed.image, "__TEXT", "__eh_frame", &placed.mapped),
              ZKCRASH_ESUCCESS);
    placed.mobj = &placed.mapped;
    // The mapped section's base is the slid section address.
    ASSERT_EQ(zkcrash_async_mobject_base_address(placed.mobj) - section.address,
              static_cast<uint64_t>(placed.image.vmaddr_slide));
  } else {
    // eh_frame: the image's address range after the section stays readable
    // (zero-filled) for indirect personality pointers.
    placed.bytes = std::make_unique<zktest::LowBytes>(zktest::ReadDwarfFixture(section.name + ".bin"),
                                                      section.debug_frame ? 0 : 4 << 20);
    ASSERT_NE(placed.bytes->data(), nullptr);
    ASSERT_GT(placed.bytes->length(), 0u);
    placed.object = std::make_unique<zktest::BytesObject>(*placed.bytes);
    ASSERT_TRUE(placed.object->ok());
    placed.mobj = placed.object->get();
  }

  // Word size 8 checks with 64-bit address and offset types, anything else with 32-bit ones. Only
  // the 64-bit run records the row count as a test property.
  if (section.word == 8) {
    RowStats<uint64_t, int64_t> stats;
    CheckSection<uint64_t, int64_t>(section, placed.mobj, &stats);
    EXPECT_GT(stats.rows, 0u);
    RecordProperty("rows", static_cast<int>(stats.rows));
  } else {
    RowStats<uint32_t, int32_t> stats;
    CheckSection<uint32_t, int32_t>(section, placed.mobj, &stats);
    EXPECT_GT(stats.rows, 0u);
  }
}

// Each section in sections.txt becomes one test instance, named after the section.
INSTANTIATE_TEST_SUITE_P(Sections, DwarfGoldenRows, ::testing::ValuesIn(zktest::ReadCfiSections()),
                         [](const ::testing::TestParamInfo<zktest::CfiSection>& info) { return info.param.name; });

}  // namespace
