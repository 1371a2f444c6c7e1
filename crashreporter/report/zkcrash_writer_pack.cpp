/*
 * Encodes one Protocol Buffers field into a small stack buffer and hands it to the output's write
 * callback, or only measures it when the output is null. The tag varint comes first, with the wire
 * type ORed into its first byte. Next comes the value's varint, its fixed-width bytes or a length
 * head. String and bytes payloads are then written straight from the caller's memory as a second
 * piece. An unknown type code ends in a hand-built stderr line and abort.
 */
#include "crashreporter/report/zkcrash_writer_pack.h"

#include <protobuf-c/protobuf-c.h>
#include <stdlib.h>
#include <unistd.h>

// The type codes are protobuf-c's own numbering.
static_assert(ZKCRASH_PROTOBUF_C_TYPE_INT32 == (int)PROTOBUF_C_TYPE_INT32);
static_assert(ZKCRASH_PROTOBUF_C_TYPE_SFIXED64 == (int)PROTOBUF_C_TYPE_SFIXED64);
static_assert(ZKCRASH_PROTOBUF_C_TYPE_UINT64 == (int)PROTOBUF_C_TYPE_UINT64);
static_assert(ZKCRASH_PROTOBUF_C_TYPE_BOOL == (int)PROTOBUF_C_TYPE_BOOL);
static_assert(ZKCRASH_PROTOBUF_C_TYPE_STRING == (int)PROTOBUF_C_TYPE_STRING);
static_assert(ZKCRASH_PROTOBUF_C_TYPE_MESSAGE == (int)PROTOBUF_C_TYPE_MESSAGE);

namespace {

// Wire type numbers, placed in the low three bits of a field key.
enum WireType : uint8_t {
  kWireVarint = 0,
  kWire64Bit = 1,
  kWireLengthDelimited = 2,
  kWire32Bit = 5,
};

// Base-128 varint, low seven bits first, with the high bit marking that more follow: 300 gives AC
// 02.
size_t putUint32(uint32_t value, uint8_t* out) {
  size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<uint8_t>(value);
  return n;
}

size_t putUint64(uint64_t value, uint8_t* out) {
  // Values that fit in 32 bits take the 32-bit loop; the rest need up to ten bytes.
  if ((value >> 32) == 0) return putUint32(static_cast<uint32_t>(value), out);
  size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<uint8_t>(value);
  return n;
}

// Non-negative values take at most five bytes; negative ones take ten, so -1 is nine FF bytes and
// then 01.
size_t putInt32(int32_t value, uint8_t* out) {
  if (value < 0) {
    // Negative int32 values travel as the sign-extended 64-bit value.
    return putUint64(static_cast<uint64_t>(static_cast<int64_t>(value)), out);
  }
  return putUint32(static_cast<uint32_t>(value), out);
}

// ZigZag maps 0, -1, 1, -2 to 0, 1, 2, 3; the 64-bit negation keeps INT32_MIN from overflowing.
uint32_t zigzag32(int32_t v) {
  return v < 0 ? static_cast<uint32_t>(-(static_cast<int64_t>(v)) * 2 - 1)
               : static_cast<uint32_t>(v) * 2u;
}

uint64_t zigzag64(int64_t v) {
  // -2n-1 for negative n, computed without signed overflow.
  return v < 0 ? ~(static_cast<uint64_t>(v) << 1) : static_cast<uint64_t>(v) << 1;
}

size_t putFixed(const void* value, size_t width, uint8_t* out) {
  const uint8_t* src = static_cast<const uint8_t*>(value);
  for (size_t i = 0; i < width; i++) out[i] = src[i];  // little-endian machine order
  return width;
}

size_t textLength(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') n++;
  return n;
}

// One diagnostic line for the only error this routine can meet; built by
// hand so that nothing but write(2) is called.
[[noreturn]] void unhandledType(int type, int line) {
  char buf[128];
  size_t n = 0;
  auto put = [&](const char* s) {
    while (*s && n < sizeof buf - 1) buf[n++] = *s++;
  };
  auto putInt = [&](long v) {
    char digits[24];
    size_t k = 0;
    // Negating through unsigned long also covers the most negative value.
    unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      digits[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0 && n < sizeof buf - 1) buf[n++] = '-';
    while (k > 0 && n < sizeof buf - 1) buf[n++] = digits[--k];
  };
  put("[ZKCrashReporter] zkcrash_writer_pack:");
  putInt(line);
  put(": Unhandled field type ");
  putInt(type);
  // put and putInt stop at 127 bytes, so the newline always fits.
  buf[n++] = '\n';
  // The write result is dropped because abort follows either way.
  ssize_t ignored = write(STDERR_FILENO, buf, n);
  (void)ignored;
  abort();
}

}  // namespace

