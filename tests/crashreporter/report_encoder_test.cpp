// The crash report field encoder: exact bytes per type, measuring equals
// writing, and agreement with protobuf-c's own packing.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crashreporter/report/tools/ReportBuilder.h"
#include "crashreporter/report/zkcrash_report.pb-c.h"
#include "crashreporter/report/zkcrash_writer_pack.h"

namespace {

// Collects every byte the encoder emits through a zkcrash_writer_output and counts the callback
// calls, so a test can check both the exact encoding and how many separate writes produced it.
struct Recorder {
  std::vector<uint8_t> bytes;
  int writes = 0;
  // The lambda captures nothing, so it converts to a plain function pointer, and the Recorder is
  // passed as the context instead. The returned output therefore points at this object, which must
  // stay alive and in place while the output is used. Returning true reports every write as
  // successful.
  zkcrash_writer_output output() {
    return {[](void* ctx, const void* data, size_t length) {
              auto* self = static_cast<Recorder*>(ctx);
              const uint8_t* p = static_cast<const uint8_t*>(data);
              self->bytes.insert(self->bytes.end(), p, p + length);
              self->writes++;
              return true;
            },
            this};
  }
};

// One encoder call and its expected result: the field number, the protobuf-c type, the value as
// raw bytes, the exact bytes written, and the number of callback writes.
struct Case {
  const char* what;
  uint32_t field;
  zkcrash_protobuf_c_type type;
  std::vector<uint8_t> value;  // the value's bytes as the encoder reads them
  std::vector<uint8_t> expected;
  // 2 only where a length prefix is followed by a separate payload write, as for a non-empty
  // string; an empty string or a message length is a single write.
  int writes;
};

// Copies the object's in-memory representation, so the encoder reads the value exactly as it would
// from a struct field. The fixed-width expectations list the low byte first.
template <typename T>
std::vector<uint8_t> raw(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Keeps the terminating NUL in the vector so value.data() is a valid C string. The "string" case
// shows the NUL is not encoded: "rip" becomes tag 0x0a, length 3, then the three letters.
std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); }

