// LEB128 readers, fixed-width reads, GNU exception-frame pointers and the
// instruction stream, over bytes placed in the own address space.
#include "crashreporter/dwarf/ZKCrashAsyncDwarfPrimitives.hpp"
#include "dwarf_test_support.h"
#include "helpers/crash_test_support.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zkcrash::ZK_::async;

namespace {

// The byte order that reads values as stored.
const zkcrash_async_byteorder* Direct() { return zkcrash_async_byteorder_direct(); }

// Bytes at the very end of a readable page, the page after unreadable: a
// value that runs past them runs out of the memory object and the memory.
class EdgeBytes {
 public:
  // Two pages, the second made unreadable. The bytes are copied so that their last byte is the
  // last readable byte. The memory object spans exactly bytes.size(), so any read past the bytes
  // leaves both the object and the readable memory.
  explicit EdgeBytes(std::vector<uint8_t> bytes) : pages_(2) {
    pages_.Protect(1, PROT_NONE);
    start_ = pages_.data() + zktest::Pages::page() - bytes.size();
    std::memcpy(start_, bytes.data(), bytes.size());
    ok_ = zkcrash_async_mobject_init(&mobj_, mach_task_self(), address(), bytes.size(), true) == ZKCRASH_ESUCCESS;
  }
  // The memory object is freed only if its init succeeded.
  ~EdgeBytes() {
    if (ok_) zkcrash_async_mobject_free(&mobj_);
  }
  uint64_t address() const { return reinterpret_cast<uint64_t>(start_); }
  const zkcrash_async_mobject* mobj() const { return &mobj_; }
  bool ok() const { return ok_; }

 private:
  zktest::Pages pages_;
  uint8_t* start_;
  zkcrash_async_mobject mobj_{};
  bool ok_ = false;
};

// Each LEB byte adds its low 7 bits at 7 times its index. A signed read sign-extends from bit 6 of
// the last byte: 0x40 is -64. 0x80 0x7f is 0x3f80 unsigned and 0x3f80 - 0x4000 = -128 signed.
TEST(DwarfLeb128, UnsignedAndSignedValuesAndLimits) {
  struct Case {
    std::vector<uint8_t> bytes;
    zkcrash_error_t uerr;
    uint64_t uvalue;
    zkcrash_error_t serr;
    int64_t svalue;
    // Bytes consumed; checked only on success.
    uint64_t size;
  } cases[] = {
      {{0x7f}, ZKCRASH_ESUCCESS, 127, ZKCRASH_ESUCCESS, -1, 1},
      {{0x80, 0x01}, ZKCRASH_ESUCCESS, 128, ZKCRASH_ESUCCESS, 128, 2},
      {{0x80, 0x7f}, ZKCRASH_ESUCCESS, 0x3f80, ZKCRASH_ESUCCESS, -128, 2},
      {{0x00}, ZKCRASH_ESUCCESS, 0, ZKCRASH_ESUCCESS, 0, 1},
      {{0x3f}, ZKCRASH_ESUCCESS, 63, ZKCRASH_ESUCCESS, 63, 1},
      {{0x40}, ZKCRASH_ESUCCESS, 64, ZKCRASH_ESUCCESS, -64, 1},
      // Ten bytes: the largest value; bits of the tenth byte past bit 63 drop.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, ZKCRASH_ESUCCESS, UINT64_MAX, ZKCRASH_ESUCCESS,
       -1, 10},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, ZKCRASH_ESUCCESS, 1ull << 63, ZKCRASH_ESUCCESS,
       INT64_MIN, 10},
      // A tenth byte that continues: wider than 64 bits.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}, ZKCRASH_ENOTSUP, 0, ZKCRASH_ENOTSUP, 0, 0},
      // The continuation runs past the mapped range.
      {{0x80, 0x80}, ZKCRASH_EINVAL, 0, ZKCRASH_EINVAL, 0, 0},
  };
  // Each case sits at the page edge. The {0x80, 0x80} case keeps going into the unreadable page
  // and fails with ZKCRASH_EINVAL. The eleven-byte case fails with ZKCRASH_ENOTSUP at its tenth
  // byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EdgeBytes bytes(c.bytes);
    ASSERT_TRUE(bytes.ok());
    zktest::StderrCapture quiet;
    // Preset outputs; they are compared only on success.
    uint64_t u = 99;
    int64_t s = 99;
    zk_vm_size_t usize = 0, ssize = 0;
    EXPECT_EQ(zkcrash_async_dwarf_read_uleb128(bytes.mobj(), bytes.address(), 0, &u, &usize), c.uerr);
    EXPECT_EQ(zkcrash_async_dwarf_read_sleb128(bytes.mobj(), bytes.address(), 0, &s, &ssize), c.serr);
    if (c.uerr == ZKCRASH_ESUCCESS) {
      EXPECT_EQ(u, c.uvalue);
      EXPECT_EQ(usize, c.size);
    }
    if (c.serr == ZKCRASH_ESUCCESS) {
      EXPECT_EQ(s, c.svalue);
      EXPECT_EQ(ssize, c.size);
    }
  }
}

