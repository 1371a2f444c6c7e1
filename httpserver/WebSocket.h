// The server side of one WebSocket: completes the handshake (hixie-76 with
// its two numeric keys and 8-byte body, or RFC 6455), reads frames and hands
// text messages to its delegate, and sends text frames. Every socket
// callback and state change runs on the WebSocket's own serial queue.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "httpserver/HTTPMessage.h"
#include "httpserver/ZKAsyncSocket.h"

class WebSocket;

class WebSocketDelegate {
 public:
  virtual ~WebSocketDelegate() = default;
  virtual void webSocketDidOpen(const std::shared_ptr<WebSocket>& /*ws*/) {}
  // No text when the message bytes were not UTF-8.
  virtual void webSocket_didReceiveMessage(const std::shared_ptr<WebSocket>& /*ws*/,
                                           const std::optional<std::string>& /*msg*/) {}
  virtual void webSocketDidClose(const std::shared_ptr<WebSocket>& /*ws*/) {}
};

inline constexpr const char* WebSocketDidDieNotification = "WebSocketDidDie";

class WebSocket : public ZKAsyncSocketDelegate, public std::enable_shared_from_this<WebSocket> {
 public:
  static bool isWebSocketRequest(const HTTPMessage& request);
  static bool isVersion76Request(const HTTPMessage& request);
  static bool isRFC6455Request(const HTTPMessage& request);

  // Null without a request. Takes the socket over as its delegate.
  static std::shared_ptr<WebSocket> initWithRequest_socket(const std::optional<HTTPMessage>& request,
                                                           const ZKAsyncSocketPtr& socket);
  WebSocket(HTTPMessage request, ZKAsyncSocketPtr socket);
  ~WebSocket() override;

  void start();
  void stop();
  void sendMessage(const std::string& msg);
  void sendData(const std::vector<uint8_t>& data);

  std::shared_ptr<WebSocketDelegate> delegate();
  void setDelegate(const std::shared_ptr<WebSocketDelegate>& delegate);
  dispatch_queue_t websocketQueue() const { return websocketQueue_; }

  // Overridable notifications.
  virtual void didOpen();
  virtual void didReceiveMessage(const std::optional<std::string>& msg);
  virtual void didClose();

  // Handshake parts.
  std::string originResponseHeaderValue();
  std::string locationResponseHeaderValue();
  std::optional<std::string> secWebSocketKeyResponseHeaderValue();
  static std::array<uint8_t, 4> processKey(const std::string& key);
  // The 16-byte hixie-76 reply body for the request's two keys and body.
  std::vector<uint8_t> responseBodyForKey1_key2_body(const std::vector<uint8_t>& body);

  // The longest message of the older framing; a peer that never ends one is
  // closed.
  static constexpr uint64_t kMaxVersion76MessageLength = 65536;

  // Socket delegate.
  void socket_didReadData_withTag(const ZKAsyncSocketPtr& sock, const ZKSocketBytes& data,
                                  int64_t tag) override;
  void socketDidDisconnect_withError(const ZKAsyncSocketPtr& sock, const ZKErrorPtr& err) override;

 private:
  void readRequestBody();
  void sendResponseHeaders();
  void sendResponseBody(const std::vector<uint8_t>& body);
  void readNextFrame();
  void closeOnQueue();

  dispatch_queue_t websocketQueue_;
  HTTPMessage request_;
  ZKAsyncSocketPtr asyncSocket_;
  const uint8_t term_ = 0xFF;
  bool isStarted_ = false;
  bool isVersion76_ = false;
  bool isRFC6455_ = false;
  bool isClosed_ = false;
  std::weak_ptr<WebSocketDelegate> delegate_;
  bool nextFrameMasked_ = false;
  uint64_t nextOpCode_ = 0;
  std::optional<std::array<uint8_t, 4>> maskingKey_;
};
