// CIE and FDE parsing, the FDE search, the CFA rule state and CFA programs
// on hand-made call-frame entries whose every field is known.
#include "crashreporter/dwarf/ZKCrashAsyncDwarfCFAState.hpp"
#include "crashreporter/dwarf/ZKCrashAsyncDwarfFrameReader.hpp"
#include "dwarf_test_support.h"
#include "helpers/crash_test_support.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zkcrash::ZK_::async;

namespace {

const zkcrash_async_byteorder* Direct() { return zkcrash_async_byteorder_direct(); }

// Little-endian bytes of call-frame entries.
struct Bytes {
  std::string b;
  // Every appender returns *this, so entries are built as one chained expression.
  Bytes& u8(uint8_t v) {
    b.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u16(uint16_t v) { return raw(&v, 2); }
  Bytes& u32(uint32_t v) { return raw(&v, 4); }
  Bytes& u64(uint64_t v) { return raw(&v, 8); }
  // Copies the value's bytes in host memory order; u16, u32 and u64 all go through here.
  Bytes& raw(const void* p, size_t n) {
    b.append(static_cast<const char*>(p), n);
    return *this;
  }
  // Appends the terminating NUL as well, as CIE augmentation strings require.
  Bytes& str(const char* s) {
    b.append(s);
    b.push_back('\0');
    return *this;
  }
  // ULEB128 encoding: 7 bits per byte, low bits first, with the high bit set while more bits
  // remain. Example: 300 becomes 0xac 0x02. The do/while makes 0 a single 0x00 byte.
  Bytes& uleb(uint64_t v) {
    do {
      uint8_t byte = v & 0x7f;
      v >>= 7;
      u8(byte | (v ? 0x80 : 0));
    } while (v);
    return *this;
  }
  // SLEB128 encoding: the shift keeps the sign, and output stops once the rest is all sign bits
  // and bit 6 of the last byte agrees. Example: -8 is the single byte 0x78, while 64 needs two
  // bytes, 0xc0 0x00.
  Bytes& sleb(int64_t v) {
    bool more = true;
    while (more) {
      uint8_t byte = v & 0x7f;
      v >>= 7;
      more = !((v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40)));
      u8(byte | (more ? 0x80 : 0));
    }
    return *this;
  }
  Bytes& ops(std::initializer_list<uint8_t> list) {
    for (uint8_t v : list) u8(v);
    return *this;
  }
  size_t size() const { return b.size(); }
};

// An entry: 4-byte length then body.
std::string Entry(const Bytes& body) {
  Bytes e;
  e.u32(static_cast<uint32_t>(body.size()));
  return e.b + body.b;
}

// A CIE body of an eh_frame: id 0, version 1, the given augmentation,
// CAF 1, DAF -8, return register 16.
Bytes CieBody(const char* augmentation, const Bytes& augmentation_data, const Bytes& instructions,
              uint8_t version = 1) {
  // The id field is written as 0, then the version and augmentation. Version 4 also carries an
  // address size (8) and a segment size (0). CAF 1, DAF -8 (SLEB 0x78) and return register 16
  // follow.
  Bytes c;
  c.u32(0).u8(version).str(augmentation);
  if (version == 4) c.u8(8).u8(0);
  c.uleb(1).sleb(-8).uleb(16);
  // Only 'z' augmentations carry a ULEB length followed by their data; this works because uleb
  // returns the builder.
  if (augmentation[0] == 'z') c.uleb(augmentation_data.size()).b += augmentation_data.b;
  c.b += instructions.b;
  return c;
}

// A section placed in memory with its memory object.
struct Section {
  // low is declared before obj, so the memory object is built over bytes that are already placed.
  explicit Section(const std::string& bytes) : low(bytes), obj(low) {}
  uint64_t base() const { return low.address(); }
  const zkcrash_async_mobject* mobj() const { return obj.get(); }
  zktest::LowBytes low;
  zktest::BytesObject obj;
};

TEST(DwarfCie, AugmentationsVersionsAndRefusals) {
  // 'zR' with pointer encoding 0x1b.
  {
    // The instructions are def_cfa r7+8 (0x0c 7 8), which is 3 bytes.
    Section s(Entry(CieBody("zR", Bytes().u8(0x1b), Bytes().ops({0x0c, 7, 8}))));
    gnu_ehptr_reader<uint64_t> reader(Direct());
    zkcrash_async_dwarf_cie_info cie;
    ASSERT_EQ(zkcrash_async_dwarf_cie_info_init<uint64_t>(&cie, s.mobj(), Direct(), &reader, s.base()), ZKCRASH_ESUCCESS);
    EXPECT_EQ(cie.cie_offset, 4u);
    EXPECT_EQ(cie.cie_id, 0u);
    EXPECT_EQ(cie.cie_version, 1);
    EXPECT_EQ(cie.code_alignment_factor, 1u);
    EXPECT_EQ(cie.data_alignment_factor, -8);
    EXPECT_EQ(cie.return_address_register, 16u);
    EXPECT_TRUE(cie.eh_augmentation.has_eh_augmentation);
    EXPECT_TRUE(cie.eh_augmentation.has_pointer_encoding);
    EXPECT_EQ(cie.eh_augmentation.pointer_encoding, 0x1b);
    // length(4) id(4) version(1) "zR\0"(3) caf daf ra(3) aug length(1) data(1)
    EXPECT_EQ(cie.initial_instructions_offset, 17u);
    EXPECT_EQ(cie.initial_instructions_length, 3u);
  }
  // 'zPLR': personality (absolute udata8), LSDA encoding, pointer encoding.
  {
    Bytes data;
    // The augmentation data follows the letter order P, L, R. P gives encoding 0x04 and an 8-byte
    // personality address, then L's encoding, then R's: 11 bytes in all.
    data.u8(0x04).u64(0x123456789).u8(0x1b).u8(0x1b);
    Section s(Entry(CieBody("zPLR", data, Bytes())));
    gnu_ehptr_reader<uint64_t> reader(Direct());
    zkcrash_async_dwarf_cie_info cie;
    ASSERT_EQ(zkcrash_async_dwarf_cie_info_init<uint64_t>(&cie, s.mobj(), Direct(), &reader, s.base()), ZKCRASH_ESUCCESS);
    EXPECT_TRUE(cie.eh_augmentation.has_personality_address);
    EXPECT_EQ(cie.eh_augmentation.personality_address, 0x123456789u);
    EXPECT_TRUE(cie.eh_augmentation.has_lsda_encoding);
    EXPECT_EQ(cie.eh_augmentation.lsda_encoding, 0x1b);
    EXPECT_EQ(cie.eh_augmentation.pointer_encoding, 0x1b);
    EXPECT_EQ(cie.initial_instructions_length, 0u);
  }
  // 'zRX': the unknown letter stops the walk; 'R' is kept, the data skipped by its length.
  {
    // The data holds R's encoding 0x03 and two bytes for X. Parsing stops at X, and the
    // augmentation length skips the rest, so the instructions still start at the single 0 byte.
    Section s(Entry(CieBody("zRX", Bytes().u8(0x03).u8(0xee).u8(0xee), Bytes().ops({0}))));
    gnu_ehptr_reader<uint64_t> reader(Direct());
    zkcrash_async_dwarf_cie_info cie;
    zktest::StderrCapture capture;
    ASSERT_EQ(zkcrash_async_dwarf_cie_info_init<uint64_t>(&cie, s.mobj(), Direct(), &reader, s.base()), ZKCRASH_ESUCCESS);
    EXPECT_EQ(cie.eh_augmentation.pointer_encoding, 0x03);
    EXPECT_EQ(cie.initial_instructions_length, 1u);
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Unknown augmentation entry of X; terminating parsing early"), std::string::npos);
  }
  // Empty augmentation: no data; version 4 reads address and segment sizes;
  // a debug_frame id of all ones is accepted.
  {
    Bytes body;
    // The body is built by hand to get an id of 0xffffffff, CAF 4, DAF -4 and return register 8,
    // none of which CieBody can produce.
    body.u32(0xffffffff).u8(4).str("").u8(8).u8(0).uleb(4).sleb(-4).uleb(8).ops({0, 0});
    Section s(Entry(body));
    gnu_ehptr_reader<uint32_t> reader(Direct());
    zkcrash_async_dwarf_cie_info cie;
    ASSERT_EQ(zkcrash_async_dwarf_cie_info_init<uint32_t>(&cie, s.mobj(), Direct(), &reader, s.base()), ZKCRASH_ESUCCESS);
    EXPECT_FALSE(cie.eh_augmentation.has_eh_augmentation);
    EXPECT_EQ(cie.address_size, 8);
    EXPECT_EQ(cie.segment_size, 0);
    EXPECT_EQ(cie.cie_id, 0xffffffffu);
    EXPECT_EQ(cie.initial_instructions_length, 2u);
  }
  // Refusals.
  struct Refusal {
    const char* what;
    std::string bytes;
    zkcrash_error_t err;
  } refusals[] = {
      {"version 2", Entry(CieBody("", Bytes(), Bytes(), 2)), ZKCRASH_EINVAL},
      {"unknown prefix", Entry(CieBody("eh", Bytes(), Bytes())), ZKCRASH_ENOTSUP},
      {"bad id", Entry(Bytes().u32(7).u8(1).str("").uleb(1).sleb(-8).uleb(16)), ZKCRASH_EINVAL},
      {"length shorter than its fields", Bytes().u32(6).u32(0).u8(1).str("").uleb(1).sleb(-8).uleb(16).b,
       ZKCRASH_EINVAL},
      {"header outside", std::string("\x10\x00", 2), ZKCRASH_EINVAL},
  };
  // Each refusal in turn: version 2 is rejected as EINVAL, while an augmentation not starting with
  // 'z' is ENOTSUP. Id 7 is neither CIE id. A length of 6 cannot hold the fields that follow. Two
  // bytes cannot hold the 4-byte length.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    Section s(r.bytes);
    gnu_ehptr_reader<uint64_t> reader(Direct());
    zkcrash_async_dwarf_cie_info cie;
    zktest::StderrCapture quiet;
    EXPECT_EQ(zkcrash_async_dwarf_cie_info_init<uint64_t>(&cie, s.mobj(), Direct(), &reader, s.base()), r.err);
  }
}

