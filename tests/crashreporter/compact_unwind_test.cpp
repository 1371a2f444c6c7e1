/*
 * Tests the compact unwind (__unwind_info) support: finding the encoding that covers a pc through
 * the first-level index and the regular or compressed second-level pages, decoding an encoding
 * into a mode, stack offset, stack adjust and register list, decoding the register permutation,
 * applying an entry to a register state to get the caller's state, and the refusals of the frame
 * cursor's compact unwind reader. Hand-built tables are laid out by Bytes and copied into a
 * Section, whose memory object the reader reads. Logged errors are captured with StderrCapture and
 * compared through WithoutLine.
 */
#include "crashreporter/async/zkcrash_async_compact_unwind.h"
#include "platform/mach/zk_macho.h"
#include "tests/crashreporter/helpers/crash_test_support.h"
#include "tests/crashreporter/helpers/macho_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zktest::LoadedFixture;
using zktest::Pages;
using zktest::StderrCapture;
using zktest::WithoutLine;

// An __unwind_info section held in its own pages; the memory object covers
// exactly its bytes.
class Section {
 public:
  // The page count is size / page + 1, so there is always at least one page and room for the whole
  // copy. For example, 140 bytes give one page. The memory object covers only bytes.size(), not
  // the padding after it, so any read past the data is out of range.
  explicit Section(const std::vector<uint8_t>& bytes) : pages_(bytes.size() / Pages::page() + 1) {
    std::memcpy(pages_.data(), bytes.data(), bytes.size());
    ok_ = zkcrash_async_mobject_init(&mobj_, mach_task_self(), pages_.address(), bytes.size(), true) ==
          ZKCRASH_ESUCCESS;
  }
  // Frees the memory object only if its init succeeded.
  ~Section() {
    if (ok_) zkcrash_async_mobject_free(&mobj_);
  }
  zkcrash_async_mobject* mobj() { return &mobj_; }

 private:
  Pages pages_;
  zkcrash_async_mobject mobj_;
  bool ok_ = false;
};

// Grows on demand, so a field written past the end zero-fills the gap. Values are copied in host
// byte order.
struct Bytes {
  std::vector<uint8_t> b;
  void put32(size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    std::memcpy(&b[at], &v, 4);
  }
  void put16(size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    std::memcpy(&b[at], &v, 2);
  }
};

// Distinct values, so each lookup result shows which table it came from. kCommon1 is also decoded
// as a frame-mode entry in EncodingsOfEveryMode.
constexpr uint32_t kCommon0 = 0x01000000, kCommon1 = 0x01010001;
constexpr uint32_t kRegular0 = 0x02010000, kRegular1 = 0x02020000;
constexpr uint32_t kLocal0 = 0x02030000, kLocal1 = 0x02040000;

// Two common encodings; a regular page for functions 0x100 and 0x180, a
// compressed page for 0x200 (common 0), 0x210 (local 0), 0x240 (local 1)
// and 0x260 (an index past the local table); the end marker at 0x300.
Bytes HandBuiltSection(uint32_t index_count = 3) {
  // Header of seven 32-bit words (28 bytes): the version, then an offset and count for the common
  // encodings, the personalities and the first-level index. The common table ends at 28 + 2*4 =
  // 36. The empty personality table and the index both start there.
  Bytes s;
  s.put32(0, 1);            // version
  s.put32(4, 28);           // common encodings
  s.put32(8, 2);
  s.put32(12, 36);          // personalities
  s.put32(16, 0);
  s.put32(20, 36);          // first-level index
  s.put32(24, index_count);
  s.put32(28, kCommon0);
  s.put32(32, kCommon1);
  const uint32_t regular = 72, compressed = 96;
  // First-level entries are 12 bytes each: a function offset, a second-level page offset and a
  // third word left at 0. The entry for 0x300 has page offset 0 and is the end marker. With
  // index_count 0 or 1, fewer of these entries count.
  s.put32(36, 0x100), s.put32(40, regular), s.put32(44, 0);
  s.put32(48, 0x200), s.put32(52, compressed), s.put32(56, 0);
  s.put32(60, 0x300), s.put32(64, 0), s.put32(68, 0);
  // Regular page: kind, then the entries' offset from the page start (8) and their count (2). The
  // entries are (function offset, encoding) pairs at 80 and 88.
  s.put32(regular, UNWIND_SECOND_LEVEL_REGULAR);
  s.put16(regular + 4, 8);
  s.put16(regular + 6, 2);
  s.put32(regular + 8, 0x100), s.put32(regular + 12, kRegular0);
  s.put32(regular + 16, 0x180), s.put32(regular + 20, kRegular1);
  // Compressed page: entries at page + 12, count 4; local encodings at page + 28, count 2. Each
  // entry has the encoding index in its top 8 bits and, in its low 24 bits, an offset from the
  // first-level function 0x200. Index 0 picks common 0. Indices 2 and 3 pick locals 0 and 1. Index
  // 4 is past the 2 + 2 encodings.
  s.put32(compressed, UNWIND_SECOND_LEVEL_COMPRESSED);
  s.put16(compressed + 4, 12);  // entries
  s.put16(compressed + 6, 4);
  s.put16(compressed + 8, 28);  // local encodings
  s.put16(compressed + 10, 2);
  s.put32(compressed + 12, (0u << 24) | 0x00);
  s.put32(compressed + 16, (2u << 24) | 0x10);  // index == common count: first local encoding
  s.put32(compressed + 20, (3u << 24) | 0x40);
  s.put32(compressed + 24, (4u << 24) | 0x60);
  s.put32(compressed + 28, kLocal0);
  s.put32(compressed + 32, kLocal1);
  return s;
}

