#include "platform/xpc/XPCMessage.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
std::optional<std::string> XPCValue::takeText() {
  if (type_ != Type::Text) return std::nullopt;
  return std::move(text_);
}
std::optional<std::vector<uint8_t>> XPCValue::takeBytes() {
  if (type_ != Type::Bytes) return std::nullopt;
  return std::move(bytes_);
}

namespace {

void Put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A frame body in memory, read as BodyReader reads one from a socket.
struct Cursor {
  const uint8_t* p;
  std::size_t rest;
  uint64_t left() const { return rest; }
  bool Take(uint64_t& v, int bytes) {
    if (rest < static_cast<std::size_t>(bytes)) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    p += bytes;
    rest -= bytes;
    return true;
  }
  template <typename Container>
  bool TakePayload(uint64_t n, Container* out) {
    if (n > rest) return false;
    out->assign(reinterpret_cast<const typename Container::value_type*>(p),
                reinterpret_cast<const typename Container::value_type*>(p + n));
    p += n;
    rest -= static_cast<std::size_t>(n);
    return true;
  }
};

// The first piece of a payload received at once; later pieces double it.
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

// A frame as it goes out: every byte but the text and bytes payloads is laid
// out in `head`, and each payload is sent from where it lies, so a large
// reply is not copied before it is written.
struct FrameLayout {
  struct Payload {
    std::size_t at;  // the payload follows head[0, at)
    const void* data;
    std::size_t size;
  };
  std::vector<uint8_t> head;
  std::vector<Payload> payloads;
  uint64_t body = 0;  // bytes after the length prefix

  explicit FrameLayout(const XPCFrame& frame) {
    head.reserve(16 + 9 * frame.arguments.size());
    Put(head, 0, 4);
    head.push_back(static_cast<uint8_t>(frame.kind));
    Put(head, frame.sequence, 8);
    Put(head, frame.operation, 2);
    head.push_back(static_cast<uint8_t>(frame.arguments.size()));
    uint64_t payloadBytes = 0;
    // A payload's length goes into the head, its bytes stay where they are.
    auto payload = [&](const void* data, std::size_t size, int lengthBytes) {
      Put(head, size, lengthBytes);
      payloads.push_back({head.size(), data, size});
      payloadBytes += size;
    };
    for (const XPCValue& v : frame.arguments) {
      head.push_back(static_cast<uint8_t>(v.type()));
      switch (v.type()) {
        case XPCValue::Type::Nil:
          break;
        case XPCValue::Type::Text:
          payload(v.text_.data(), v.text_.size(), 4);
          break;
        case XPCValue::Type::Int64:
        case XPCValue::Type::UInt64:
          Put(head, v.uint64(), 8);
          break;
        case XPCValue::Type::Bool:
          head.push_back(v.boolean() ? 1 : 0);
          break;
        case XPCValue::Type::Bytes:
          payload(v.bytes_.data(), v.bytes_.size(), 8);
          break;
      }
    }
    body = head.size() - 4 + payloadBytes;
    for (int i = 0; i < 4; ++i) head[i] = static_cast<uint8_t>(body >> (8 * i));
  }

