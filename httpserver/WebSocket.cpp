/*
 * Runs one WebSocket connection after the HTTP upgrade, on its own serial queue, where the socket
 * delivers its callbacks. start sends the handshake; for version 76 it first reads the 8-byte
 * request body. After that, a chain of tagged socket reads parses frames one step at a time.
 * socket_didReadData_withTag routes each finished read by its tag and queues the next one. Only
 * text messages reach the delegate. Any other opcode, a bad frame byte or a 64-bit length closes
 * the connection, and didClose reports the end once.
 */
#include "httpserver/WebSocket.h"

#include "httpserver/HTTPLogging.h"
#include "httpserver/ZKData.h"
#include "platform/dispatch/NSNotificationCenter.h"
#include "platform/foundation/Text.h"

namespace {

// Tags label each socket read and write so its completion can be routed. TAG_PREFIX and
// TAG_MSG_PLUS_SUFFIX serve the older delimited framing, and the later tags serve the
// length-prefixed one.
enum : int64_t {
  TIMEOUT_NONE = -1,
  TAG_HTTP_REQUEST_BODY = 100,
  TAG_HTTP_RESPONSE_HEADERS = 200,
  TAG_HTTP_RESPONSE_BODY = 201,
  TAG_PREFIX = 300,
  TAG_MSG_PLUS_SUFFIX = 301,
  TAG_MSG_WITH_LENGTH = 302,
  TAG_MSG_MASKING_KEY = 303,
  TAG_PAYLOAD_PREFIX = 304,
  TAG_PAYLOAD_LENGTH = 305,
  TAG_PAYLOAD_LENGTH16 = 306,
  TAG_PAYLOAD_LENGTH64 = 307,
};

enum : uint64_t { OP_CONTINUATION = 0, OP_TEXT = 1, OP_BINARY = 2, OP_CLOSE = 8, OP_PING = 9, OP_PONG = 10 };

bool EqualsIgnoringCase(const std::optional<std::string>& value, const char* expected) {
  return value && zk::CaseInsensitiveCompare(*value, expected) == 0;
}

bool ContainsIgnoringCase(const std::optional<std::string>& value, const char* needle) {
  return value && zk::Lowercase(*value).find(zk::Lowercase(needle)) != std::string::npos;
}

// Checks a frame's first byte. Any reserved bit in 0x70, or a reserved opcode 3-7 or 11-15, makes
// it invalid. For example, 0x81 passes and 0xC1 fails on its reserved bit.
bool IsValidWebSocketFrame(uint8_t frame) {
  const uint8_t rsv = frame & 0x70;
  const uint8_t opcode = frame & 0x0F;
  if (rsv) return false;
  if (opcode >= 3 && opcode <= 7) return false;
  if (opcode >= 11) return false;
  return true;
}

// Returns empty when the bytes are not strict UTF-8, so the delegate gets no text rather than
// broken text.
std::optional<std::string> TextOf(const uint8_t* bytes, size_t length) {
  std::string text(reinterpret_cast<const char*>(bytes), length);
  if (!zk::DecodeUtf8Strict(text)) return std::nullopt;
  return text;
}

}  // namespace

// Upgrade must equal WebSocket in any case, while Connection need only contain upgrade, so a list
// like "keep-alive, Upgrade" also matches.
bool WebSocket::isWebSocketRequest(const HTTPMessage& request) {
  return EqualsIgnoringCase(request.headerField("Upgrade"), "WebSocket") &&
         ContainsIgnoringCase(request.headerField("Connection"), "Upgrade");
}

bool WebSocket::isVersion76Request(const HTTPMessage& request) {
  return request.headerField("Sec-WebSocket-Key1") && request.headerField("Sec-WebSocket-Key2");
}

bool WebSocket::isRFC6455Request(const HTTPMessage& request) {
  return request.headerField("Sec-WebSocket-Key").has_value();
}

// Returns null without a request. The socket's callbacks are pointed at the new object on its own
// queue.
std::shared_ptr<WebSocket> WebSocket::initWithRequest_socket(const std::optional<HTTPMessage>& request,
                                                             const ZKAsyncSocketPtr& socket) {
  if (!request) return nullptr;
  auto ws = std::make_shared<WebSocket>(*request, socket);
  socket->setDelegate_delegateQueue(ws, ws->websocketQueue_);
  return ws;
}

// The protocol flags are computed once from the request headers and decide the framing for the
// whole connection.
WebSocket::WebSocket(HTTPMessage request, ZKAsyncSocketPtr socket)
    : websocketQueue_(dispatch_queue_create("WebSocket", DISPATCH_QUEUE_SERIAL)),
      request_(std::move(request)),
      asyncSocket_(std::move(socket)) {
  isVersion76_ = isVersion76Request(request_);
  isRFC6455_ = isRFC6455Request(request_);
}