// Each pc maps to the last function start at or below it. 0x17f still belongs to 0x100 and 0x1ff
// to 0x180, because the regular page reaches up to the next first-level function at 0x200.
TEST(CompactUnwindLookup, HandBuiltRegularAndCompressedPages) {
  Section section(HandBuiltSection().b);
  zkcrash_async_cfe_reader reader;
  ASSERT_EQ(zkcrash_async_cfe_reader_init(&reader, section.mobj(), CPU_TYPE_X86_64), ZKCRASH_ESUCCESS);
  struct Case {
    uint64_t pc;
    zkcrash_error_t err;
    uint64_t base;
    uint32_t encoding;
  } cases[] = {
      {0x0ff, ZKCRASH_ENOTFOUND, 0, 0},  // below the first function
      {0x100, ZKCRASH_ESUCCESS, 0x100, kRegular0},
      {0x17f, ZKCRASH_ESUCCESS, 0x100, kRegular0},
      {0x180, ZKCRASH_ESUCCESS, 0x180, kRegular1},
      {0x1ff, ZKCRASH_ESUCCESS, 0x180, kRegular1},
      {0x200, ZKCRASH_ESUCCESS, 0x200, kCommon0},
      {0x20f, ZKCRASH_ESUCCESS, 0x200, kCommon0},
      {0x210, ZKCRASH_ESUCCESS, 0x210, kLocal0},
      {0x245, ZKCRASH_ESUCCESS, 0x240, kLocal1},
      {0x260, ZKCRASH_EINVAL, 0, 0},  // encoding index outside the page's table
  };
  for (const Case& c : cases) {
    zk_vm_address_t base = 0;
    uint32_t encoding = 0;
    // Silences the lookup's logging for the failing cases.
    StderrCapture quiet;
    EXPECT_EQ(zkcrash_async_cfe_reader_find_pc(&reader, c.pc, &base, &encoding), c.err) << std::hex << c.pc;
    if (c.err == ZKCRASH_ESUCCESS) {
      EXPECT_EQ(base, c.base) << std::hex << c.pc;
      EXPECT_EQ(encoding, c.encoding) << std::hex << c.pc;
    }
  }
}

// Builds a section, runs one lookup expecting the given code, and returns the lines it logged.
std::vector<std::string> FindPcLines(Bytes s, uint64_t pc, zkcrash_error_t expected) {
  Section section(s.b);
  zkcrash_async_cfe_reader reader;
  EXPECT_EQ(zkcrash_async_cfe_reader_init(&reader, section.mobj(), CPU_TYPE_X86_64), ZKCRASH_ESUCCESS);
  zk_vm_address_t base;
  uint32_t encoding;
  StderrCapture capture;
  EXPECT_EQ(zkcrash_async_cfe_reader_find_pc(&reader, pc, &base, &encoding), expected);
  std::vector<std::string> lines = capture.Lines();
  for (std::string& line : lines) line = WithoutLine(line);
  return lines;
}