// One failed read gives exactly one stderr line, which is compared after zktest::WithoutLine.
TEST(DwarfLeb128, FailuresAreLoggedOnce) {
  EdgeBytes bytes({0x80});
  zktest::StderrCapture capture;
  uint64_t u;
  zk_vm_size_t size;
  EXPECT_EQ(zkcrash_async_dwarf_read_uleb128(bytes.mobj(), bytes.address(), 0, &u, &size), ZKCRASH_EINVAL);
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(zktest::WithoutLine(lines[0]),
            "[ZKCrashReporter] zkcrash_async_dwarf_read_uleb128: ULEB128 value did not terminate within mapped "
            "memory range");
}

// The task readers take a task and an address instead of a memory object. done ends exactly at the
// page end and succeeds. cut runs into the unreadable page. UINT64_MAX plus offset 2 overflows the
// address.
TEST(DwarfLeb128, TaskReadMapsWhatItCanAndStopsAtTheEnd) {
  EdgeBytes done({0xe5, 0x8e, 0x26});
  EdgeBytes cut({0xe5, 0x8e});
  uint64_t v = 0;
  zk_vm_size_t size = 0;
  EXPECT_EQ(zkcrash_async_dwarf_read_task_uleb128(mach_task_self(), done.address(), 0, &v, &size), ZKCRASH_ESUCCESS);
  EXPECT_EQ(v, 624485u);
  EXPECT_EQ(size, 3u);
  // The value continues into the unmapped page.
  zktest::StderrCapture quiet;
  EXPECT_EQ(zkcrash_async_dwarf_read_task_uleb128(mach_task_self(), cut.address(), 0, &v, &size), ZKCRASH_EINVAL);
  EXPECT_EQ(zkcrash_async_dwarf_read_task_uleb128(mach_task_self(), UINT64_MAX, 2, &v, &size), ZKCRASH_EINVAL);
}

// Only widths 1, 2, 4 and 8 are accepted. The direct order reads 01 02 as 0x0201 and the swapped
// order as 0x0102. The object reader and the task reader must agree on every case.
TEST(DwarfFixedWidth, WidthsByteOrdersAndRefusals) {
  zktest::LowBytes bytes(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  zktest::BytesObject obj(bytes);
  ASSERT_TRUE(obj.ok());
  struct Case {
    uint8_t size;
    const zkcrash_async_byteorder* order;
    zkcrash_error_t err;
    uint64_t value;
  } cases[] = {
      {1, Direct(), ZKCRASH_ESUCCESS, 0x01},
      {2, Direct(), ZKCRASH_ESUCCESS, 0x0201},
      {4, Direct(), ZKCRASH_ESUCCESS, 0x04030201},
      {8, Direct(), ZKCRASH_ESUCCESS, 0x0807060504030201},
      {2, zkcrash_async_byteorder_swapped(), ZKCRASH_ESUCCESS, 0x0102},
      {8, zkcrash_async_byteorder_swapped(), ZKCRASH_ESUCCESS, 0x0102030405060708},
      {3, Direct(), ZKCRASH_EINVAL, 0},
      {16, Direct(), ZKCRASH_EINVAL, 0},
  };
  zktest::StderrCapture quiet;
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(zkcrash_async_dwarf_read_uintmax64(obj.get(), c.order, bytes.address(), 0, c.size, &v), c.err);
    uint64_t t = 0;
    EXPECT_EQ(zkcrash_async_dwarf_read_task_uintmax64(mach_task_self(), c.order, bytes.address(), 0, c.size, &t), c.err);
    if (c.err == ZKCRASH_ESUCCESS) {
      EXPECT_EQ(v, c.value) << int(c.size);
      EXPECT_EQ(t, c.value) << int(c.size);
    }
  }
  // Truncated to a narrower destination; a read past the object fails.
  uint16_t narrow = 0;
  // Four bytes read into a uint16_t keep the low half, 0x0201.
  EXPECT_EQ(zkcrash_async_dwarf_read_uintmax64(obj.get(), Direct(), bytes.address(), 0, 4, &narrow), ZKCRASH_ESUCCESS);
  EXPECT_EQ(narrow, 0x0201);
  uint64_t v;
  // Offset 4 plus 8 bytes reaches 12, past the 8-byte object.
  EXPECT_EQ(zkcrash_async_dwarf_read_uintmax64(obj.get(), Direct(), bytes.address(), 4, 8, &v), ZKCRASH_EINVAL);
}