// A 'zR' CIE (pcrel sdata4) at offset 0, then FDEs.
std::string ZrCie() { return Entry(CieBody("zR", Bytes().u8(0x1b), Bytes().ops({0x0c, 7, 8, 0x90, 1}))); }

// An eh_frame FDE body at section offset `at`: CIE pointer back to offset
// 0, pc_start as a pc-relative sdata4 reaching `target` (a section offset),
// the range, augmentation data and instructions.
Bytes FdeBody(size_t at, uint32_t cie_back, int32_t target, uint32_t range, const Bytes& aug,
              const Bytes& instructions) {
  // The CIE pointer is taken back from its own field at at + 4, so passing at + 4 reaches offset
  // 0. The pc field sits at at + 8. Storing target - (at + 8) makes a pc-relative read give base +
  // target; for example, at = 22 stores 0x1000 - 30.
  Bytes f;
  f.u32(cie_back);
  const int32_t field = static_cast<int32_t>(at + 8);
  f.u32(static_cast<uint32_t>(target - field)).u32(range);
  f.uleb(aug.size()).b += aug.b;
  f.b += instructions.b;
  return f;
}

TEST(DwarfFde, CiePointersLengthsAndAugmentationData) {
  std::string cie = ZrCie();
  const size_t at = cie.size();
  // The FDE's augmentation data holds an LSDA pointer: the instructions start after it.
  std::string sec = cie + Entry(FdeBody(at, static_cast<uint32_t>(at + 4), 0x1000, 0x40, Bytes().u32(0xdeadbeef),
                                        Bytes().ops({0x41, 0x0e, 16})));
  Section s(sec);
  zkcrash_async_dwarf_fde_info fde;
  ASSERT_EQ(zkcrash_async_dwarf_fde_info_init<uint64_t>(&fde, s.mobj(), Direct(), s.base() + at, false), ZKCRASH_ESUCCESS);
  EXPECT_EQ(fde.cie_offset, 0u);
  EXPECT_EQ(fde.fde_offset, at + 4);
  EXPECT_EQ(fde.pc_start, s.base() + 0x1000);
  EXPECT_EQ(fde.pc_end, s.base() + 0x1040);
  // The instructions start after the 4-byte length, the 4-byte CIE pointer, pc_start and range
  // (8), the 1-byte augmentation length and the 4-byte LSDA.
  EXPECT_EQ(fde.instructions_offset, at + 4 + 4 + 8 + 1 + 4);
  EXPECT_EQ(fde.instructions_length, 3u);

  struct Refusal {
    const char* what;
    std::string bytes;
  } refusals[] = {
      // The CIE pointer reaches one byte before the section.
      {"cie pointer past the start", cie + Entry(FdeBody(at, static_cast<uint32_t>(at + 5), 0, 1, Bytes(), Bytes()))},
      {"length shorter than the header fields", cie + Bytes().u32(6).u32(static_cast<uint32_t>(at + 4)).u32(0).b},
      {"header outside the section", cie + std::string("\x20\x00", 2)},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    Section bad(r.bytes);
    zktest::StderrCapture quiet;
    EXPECT_EQ(zkcrash_async_dwarf_fde_info_init<uint64_t>(&fde, bad.mobj(), Direct(), bad.base() + at, false),
              ZKCRASH_EINVAL);
  }

  // debug_frame: the CIE pointer is an offset from the section start;
  // addresses are absolute words.
  Bytes dcie;
  dcie.u32(0xffffffff).u8(3).str("").uleb(1).sleb(-8).uleb(16).ops({0x0c, 7, 8});
  std::string dsec = Entry(dcie);
  Bytes dfde;
  // The CIE pointer 0 is the CIE's offset from the section start. pc_start 0x401000 and range 0x20
  // are 8-byte absolute values, so pc_end is 0x401020.
  dfde.u32(0).u64(0x401000).u64(0x20).ops({0x41});
  dsec += Entry(dfde);
  Section d(dsec);
  // The final argument is true here, for the debug_frame form, and false in the eh_frame calls
  // above.
  ASSERT_EQ(zkcrash_async_dwarf_fde_info_init<uint64_t>(&fde, d.mobj(), Direct(), d.base() + Entry(dcie).size(), true),
            ZKCRASH_ESUCCESS);
  EXPECT_EQ(fde.pc_start, 0x401000u);
  EXPECT_EQ(fde.pc_end, 0x401020u);
  EXPECT_EQ(fde.instructions_length, 1u);
}