TEST(CompactUnwindLookup, MalformedTables) {
  const std::string prefix = "[ZKCrashReporter] zkcrash_async_cfe_reader_find_pc: ";
  // No first-level entries at all, and only the end marker (nothing to search).
  EXPECT_EQ(FindPcLines(HandBuiltSection(0), 0x100, ZKCRASH_ENOTFOUND),
            std::vector<std::string>{prefix + "CFE index contains no entries"});
  // With one index entry, that entry is the end marker, so no range covers 0x100. The pc is
  // printed in hex without a prefix.
  EXPECT_EQ(FindPcLines(HandBuiltSection(1), 0x100, ZKCRASH_ENOTFOUND),
            std::vector<std::string>{prefix + "Could not find a first level CFE entry for pc=100"});
  Bytes far = HandBuiltSection();
  // Two words were declared; now 1000 common encodings are declared, so the table would end at 28
  // + 4000 bytes, far past the section.
  far.put32(8, 1000);  // common table past the section
  EXPECT_EQ(FindPcLines(far, 0x100, ZKCRASH_EINVAL),
            std::vector<std::string>{prefix + "The declared common table lies outside the mapped CFE range"});
  // 200 entries of 12 bytes from offset 36 reach 2436 bytes, past the section.
  Bytes index = HandBuiltSection(200);
  EXPECT_EQ(FindPcLines(index, 0x100, ZKCRASH_EINVAL),
            std::vector<std::string>{prefix + "The declared entries table lies outside the mapped CFE range"});
  Bytes kind = HandBuiltSection();
  // Offset 72 is the regular page, logged as 0x48.
  kind.put32(72, 7);
  EXPECT_EQ(FindPcLines(kind, 0x100, ZKCRASH_EINVAL),
            std::vector<std::string>{prefix + "Unsupported second-level CFE table kind: 0x7 at 0x48"});
  Bytes page = HandBuiltSection();
  page.put32(40, 0x1000);  // page offset past the section
  EXPECT_EQ(FindPcLines(page, 0x100, ZKCRASH_EINVAL),
            std::vector<std::string>{prefix + "The second-level page header lies outside the mapped CFE range"});
  Bytes entries = HandBuiltSection();
  // 500 regular entries of 8 bytes from page offset 80 run past the section.
  entries.put16(72 + 6, 500);
  EXPECT_EQ(FindPcLines(entries, 0x100, ZKCRASH_EINVAL),
            std::vector<std::string>{prefix + "CFE entries table lies outside the mapped CFE range"});
  // The 0x260 entry carries index 4, past the two common and two local encodings.
  EXPECT_EQ(FindPcLines(HandBuiltSection(), 0x260, ZKCRASH_EINVAL),
            std::vector<std::string>{prefix + "Encoding index lies outside the second level encoding table"});
}

TEST(CompactUnwindLookup, ReaderInitRefusals) {
  Bytes s = HandBuiltSection();
  zkcrash_async_cfe_reader reader;
  {
    Section section(s.b);
    StderrCapture capture;
    // The CPU type is logged as its number.
    EXPECT_EQ(zkcrash_async_cfe_reader_init(&reader, section.mobj(), CPU_TYPE_ARM), ZKCRASH_ENOTSUP);
    EXPECT_EQ(WithoutLine(capture.Lines().at(0)), "[ZKCrashReporter] zkcrash_async_cfe_reader_init: Unsupported CPU type: 12");
  }
  // Each Section copies the bytes when it is built, so changing the version here only affects the
  // next one.
  s.put32(0, 2);
  {
    Section section(s.b);
    StderrCapture capture;
    EXPECT_EQ(zkcrash_async_cfe_reader_init(&reader, section.mobj(), CPU_TYPE_X86_64), ZKCRASH_ENOTSUP);
    EXPECT_EQ(WithoutLine(capture.Lines().at(0)), "[ZKCrashReporter] zkcrash_async_cfe_reader_init: Unsupported CFE version: 2");
  }
  {
    // Twenty zero bytes are shorter than the 28-byte header and are refused with EINVAL.
    Section section(std::vector<uint8_t>(20, 0));
    StderrCapture quiet;
    EXPECT_EQ(zkcrash_async_cfe_reader_init(&reader, section.mobj(), CPU_TYPE_X86_64), ZKCRASH_EINVAL);
  }
}

