// Fuzz entries for the HTTP side: the message parser fed a request or a
// response in pieces as they come off the socket, the number, range and
// Base64 utilities on the same bytes, and the prebuffer's terminator search
// with a terminator that may straddle a read packet and the prebuffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "httpserver/ZKRange.h"
#include "httpserver/HTTPMessage.h"
#include "httpserver/ZKAsyncPackets.h"
#include "httpserver/ZKAsyncSocketPreBuffer.h"
#include "httpserver/ZKData.h"
#include "httpserver/ZKNumber.h"

namespace zk::fuzz::http {

inline uint64_t Le64(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

// The first byte sets the piece size (1..64); the rest is the message.
inline void FuzzMessage(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const size_t piece = size_t(data[0] % 64) + 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (bool request : {true, false}) {
    HTTPMessage m = request ? HTTPMessage::initEmptyRequest()
                            : HTTPMessage::initResponseWithStatusCode_description_version(200, std::nullopt, "HTTP/1.1");
    for (size_t at = 0; at < text.size(); at += piece)
      if (!m.appendData(text.substr(at, piece))) break;
    (void)m.isHeaderComplete();
    (void)m.version();
    (void)m.method();
    (void)m.url();
    (void)m.statusCode();
    for (const auto& [name, value] : m.allHeaderFields()) (void)m.headerField(name);
    (void)m.headerField("Content-Length");
    (void)m.headerField("Range");
    (void)m.messageData();
  }
}

// The bytes as a number text, as Base64 text and as two ranges.
inline void FuzzUtilities(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int64_t s = 0;
  uint64_t u = 0;
  (void)ZKNumber::parseString_intoSInt64(text, &s);
  (void)ZKNumber::parseString_intoUInt64(text, &u);
  (void)ZKNumber::parseString_intoNSInteger(text, &s);
  (void)ZKNumber::parseString_intoNSUInteger(text, &u);
  const ZKBytes decoded = ZKData::base64Decoded(std::string_view(text));
  (void)ZKData::base64Decoded(ZKBytes(data, data + size));
  (void)ZKData::base64Encoded(decoded);
  (void)ZKData::hexStringValue(decoded);
  if (size >= 32) {
    const _ZKRange a = ZKMakeRange(Le64(data, 8), Le64(data + 8, 8));
    const _ZKRange b = ZKMakeRange(Le64(data + 16, 8), Le64(data + 24, 8));
    (void)intersectZKRanges(a, b);
    (void)ZKRangeValue(a).zkrangeCompare(ZKRangeValue(b));
  }
}

// Header: term length (1..16), bytes already in the packet, max length
// slack (0: no maximum); then the terminator, the packet's bytes, and the
// prebuffer's bytes.
inline void FuzzTermSearch(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const size_t termLength = size_t(data[0] % 16) + 1;
  size_t done = data[1];
  const uint8_t slack = data[2];
  data += 3;
  size -= 3;
  if (size < termLength) return;
  const std::vector<uint8_t> term(data, data + termLength);
  data += termLength;
  size -= termLength;
  done = std::min(done, size);
  const uint64_t maxLength = slack == 0 ? 0 : done + slack - 1;

  ZKAsyncReadPacket packet(nullptr, 0, maxLength, -1, 0, term, 0);
  packet.ensureCapacityForAdditionalDataOfLength(done);
  if (done) std::memcpy(packet.buffer->data() + packet.startOffset, data, done);
  packet.bytesDone = done;

  ZKAsyncSocketPreBuffer pre(4096);
  const size_t rest = size - done;
  pre.ensureCapacityForWrite(rest);
  if (rest) std::memcpy(pre.writeBuffer(), data + done, rest);
  pre.didWrite(rest);
  bool found = false;
  const uint64_t take = packet.readLengthForTermWithPreBuffer_found(pre, &found);
  if (take > pre.availableBytes()) __builtin_trap();

  // The same bytes read straight into the packet after its own.
  packet.ensureCapacityForAdditionalDataOfLength(rest);
  if (rest) std::memcpy(packet.buffer->data() + packet.startOffset + done, data + done, rest);
  const int64_t past = packet.searchForTermAfterPreBuffering(int64_t(rest));
  if (past > int64_t(rest)) __builtin_trap();
}

inline void FuzzHttp(const uint8_t* data, size_t size) {
  if (size < 1) return;
  // The first byte picks the part; every part sees every input shape.
  switch (data[0] % 3) {
    case 0: FuzzMessage(data + 1, size - 1); break;
    case 1: FuzzUtilities(data + 1, size - 1); break;
    default: FuzzTermSearch(data + 1, size - 1); break;
  }
}

}  // namespace zk::fuzz::http