extern "C" size_t zkcrash_writer_pack(const zkcrash_writer_output* output, uint32_t field_id,
                                      zkcrash_protobuf_c_type type, const void* value) {
  // 5 tag bytes and a 10-byte varint head at most.
  uint8_t scratch[5 + 10];
  size_t rv;
  const void* payload = nullptr;
  size_t payloadLength = 0;

  // A field id up to 0x1fffffff keeps id<<3 within 32 bits; larger ids shift in 64 bits. Field 1
  // gives tag byte 08, and field 16 gives 80 01.
  if (field_id <= 0x1fffffff)
    rv = putUint32(field_id << 3, scratch);
  else
    rv = putUint64(static_cast<uint64_t>(field_id) << 3, scratch);

  switch (type) {
    case ZKCRASH_PROTOBUF_C_TYPE_INT32:
      // The tag's low three bits are zero, so ORing the wire type into its first byte completes
      // the key even for a multi-byte tag.
      scratch[0] |= kWireVarint;
      rv += putInt32(*static_cast<const int32_t*>(value), scratch + rv);
      break;
    case ZKCRASH_PROTOBUF_C_TYPE_SINT32:
      scratch[0] |= kWireVarint;
      rv += putUint32(zigzag32(*static_cast<const int32_t*>(value)), scratch + rv);
      break;
    case ZKCRASH_PROTOBUF_C_TYPE_SFIXED32:
    case ZKCRASH_PROTOBUF_C_TYPE_FIXED32:
    case ZKCRASH_PROTOBUF_C_TYPE_FLOAT:
      scratch[0] |= kWire32Bit;
      rv += putFixed(value, 4, scratch + rv);
      break;
    case ZKCRASH_PROTOBUF_C_TYPE_INT64:
    case ZKCRASH_PROTOBUF_C_TYPE_UINT64:
      scratch[0] |= kWireVarint;
      // INT64 shares the unsigned path: the two's-complement bits are encoded, which takes ten
      // bytes for a negative value.
      rv += putUint64(*static_cast<const uint64_t*>(value), scratch + rv);
      break;
    case ZKCRASH_PROTOBUF_C_TYPE_SINT64:
      scratch[0] |= kWireVarint;
      rv += putUint64(zigzag64(*static_cast<const int64_t*>(value)), scratch + rv);
      break;
    case ZKCRASH_PROTOBUF_C_TYPE_SFIXED64:
    case ZKCRASH_PROTOBUF_C_TYPE_FIXED64:
    case ZKCRASH_PROTOBUF_C_TYPE_DOUBLE:
      scratch[0] |= kWire64Bit;
      rv += putFixed(value, 8, scratch + rv);
      break;
    case ZKCRASH_PROTOBUF_C_TYPE_UINT32:
    case ZKCRASH_PROTOBUF_C_TYPE_ENUM:
      scratch[0] |= kWireVarint;
      rv += putUint32(*static_cast<const uint32_t*>(value), scratch + rv);
      break;
    case ZKCRASH_PROTOBUF_C_TYPE_BOOL:
      scratch[0] |= kWireVarint;
      // Only the low bit of the first byte is sent, as a single byte 0 or 1.
      scratch[rv++] = (*static_cast<const uint8_t*>(value)) & 1;
      break;
    case ZKCRASH_PROTOBUF_C_TYPE_STRING: {
      const char* text = static_cast<const char*>(value);
      payload = text;
      payloadLength = textLength(text);
      scratch[0] |= kWireLengthDelimited;
      // The head carries the text length without its NUL; the text itself follows as the payload.
      rv += putUint32(static_cast<uint32_t>(payloadLength), scratch + rv);
      break;
    }
    case ZKCRASH_PROTOBUF_C_TYPE_BYTES: {
      const zkcrash_writer_bytes* bytes = static_cast<const zkcrash_writer_bytes*>(value);
      // Only the low 32 bits of len are used, for both the head and the payload write.
      uint32_t length = static_cast<uint32_t>(bytes->len);
      payload = bytes->data;
      payloadLength = length;
      scratch[0] |= kWireLengthDelimited;
      rv += putUint32(length, scratch + rv);
      break;
    }
    case ZKCRASH_PROTOBUF_C_TYPE_MESSAGE:
      scratch[0] |= kWireLengthDelimited;
      // Only the head goes out here; the nested body follows through separate calls and is not
      // counted in the return value.
      rv += putUint32(*static_cast<const uint32_t*>(value), scratch + rv);
      break;
    default:
      unhandledType(static_cast<int>(type), __LINE__);
  }

  // With no output nothing is written; this is how nested body sizes are measured.
  if (output != nullptr) {
    output->write(output->context, scratch, rv);
    // An empty payload is skipped, so a zero-length string or bytes field costs one write.
    if (payloadLength > 0) output->write(output->context, payload, payloadLength);
  }
  // The write callback's result is not consulted; the size is the same whether or not an output
  // was given.
  return rv + payloadLength;
}