// The linker's own output: every listed entry is found at its first byte
// and inside the function.
TEST(CompactUnwindLookup, RealFixtureEntries) {
  // The listing file holds one hex function offset and one hex encoding per entry. Looking up pc,
  // pc + 1 and pc + 8 checks that each function's range starts at its listed offset and reaches at
  // least 8 bytes in.
  LoadedFixture lib("libunwind_chain");
  ASSERT_TRUE(lib.ok()) << lib.error();
  zkcrash_async_mobject mobj;
  // This memory object is not held by a Section, so it is freed by hand at the end.
  ASSERT_EQ(zkcrash_async_macho_map_section(lib.image(), "__TEXT", "__unwind_info", &mobj), ZKCRASH_ESUCCESS);
  zkcrash_async_cfe_reader reader;
  ASSERT_EQ(zkcrash_async_cfe_reader_init(&reader, &mobj, CPU_TYPE_X86_64), ZKCRASH_ESUCCESS);
  std::ifstream listing(zktest::FixturePath("libunwind_chain.unwind"));
  std::string offset_text, encoding_text;
  std::vector<uint32_t> types;
  while (listing >> offset_text >> encoding_text) {
    uint64_t offset = std::stoull(offset_text, nullptr, 16);
    uint32_t expected = static_cast<uint32_t>(std::stoul(encoding_text, nullptr, 16));
    for (uint64_t pc : {offset, offset + 1, offset + 8}) {
      zk_vm_address_t base = 0;
      uint32_t encoding = 0;
      ASSERT_EQ(zkcrash_async_cfe_reader_find_pc(&reader, pc, &base, &encoding), ZKCRASH_ESUCCESS);
      EXPECT_EQ(base, offset);
      EXPECT_EQ(encoding, expected);
    }
    zkcrash_async_cfe_entry entry;
    ASSERT_EQ(zkcrash_async_cfe_entry_init(&entry, CPU_TYPE_X86_64, expected), ZKCRASH_ESUCCESS);
    types.push_back(zkcrash_async_cfe_entry_type(&entry));
  }
  std::sort(types.begin(), types.end());
  // Comparing with exactly {1, 2, 3, 4} also requires the listing to have four entries, one per
  // mode.
  EXPECT_EQ(types, (std::vector<uint32_t>{1, 2, 3, 4}));  // all four modes
  zk_vm_address_t base;
  uint32_t encoding;
  StderrCapture quiet;
  // No entry covers the byte just before chain_frameless_immd.
  EXPECT_EQ(zkcrash_async_cfe_reader_find_pc(&reader, lib.offset("chain_frameless_immd") - 1, &base, &encoding),
            ZKCRASH_ENOTFOUND);
  zkcrash_async_mobject_free(&mobj);
}

// Sizes the vector from the entry's register count, then has the entry fill it.
std::vector<zkcrash_regnum_t> Registers(const zkcrash_async_cfe_entry& entry) {
  std::vector<zkcrash_regnum_t> regs(zkcrash_async_cfe_entry_register_count(&entry));
  zkcrash_async_cfe_entry_register_list(&entry, regs.data());
  return regs;
}