TEST(DwarfFrameReader, FindFdeWalksEntriesInOrder) {
  std::string cie = ZrCie();
  std::string sec = cie;
  // A 64-bit-form entry (a CIE that the walk steps over by 12 + length).
  Bytes big;
  // After the all-ones marker comes a 64-bit length of 13: the 8-byte id plus the version, empty
  // string, CAF, DAF and return register (5 bytes). The walk steps 4 + 8 + 13 bytes past it.
  big.u32(0xffffffff).u64(13).u64(0).u8(1).str("").uleb(1).sleb(-8).uleb(16);
  sec += big.b;
  size_t first = sec.size();
  // The first FDE covers [0x1000, 0x1010) and the second [0x1008, 0x1018), both relative to the
  // section base.
  sec += Entry(FdeBody(first, static_cast<uint32_t>(first + 4), 0x1000, 0x10, Bytes(), Bytes()));
  size_t second = sec.size();
  // Overlaps the first one: never returned for the shared addresses.
  sec += Entry(FdeBody(second, static_cast<uint32_t>(second + 4), 0x1008, 0x10, Bytes(), Bytes()));
  Section s(sec);
  dwarf_frame_reader reader;
  ASSERT_EQ(reader.init(s.mobj(), Direct(), true, false), ZKCRASH_ESUCCESS);
  zkcrash_async_dwarf_fde_info fde;
  struct Case {
    uint64_t pc;
    zkcrash_error_t err;
    uint64_t fde_offset;
  } cases[] = {
      {0x1000, ZKCRASH_ESUCCESS, first + 4},   // pc_start is covered
      {0x100c, ZKCRASH_ESUCCESS, first + 4},   // the earlier of two overlapping FDEs
      {0x1010, ZKCRASH_ESUCCESS, second + 4},  // pc_end is not
      {0x1017, ZKCRASH_ESUCCESS, second + 4},
      {0x1018, ZKCRASH_ENOTFOUND, 0},
      {0x0fff, ZKCRASH_ENOTFOUND, 0},
  };
  for (const Case& c : cases) {
    // The walk starts from section offset 0 and returns the first FDE whose range holds the pc.
    EXPECT_EQ(reader.find_fde(0, s.base() + c.pc, &fde), c.err) << std::hex << c.pc;
    if (c.err == ZKCRASH_ESUCCESS) {
      EXPECT_EQ(fde.fde_offset, c.fde_offset);
    }
  }

  // A terminator ends the search; an entry crossing the end fails; hints
  // outside the section are refused.
  zktest::StderrCapture quiet;
  // Four zero bytes in front form a zero-length terminator at offset 0, so the search ends before
  // reaching any FDE.
  Section terminated(std::string(4, '\0') + sec);
  dwarf_frame_reader t;
  t.init(terminated.mobj(), Direct(), true, false);
  EXPECT_EQ(t.find_fde(0, terminated.base() + 0x1004, &fde), ZKCRASH_ENOTFOUND);
  // The entry claims 0x30 bytes but only 2 follow, so stepping over it crosses the section end.
  Section cut(cie + std::string("\x30\x00\x00\x00\x1c\x00", 6));
  dwarf_frame_reader c;
  c.init(cut.mobj(), Direct(), true, false);
  EXPECT_EQ(c.find_fde(0, 0, &fde), ZKCRASH_EINVAL);
  // Both start offsets lie at or past the section end.
  EXPECT_EQ(reader.find_fde(sec.size(), 0, &fde), ZKCRASH_EINVAL);
  EXPECT_EQ(reader.find_fde(UINT64_MAX, 0, &fde), ZKCRASH_EINVAL);
}