WebSocket::~WebSocket() {
  if (asyncSocket_) {
    asyncSocket_->setDelegate_delegateQueue(nullptr, nullptr);
    asyncSocket_->disconnect();
  }
}

// Calls after the first do nothing. Version 76 must read the 8-byte body before it can answer;
// other versions answer and open at once.
void WebSocket::start() {
  auto self = shared_from_this();
  dispatch_async(websocketQueue_, [self] {
    if (self->isStarted_) return;
    self->isStarted_ = true;
    if (self->isVersion76_) {
      self->readRequestBody();
    } else {
      self->sendResponseHeaders();
      self->didOpen();
    }
  });
}

// The disconnect is queued behind any work already waiting on the queue.
void WebSocket::stop() {
  auto self = shared_from_this();
  dispatch_async(websocketQueue_, [self] { self->asyncSocket_->disconnect(); });
}

void WebSocket::sendMessage(const std::string& msg) {
  sendData(std::vector<uint8_t>(msg.begin(), msg.end()));
}

void WebSocket::sendData(const std::vector<uint8_t>& msgData) {
  auto frame = std::make_shared<std::vector<uint8_t>>();
  const uint64_t n = msgData.size();
  if (isRFC6455_) {
    // 0x81 marks the final frame of a text message, and the mask bit is never set. Up to 125
    // bytes, the length fits in the second byte. Up to 65535, it follows 126 as two big-endian
    // bytes. Anything longer follows 127 as eight bytes, the upper four zero. For example, 300
    // bytes give 0x7E 0x01 0x2C.
    frame->push_back(0x81);
    if (n <= 125) {
      frame->push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFFFF) {
      frame->push_back(0x7E);
      frame->push_back(static_cast<uint8_t>(n >> 8));
      frame->push_back(static_cast<uint8_t>(n));
    } else {
      frame->push_back(0x7F);
      frame->insert(frame->end(), 4, 0x00);
      for (int shift = 24; shift >= 0; shift -= 8) frame->push_back(static_cast<uint8_t>(n >> shift));
    }
    frame->insert(frame->end(), msgData.begin(), msgData.end());
  } else {
    // In the older protocol, the text goes between a 0x00 byte and a 0xFF byte.
    frame->push_back(0x00);
    frame->insert(frame->end(), msgData.begin(), msgData.end());
    frame->push_back(0xFF);
  }
  asyncSocket_->writeData_withTimeout_tag(ZKConstData(frame), TIMEOUT_NONE, 0);
}

std::shared_ptr<WebSocketDelegate> WebSocket::delegate() {
  std::shared_ptr<WebSocketDelegate> result;
  // A dispatch_sync onto the serial queue it is already running on would deadlock, so the weak
  // pointer is read directly there.
  if (websocketQueue_->isCurrent()) return delegate_.lock();
  dispatch_sync(websocketQueue_, [&] { result = delegate_.lock(); });
  return result;
}

void WebSocket::setDelegate(const std::shared_ptr<WebSocketDelegate>& newDelegate) {
  auto self = shared_from_this();
  std::weak_ptr<WebSocketDelegate> weak = newDelegate;
  // The delegate is held weakly, so the WebSocket does not keep it alive. The change lands after
  // any work queued earlier.
  dispatch_async(websocketQueue_, [self, weak] { self->delegate_ = weak; });
}

void WebSocket::readRequestBody() {
  // Version 76 clients send 8 bytes after the headers, and these bytes feed the MD5 answer in
  // sendResponseBody.
  asyncSocket_->readDataToLength_withTimeout_tag(8, TIMEOUT_NONE, TAG_HTTP_REQUEST_BODY);
}

std::string WebSocket::originResponseHeaderValue() {
  // The request's Origin is echoed back. Without one, the value falls back to localhost on the
  // socket's local port.
  if (auto origin = request_.headerField("Origin")) return *origin;
  return "http://localhost:" + std::to_string(asyncSocket_->localPort());
}

std::string WebSocket::locationResponseHeaderValue() {
  // The scheme is wss on a secure socket. The request target follows Host, or follows localhost
  // and the local port when there is no Host header.
  const std::string scheme = asyncSocket_->isSecure() ? "wss" : "ws";
  const std::string target = request_.url().value_or("");
  if (auto host = request_.headerField("Host")) return scheme + "://" + *host + target;
  return scheme + "://localhost:" + std::to_string(asyncSocket_->localPort()) + target;
}

std::optional<std::string> WebSocket::secWebSocketKeyResponseHeaderValue() {
  auto key = request_.headerField("Sec-WebSocket-Key");
  if (!key) return std::nullopt;
  // The client's key is joined with the fixed GUID, hashed with SHA-1 and base64 encoded to give
  // the accept value. Without a key, no value and no header.
  const std::string joined = *key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  return ZKData::base64Encoded(ZKData::sha1Digest(ZKBytes(joined.begin(), joined.end())));
}