// Expected decodings. 0x02040802 is frameless with a stack field of 4, so 4 words, 32 bytes. Its
// low 13 bits 0x802 give count (0x802 >> 10) & 7 = 2 and permutation 2. That is 5*0 + 2, so codes
// 1 and 4: rbx and r14. 0x03044400 keeps 4 as the immediate's offset and 2 words (16) of adjust.
// On x86 the same fields scale by 4-byte words, so 3 words give 12. entry.type is shared across
// CPUs: arm64 mode 4 gives type 1 and mode 3 gives type 4, as x86_64 mode 4 does.
TEST(CompactUnwindDecode, EncodingsOfEveryMode) {
  constexpr zkcrash_regnum_t N = ZKCRASH_REG_NONE;
  struct Case {
    int32_t cpu;
    uint32_t encoding;
    uint32_t type;
    int64_t stack_offset;
    uint32_t stack_adjust;
    std::vector<zkcrash_regnum_t> regs;
  } cases[] = {
      {CPU_TYPE_X86_64, 0x00000000, 5, 0, 0, {}},
      {CPU_TYPE_X86_64, 0x01010001, 1, -8, 0, {ZKCRASH_X86_64_RBX}},
      // rbx, none, r12 (a gap in the saved area), offset 3 words
      {CPU_TYPE_X86_64, 0x01030000 | 1 | (0 << 3) | (2 << 6), 1, -24, 0, {ZKCRASH_X86_64_RBX, N, ZKCRASH_X86_64_R12}},
      {CPU_TYPE_X86_64, 0x02040802, 2, 32, 0, {ZKCRASH_X86_64_RBX, ZKCRASH_X86_64_R14}},
      {CPU_TYPE_X86_64, 0x03044400, 3, 4, 16, {ZKCRASH_X86_64_RBX}},
      {CPU_TYPE_X86_64, 0x04000048, 4, 0x48, 0, {}},
      {CPU_TYPE_X86, 0x02030802, 2, 12, 0, {ZKCRASH_X86_EBX, ZKCRASH_X86_EDI}},
      {CPU_TYPE_X86, 0x01020006, 1, -8, 0, {ZKCRASH_X86_EBP}},
      {CPU_TYPE_ARM64, 0x04000003, 1, -32, 0, {25, 24, 23, 22}},
      {CPU_TYPE_ARM64, 0x02002000, 2, 32, 0, {}},
      {CPU_TYPE_ARM64, 0x03000010, 4, 0x10, 0, {}},
  };
  for (const Case& c : cases) {
    zkcrash_async_cfe_entry entry;
    ASSERT_EQ(zkcrash_async_cfe_entry_init(&entry, c.cpu, c.encoding), ZKCRASH_ESUCCESS) << std::hex << c.encoding;
    EXPECT_EQ(entry.type, c.type) << std::hex << c.encoding;
    EXPECT_EQ(entry.stack_offset, c.stack_offset) << std::hex << c.encoding;
    EXPECT_EQ(entry.stack_adjust, c.stack_adjust) << std::hex << c.encoding;
    EXPECT_EQ(Registers(entry), c.regs) << std::hex << c.encoding;
  }
  zkcrash_async_cfe_entry arm;
  zkcrash_async_cfe_entry_init(&arm, CPU_TYPE_ARM64, 0x02002000);
  // A frameless arm64 entry also records its return address register, expected here as regnum 32.
  EXPECT_EQ(arm.return_address_register, 32u);

  StderrCapture capture;
  zkcrash_async_cfe_entry entry;
  // The log prints the encoding in hex without a prefix. Register code 7 in a frame entry logs
  // twice: once from the mapping and once from init. That gives four lines for three calls.
  EXPECT_EQ(zkcrash_async_cfe_entry_init(&entry, CPU_TYPE_X86_64, 0x05000000), ZKCRASH_ENOTSUP);
  EXPECT_EQ(zkcrash_async_cfe_entry_init(&entry, CPU_TYPE_X86_64, 0x01000007), ZKCRASH_EINVAL);  // code 7
  EXPECT_EQ(zkcrash_async_cfe_entry_init(&entry, CPU_TYPE_ARM, 0x01000000), ZKCRASH_ENOTSUP);
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(WithoutLine(lines[0]), "[ZKCrashReporter] zkcrash_async_cfe_entry_init: Unexpected entry mode of 5000000");
  EXPECT_EQ(WithoutLine(lines[1]),
            "[ZKCrashReporter] zkcrash_async_map_register_name: Requested register mapping for unknown register 7");
  EXPECT_EQ(WithoutLine(lines[2]), "[ZKCrashReporter] zkcrash_async_cfe_entry_init: Failed to map register value of 7");
  EXPECT_EQ(WithoutLine(lines[3]), "[ZKCrashReporter] zkcrash_async_cfe_entry_init: Unsupported CPU type: 12");
}

// The linker's way of numbering an ordered choice of registers.
uint32_t EncodePermutation(const std::vector<uint32_t>& regs) {
  std::vector<uint32_t> renumbered;
  for (size_t i = 0; i < regs.size(); ++i) {
    uint32_t smaller = 0;
    for (size_t j = 0; j < i; ++j)
      if (regs[j] < regs[i]) ++smaller;
    renumbered.push_back(regs[i] - smaller - 1);
  }
  const std::vector<uint32_t> r = renumbered;
  switch (regs.size()) {
    case 6:
    case 5: return 120 * r[0] + 24 * r[1] + 6 * r[2] + 2 * r[3] + r[4];
    case 4: return 60 * r[0] + 12 * r[1] + 3 * r[2] + r[3];
    case 3: return 20 * r[0] + 4 * r[1] + r[2];
    case 2: return 5 * r[0] + r[1];
    default: return r[0];
  }
}