using State64 = dwarf_cfa_state<uint64_t, int64_t>;

// Collects register numbers in iterator order; the rule kind and value are read and discarded.
std::vector<uint32_t> Order(const State64& state) {
  std::vector<uint32_t> out;
  dwarf_cfa_state_iterator<uint64_t, int64_t> it(&state);
  uint32_t r;
  zkcrash_dwarf_cfa_reg_rule_t k;
  uint64_t v;
  while (it.next(&r, &k, &v)) out.push_back(r);
  return out;
}

TEST(DwarfCfaState, BucketsPoolAndIteratorOrder) {
  auto state = std::make_unique<State64>();
  zkcrash_dwarf_cfa_reg_rule_t kind;
  uint64_t value;
  // Registers 2 and 16 share bucket 2.
  ASSERT_TRUE(state->set_register(2, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, 8));
  ASSERT_TRUE(state->set_register(16, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, 16));
  EXPECT_EQ(state->free_entries(), 98);
  state->remove_register(2);
  EXPECT_FALSE(state->get_register_rule(2, &kind, &value));
  ASSERT_TRUE(state->get_register_rule(16, &kind, &value));
  EXPECT_EQ(value, 16u);
  EXPECT_EQ(state->free_entries(), 99);
  state->remove_register(77);  // without a rule: nothing happens
  EXPECT_EQ(state->get_register_count(), 1);
  // The same register twice: one entry with the latest rule.
  ASSERT_TRUE(state->set_register(16, ZKCRASH_DWARF_CFA_REG_RULE_SAME_VALUE, 0));
  EXPECT_EQ(state->get_register_count(), 1);
  ASSERT_TRUE(state->get_register_rule(16, &kind, &value));
  EXPECT_EQ(kind, ZKCRASH_DWARF_CFA_REG_RULE_SAME_VALUE);

  // Iterator: by bucket, then insertion order within a bucket.
  auto fresh = std::make_unique<State64>();
  for (uint32_t r : {14u, 0u, 1u, 28u, 15u}) fresh->set_register(r, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, r);
  // The expected order shows registers 14, 0 and 28 in one bucket and 1 and 15 in the next. Within
  // a bucket they keep insertion order.
  EXPECT_EQ(Order(*fresh), (std::vector<uint32_t>{14, 0, 28, 1, 15}));
  EXPECT_TRUE(Order(State64()).empty());

  // 100 rules fill the pool; a 101st fails, updates still work.
  auto full = std::make_unique<State64>();
  for (uint32_t r = 0; r < 100; ++r) ASSERT_TRUE(full->set_register(r, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, r));
  // All 100 entries are in use, so a new register fails; updating register 42 reuses its entry.
  EXPECT_FALSE(full->set_register(100, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, 1));
  EXPECT_TRUE(full->set_register(42, ZKCRASH_DWARF_CFA_REG_RULE_VAL_OFFSET, 1));
  EXPECT_EQ(full->get_register_count(), 100);
}