void WebSocket::sendResponseHeaders() {
  HTTPMessage wsResponse = HTTPMessage::initResponseWithStatusCode_description_version(
      101, std::string("Web Socket Protocol Handshake"), kCFHTTPVersion1_1);
  wsResponse.setHeaderField_value("Upgrade", std::string("WebSocket"));
  wsResponse.setHeaderField_value("Connection", std::string("Upgrade"));
  // Version 76 header names carry the Sec- prefix, while older drafts use the plain names.
  wsResponse.setHeaderField_value(isVersion76_ ? "Sec-WebSocket-Origin" : "WebSocket-Origin",
                                  originResponseHeaderValue());
  wsResponse.setHeaderField_value(isVersion76_ ? "Sec-WebSocket-Location" : "WebSocket-Location",
                                  locationResponseHeaderValue());
  if (auto accept = secWebSocketKeyResponseHeaderValue()) {
    wsResponse.setHeaderField_value("Sec-WebSocket-Accept", *accept);
  }
  asyncSocket_->writeData_withTimeout_tag(wsResponse.messageData(), TIMEOUT_NONE, TAG_HTTP_RESPONSE_HEADERS);
}

// Keeps the digits and counts the spaces, divides the number by the count and returns the low 32
// bits big-endian. For example, "12 34" gives 1234 / 1 = 0x000004D2. A key with no spaces gives
// zero.
std::array<uint8_t, 4> WebSocket::processKey(const std::string& key) {
  std::string digits;
  uint64_t spaces = 0;
  for (char c : key) {
    if (c >= '0' && c <= '9') digits.push_back(c);
    if (c == ' ') ++spaces;
  }
  int64_t number = 0;
  for (char c : digits) {  // saturates like the number reader
    if (number > (INT64_MAX - (c - '0')) / 10) {
      number = INT64_MAX;
      break;
    }
    number = number * 10 + (c - '0');
  }
  const int64_t result = spaces > 0 ? number / static_cast<int64_t>(spaces) : 0;
  const auto low = static_cast<uint32_t>(result);
  return {static_cast<uint8_t>(low >> 24), static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 8),
          static_cast<uint8_t>(low)};
}

// The answer is the MD5 of 16 bytes: both 4-byte key numbers followed by the 8 body bytes.
std::vector<uint8_t> WebSocket::responseBodyForKey1_key2_body(const std::vector<uint8_t>& body) {
  auto k1 = processKey(request_.headerField("Sec-WebSocket-Key1").value_or(""));
  auto k2 = processKey(request_.headerField("Sec-WebSocket-Key2").value_or(""));
  ZKBytes d(k1.begin(), k1.end());
  d.insert(d.end(), k2.begin(), k2.end());
  d.insert(d.end(), body.begin(), body.end());
  return ZKData::md5Digest(d);
}

void WebSocket::sendResponseBody(const std::vector<uint8_t>& body) {
  asyncSocket_->writeData_withTimeout_tag(responseBodyForKey1_key2_body(body), TIMEOUT_NONE,
                                          TAG_HTTP_RESPONSE_BODY);
}

void WebSocket::readNextFrame() {
  asyncSocket_->readDataToLength_withTimeout_tag(1, TIMEOUT_NONE, isRFC6455_ ? TAG_PAYLOAD_PREFIX : TAG_PREFIX);
}

// The first frame read is queued before the delegate hears of the open.
void WebSocket::didOpen() {
  readNextFrame();
  if (auto d = delegate_.lock()) d->webSocketDidOpen(shared_from_this());
}

void WebSocket::didReceiveMessage(const std::optional<std::string>& msg) {
  if (auto d = delegate_.lock()) d->webSocket_didReceiveMessage(shared_from_this(), msg);
}

void WebSocket::didClose() {
  // Runs once, however the end came: the delegate hears of it once and the
  // server drops the WebSocket once.
  if (isClosed_) return;
  isClosed_ = true;
  asyncSocket_->disconnect();
  auto self = shared_from_this();
  if (auto d = delegate_.lock()) d->webSocketDidClose(self);
  // The notification carries this object, and self keeps it alive while the notification is
  // posted.
  NSNotificationCenter::defaultCenter()->postNotificationName_object(WebSocketDidDieNotification, self.get());
}

void WebSocket::closeOnQueue() { didClose(); }