// Appends every ordered choice of count distinct codes from 1 to 6: 6, 30, 120, 360, 720 and 720
// lists for counts 1 to 6.
void Choices(std::vector<uint32_t>& current, size_t count, std::vector<std::vector<uint32_t>>* out) {
  if (current.size() == count) {
    out->push_back(current);
    return;
  }
  for (uint32_t code = 1; code <= 6; ++code) {
    if (std::find(current.begin(), current.end(), code) != current.end()) continue;
    current.push_back(code);
    Choices(current, count, out);
    current.pop_back();
  }
}

TEST(CompactUnwindDecode, EveryRegisterPermutation) {
  for (uint32_t count = 1; count <= 6; ++count) {
    std::vector<std::vector<uint32_t>> all;
    std::vector<uint32_t> current;
    Choices(current, count, &all);
    for (const std::vector<uint32_t>& regs : all) {
      uint32_t decoded[6] = {};
      uint32_t permutation = EncodePermutation(regs);
      // Every permutation must fit the 10-bit field, so it must be below 1024.
      ASSERT_LT(permutation, 1024u);
      ASSERT_EQ(zkcrash_async_cfe_register_decode(permutation, count, decoded), ZKCRASH_ESUCCESS);
      EXPECT_EQ(std::vector<uint32_t>(decoded, decoded + count), regs) << "count " << count << " perm " << permutation;
    }
  }
  uint32_t decoded[6];
  // Permutation 0 decodes to the codes in ascending order.
  ASSERT_EQ(zkcrash_async_cfe_register_decode(0, 6, decoded), ZKCRASH_ESUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(decoded, decoded + 6), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  StderrCapture capture;
  EXPECT_EQ(zkcrash_async_cfe_register_decode(0, 7, decoded), ZKCRASH_EINVAL);
  EXPECT_EQ(WithoutLine(capture.Lines().at(0)),
            "[ZKCrashReporter] zkcrash_async_cfe_register_decode: Register permutation decoding attempted with an "
            "unsupported count of 7");
}

// Every x86_64 register is marked valid and set to 0xee00 + n, so a value carried into the next
// state can be recognised. Then ip, sp and fp are set.
zkcrash_async_thread_state Current(uint64_t ip, uint64_t sp, uint64_t fp) {
  zkcrash_async_thread_state state;
  zkcrash_async_thread_state_init(&state, CPU_TYPE_X86_64);
  state.valid_regs = (1ull << ZKCRASH_X86_64_REG_COUNT) - 1;
  for (uint32_t n = 0; n < ZKCRASH_X86_64_REG_COUNT; ++n) zkcrash_async_thread_state_set_reg(&state, n, 0xee00 + n);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_REG_IP, ip);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_REG_SP, sp);
  zkcrash_async_thread_state_set_reg(&state, ZKCRASH_REG_FP, fp);
  return state;
}

uint64_t Reg(const zkcrash_async_thread_state& s, zkcrash_regnum_t n) { return zkcrash_async_thread_state_get_reg(&s, n); }

TEST(CompactUnwindApply, FramelessImmediateWithoutSavedRegisters) {
  // The stack is this process's memory, read through mach_task_self().
  uint64_t stack[4] = {0xaaaa, 0x7777, 0xbbbb, 0xcccc};
  uint64_t sp = reinterpret_cast<uint64_t>(stack);
  zkcrash_async_thread_state current = Current(0x5000, sp, 0x9999);
  zkcrash_async_cfe_entry entry;
  // Frameless with 2 words (16 bytes) and no saved registers. The return address is read at sp +
  // 16 - 8, that is stack[1].
  ASSERT_EQ(zkcrash_async_cfe_entry_init(&entry, CPU_TYPE_X86_64, 0x02020000), ZKCRASH_ESUCCESS);
  zkcrash_async_thread_state next;
  ASSERT_EQ(zkcrash_async_cfe_entry_apply(mach_task_self(), 0x4000, &current, &entry, &next), ZKCRASH_ESUCCESS);
  EXPECT_EQ(Reg(next, ZKCRASH_REG_IP), 0x7777u);  // the word just below the new stack pointer
  EXPECT_EQ(Reg(next, ZKCRASH_REG_SP), sp + 16);
  EXPECT_EQ(Reg(next, ZKCRASH_REG_FP), 0x9999u);  // callee-preserved, carried over
  // A scratch register is dropped from the caller's state, while a callee-preserved register keeps
  // its value.
  EXPECT_FALSE(zkcrash_async_thread_state_has_reg(&next, ZKCRASH_X86_64_RAX));
  EXPECT_TRUE(zkcrash_async_thread_state_has_reg(&next, ZKCRASH_X86_64_R13));
}

