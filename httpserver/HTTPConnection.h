// One accepted connection of the embedded server: reads requests (header
// line by line, then the body when the method has one), checks version and
// authentication, hands WebSocket upgrades over, picks a response and sends
// it, then reads the next request or closes. Requests are handled strictly
// one after another. All work runs on the connection's serial queue.
//
// Meant as a base class: which methods are served, what a body does, which
// URIs need a password and which response answers a URI are overridable.
#pragma once

#include <atomic>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "httpserver/ZKRange.h"
#include "httpserver/HTTPMessage.h"
#include "httpserver/HTTPResponse.h"
#include "httpserver/HTTPServer.h"
#include "httpserver/ZKAsyncSocket.h"

class WebSocket;

// The parts of a request's "Authorization" header.
class HTTPAuthenticationRequest {
 public:
  explicit HTTPAuthenticationRequest(const HTTPMessage& request);

  bool isBasic() const { return isBasic_; }
  bool isDigest() const { return isDigest_; }
  const std::optional<std::string>& base64Credentials() const { return base64Credentials_; }
  const std::optional<std::string>& username() const { return username_; }
  const std::optional<std::string>& realm() const { return realm_; }
  const std::optional<std::string>& nonce() const { return nonce_; }
  const std::optional<std::string>& uri() const { return uri_; }
  const std::optional<std::string>& qop() const { return qop_; }
  const std::optional<std::string>& nc() const { return nc_; }
  const std::optional<std::string>& cnonce() const { return cnonce_; }
  const std::optional<std::string>& response() const { return response_; }

  static std::optional<std::string> quotedSubHeaderFieldValue_fromHeaderFieldValue(const std::string& param,
                                                                                   const std::string& header);
  static std::optional<std::string> nonquotedSubHeaderFieldValue_fromHeaderFieldValue(const std::string& param,
                                                                                      const std::string& header);

 private:
  bool isBasic_ = false;
  bool isDigest_ = false;
  std::optional<std::string> base64Credentials_, username_, realm_, nonce_, uri_, qop_, nc_, cnonce_, response_;
};

