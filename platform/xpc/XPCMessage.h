// The wire form of the service connections: typed values and frames.
//
// A frame is
//   u32 length of what follows (little-endian)
//   u8  kind (1 call, 2 reply)
//   u64 sequence number (the reply carries the sequence of its call)
//   u16 operation number
//   u8  argument count
//   arguments, each a u8 type followed by its payload:
//     0 nil (no payload), 1 text (u32 length + UTF-8 bytes), 2 signed 64-bit,
//     3 unsigned 64-bit, 4 bool (one byte, 0 or 1), 5 bytes (u64 length + bytes)
// All integers are little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zk::xpc {

// Largest frame accepted from a peer (beyond it the connection is dropped).
inline constexpr uint64_t kMaxFrameBytes = 1ull << 30;
inline constexpr uint8_t kMaxArguments = 32;

enum class FrameKind : uint8_t { Call = 1, Reply = 2 };

class XPCValue {
 public:
  enum class Type : uint8_t { Nil = 0, Text = 1, Int64 = 2, UInt64 = 3, Bool = 4, Bytes = 5 };

  XPCValue() = default;
  static XPCValue Nil() { return XPCValue(); }
  static XPCValue Text(std::string v);
  static XPCValue Text(const std::optional<std::string>& v);
  static XPCValue Int64(int64_t v);
  static XPCValue UInt64(uint64_t v);
  static XPCValue Bool(bool v);
  static XPCValue Bytes(std::vector<uint8_t> v);
  static XPCValue Bytes(const std::optional<std::vector<uint8_t>>& v);

  Type type() const { return type_; }
  bool isNil() const { return type_ == Type::Nil; }
  // Readers are lenient the way a peer of another version expects: a value
  // of another type reads as nil text / 0 / NO.
  std::optional<std::string> text() const;
  std::string textOrEmpty() const { return text().value_or(std::string()); }
  // Moves the text out (a value of another type reads as nil).
  std::optional<std::string> takeText();
  int64_t int64() const;
  uint64_t uint64() const;
  bool boolean() const;
  std::optional<std::vector<uint8_t>> bytes() const;
  // Moves the bytes out (nil stays nil).
  std::optional<std::vector<uint8_t>> takeBytes();

  bool operator==(const XPCValue& o) const = default;

 private:
  friend struct FrameLayout;

  Type type_ = Type::Nil;
  uint64_t number_ = 0;
  std::string text_;
  std::vector<uint8_t> bytes_;
};

using XPCArguments = std::vector<XPCValue>;

struct XPCFrame {
  FrameKind kind = FrameKind::Call;
  uint64_t sequence = 0;
  uint16_t operation = 0;
  XPCArguments arguments;
};

// The frame's bytes, length prefix included.
std::vector<uint8_t> EncodeFrame(const XPCFrame& frame);
// Parses the bytes after the length prefix; nullopt when they are malformed.
std::optional<XPCFrame> DecodeFrame(const uint8_t* data, std::size_t size);

// Blocking whole-frame I/O on a stream socket. WriteFrame sends without
// raising SIGPIPE; both return false when the peer is gone or misbehaves.
// ReadFrame refuses a frame longer than maxBytes.
bool WriteFrame(int fd, const XPCFrame& frame);
std::optional<XPCFrame> ReadFrame(int fd, uint64_t maxBytes = kMaxFrameBytes);

}  // namespace zk::xpc