TEST(CompactUnwindApply, SavedRegistersOfEveryAppliedMode) {
  // Frameless immediate, 4 words, rbx and r14 saved (push r14; push rbx; push rax).
  uint64_t frameless[4] = {0x1, 0xb0b0, 0x1414, 0x7001};
  zkcrash_async_thread_state current = Current(0x5000, reinterpret_cast<uint64_t>(frameless), 0x9999);
  zkcrash_async_cfe_entry entry;
  zkcrash_async_thread_state next;
  // 32 bytes with rbx and r14. The return address is at sp + 24 (frameless[3]). r14 and rbx are in
  // the two words below it, and frameless[0] is the pushed rax.
  zkcrash_async_cfe_entry_init(&entry, CPU_TYPE_X86_64, 0x02040802);
  ASSERT_EQ(zkcrash_async_cfe_entry_apply(mach_task_self(), 0x4000, &current, &entry, &next), ZKCRASH_ESUCCESS);
  EXPECT_EQ(Reg(next, ZKCRASH_REG_IP), 0x7001u);
  EXPECT_EQ(Reg(next, ZKCRASH_X86_64_RBX), 0xb0b0u);
  EXPECT_EQ(Reg(next, ZKCRASH_X86_64_R14), 0x1414u);

  // Frameless indirect: the stack size is the immediate at function + 4,
  // plus 2 words (the pushed rbx and the return address).
  uint8_t function[16] = {0x53, 0x48, 0x81, 0xec, 0xa0, 0x0f, 0x00, 0x00};  // push rbx; sub rsp, 0xfa0
  // 0xfb0 / 8 = 502 words. The return address is the last word and rbx the one before it. The real
  // buffer address is passed as the function start so the immediate can be read.
  std::vector<uint64_t> big(0xfb0 / 8, 0);
  big[big.size() - 1] = 0x7002;
  big[big.size() - 2] = 0xb1b1;
  current = Current(0x5000, reinterpret_cast<uint64_t>(big.data()), 0x9999);
  zkcrash_async_cfe_entry_init(&entry, CPU_TYPE_X86_64, 0x03044400);
  ASSERT_EQ(zkcrash_async_cfe_entry_apply(mach_task_self(), reinterpret_cast<uint64_t>(function), &current, &entry, &next),
            ZKCRASH_ESUCCESS);
  EXPECT_EQ(Reg(next, ZKCRASH_REG_IP), 0x7002u);
  EXPECT_EQ(Reg(next, ZKCRASH_REG_SP), reinterpret_cast<uint64_t>(big.data()) + 0xfb0);
  EXPECT_EQ(Reg(next, ZKCRASH_X86_64_RBX), 0xb1b1u);

  // Frame pointer: rbx saved one word below the saved frame pointer.
  uint64_t frame[3] = {0xb2b2, 0xf00d, 0x7003};
  // fp points at the saved frame pointer. The return address is at fp + 8, and rbx at fp - 8. The
  // new sp is fp + 16, so the current sp of 0x1234 plays no part.
  uint64_t fp = reinterpret_cast<uint64_t>(&frame[1]);
  current = Current(0x5000, 0x1234, fp);
  zkcrash_async_cfe_entry_init(&entry, CPU_TYPE_X86_64, 0x01010001);
  ASSERT_EQ(zkcrash_async_cfe_entry_apply(mach_task_self(), 0x4000, &current, &entry, &next), ZKCRASH_ESUCCESS);
  EXPECT_EQ(Reg(next, ZKCRASH_REG_IP), 0x7003u);
  EXPECT_EQ(Reg(next, ZKCRASH_REG_FP), 0xf00du);
  EXPECT_EQ(Reg(next, ZKCRASH_REG_SP), fp + 16);
  EXPECT_EQ(Reg(next, ZKCRASH_X86_64_RBX), 0xb2b2u);
}