// The low nibble of the encoding picks the format, the next bits the base, and 0x80 marks
// indirect. 0x1b is pc-relative sdata4, so the value is the field's address minus 16. 0x10 is
// pc-relative absptr, at + 16. 0x30 and 0x50 fail without bases set. 0x05 and 0x0d are formats
// that are refused.
TEST(DwarfEhPointer, EncodingsBasesAndSizes) {
  // Bytes of every format at offset 8 of a buffer; an indirect pointer
  // resolves through a word at offset 32.
  std::vector<uint8_t> raw(64, 0);
  zktest::LowBytes bytes(raw.data(), raw.size());
  ASSERT_NE(bytes.data(), nullptr);
  const uint64_t at = bytes.address() + 8;
  // A memory object copies the bytes when it is made: one per placement.
  std::unique_ptr<zktest::BytesObject> object;
  // The old object is released before a new one copies the buffer as it is now. Passing
  // clear=false keeps bytes placed beforehand, such as the indirect target at offset 32.
  auto put = [&](std::vector<uint8_t> b, bool clear = true) {
    if (clear) std::memset(bytes.data(), 0, 64);
    if (!b.empty()) std::memcpy(bytes.data() + 8, b.data(), b.size());
    object.reset();
    object = std::make_unique<zktest::BytesObject>(bytes);
    return object->get();
  };

  struct Case {
    uint8_t encoding;
    std::vector<uint8_t> bytes;
    zkcrash_error_t err;
    uint64_t value;  // for pc-relative forms: added to the field's address
    bool pcrel;
    size_t size;
  } cases[] = {
      {0x00, {1, 0, 0, 0, 0, 0, 0, 0x80}, ZKCRASH_ESUCCESS, 0x8000000000000001, false, 8},
      {0x01, {0xe5, 0x8e, 0x26}, ZKCRASH_ESUCCESS, 624485, false, 3},
      {0x02, {0xff, 0xff}, ZKCRASH_ESUCCESS, 0xffff, false, 2},
      {0x03, {0xff, 0xff, 0xff, 0xff}, ZKCRASH_ESUCCESS, 0xffffffff, false, 4},
      {0x04, {8, 7, 6, 5, 4, 3, 2, 1}, ZKCRASH_ESUCCESS, 0x0102030405060708, false, 8},
      {0x09, {0x7f}, ZKCRASH_ESUCCESS, UINT64_MAX, false, 1},
      {0x0a, {0xfe, 0xff}, ZKCRASH_ESUCCESS, static_cast<uint64_t>(-2), false, 2},
      {0x0b, {0xfe, 0xff, 0xff, 0xff}, ZKCRASH_ESUCCESS, static_cast<uint64_t>(-2), false, 4},
      {0x0c, {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, ZKCRASH_ESUCCESS, static_cast<uint64_t>(-2), false, 8},
      // pc-relative sdata4 0xfffffff0: the field's address minus 16.
      {0x1b, {0xf0, 0xff, 0xff, 0xff}, ZKCRASH_ESUCCESS, static_cast<uint64_t>(-16), true, 4},
      {0x10, {0x10, 0, 0, 0, 0, 0, 0, 0}, ZKCRASH_ESUCCESS, 16, true, 8},
      // Refused: omit, unset bases, reserved formats and applications.
      {0xff, {}, ZKCRASH_ENOTFOUND, 0, false, 0},
      {0x20, {}, ZKCRASH_ENOTSUP, 0, false, 0},
      {0x30, {}, ZKCRASH_ENOTSUP, 0, false, 0},
      {0x40, {}, ZKCRASH_ENOTSUP, 0, false, 0},
      {0x50, {}, ZKCRASH_ENOTSUP, 0, false, 0},
      {0x60, {}, ZKCRASH_ENOTSUP, 0, false, 0},
      {0x05, {}, ZKCRASH_ENOTSUP, 0, false, 0},
      {0x0d, {}, ZKCRASH_ENOTSUP, 0, false, 0},
  };
  // No bases are set on this reader.
  gnu_ehptr_reader<uint64_t> reader(Direct());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    const zkcrash_async_mobject* obj = put(c.bytes);
    uint64_t value = 0;
    size_t size = 99;
    zktest::StderrCapture quiet;
    // The field is read at offset 8 of the buffer. For pc-relative cases the expected value adds
    // that field's address, at.
    EXPECT_EQ(reader.read(obj, bytes.address(), 8, static_cast<DW_EH_PE>(c.encoding), &value, &size), c.err);
    if (c.err == ZKCRASH_ESUCCESS) {
      EXPECT_EQ(value, c.value + (c.pcrel ? at : 0));
      EXPECT_EQ(size, c.size);
    }
  }

  // 32-bit words: absptr is 4 bytes, sdata4 sign-extends into 32 bits.
  gnu_ehptr_reader<uint32_t> reader32(Direct());
  // absptr on 32-bit words reads 78 56 34 12 as 0x12345678; the trailing 0xff is not read.
  const zkcrash_async_mobject* obj = put({0x78, 0x56, 0x34, 0x12, 0xff});
  uint32_t v32 = 0;
  size_t size = 0;
  EXPECT_EQ(reader32.read(obj, bytes.address(), 8, DW_EH_PE_absptr, &v32, &size), ZKCRASH_ESUCCESS);
  EXPECT_EQ(v32, 0x12345678u);
  EXPECT_EQ(size, 4u);

  // Indirect: the decoded value is the address of the real value.
  uint64_t target = 0x1122334455667788;
  uint64_t slot = bytes.address() + 32;
  std::memset(bytes.data(), 0, 64);
  std::memcpy(bytes.data() + 32, &target, 8);
  // The field at offset 8 holds slot, the address of offset 32. With 0x80, the reader decodes slot
  // and then loads the eight bytes of target found there. size still counts only the field's 8
  // bytes.
  obj = put(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&slot), reinterpret_cast<uint8_t*>(&slot) + 8), false);
  uint64_t value = 0;
  EXPECT_EQ(reader.read(obj, bytes.address(), 8, static_cast<DW_EH_PE>(0x80), &value, &size), ZKCRASH_ESUCCESS);
  EXPECT_EQ(value, target);
  EXPECT_EQ(size, 8u);

  // Bases, once set, are added; aligned skips to the next word boundary.
  obj = put({4, 0, 0, 0, 0, 0, 0, 0, 9});
  gnu_ehptr_reader<uint64_t> based(Direct());
  based.set_data_base(0x1000);
  EXPECT_EQ(based.read(obj, bytes.address(), 8, static_cast<DW_EH_PE>(0x33), &value, &size), ZKCRASH_ESUCCESS);
  EXPECT_EQ(value, 0x1004u);
  based.set_frame_section_base(bytes.address(), 0x2000);
  EXPECT_EQ(based.read(obj, bytes.address(), 9, static_cast<DW_EH_PE>(0x50), &value, &size), ZKCRASH_ESUCCESS);
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(size, 7u + 8u);
}