  // The pieces in wire order.
  template <typename Each>
  void ForEach(Each&& each) const {
    std::size_t from = 0;
    for (const Payload& p : payloads) {
      if (p.at > from) each(head.data() + from, p.at - from);
      if (p.size != 0) each(p.data, p.size);
      from = p.at;
    }
    if (head.size() > from) each(head.data() + from, head.size() - from);
  }
};

std::vector<uint8_t> EncodeFrame(const XPCFrame& frame) {
  const FrameLayout layout(frame);
  std::vector<uint8_t> out;
  out.reserve(static_cast<std::size_t>(layout.body) + 4);
  layout.ForEach([&](const void* data, std::size_t size) {
    const auto* b = static_cast<const uint8_t*>(data);
    out.insert(out.end(), b, b + size);
  });
  return out;
}

namespace {

// The body after the length prefix, from memory or from a socket.
template <typename Source>
std::optional<XPCFrame> Decode(Source& c) {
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
        uint64_t len;
        std::string text;
        if (!c.Take(len, 4) || !c.TakePayload(len, &text)) return std::nullopt;
        f.arguments.push_back(XPCValue::Text(std::move(text)));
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
        uint64_t len;
        std::vector<uint8_t> bytes;
        if (!c.Take(len, 8) || !c.TakePayload(len, &bytes)) return std::nullopt;
        f.arguments.push_back(XPCValue::Bytes(std::move(bytes)));
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (c.left() != 0) return std::nullopt;
  return f;
}

}  // namespace

std::optional<XPCFrame> DecodeFrame(const uint8_t* data, std::size_t size) {
  Cursor c{data, size};
  return Decode(c);
}

bool WriteFrame(int fd, const XPCFrame& frame) {
  const FrameLayout layout(frame);
  if (layout.body > kMaxFrameBytes) return false;
  std::vector<iovec> pieces;
  layout.ForEach([&](const void* data, std::size_t size) { pieces.push_back({const_cast<void*>(data), size}); });
  std::size_t first = 0;
  while (first < pieces.size()) {
    msghdr m{};
    m.msg_iov = pieces.data() + first;
    m.msg_iovlen = std::min<std::size_t>(pieces.size() - first, IOV_MAX);
    const ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Past what went out: whole pieces, then into the one cut short.
    auto left = static_cast<std::size_t>(n);
    while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left != 0) {
      pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return true;
}

namespace {

// Reads one frame's body from the socket as it is decoded: the small fields
// come through a staging buffer, and each text or bytes payload is received
// straight into the value that keeps it. Nothing past the frame is read.
class BodyReader {
 public:
  BodyReader(int fd, uint64_t size) : fd_(fd), unread_(size) {}

  uint64_t left() const { return unread_ + (have_ - pos_); }

  bool Take(uint64_t& v, int bytes) {
    if (!Stage(static_cast<std::size_t>(bytes))) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(buf_[pos_ + i]) << (8 * i);
    pos_ += static_cast<std::size_t>(bytes);
    return true;
  }

  // A payload of n bytes into `out` (a std::string or a byte vector). The
  // length is only a claim: room for up to 16 MiB is reserved at once (not
  // touched until written), and the value grows with what has arrived, at
  // most doubling, so a peer that claims a gigabyte and sends a header costs
  // nothing, and an honest reply is received without being copied again.
  template <typename Container>
  bool TakePayload(uint64_t n, Container* out) {
    if (n > left()) return false;
    const auto size = static_cast<std::size_t>(n);
    out->clear();
    out->reserve(std::min(size, kReserveAtOnce));
    while (out->size() < size) {
      const std::size_t have = out->size();
      const std::size_t step = std::min(size - have, std::max(kReadStep, have));
      out->resize(have + step);
      if (!Fill(reinterpret_cast<uint8_t*>(out->data()) + have, step)) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kReserveAtOnce = 16 * 1024 * 1024;

  // At least `need` staged bytes (need <= the buffer's size).
  bool Stage(std::size_t need) {
    if (have_ - pos_ >= need) return true;
    std::memmove(buf_, buf_ + pos_, have_ - pos_);
    have_ -= pos_;
    pos_ = 0;
    while (have_ < need) {
      const std::size_t room = static_cast<std::size_t>(std::min<uint64_t>(sizeof buf_ - have_, unread_));
      if (room == 0) return false;  // the frame ends first
      const ssize_t r = ::recv(fd_, buf_ + have_, room, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      have_ += static_cast<std::size_t>(r);
      unread_ -= static_cast<uint64_t>(r);
    }
    return true;
  }

  // Exactly `size` bytes into `to`: what is staged first, then from the socket.
  bool Fill(uint8_t* to, std::size_t size) {
    const std::size_t staged = std::min(size, have_ - pos_);
    std::memcpy(to, buf_ + pos_, staged);
    pos_ += staged;
    to += staged;
    size -= staged;
    if (size > unread_ || !ReadAll(fd_, to, size)) return false;
    unread_ -= size;
    return true;
  }

  int fd_;
  uint64_t unread_;  // of the frame, not yet received
  uint8_t buf_[4096];
  std::size_t have_ = 0, pos_ = 0;
};

}  // namespace

std::optional<XPCFrame> ReadFrame(int fd, uint64_t maxBytes) {
  uint8_t head[4];
  if (!ReadAll(fd, head, 4)) return std::nullopt;
  const uint64_t n = head[0] | (uint64_t(head[1]) << 8) | (uint64_t(head[2]) << 16) | (uint64_t(head[3]) << 24);
  if (n > std::min(maxBytes, kMaxFrameBytes)) return std::nullopt;
  BodyReader body(fd, n);
  return Decode(body);
}

}  // namespace zk::xpc