TEST(CompactUnwindApply, Refusals) {
  zkcrash_async_cfe_entry entry;
  zkcrash_async_thread_state next;
  zkcrash_async_thread_state current = Current(0x5000, 0x1000, 0x2000);
  // A DWARF-mode entry and a type-5 entry cannot be applied. These run before the capture starts,
  // so whatever they log is not counted.
  for (uint32_t encoding : {0x04000010u, 0x00000000u}) {
    zkcrash_async_cfe_entry_init(&entry, CPU_TYPE_X86_64, encoding);
    EXPECT_EQ(zkcrash_async_cfe_entry_apply(mach_task_self(), 0x4000, &current, &entry, &next), ZKCRASH_ENOTSUP);
  }
  StderrCapture capture;
  zkcrash_async_thread_state_clear_reg(&current, ZKCRASH_REG_FP);
  zkcrash_async_cfe_entry_init(&entry, CPU_TYPE_X86_64, 0x01000000);
  // Frame mode needs fp. From here on fp stays cleared, which the frameless cases below do not
  // use.
  EXPECT_EQ(zkcrash_async_cfe_entry_apply(mach_task_self(), 0x4000, &current, &entry, &next), ZKCRASH_ENOTFOUND);
  zkcrash_async_thread_state_clear_reg(&current, ZKCRASH_REG_SP);
  zkcrash_async_cfe_entry_init(&entry, CPU_TYPE_X86_64, 0x02020000);
  EXPECT_EQ(zkcrash_async_cfe_entry_apply(mach_task_self(), 0x4000, &current, &entry, &next), ZKCRASH_ENOTFOUND);
  // With sp 0x10 and 16 bytes of frame, the return address would be at 0x18, which cannot be read.
  zkcrash_async_thread_state_set_reg(&current, ZKCRASH_REG_SP, 0x10);  // unreadable return address
  EXPECT_EQ(zkcrash_async_cfe_entry_apply(mach_task_self(), 0x4000, &current, &entry, &next), ZKCRASH_ENOTFOUND);
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(WithoutLine(lines[0]),
            "[ZKCrashReporter] zkcrash_async_cfe_entry_apply: Can't apply FRAME_PTR unwind type without a valid frame pointer");
  EXPECT_EQ(WithoutLine(lines[1]),
            "[ZKCrashReporter] zkcrash_async_cfe_entry_apply: Can't apply FRAME_IMMD unwind type without a valid stack pointer");
  EXPECT_EQ(WithoutLine(lines[2]), "[ZKCrashReporter] zkcrash_async_cfe_entry_apply: Failed to read return address from 0x18: 8");
}

TEST(CompactUnwindReader, FrameReaderStepsAsideForDwarfAndUnknownCode) {
  LoadedFixture lib("libunwind_chain");
  ASSERT_TRUE(lib.ok()) << lib.error();
  zkcrash_async_thread_state next;
  // chain_dwarf's compact entry is the DWARF-mode encoding. Applying it fails, and the reader
  // answers ENOFRAME rather than an error.
  uint64_t pc = lib.runtime_address("chain_dwarf") + 4;
  zkcrash_async_thread_state current = Current(pc, 0x1000, 0x2000);
  {
    StderrCapture capture;
    EXPECT_EQ(zkframe_cursor_read_compact_unwind(mach_task_self(), lib.list(), &current, nullptr, &next),
              ZKFRAME_ENOFRAME);
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    char expected[160];
    snprintf(expected, sizeof(expected),
             "[ZKCrashReporter] zkframe_cursor_read_compact_unwind: Failed to apply CFE encoding 0x4000048 for PC 0x%llx: 4",
             static_cast<unsigned long long>(pc));
    EXPECT_EQ(WithoutLine(lines[0]), expected);
  }
  {
    // A pc outside every loaded image gives ENOTSUP and names the pc.
    current = Current(0x4000, 0x1000, 0x2000);  // no image holds it
    StderrCapture capture;
    EXPECT_EQ(zkframe_cursor_read_compact_unwind(mach_task_self(), lib.list(), &current, nullptr, &next),
              ZKFRAME_ENOTSUP);
    EXPECT_EQ(WithoutLine(capture.Lines().at(0)),
              "[ZKCrashReporter] zkframe_cursor_read_compact_unwind: Could not find a loaded image for the current frame pc: 0x4000");
  }
  current = Current(0, 0x1000, 0x2000);
  // A pc of 0 is refused with ENOTSUP. A state with no ip at all gives EBADFRAME.
  EXPECT_EQ(zkframe_cursor_read_compact_unwind(mach_task_self(), lib.list(), &current, nullptr, &next), ZKFRAME_ENOTSUP);
  zkcrash_async_thread_state_clear_reg(&current, ZKCRASH_REG_IP);
  StderrCapture quiet;
  EXPECT_EQ(zkframe_cursor_read_compact_unwind(mach_task_self(), lib.list(), &current, nullptr, &next), ZKFRAME_EBADFRAME);
}

}  // namespace
