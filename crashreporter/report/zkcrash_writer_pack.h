// Protocol Buffers field encoder of the crash report writer.
//
// zkcrash_writer_pack encodes one field (tag and value head, then the payload
// of a string or bytes field) and either writes it to an output or, with a
// NULL output, only measures it. A nested message is written as a
// message-typed field carrying the body's size, measured beforehand by
// running the body's writer with a NULL output, followed by the body itself.
//
// Async-signal-safe: no heap, no locks, no library calls; the only side
// effect is the output's write callback.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Field type codes; the numbering is protobuf-c's.
typedef enum {
  ZKCRASH_PROTOBUF_C_TYPE_INT32 = 0,
  ZKCRASH_PROTOBUF_C_TYPE_SINT32 = 1,
  ZKCRASH_PROTOBUF_C_TYPE_SFIXED32 = 2,
  ZKCRASH_PROTOBUF_C_TYPE_INT64 = 3,
  ZKCRASH_PROTOBUF_C_TYPE_SINT64 = 4,
  ZKCRASH_PROTOBUF_C_TYPE_SFIXED64 = 5,
  ZKCRASH_PROTOBUF_C_TYPE_UINT32 = 6,
  ZKCRASH_PROTOBUF_C_TYPE_FIXED32 = 7,
  ZKCRASH_PROTOBUF_C_TYPE_UINT64 = 8,
  ZKCRASH_PROTOBUF_C_TYPE_FIXED64 = 9,
  ZKCRASH_PROTOBUF_C_TYPE_FLOAT = 10,
  ZKCRASH_PROTOBUF_C_TYPE_DOUBLE = 11,
  ZKCRASH_PROTOBUF_C_TYPE_BOOL = 12,
  ZKCRASH_PROTOBUF_C_TYPE_ENUM = 13,
  ZKCRASH_PROTOBUF_C_TYPE_STRING = 14,   // value: NUL-terminated text
  ZKCRASH_PROTOBUF_C_TYPE_BYTES = 15,    // value: a zkcrash_writer_bytes
  ZKCRASH_PROTOBUF_C_TYPE_MESSAGE = 16,  // value: uint32_t size of the nested body
} zkcrash_protobuf_c_type;

// A text or byte string for the bytes type; only the low 32 bits of the
// length are encoded.
typedef struct zkcrash_writer_bytes {
  uint64_t len;
  const void* data;
} zkcrash_writer_bytes;

// Where encoded bytes go. The report writer binds this to its async-safe
// output file (write returns false when the file dropped or failed the
// piece; the encoder does not look at it).
typedef struct zkcrash_writer_output {
  bool (*write)(void* context, const void* data, size_t length);
  void* context;
} zkcrash_writer_output;

// Encodes field field_id of the given type from *value into output (or only
// measures it when output is NULL) and returns the bytes the field occupies:
// tag + head, plus the payload for string and bytes; for a message the
// nested body is not included. An unknown type code is a programming error:
// it logs one line to descriptor 2 and aborts.
size_t zkcrash_writer_pack(const zkcrash_writer_output* output, uint32_t field_id,
                           zkcrash_protobuf_c_type type, const void* value);

#ifdef __cplusplus
}
#endif