class HTTPConnection : public ZKAsyncSocketDelegate,
                       public HTTPResponseOwner,
                       public std::enable_shared_from_this<HTTPConnection> {
 public:
  // True once the connection has announced its death.
  bool hasDied() const { return died_.load(); }
  HTTPConnection(const ZKAsyncSocketPtr& socket, const HTTPConfigPtr& config);
  ~HTTPConnection() override;
  template <class T = HTTPConnection>
  static std::shared_ptr<HTTPConnection> initWithAsyncSocket_configuration(const ZKAsyncSocketPtr& socket,
                                                                           const HTTPConfigPtr& config) {
    auto connection = std::make_shared<T>(socket, config);
    connection->attachToSocket();
    return connection;
  }
  // The connection class of the server for a subclass T.
  template <class T>
  static HTTPConnectionClass connectionClass() {
    return [](const ZKAsyncSocketPtr& s, const HTTPConfigPtr& c) { return initWithAsyncSocket_configuration<T>(s, c); };
  }

  void start();
  void stop();
  dispatch_queue_t connectionQueue() const { return connectionQueue_; }

  // --- Hooks ------------------------------------------------------------------
  virtual bool supportsMethod_atPath(const std::string& method, const std::string& path);
  virtual bool expectsRequestBodyFromMethod_atPath(const std::string& method, const std::string& path);
  virtual bool isSecureServer() { return false; }
  virtual std::optional<std::vector<std::any>> sslIdentityAndCertificates() { return std::nullopt; }
  virtual bool isPasswordProtected(const std::string& path) { (void)path; return false; }
  virtual bool useDigestAccessAuthentication() { return true; }
  virtual std::string realm();
  virtual std::optional<std::string> passwordForUser(const std::string& username) { (void)username; return std::nullopt; }
  virtual HTTPResponsePtr httpResponseForMethod_URI(const std::string& method, const std::string& path);
  virtual std::shared_ptr<WebSocket> webSocketForURI(const std::string& path) { (void)path; return nullptr; }
  virtual void prepareForBodyWithSize(uint64_t contentLength) { (void)contentLength; }
  virtual void processBodyData(const std::vector<uint8_t>& postDataChunk) { (void)postDataChunk; }
  virtual void finishBody() {}
  virtual std::vector<std::string> directoryIndexFileNames() { return {"index.html", "index.htm"}; }
  virtual std::optional<std::string> filePathForURI(const std::string& path) {
    return filePathForURI_allowDirectory(path, false);
  }
  virtual std::optional<std::string> filePathForURI_allowDirectory(const std::string& path, bool allowDirectory);
  virtual bool shouldDie();
  virtual void finishResponse();
  virtual void die();

  // --- Utilities ------------------------------------------------------------
  std::optional<std::string> requestURI();
  std::optional<std::map<std::string, std::optional<std::string>>> parseGetParams();
  static std::map<std::string, std::optional<std::string>> parseParams(const std::string& query);
  static std::string dateAsString(double secondsSince1970);

  // --- Authentication ----------------------------------------------------------
  static std::string generateNonce();
  static bool hasRecentNonce(const std::string& nonce);
  // Seconds a nonce stays valid.
  static constexpr double kNonceLifetime = 300;
  bool isAuthenticated();
  void addDigestAuthChallenge(HTTPMessage& response);
  void addBasicAuthChallenge(HTTPMessage& response);

  // --- Replies of the connection itself ------------------------------------------
  virtual void handleVersionNotSupported(const std::string& version);
  virtual void handleAuthenticationFailed();
  virtual void handleResourceNotFound();
  virtual void handleInvalidRequest(const std::optional<std::vector<uint8_t>>& data);
  virtual void handleUnknownMethod(const std::string& method);
  std::vector<uint8_t> preprocessResponse(HTTPMessage& response);
  std::vector<uint8_t> preprocessErrorResponse(HTTPMessage& response);

  // --- Ranges and sending -----------------------------------------------------------
  bool parseRangeRequest_withContentLength(const std::string& rangeHeader, uint64_t contentLength);
  HTTPMessage newUniRangeResponse(uint64_t contentLength);
  HTTPMessage newMultiRangeResponse(uint64_t contentLength);
  static std::vector<uint8_t> chunkedTransferSizeLineForLength(uint64_t length);
  static std::vector<uint8_t> chunkedTransferFooter();
  uint64_t writeQueueSize() const;

  // Called by responses from any thread.
  void responseHasAvailableData(HTTPResponse* sender) override;
  void responseDidAbort(HTTPResponse* sender) override;

  // Socket delegate.
  void socket_didReadData_withTag(const ZKAsyncSocketPtr& sock, const ZKSocketBytes& data, int64_t tag) override;
  void socket_didWriteDataWithTag(const ZKAsyncSocketPtr& sock, int64_t tag) override;
  void socketDidDisconnect_withError(const ZKAsyncSocketPtr& sock, const ZKErrorPtr& err) override;

  static constexpr uint64_t kMaxChunk = 524288;  // body piece size and write-queue limit

 protected:
  const HTTPMessage& request() const { return request_; }
  const HTTPConfigPtr& config() const { return config_; }
  ZKAsyncSocketPtr asyncSocket() const { return asyncSocket_; }

 private:
  void attachToSocket();
  void startConnection();
  void startReadingRequest();
  void replyToHTTPRequest();
  void sendResponseHeadersAndBody();
  void continueSendingStandardResponseBody();
  void continueSendingSingleRangeResponseBody();
  void continueSendingMultiRangeResponseBody();
  // Writes one piece of a full reply (chunk framing or raw bytes).
  void writeFullBodyPiece(const HTTPBytes& data);
  void writeChunkedEndIfDone();
  void dropOldestSize();
  void readBodyPiece(int64_t tag, uint64_t remaining);

  dispatch_queue_t connectionQueue_;
  ZKAsyncSocketPtr asyncSocket_;
  HTTPConfigPtr config_;
  bool started_ = false;
  HTTPMessage request_;
  uint32_t numHeaderLines_ = 0;
  bool sentResponseHeaders_ = false;
  std::optional<std::string> nonce_;
  int64_t lastNC_ = 0;
  HTTPResponsePtr httpResponse_;
  std::optional<std::vector<_ZKRange>> ranges_;
  std::vector<std::vector<uint8_t>> ranges_headers_;
  std::string ranges_boundry_;
  int32_t rangeIndex_ = 0;
  uint64_t requestContentLength_ = 0;
  uint64_t requestContentLengthReceived_ = 0;
  uint64_t requestChunkSize_ = 0;
  uint64_t requestChunkSizeReceived_ = 0;
  std::deque<uint64_t> responseDataSizes_;
  // How the current full reply is framed: chunked, or (chunked content to an
  // HTTP/1.0 client) raw bytes ended by closing the connection.
  bool replyChunked_ = false;
  bool replyUnframed_ = false;
  std::atomic<bool> died_{false};
};