// Worked values: a tag byte is field << 3 | wire type, so field 2 as a varint is 0x10, and field
// 16 gives 128, which needs the two varint bytes 0x80 0x01. The value 300 splits into the low
// seven bits 0x2c plus the continuation bit (0xac), then 0x02. An int32 of -1 is sign-extended to
// 64 bits and takes ten bytes. A sint32 of -1 zigzags to 1. A bool of 0xfe encodes as 0 because
// only its low bit counts. The tag of field 0x20000000 is 2^32, written as 80 80 80 80 10, so the
// tag is computed wider than 32 bits.
TEST(ReportEncoder, BytesOfEachTypeAndMeasuredSizesMatch) {
  const std::vector<Case> cases = {
      {"uint64 0", 1, ZKCRASH_PROTOBUF_C_TYPE_UINT64, raw<uint64_t>(0), {0x08, 0x00}, 1},
      {"uint64 2^32", 2, ZKCRASH_PROTOBUF_C_TYPE_UINT64, raw<uint64_t>(1ull << 32),
       {0x10, 0x80, 0x80, 0x80, 0x80, 0x10}, 1},
      {"uint64 max", 1, ZKCRASH_PROTOBUF_C_TYPE_UINT64, raw<uint64_t>(UINT64_MAX),
       {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, 1},
      {"int32 -1", 2, ZKCRASH_PROTOBUF_C_TYPE_INT32, raw<int32_t>(-1),
       {0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, 1},
      {"int32 INT_MIN", 2, ZKCRASH_PROTOBUF_C_TYPE_INT32, raw<int32_t>(INT_MIN),
       {0x10, 0x80, 0x80, 0x80, 0x80, 0xf8, 0xff, 0xff, 0xff, 0xff, 0x01}, 1},
      {"int32 300", 1, ZKCRASH_PROTOBUF_C_TYPE_INT32, raw<int32_t>(300), {0x08, 0xac, 0x02}, 1},
      {"int64 -2", 4, ZKCRASH_PROTOBUF_C_TYPE_INT64, raw<int64_t>(-2),
       {0x20, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, 1},
      {"sint32 -1", 1, ZKCRASH_PROTOBUF_C_TYPE_SINT32, raw<int32_t>(-1), {0x08, 0x01}, 1},
      {"sint32 INT_MIN", 1, ZKCRASH_PROTOBUF_C_TYPE_SINT32, raw<int32_t>(INT_MIN),
       {0x08, 0xff, 0xff, 0xff, 0xff, 0x0f}, 1},
      {"sint64 2", 1, ZKCRASH_PROTOBUF_C_TYPE_SINT64, raw<int64_t>(2), {0x08, 0x04}, 1},
      {"sint64 INT64_MIN", 1, ZKCRASH_PROTOBUF_C_TYPE_SINT64, raw<int64_t>(INT64_MIN),
       {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, 1},
      {"uint32 max", 6, ZKCRASH_PROTOBUF_C_TYPE_UINT32, raw<uint32_t>(UINT32_MAX),
       {0x30, 0xff, 0xff, 0xff, 0xff, 0x0f}, 1},
      {"enum 1", 1, ZKCRASH_PROTOBUF_C_TYPE_ENUM, raw<uint32_t>(1), {0x08, 0x01}, 1},
      {"bool true", 3, ZKCRASH_PROTOBUF_C_TYPE_BOOL, raw<uint8_t>(1), {0x18, 0x01}, 1},
      {"bool low bit only", 3, ZKCRASH_PROTOBUF_C_TYPE_BOOL, raw<uint8_t>(0xfe), {0x18, 0x00}, 1},
      {"fixed32", 1, ZKCRASH_PROTOBUF_C_TYPE_FIXED32, raw<uint32_t>(0x01020304),
       {0x0d, 0x04, 0x03, 0x02, 0x01}, 1},
      {"sfixed32", 1, ZKCRASH_PROTOBUF_C_TYPE_SFIXED32, raw<int32_t>(-2),
       {0x0d, 0xfe, 0xff, 0xff, 0xff}, 1},
      {"float 1.0", 1, ZKCRASH_PROTOBUF_C_TYPE_FLOAT, raw<float>(1.0f), {0x0d, 0x00, 0x00, 0x80, 0x3f}, 1},
      {"fixed64", 1, ZKCRASH_PROTOBUF_C_TYPE_FIXED64, raw<uint64_t>(0x0102030405060708ull),
       {0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 1},
      {"sfixed64", 1, ZKCRASH_PROTOBUF_C_TYPE_SFIXED64, raw<int64_t>(-1),
       {0x09, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 1},
      {"double 1.0", 1, ZKCRASH_PROTOBUF_C_TYPE_DOUBLE, raw<double>(1.0),
       {0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f}, 1},
      {"message of 20", 9, ZKCRASH_PROTOBUF_C_TYPE_MESSAGE, raw<uint32_t>(20), {0x4a, 0x14}, 1},
      {"message of 300", 3, ZKCRASH_PROTOBUF_C_TYPE_MESSAGE, raw<uint32_t>(300), {0x1a, 0xac, 0x02}, 1},
      {"empty string", 1, ZKCRASH_PROTOBUF_C_TYPE_STRING, text(""), {0x0a, 0x00}, 1},
      {"string", 1, ZKCRASH_PROTOBUF_C_TYPE_STRING, text("rip"), {0x0a, 0x03, 'r', 'i', 'p'}, 2},
      {"field 16 takes two tag bytes", 16, ZKCRASH_PROTOBUF_C_TYPE_UINT32, raw<uint32_t>(1),
       {0x80, 0x01, 0x01}, 1},
      {"largest 32-bit tag", 0x1fffffff, ZKCRASH_PROTOBUF_C_TYPE_UINT32, raw<uint32_t>(0),
       {0xf8, 0xff, 0xff, 0xff, 0x0f, 0x00}, 1},
      {"tag past 32 bits", 0x20000000, ZKCRASH_PROTOBUF_C_TYPE_UINT32, raw<uint32_t>(0),
       {0x80, 0x80, 0x80, 0x80, 0x10, 0x00}, 1},
  };
  // Each case is encoded twice, first to measure and then to write, so the byte count, the
  // returned size, the measured size and the write count can all be compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    zkcrash_writer_output out = rec.output();
    // A null output only measures: nothing is written, but the value is still read to work out its
    // size.
    size_t measured = zkcrash_writer_pack(nullptr, c.field, c.type, c.value.data());
    size_t written = zkcrash_writer_pack(&out, c.field, c.type, c.value.data());
    EXPECT_EQ(rec.bytes, c.expected);
    EXPECT_EQ(written, c.expected.size());
    // Measuring must give the same count as writing; a length computed by a measuring pass then
    // matches the bytes that follow it.
    EXPECT_EQ(measured, written);
    EXPECT_EQ(rec.writes, c.writes);
  }
}

// The length 2^32 + 3 is written as the prefix 3 with exactly three payload bytes, so the result
// is 5: the tag 0x22 (field 4, wire type 2), one length byte, and the payload.
TEST(ReportEncoder, BytesUseTheLow32BitsOfTheLength) {
  const uint8_t payload[] = {0xde, 0xad, 0xbe};
  zkcrash_writer_bytes bytes{(1ull << 32) | 3, payload};
  Recorder rec;
  zkcrash_writer_output out = rec.output();
  EXPECT_EQ(zkcrash_writer_pack(&out, 4, ZKCRASH_PROTOBUF_C_TYPE_BYTES, &bytes), 5u);
  EXPECT_EQ(rec.bytes, (std::vector<uint8_t>{0x22, 0x03, 0xde, 0xad, 0xbe}));
  EXPECT_EQ(rec.writes, 2);

  // With zero length only the tag and length are written, in one callback, so the null data
  // pointer never reaches the output.
  zkcrash_writer_bytes none{0, nullptr};
  Recorder empty;
  out = empty.output();
  EXPECT_EQ(zkcrash_writer_pack(&out, 4, ZKCRASH_PROTOBUF_C_TYPE_BYTES, &none), 2u);
  EXPECT_EQ(empty.bytes, (std::vector<uint8_t>{0x22, 0x00}));
  EXPECT_EQ(empty.writes, 1);
}

// Type 17 is outside the handled types. The encoder logs its function name, a line number and the
// type, then the process dies. A null output is enough because the type is checked before anything
// is written.
TEST(ReportEncoderDeathTest, UnknownTypeLogsAndAborts) {
  uint64_t v = 0;
  EXPECT_DEATH(zkcrash_writer_pack(nullptr, 1, static_cast<zkcrash_protobuf_c_type>(17), &v),
               "\\[ZKCrashReporter\\] zkcrash_writer_pack:[0-9]+: Unhandled field type 17");
}

// Messages whose writer order is the field-number order come out of the
// encoder exactly as protobuf-c packs them.
TEST(ReportEncoder, AgreesWithProtobufCPacking) {
  using namespace zkreport;
  // Builds the MachException by hand as field 4: type 1, then each repeated code as its own
  // field-2 entry. The lambda's result is the sum of the three field sizes.
  std::vector<uint8_t> ours;
  zkcrash_writer_output out = vectorOutput(&ours);
  packMessage(&out, 4, [](Out o) {
    return packU64(o, 1, 1) + packU64(o, 2, 0x18) + packU64(o, 2, 0xfffffffffffffff0ull);
  });

  Zkcrash__CrashReport__Signal__MachException mach = ZKCRASH__CRASH_REPORT__SIGNAL__MACH_EXCEPTION__INIT;
  uint64_t codes[] = {0x18, 0xfffffffffffffff0ull};
  mach.type = 1;
  mach.n_codes = 2;
  mach.codes = codes;
  Zkcrash__CrashReport__Signal signal = ZKCRASH__CRASH_REPORT__SIGNAL__INIT;
  signal.name = const_cast<char*>("SIGSEGV");
  signal.code = const_cast<char*>("SEGV_MAPERR");
  signal.address = 0;
  signal.mach_exception = &mach;
  // protobuf-c is given a buffer of exactly the size it reports before it packs into it.
  std::vector<uint8_t> theirs(protobuf_c_message_get_packed_size(&signal.base));
  protobuf_c_message_pack(&signal.base, theirs.data());
  // The packed Signal ends with field 4, the MachException written above:
  // two separate code entries, never one packed run.
  ASSERT_GE(theirs.size(), ours.size());
  // Only the tail is compared, because protobuf-c's Signal also holds the name, code and address
  // fields ahead of field 4.
  EXPECT_EQ(std::vector<uint8_t>(theirs.end() - ours.size(), theirs.end()), ours);

  // packProcessor writes a whole Processor as field 5, while protobuf-c packs only its body. The
  // size check therefore expects two extra bytes, the tag and a one-byte length, which also
  // requires the body to be under 128 bytes.
  std::vector<uint8_t> proc;
  out = vectorOutput(&proc);
  packProcessor(&out, 5, 0x1000007, 0x80000003ull);
  Zkcrash__CrashReport__Processor p = ZKCRASH__CRASH_REPORT__PROCESSOR__INIT;
  p.has_encoding = 1;
  p.encoding = ZKCRASH__CRASH_REPORT__PROCESSOR__TYPE_ENCODING__TYPE_ENCODING_MACH;
  p.type = 0x1000007;
  p.subtype = 0x80000003ull;
  std::vector<uint8_t> packed(protobuf_c_message_get_packed_size(&p.base));
  protobuf_c_message_pack(&p.base, packed.data());
  ASSERT_EQ(proc.size(), packed.size() + 2);
  EXPECT_EQ(std::vector<uint8_t>(proc.begin() + 2, proc.end()), packed);
}

}  // namespace
