#include "platform/xpc/XPCMessage.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zk::xpc {

XPCValue XPCValue::Text(std::string v) {
  XPCValue x;
  x.type_ = Type::Text;
  x.text_ = std::move(v);
  return x;
}
XPCValue XPCValue::Text(const std::optional<std::string>& v) { return v ? Text(*v) : Nil(); }
XPCValue XPCValue::Int64(int64_t v) {
  XPCValue x;
  x.type_ = Type::Int64;
  x.number_ = static_cast<uint64_t>(v);
  return x;
}
XPCValue XPCValue::UInt64(uint64_t v) {
  XPCValue x;
  x.type_ = Type::UInt64;
  x.number_ = v;
  return x;
}
XPCValue XPCValue::Bool(bool v) {
  XPCValue x;
  x.type_ = Type::Bool;
  x.number_ = v ? 1 : 0;
  return x;
}
XPCValue XPCValue::Bytes(std::vector<uint8_t> v) {
  XPCValue x;
  x.type_ = Type::Bytes;
  x.bytes_ = std::move(v);
  return x;
}
XPCValue XPCValue::Bytes(const std::optional<std::vector<uint8_t>>& v) { return v ? Bytes(*v) : Nil(); }

std::optional<std::string> XPCValue::text() const {
  if (type_ != Type::Text) return std::nullopt;
  return text_;
}
int64_t XPCValue::int64() const {
  return (type_ == Type::Int64 || type_ == Type::UInt64 || type_ == Type::Bool) ? static_cast<int64_t>(number_) : 0;
}
uint64_t XPCValue::uint64() const {
  return (type_ == Type::Int64 || type_ == Type::UInt64 || type_ == Type::Bool) ? number_ : 0;
}
bool XPCValue::boolean() const { return (type_ == Type::Bool || type_ == Type::Int64 || type_ == Type::UInt64) && number_ != 0; }
std::optional<std::vector<uint8_t>> XPCValue::bytes() const {
  if (type_ != Type::Bytes) return std::nullopt;
  return bytes_;
}
std::optional<std::vector<uint8_t>> XPCValue::takeBytes() {
  if (type_ != Type::Bytes) return std::nullopt;
  return std::move(bytes_);
}

namespace {

void Put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Cursor {
  const uint8_t* p;
  std::size_t left;
  bool Take(uint64_t& v, int bytes) {
    if (left < static_cast<std::size_t>(bytes)) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    p += bytes;
    left -= bytes;
    return true;
  }
};

bool WriteAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The first piece of a frame body read at once; later pieces double it.
constexpr std::size_t kReadStep = 64 * 1024;

bool ReadAll(int fd, uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> EncodeFrame(const XPCFrame& frame) {
  std::vector<uint8_t> out;
  out.reserve(64);
  Put(out, 0, 4);
  out.push_back(static_cast<uint8_t>(frame.kind));
  Put(out, frame.sequence, 8);
  Put(out, frame.operation, 2);
  out.push_back(static_cast<uint8_t>(frame.arguments.size()));
  for (const XPCValue& v : frame.arguments) {
    out.push_back(static_cast<uint8_t>(v.type()));
    switch (v.type()) {
      case XPCValue::Type::Nil:
        break;
      case XPCValue::Type::Text: {
        const std::string t = v.textOrEmpty();
        Put(out, t.size(), 4);
        out.insert(out.end(), t.begin(), t.end());
        break;
      }
      case XPCValue::Type::Int64:
      case XPCValue::Type::UInt64:
        Put(out, v.uint64(), 8);
        break;
      case XPCValue::Type::Bool:
        out.push_back(v.boolean() ? 1 : 0);
        break;
      case XPCValue::Type::Bytes: {
        const auto b = v.bytes();
        Put(out, b->size(), 8);
        out.insert(out.end(), b->begin(), b->end());
        break;
      }
    }
  }
  const uint64_t body = out.size() - 4;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(body >> (8 * i));
  return out;
}

std::optional<XPCFrame> DecodeFrame(const uint8_t* data, std::size_t size) {
  Cursor c{data, size};
  XPCFrame f;
  uint64_t kind, seq, op, argc;
  if (!c.Take(kind, 1) || !c.Take(seq, 8) || !c.Take(op, 2) || !c.Take(argc, 1)) return std::nullopt;
  if (kind != 1 && kind != 2) return std::nullopt;
  if (argc > kMaxArguments) return std::nullopt;
  f.kind = static_cast<FrameKind>(kind);
  f.sequence = seq;
  f.operation = static_cast<uint16_t>(op);
  for (uint64_t i = 0; i < argc; ++i) {
    uint64_t type;
    if (!c.Take(type, 1)) return std::nullopt;
    switch (type) {
      case 0:
        f.arguments.push_back(XPCValue::Nil());
        break;
      case 1: {
        uint64_t n;
        if (!c.Take(n, 4) || n > c.left) return std::nullopt;
        f.arguments.push_back(XPCValue::Text(std::string(reinterpret_cast<const char*>(c.p), n)));
        c.p += n;
        c.left -= n;
        break;
      }
      case 2:
      case 3: {
        uint64_t v;
        if (!c.Take(v, 8)) return std::nullopt;
        f.arguments.push_back(type == 2 ? XPCValue::Int64(static_cast<int64_t>(v)) : XPCValue::UInt64(v));
        break;
      }
      case 4: {
        uint64_t v;
        if (!c.Take(v, 1) || v > 1) return std::nullopt;
        f.arguments.push_back(XPCValue::Bool(v != 0));
        break;
      }
      case 5: {
        uint64_t n;
        if (!c.Take(n, 8) || n > c.left) return std::nullopt;
        f.arguments.push_back(XPCValue::Bytes(std::vector<uint8_t>(c.p, c.p + n)));
        c.p += n;
        c.left -= n;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (c.left != 0) return std::nullopt;
  return f;
}

bool WriteFrame(int fd, const XPCFrame& frame) {
  const std::vector<uint8_t> bytes = EncodeFrame(frame);
  if (bytes.size() - 4 > kMaxFrameBytes) return false;
  return WriteAll(fd, bytes.data(), bytes.size());
}

std::optional<XPCFrame> ReadFrame(int fd, uint64_t maxBytes) {
  uint8_t head[4];
  if (!ReadAll(fd, head, 4)) return std::nullopt;
  const uint64_t n = head[0] | (uint64_t(head[1]) << 8) | (uint64_t(head[2]) << 16) | (uint64_t(head[3]) << 24);
  if (n > std::min(maxBytes, kMaxFrameBytes)) return std::nullopt;
  // The announced length is only a claim: the buffer grows with what has
  // arrived (at most doubling it), so a peer that announces a gigabyte and
  // sends a header costs a few kilobytes.
  std::vector<uint8_t> body;
  while (body.size() < n) {
    const std::size_t have = body.size();
    const std::size_t step = static_cast<std::size_t>(std::min<uint64_t>(n - have, std::max(kReadStep, have)));
    body.resize(have + step);
    std::size_t got = 0;
    while (got < step) {
      const ssize_t r = ::recv(fd, body.data() + have + got, step - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      got += static_cast<std::size_t>(r);
    }
  }
  return DecodeFrame(body.data(), body.size());
}

}  // namespace zk::xpc