void WebSocket::socket_didReadData_withTag(const ZKAsyncSocketPtr&, const ZKSocketBytes& data, int64_t tag) {
  // Reads that complete after the close are dropped.
  if (isClosed_) return;
  switch (tag) {
    case TAG_HTTP_REQUEST_BODY:
      // The headers, the digest body and the first frame read go onto the socket in that order.
      sendResponseHeaders();
      sendResponseBody(data);
      didOpen();
      break;
    case TAG_PREFIX:
      // A type byte below 0x80 starts a delimited text message, read up to term_ within
      // kMaxVersion76MessageLength bytes. Any other byte closes the connection.
      if (!data.empty() && data[0] < 0x80) {
        asyncSocket_->readDataToData_withTimeout_maxLength_tag({term_}, TIMEOUT_NONE,
                                                               kMaxVersion76MessageLength, TAG_MSG_PLUS_SUFFIX);
      } else {
        closeOnQueue();
      }
      break;
    case TAG_MSG_PLUS_SUFFIX:
      // The read includes the terminator, so its last byte is dropped before decoding.
      didReceiveMessage(TextOf(data.data(), data.empty() ? 0 : data.size() - 1));
      asyncSocket_->readDataToLength_withTimeout_tag(1, TIMEOUT_NONE, TAG_PREFIX);
      break;
    case TAG_PAYLOAD_PREFIX:
      if (!data.empty() && IsValidWebSocketFrame(data[0])) {
        // The low four bits are the opcode, kept until the payload arrives.
        nextOpCode_ = data[0] & 0x0F;
        asyncSocket_->readDataToLength_withTimeout_tag(1, TIMEOUT_NONE, TAG_PAYLOAD_LENGTH);
      } else {
        closeOnQueue();
      }
      break;
    case TAG_PAYLOAD_LENGTH: {
      const uint8_t frame = data.empty() ? 0 : data[0];
      // Bit 0x80 says the payload is masked. The low seven bits are the length, or 126 or 127 to
      // announce a 16-bit or 64-bit length. The key read is queued before the payload read, so it
      // completes first.
      nextFrameMasked_ = (frame & 0x80) != 0;
      maskingKey_.reset();
      const uint64_t length = frame & 0x7F;
      if (length <= 125) {
        if (nextFrameMasked_) asyncSocket_->readDataToLength_withTimeout_tag(4, TIMEOUT_NONE, TAG_MSG_MASKING_KEY);
        if (length == 0) {
          // The socket reads no zero-length payload: handle the frame now.
          if (!nextFrameMasked_) socket_didReadData_withTag(asyncSocket_, {}, TAG_MSG_WITH_LENGTH);
          else nextOpCode_ |= 0x100;  // finished when the key arrives
        } else {
          asyncSocket_->readDataToLength_withTimeout_tag(length, TIMEOUT_NONE, TAG_MSG_WITH_LENGTH);
        }
      } else if (length == 126) {
        asyncSocket_->readDataToLength_withTimeout_tag(2, TIMEOUT_NONE, TAG_PAYLOAD_LENGTH16);
      } else {
        asyncSocket_->readDataToLength_withTimeout_tag(8, TIMEOUT_NONE, TAG_PAYLOAD_LENGTH64);
      }
      break;
    }
    case TAG_PAYLOAD_LENGTH16: {
      // The length arrives as two big-endian bytes, so 0x01 0x2C is 300.
      const uint64_t length = data.size() >= 2 ? (static_cast<uint64_t>(data[0]) << 8) | data[1] : 0;
      if (nextFrameMasked_) asyncSocket_->readDataToLength_withTimeout_tag(4, TIMEOUT_NONE, TAG_MSG_MASKING_KEY);
      asyncSocket_->readDataToLength_withTimeout_tag(length, TIMEOUT_NONE, TAG_MSG_WITH_LENGTH);
      break;
    }
    case TAG_PAYLOAD_LENGTH64:
      closeOnQueue();  // such frames are not supported
      break;
    case TAG_MSG_MASKING_KEY:
      if (data.size() == 4) maskingKey_ = std::array<uint8_t, 4>{data[0], data[1], data[2], data[3]};
      if (nextOpCode_ & 0x100) {  // an empty masked frame: its payload is complete now
        nextOpCode_ &= 0xFF;
        socket_didReadData_withTag(asyncSocket_, {}, TAG_MSG_WITH_LENGTH);
      }
      break;
    case TAG_MSG_WITH_LENGTH: {
      std::vector<uint8_t> payload = data;
      if (nextFrameMasked_ && maskingKey_) {
        // Byte i is XORed with key byte i mod 4, which undoes the client's mask.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= (*maskingKey_)[i % 4];
      }
      // Only text is delivered. Binary, continuation, ping, pong and close frames all end the
      // connection.
      if (nextOpCode_ == OP_TEXT) {
        didReceiveMessage(TextOf(payload.data(), payload.size()));
        readNextFrame();
      } else {
        closeOnQueue();
      }
      break;
    }
    default:
      break;
  }
}

// A disconnect that comes after an earlier close returns at the isClosed_ check in didClose.
void WebSocket::socketDidDisconnect_withError(const ZKAsyncSocketPtr&, const ZKErrorPtr&) { didClose(); }