TEST(DwarfCfaState, RememberedLevelsAreCopiesAndGiveTheirEntriesBack) {
  auto state = std::make_unique<State64>();
  state->set_cfa_register(7, 8);
  state->set_register(16, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<uint64_t>(-8));
  state->set_register(3, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<uint64_t>(-16));
  // Pushing copies the level's rules into new pool entries; the base level holds 2 here.
  ASSERT_TRUE(state->push_state());
  // The new level starts as the one below.
  EXPECT_EQ(state->get_cfa_rule().register_offset(), 8u);
  EXPECT_EQ(Order(*state), (std::vector<uint32_t>{16, 3}));
  state->set_cfa_register(7, 64);
  state->remove_register(3);
  state->set_register(6, ZKCRASH_DWARF_CFA_REG_RULE_SAME_VALUE, 0);
  ASSERT_TRUE(state->pop_state());
  EXPECT_EQ(state->get_cfa_rule().register_offset(), 8u);
  // Changing the CFA, removing r3 and adding r6 on the upper level leave the level below
  // untouched.
  EXPECT_EQ(Order(*state), (std::vector<uint32_t>{16, 3}));
  // Popping returned the copied level's entries, so the count is back to the base level's 98.
  EXPECT_EQ(state->free_entries(), 98);

  // Six levels at most; the base level cannot be popped.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(state->push_state()) << i;
  EXPECT_FALSE(state->push_state());
  EXPECT_EQ(state->depth(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(state->pop_state());
  EXPECT_FALSE(state->pop_state());
  EXPECT_EQ(state->free_entries(), 98);

  // Many remember/restore pairs never use the pool up.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(state->push_state());
    ASSERT_TRUE(state->pop_state());
  }
  // A level whose copy does not fit in the pool is refused.
  auto crowded = std::make_unique<State64>();
  // 60 rules would need 60 more entries for a copy, 120 in all, which exceeds the 100-entry pool.
  for (uint32_t r = 0; r < 60; ++r) crowded->set_register(r, ZKCRASH_DWARF_CFA_REG_RULE_OFFSET, r);
  EXPECT_FALSE(crowded->push_state());
  EXPECT_EQ(crowded->depth(), 0);
}

// Runs a CIE program then an FDE program, both placed in one section, and
// answers the state at a pc (relative to pc_start 0x1000).
struct Program {
  Bytes cie_program, fde_program;
  uint8_t segment_size = 0;

  // The CIE program at offset 0 runs first, then the FDE program right after it, on the same
  // state, so FDE rules build on the CIE's. The CIE info is built by hand so that factored offsets
  // multiply by -8. An error from the CIE program returns before the FDE program runs.
  zkcrash_error_t Run(uint64_t pc, State64* state) const {
    std::string sec = cie_program.b + fde_program.b;
    zktest::LowBytes low(sec);
    zktest::BytesObject obj(low);
    zkcrash_async_dwarf_cie_info cie{};
    cie.code_alignment_factor = 1;
    cie.data_alignment_factor = -8;
    cie.return_address_register = 16;
    cie.segment_size = segment_size;
    gnu_ehptr_reader<uint64_t> reader(Direct());
    zkcrash_error_t err =
        state->eval_program(obj.get(), pc, 0x1000, &cie, &reader, Direct(), low.address(), 0, cie_program.size());
    if (err != ZKCRASH_ESUCCESS) return err;
    return state->eval_program(obj.get(), pc, 0x1000, &cie, &reader, Direct(), low.address(),
                               static_cast<zk_vm_off_t>(cie_program.size()), fde_program.size());
  }
};

// Sorting through the map prints registers by number whatever the bucket order. Only the first
// three kinds, off, valoff and reg, print their value, as a signed number. A signed CFA offset
// gets the suffix "s", and an expression CFA shows its length.
std::string Describe(const State64& state) {
  std::string out;
  auto cfa = state.get_cfa_rule();
  if (cfa.type() == DWARF_CFA_STATE_CFA_TYPE_REGISTER)
    out = "cfa=r" + std::to_string(cfa.register_number()) + "+" + std::to_string(static_cast<int64_t>(cfa.register_offset()));
  else if (cfa.type() == DWARF_CFA_STATE_CFA_TYPE_REGISTER_SIGNED)
    out = "cfa=r" + std::to_string(cfa.register_number()) + "+" + std::to_string(cfa.register_offset_signed()) + "s";
  else if (cfa.type() == DWARF_CFA_STATE_CFA_TYPE_EXPRESSION)
    out = "cfa=expr" + std::to_string(cfa.expression_length());
  else
    out = "cfa=undefined";
  dwarf_cfa_state_iterator<uint64_t, int64_t> it(&state);
  uint32_t r;
  zkcrash_dwarf_cfa_reg_rule_t k;
  uint64_t v;
  std::map<uint32_t, std::string> regs;
  while (it.next(&r, &k, &v)) {
    const char* names[] = {"off", "valoff", "reg", "expr", "valexpr", "same"};
    regs[r] = std::string(names[k]) + (k <= 2 ? "(" + std::to_string(static_cast<int64_t>(v)) + ")" : "");
  }
  for (auto& [reg, text] : regs) out += " r" + std::to_string(reg) + "=" + text;
  return out;
}

TEST(DwarfCfaProgram, RowsByPc) {
  Program p;
  // Trace: the advance to 0x1001 exceeds pc 0x1000, so only the CIE row holds there. From 0x1001,
  // cfa is r7+16 and r6 is at 2 * -8 = -16. From 0x1004, the CFA register becomes r6 while its
  // offset 16 stays.
  p.cie_program.ops({0x0c, 7, 8, 0x90, 1});                  // def_cfa r7+8; offset r16, 1
  p.fde_program.ops({0x41, 0x0e, 16, 0x86, 2, 0x43, 0x0d, 6});  // advance 1; cfa+16; r6 at 2; advance 3; cfa reg 6
  struct Case {
    uint64_t pc;
    const char* row;
  } cases[] = {
      {0x1000, "cfa=r7+8 r16=off(-8)"},
      {0x1001, "cfa=r7+16 r6=off(-16) r16=off(-8)"},
      {0x1003, "cfa=r7+16 r6=off(-16) r16=off(-8)"},
      {0x1004, "cfa=r6+16 r6=off(-16) r16=off(-8)"},
      {0x2000, "cfa=r6+16 r6=off(-16) r16=off(-8)"},
      {0, "cfa=r6+16 r6=off(-16) r16=off(-8)"},  // pc 0: the whole program
  };
  for (const Case& c : cases) {
    auto state = std::make_unique<State64>();
    ASSERT_EQ(p.Run(c.pc, state.get()), ZKCRASH_ESUCCESS);
    EXPECT_EQ(Describe(*state), c.row) << std::hex << c.pc;
  }
}

TEST(DwarfCfaProgram, EveryOpcode) {
  struct Case {
    const char* what;
    Bytes fde;
    zkcrash_error_t err;
    const char* row;
  } cases[] = {
      {"nop", Bytes().ops({0x00}), ZKCRASH_ESUCCESS, "cfa=r7+8 r3=off(-16) r16=off(-8)"},
      {"restore of a CIE rule", Bytes().ops({0x90, 5, 0xc0 | 16}), ZKCRASH_ESUCCESS, "cfa=r7+8 r3=off(-16) r16=off(-8)"},
      {"restore of a rule the CIE did not make", Bytes().ops({0x86, 2, 0xc6}), ZKCRASH_ESUCCESS,
       "cfa=r7+8 r3=off(-16) r16=off(-8)"},
      {"restore_extended", Bytes().ops({0x83, 4, 0x06, 3}), ZKCRASH_ESUCCESS, "cfa=r7+8 r3=off(-16) r16=off(-8)"},
      {"offset_extended", Bytes().ops({0x05, 20, 3}), ZKCRASH_ESUCCESS, "cfa=r7+8 r3=off(-16) r16=off(-8) r20=off(-24)"},
      {"offset_extended_sf", Bytes().ops({0x11, 6, 0x7e}), ZKCRASH_ESUCCESS,
       "cfa=r7+8 r3=off(-16) r6=off(16) r16=off(-8)"},
      {"undefined", Bytes().ops({0x07, 3}), ZKCRASH_ESUCCESS, "cfa=r7+8 r16=off(-8)"},
      {"same_value", Bytes().ops({0x08, 12}), ZKCRASH_ESUCCESS, "cfa=r7+8 r3=off(-16) r12=same r16=off(-8)"},
      {"register", Bytes().ops({0x09, 12, 5}), ZKCRASH_ESUCCESS, "cfa=r7+8 r3=off(-16) r12=reg(5) r16=off(-8)"},
      {"def_cfa_sf", Bytes().ops({0x12, 6, 0x7e}), ZKCRASH_ESUCCESS, "cfa=r6+16s r3=off(-16) r16=off(-8)"},
      {"def_cfa_offset_sf", Bytes().ops({0x13, 0x7c}), ZKCRASH_ESUCCESS, "cfa=r7+32s r3=off(-16) r16=off(-8)"},
      {"def_cfa_register keeps a signed offset", Bytes().ops({0x13, 0x7c, 0x0d, 6}), ZKCRASH_ESUCCESS,
       "cfa=r6+32s r3=off(-16) r16=off(-8)"},
      {"val_offset", Bytes().ops({0x14, 7, 1}), ZKCRASH_ESUCCESS, "cfa=r7+8 r3=off(-16) r7=valoff(-8) r16=off(-8)"},
      {"val_offset_sf", Bytes().ops({0x15, 7, 0x7f}), ZKCRASH_ESUCCESS, "cfa=r7+8 r3=off(-16) r7=valoff(8) r16=off(-8)"},
      {"def_cfa_expression", Bytes().ops({0x0f, 2, 0x77, 8}), ZKCRASH_ESUCCESS, "cfa=expr2 r3=off(-16) r16=off(-8)"},
      {"expression ending at the program's end", Bytes().ops({0x10, 3, 2, 0x77, 0}), ZKCRASH_ESUCCESS,
       "cfa=r7+8 r3=expr r16=off(-8)"},
      {"val_expression", Bytes().ops({0x16, 3, 1, 0x96}), ZKCRASH_ESUCCESS, "cfa=r7+8 r3=valexpr r16=off(-8)"},
      {"remember then def_cfa_offset", Bytes().ops({0x0a, 0x0e, 48, 0x83, 9}), ZKCRASH_ESUCCESS,
       "cfa=r7+48 r3=off(-72) r16=off(-8)"},
      {"restore_state returns to the remembered row", Bytes().ops({0x0a, 0x0e, 48, 0x83, 9, 0x0b}), ZKCRASH_ESUCCESS,
       "cfa=r7+8 r3=off(-16) r16=off(-8)"},
      {"advance_loc1 past the pc", Bytes().ops({0x02, 0x10, 0x07, 3}), ZKCRASH_ESUCCESS,
       "cfa=r7+8 r3=off(-16) r16=off(-8)"},
      {"advance_loc2 past the pc", Bytes().ops({0x03, 0x00, 0x01, 0x07, 3}), ZKCRASH_ESUCCESS,
       "cfa=r7+8 r3=off(-16) r16=off(-8)"},
      {"advance_loc4 up to the pc", Bytes().ops({0x04, 0x08, 0, 0, 0, 0x07, 3}), ZKCRASH_ESUCCESS,
       "cfa=r7+8 r16=off(-8)"},
      {"set_loc past the pc", Bytes().ops({0x01}).u64(0x2000).ops({0x07, 3}), ZKCRASH_ESUCCESS,
       "cfa=r7+8 r3=off(-16) r16=off(-8)"},
      // Failures.
      {"GNU_args_size", Bytes().ops({0x2e, 8}), ZKCRASH_ENOTSUP, nullptr},
      {"user opcode", Bytes().ops({0x1c}), ZKCRASH_ENOTSUP, nullptr},
      {"register number above 32 bits", Bytes().ops({0x07}).uleb(1ull << 32), ZKCRASH_ENOTSUP, nullptr},
      {"expression past the program's end", Bytes().ops({0x10, 3, 4, 0x77, 0}), ZKCRASH_EINVAL, nullptr},
      {"operand missing", Bytes().ops({0x05, 3}), ZKCRASH_EINVAL, nullptr},
      {"advance_loc2 cut", Bytes().ops({0x03, 1}), ZKCRASH_EINVAL, nullptr},
      {"restore_state without remember", Bytes().ops({0x0b}), ZKCRASH_EINVAL, nullptr},
      {"six nested remember_state", Bytes().ops({0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a}), ZKCRASH_ENOMEM, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program p;
    // The CIE adds 0x83 2, so r3 is at 2 * -8 = -16. Every case runs at pc 0x1008.
    p.cie_program.ops({0x0c, 7, 8, 0x90, 1, 0x83, 2});
    p.fde_program = c.fde;
    auto state = std::make_unique<State64>();
    zktest::StderrCapture quiet;
    // Traces: SLEB 0x7e is -2, so 0x11 and 0x12 give -2 * -8 = 16; 0x7c is -4, giving 32. 0x90 5
    // puts r16 at -40 before the restore brings back -8. advance_loc4 8 reaches exactly 0x1008, so
    // the undefined that follows still applies. advance_loc2 0x00 0x01 is 0x100 and passes the pc.
    // Six remember_state ops exceed the six-level limit and get ENOMEM.
    ASSERT_EQ(p.Run(0x1008, state.get()), c.err);
    if (c.row != nullptr) {
      EXPECT_EQ(Describe(*state), c.row);
    }
  }
}

TEST(DwarfCfaProgram, CfaChangesNeedARegisterRule) {
  struct Case {
    const char* what;
    Bytes cie;
    zkcrash_error_t err;
  } cases[] = {
      {"def_cfa_offset before def_cfa", Bytes().ops({0x0e, 16}), ZKCRASH_EINVAL},
      {"def_cfa_offset_sf before def_cfa", Bytes().ops({0x13, 2}), ZKCRASH_EINVAL},
      {"def_cfa_register before def_cfa", Bytes().ops({0x0d, 6}), ZKCRASH_EINVAL},
      {"def_cfa_offset after an expression", Bytes().ops({0x0f, 1, 0x96, 0x0e, 16}), ZKCRASH_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program p;
    p.cie_program = c.cie;
    auto state = std::make_unique<State64>();
    zktest::StderrCapture quiet;
    // Offset and register changes need an existing register CFA rule. After an expression CFA, the
    // expression 0x96 of length 1, def_cfa_offset fails as well.
    EXPECT_EQ(p.Run(0, state.get()), c.err);
  }
  // Segment selectors are not supported by set_loc.
  Program seg;
  seg.fde_program.ops({0x01}).u64(0x1000);
  seg.segment_size = 4;
  auto state = std::make_unique<State64>();
  zktest::StderrCapture quiet;
  // segment_size 4 reaches the CIE info built in Run, and set_loc then refuses the program with
  // ENOTSUP.
  EXPECT_EQ(seg.Run(0, state.get()), ZKCRASH_ENOTSUP);
}

}  // namespace