// Each of the three refusals writes one line naming its reason. The third asks for 8 bytes at
// offset 4 of an 8-byte object.
TEST(DwarfEhPointer, RefusalsNameTheirReason) {
  zktest::LowBytes bytes(std::string(8, '\0'));
  zktest::BytesObject obj(bytes);
  gnu_ehptr_reader<uint64_t> reader(Direct());
  uint64_t v;
  size_t size;
  zktest::StderrCapture capture;
  reader.read(obj.get(), bytes.address(), 0, DW_EH_PE_omit, &v, &size);
  reader.read(obj.get(), bytes.address(), 0, static_cast<DW_EH_PE>(0x30), &v, &size);
  reader.read(obj.get(), bytes.address(), 4, DW_EH_PE_udata8, &v, &size);
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Skipping decoding of DW_EH_PE_omit pointer"), std::string::npos);
  EXPECT_NE(lines[1].find("Cannot decode DW_EH_PE_datarel value with ZKCRASH_ASYNC_DWARF_INVALID_BASE_ADDR data_base"),
            std::string::npos);
  EXPECT_NE(lines[2].find("Failed to read udata8 value at 0x"), std::string::npos);
}

// init takes a base address, an offset and a length. Positions count from the start of that
// window, and reads or skips may not leave it.
TEST(DwarfOpstream, BoundsOfReadsAndSkips) {
  zktest::LowBytes bytes(std::string("\x01\x02\x03\x04\x05\x06\x07\x80\x01", 9));
  zktest::BytesObject obj(bytes);
  dwarf_opstream s;
  zktest::StderrCapture quiet;
  // Ranges that leave the object, or overflow, are refused.
  EXPECT_EQ(s.init(obj.get(), Direct(), bytes.address(), 0, 10), ZKCRASH_EINVAL);
  EXPECT_EQ(s.init(obj.get(), Direct(), UINT64_MAX, 1, 1), ZKCRASH_EINVAL);
  EXPECT_EQ(s.init(obj.get(), Direct(), bytes.address(), 0, UINT64_MAX), ZKCRASH_EINVAL);

  // A read_intU that lacks room fails without moving, so the position stays 2. A skip may end
  // exactly at the window's end, and skip(-4) from 4 returns to 0, while skip(-5) would go before
  // the start.
  ASSERT_EQ(s.init(obj.get(), Direct(), bytes.address(), 2, 4), ZKCRASH_ESUCCESS);  // bytes 03 04 05 06
  uint16_t u16;
  ASSERT_TRUE(s.read_intU(&u16));
  EXPECT_EQ(u16, 0x0403);
  uint32_t u32;
  EXPECT_FALSE(s.read_intU(&u32));  // 2 left
  EXPECT_EQ(s.get_position(), 2);
  EXPECT_TRUE(s.skip(2));  // exactly the end
  EXPECT_FALSE(s.skip(1));
  EXPECT_FALSE(s.skip(-5));
  EXPECT_EQ(s.get_position(), 4);
  uint8_t u8;
  EXPECT_FALSE(s.read_intU(&u8));
  EXPECT_TRUE(s.skip(-4));
  EXPECT_EQ(s.get_position(), 0);

  // A LEB128 that ends past the stream's end fails even when the memory
  // object still holds it.
  ASSERT_EQ(s.init(obj.get(), Direct(), bytes.address(), 7, 1), ZKCRASH_ESUCCESS);
  uint64_t v;
  EXPECT_FALSE(s.read_uleb128(&v));
  ASSERT_EQ(s.init(obj.get(), Direct(), bytes.address(), 7, 2), ZKCRASH_ESUCCESS);
  EXPECT_TRUE(s.read_uleb128(&v));
  EXPECT_EQ(v, 128u);

  // Signed widths of the expression evaluator sign-extend.
  ASSERT_EQ(s.init(obj.get(), Direct(), bytes.address(), 7, 1), ZKCRASH_ESUCCESS);
  int8_t i8;
  ASSERT_TRUE(s.read_intU(&i8));
  EXPECT_EQ(i8, -128);

  // A pointer read advances by the bytes it took.
  gnu_ehptr_reader<uint64_t> reader(Direct());
  // udata4 at position 0 reads 01 02 03 04 as 0x04030201 and moves to 4. udata8 then needs 8
  // bytes, but only 5 remain.
  ASSERT_EQ(s.init(obj.get(), Direct(), bytes.address(), 0, 9), ZKCRASH_ESUCCESS);
  uint64_t p;
  ASSERT_TRUE(s.read_gnueh_ptr(&reader, DW_EH_PE_udata4, &p));
  EXPECT_EQ(p, 0x04030201u);
  EXPECT_EQ(s.get_position(), 4);
  EXPECT_FALSE(s.read_gnueh_ptr(&reader, DW_EH_PE_udata8, &p));
}

}  // namespace
