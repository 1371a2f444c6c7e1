// The embedded web server: owns the listening socket and its settings, makes
// one connection per accepted socket, keeps the live connections and
// WebSockets, and optionally publishes itself over DNS-SD.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "httpserver/ZKAsyncSocket.h"
#include "platform/bonjour/NSNetService.h"

class HTTPServer;
class HTTPConnection;
class WebSocket;

// What each new connection is handed.
class HTTPConfig {
 public:
  // Keeps both values as they are, no queue.
  static std::shared_ptr<HTTPConfig> initWithServer_documentRoot(std::weak_ptr<HTTPServer> server,
                                                                 std::optional<std::string> documentRoot);
  // Standardises the root and makes it end in "/"; keeps a queue that is set.
  static std::shared_ptr<HTTPConfig> initWithServer_documentRoot_queue(std::weak_ptr<HTTPServer> server,
                                                                       std::optional<std::string> documentRoot,
                                                                       dispatch_queue_t queue);

  std::shared_ptr<HTTPServer> server() const { return server_.lock(); }
  const std::optional<std::string>& documentRoot() const { return documentRoot_; }
  const dispatch_queue_t& queue() const { return queue_; }

 private:
  std::weak_ptr<HTTPServer> server_;
  std::optional<std::string> documentRoot_;
  dispatch_queue_t queue_;
};
using HTTPConfigPtr = std::shared_ptr<HTTPConfig>;

// Makes the connection for an accepted socket (the connection class).
using HTTPConnectionClass =
    std::function<std::shared_ptr<HTTPConnection>(const ZKAsyncSocketPtr&, const HTTPConfigPtr&)>;

inline constexpr const char* HTTPConnectionDidDieNotification = "HTTPConnectionDidDie";

class HTTPServer : public ZKAsyncSocketDelegate,
                   public NSNetServiceDelegate,
                   public std::enable_shared_from_this<HTTPServer> {
 public:
  static std::shared_ptr<HTTPServer> init();
  HTTPServer();
  ~HTTPServer() override;

  // Settings: getters wait for the server queue, setters store on it later.
  std::optional<std::string> documentRoot();
  void setDocumentRoot(std::optional<std::string> value);
  HTTPConnectionClass connectionClass();
  void setConnectionClass(HTTPConnectionClass value);
  std::optional<std::string> interface();
  void setInterface(std::optional<std::string> value);
  uint16_t port();
  void setPort(uint16_t value);
  std::string domain();
  void setDomain(std::string value);
  std::string name();
  void setName(std::string value);
  std::optional<std::string> type();
  void setType(std::optional<std::string> value);
  std::optional<std::map<std::string, std::string>> TXTRecordDictionary();
  void setTXTRecordDictionary(std::optional<std::map<std::string, std::string>> value);

  uint16_t listeningPort();
  std::optional<std::string> publishedName();

  bool start(ZKErrorPtr* errPtr);
  void stop() { stop(false); }
  void stop(bool keepExistingConnections);
  bool isRunning();

  void addWebSocket(const std::shared_ptr<WebSocket>& ws);
  size_t numberOfHTTPConnections();
  size_t numberOfWebSocketConnections();

  HTTPConfigPtr config();
  void republishBonjour();

  // Socket delegate.
  void socket_didAcceptNewSocket(const ZKAsyncSocketPtr& sock, const ZKAsyncSocketPtr& newSocket) override;
  // Bonjour delegate.
  void netServiceDidPublish(NSNetService& ns) override;
  void netService_didNotPublish(NSNetService& ns, const std::map<std::string, int64_t>& errorDict) override;

  void connectionDidDie(const void* sender);
  void webSocketDidDie(const void* sender);

  // Runs a block on the Bonjour queue and waits for it.
  static void performBonjourBlock(const std::function<void()>& block);

 private:
  void publishBonjour();
  void unpublishBonjour();
  void onServerQueue(const std::function<void()>& body);

  ZKAsyncSocketPtr asyncSocket_;
  dispatch_queue_t serverQueue_;
  dispatch_queue_t connectionQueue_;
  // Server queue only.
  std::optional<std::string> documentRoot_;
  HTTPConnectionClass connectionClass_;
  std::optional<std::string> interface_;
  uint16_t port_ = 0;
  std::shared_ptr<NSNetService> netService_;
  std::string domain_ = "local.";
  std::optional<std::string> type_;
  std::string name_;
  std::optional<std::map<std::string, std::string>> txtRecordDictionary_;
  bool isRunning_ = false;

  std::mutex connectionsLock_;
  std::vector<std::shared_ptr<HTTPConnection>> connections_;
  std::mutex webSocketsLock_;
  std::vector<std::shared_ptr<WebSocket>> webSockets_;
  std::shared_ptr<void> connectionObserver_;
  std::shared_ptr<void> webSocketObserver_;
};
