/*
 * Runs the embedded server. init creates the object and puts the listening socket's delegate calls
 * on serverQueue_. It also registers notification observers that remove dead connections and
 * WebSockets through a weak pointer. Settings and the published service live on serverQueue_:
 * getters read them synchronously, setters write them asynchronously, and every NSNetService call
 * goes through the shared Bonjour queue. start binds the socket and publishes; stop unpublishes,
 * closes the listener and, unless asked to keep them, stops every listed connection and WebSocket.
 * Each accepted socket becomes a connection through connectionClass_ and stays in connections_
 * under connectionsLock_ until its death notification arrives.
 */
#include "httpserver/HTTPServer.h"

#include "httpserver/HTTPConnection.h"
#include "httpserver/HTTPLogging.h"
#include "httpserver/WebSocket.h"
#include "platform/dispatch/NSNotificationCenter.h"

namespace {

const char* const THIS_FILE = "HTTPServer";

// Every call on a published service and every one of its delegate calls
// runs on this one serial queue, shared by all servers of the process.
dispatch_queue_t BonjourQueue() {
  // A function-local static is initialised once, even when servers are created from several
  // threads.
  static dispatch_queue_t queue = dispatch_queue_create("HTTPServer-Bonjour", DISPATCH_QUEUE_SERIAL);
  return queue;
}

}  // namespace

// Waits for the block, so it must not be called from the Bonjour queue itself: dispatch_sync onto
// the current serial queue never returns.
void HTTPServer::performBonjourBlock(const std::function<void()>& block) {
  dispatch_sync(BonjourQueue(), block);
}

// The observer blocks hold only a weak pointer, so the notification center does not keep the
// server alive; the destructor removes both observers.
std::shared_ptr<HTTPServer> HTTPServer::init() {
  auto server = std::make_shared<HTTPServer>();
  std::weak_ptr<HTTPServer> weak = server;
  // Accept callbacks arrive on serverQueue_, the same queue that guards the settings they read.
  server->asyncSocket_ = ZKAsyncSocket::initWithDelegate_delegateQueue(server, server->serverQueue_);
  auto center = NSNotificationCenter::defaultCenter();
  server->connectionObserver_ = center->addObserverForName_object_queue_usingBlock(
      std::string(HTTPConnectionDidDieNotification), nullptr, nullptr, [weak](const NSNotification& note) {
        if (auto s = weak.lock()) s->connectionDidDie(note.object);
      });
  server->webSocketObserver_ = center->addObserverForName_object_queue_usingBlock(
      std::string(WebSocketDidDieNotification), nullptr, nullptr, [weak](const NSNotification& note) {
        if (auto s = weak.lock()) s->webSocketDidDie(note.object);
      });
  return server;
}

HTTPServer::HTTPServer()
    : serverQueue_(dispatch_queue_create("HTTPServer", DISPATCH_QUEUE_SERIAL)),
      connectionQueue_(dispatch_queue_create("HTTPConnection", DISPATCH_QUEUE_SERIAL)),
      connectionClass_(HTTPConnection::connectionClass<HTTPConnection>()) {}

// The observers are removed first so no death notification is handled while the server is being
// torn down; stop(false) then stops every listed connection and WebSocket.
HTTPServer::~HTTPServer() {
  auto center = NSNotificationCenter::defaultCenter();
  if (connectionObserver_) center->removeObserver(connectionObserver_);
  if (webSocketObserver_) center->removeObserver(webSocketObserver_);
  stop(false);
  if (asyncSocket_) asyncSocket_->setDelegate_delegateQueue(nullptr, nullptr);
}

// Runs inline when already on the server queue, because dispatch_sync onto the current serial
// queue would deadlock; this lets settings calls nest inside socket callbacks.
void HTTPServer::onServerQueue(const std::function<void()>& body) {
  if (serverQueue_->isCurrent()) {
    body();
  } else {
    dispatch_sync(serverQueue_, body);
  }
}

// --- Settings ------------------------------------------------------------------------------

#define HTTP_SERVER_SETTING(Type, getter, setter, field)                         \
  Type HTTPServer::getter() {                                                    \
    Type result{};                                                               \
    onServerQueue([&] { result = field; });                                      \
    return result;                                                               \
  }                                                                              \
  void HTTPServer::setter(Type value) {                                          \
    auto self = shared_from_this();                                              \
    dispatch_async(serverQueue_, [self, value] { self->field = value; });        \
  }

// Each expansion gives a synchronous getter and an asynchronous setter. The queue is serial, so a
// getter called after a setter from the same thread sees the new value. Setters call
// shared_from_this, so the server must be owned by a shared_ptr, as init makes it.
HTTP_SERVER_SETTING(std::optional<std::string>, documentRoot, setDocumentRoot, documentRoot_)
HTTP_SERVER_SETTING(HTTPConnectionClass, connectionClass, setConnectionClass, connectionClass_)
HTTP_SERVER_SETTING(std::optional<std::string>, interface, setInterface, interface_)
HTTP_SERVER_SETTING(uint16_t, port, setPort, port_)
HTTP_SERVER_SETTING(std::string, domain, setDomain, domain_)
HTTP_SERVER_SETTING(std::string, name, setName, name_)
HTTP_SERVER_SETTING(std::optional<std::string>, type, setType, type_)

std::optional<std::map<std::string, std::string>> HTTPServer::TXTRecordDictionary() {
  std::optional<std::map<std::string, std::string>> result;
  onServerQueue([&] { result = txtRecordDictionary_; });
  return result;
}

void HTTPServer::setTXTRecordDictionary(std::optional<std::map<std::string, std::string>> value) {
  auto self = shared_from_this();
  // Besides storing the dictionary, a published service gets the new TXT data at once: it is built
  // on the server queue and applied on the Bonjour queue.
  dispatch_async(serverQueue_, [self, value] {
    self->txtRecordDictionary_ = value;
    if (auto service = self->netService_) {
      std::optional<std::vector<uint8_t>> txt;
      if (value) txt = NSNetService::dataFromTXTRecordDictionary(*value);
      performBonjourBlock([&] { service->setTXTRecordData(txt); });
    }
  });
}

uint16_t HTTPServer::listeningPort() {
  uint16_t result = 0;
  // Reports the socket's actual bound port rather than port_, and 0 while stopped.
  onServerQueue([&] { result = isRunning_ ? asyncSocket_->localPort() : 0; });
  return result;
}

std::optional<std::string> HTTPServer::publishedName() {
  std::optional<std::string> result;
  // Stays empty while nothing is published; the name is read on the Bonjour queue like every other
  // service call.
  onServerQueue([&] {
    if (!netService_) return;
    auto service = netService_;
    performBonjourBlock([&] { result = service->name(); });
  });
  return result;
}

// --- Start and stop --------------------------------------------------------------------------------

bool HTTPServer::start(ZKErrorPtr* errPtr) {
  bool success = false;
  ZKErrorPtr err;
  // The error is filled on the server queue and handed out after it returns; errPtr may be null.
  onServerQueue([&] {
    success = asyncSocket_->acceptOnInterface_port_error(interface_, port_, &err);
    if (success) {
      HTTPLogInfo("%@: Started HTTP server on port %hu", THIS_FILE, asyncSocket_->localPort());
      isRunning_ = true;
      publishBonjour();
    } else {
      HTTPLogError("%@: Failed to start HTTP Server: %@", THIS_FILE,
                   err ? err->localizedDescription().value_or("") : std::string());
    }
  });
  if (errPtr) *errPtr = err;
  return success;
}

void HTTPServer::stop(bool keepExistingConnections) {
  // The listener and the service are shut down on the server queue before any connection is
  // touched.
  onServerQueue([&] {
    unpublishBonjour();
    asyncSocket_->disconnect();
    isRunning_ = false;
  });
  if (keepExistingConnections) return;
  // The lists are swapped out under their locks and stopped after the locks are released, so a
  // stop that reports back through connectionDidDie can take the lock and finds nothing left to
  // remove.
  std::vector<std::shared_ptr<HTTPConnection>> connections;
  {
    std::lock_guard<std::mutex> lock(connectionsLock_);
    connections.swap(connections_);
  }
  for (auto& c : connections) c->stop();
  std::vector<std::shared_ptr<WebSocket>> webSockets;
  {
    std::lock_guard<std::mutex> lock(webSocketsLock_);
    webSockets.swap(webSockets_);
  }
  for (auto& ws : webSockets) ws->stop();
}

bool HTTPServer::isRunning() {
  bool result = false;
  onServerQueue([&] { result = isRunning_; });
  return result;
}

// --- Connections and WebSockets ---------------------------------------------------------------------

void HTTPServer::addWebSocket(const std::shared_ptr<WebSocket>& ws) {
  std::lock_guard<std::mutex> lock(webSocketsLock_);
  webSockets_.push_back(ws);
}

// Counts every listed connection, including one that has died but whose notification has not yet
// been handled.
size_t HTTPServer::numberOfHTTPConnections() {
  std::lock_guard<std::mutex> lock(connectionsLock_);
  return connections_.size();
}

size_t HTTPServer::numberOfWebSocketConnections() {
  std::lock_guard<std::mutex> lock(webSocketsLock_);
  return webSockets_.size();
}

HTTPConfigPtr HTTPServer::config() {
  // Builds a fresh config each call from the current documentRoot_, read here without hopping
  // queues; the accept callback calls this from the server queue. All connections share
  // connectionQueue_.
  return HTTPConfig::initWithServer_documentRoot_queue(weak_from_this(), documentRoot_, connectionQueue_);
}

void HTTPServer::socket_didAcceptNewSocket(const ZKAsyncSocketPtr&, const ZKAsyncSocketPtr& newSocket) {
  // A connection class that returns null refuses the socket, which is closed at once.
  auto newConnection = connectionClass_(newSocket, config());
  if (!newConnection) {
    newSocket->disconnect();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(connectionsLock_);
    connections_.push_back(newConnection);
  }
  // The socket reports to the connection from the moment it is made, so the
  // connection may already have died (and announced it) before it was
  // listed: drop it now, or it would stay listed for good.
  if (newConnection->hasDied()) {
    connectionDidDie(newConnection.get());
    return;
  }
  // Started only after it is listed, so its later death notification finds it in connections_.
  newConnection->start();
}

// The sender is only compared by address and never dereferenced; an unknown or repeated sender
// changes nothing.
void HTTPServer::connectionDidDie(const void* sender) {
  // Declared before the lock guard, so it is destroyed after the guard: the connection's last
  // reference drops once the mutex is already free.
  std::shared_ptr<HTTPConnection> removed;  // released outside the lock
  std::lock_guard<std::mutex> lock(connectionsLock_);
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->get() == sender) {
      removed = std::move(*it);
      connections_.erase(it);
      break;
    }
  }
}

// Same removal pattern as connectionDidDie, for WebSockets.
void HTTPServer::webSocketDidDie(const void* sender) {
  std::shared_ptr<WebSocket> removed;
  std::lock_guard<std::mutex> lock(webSocketsLock_);
  for (auto it = webSockets_.begin(); it != webSockets_.end(); ++it) {
    if (it->get() == sender) {
      removed = std::move(*it);
      webSockets_.erase(it);
      break;
    }
  }
}

// --- Bonjour --------------------------------------------------------------------------------------------

void HTTPServer::publishBonjour() {
  // Publishing happens only when a service type is set; the advertised port is the one the socket
  // actually bound.
  if (!type_) return;
  auto service = std::make_shared<NSNetService>(domain_, *type_, name_, asyncSocket_->localPort());
  // The service holds only a weak delegate, and its callbacks run on the Bonjour queue.
  service->setDelegate(weak_from_this(), BonjourQueue());
  std::optional<std::vector<uint8_t>> txt;
  if (txtRecordDictionary_) txt = NSNetService::dataFromTXTRecordDictionary(*txtRecordDictionary_);
  // Stored before publishing so unpublishBonjour can always find it.
  netService_ = service;
  performBonjourBlock([&] {
    service->publish();
    if (txt) service->setTXTRecordData(txt);
  });
}

void HTTPServer::unpublishBonjour() {
  if (!netService_) return;
  // Moving out clears netService_ at once, so a second unpublish returns early.
  auto service = std::move(netService_);
  performBonjourBlock([&] { service->stop(); });
  // Delegate calls already queued must not outlive the service.
  performBonjourBlock([] {});
}

// Queued on the server queue behind any earlier setter blocks, so setName followed by
// republishBonjour publishes the new name.
void HTTPServer::republishBonjour() {
  auto self = shared_from_this();
  dispatch_async(serverQueue_, [self] {
    self->unpublishBonjour();
    self->publishBonjour();
  });
}

void HTTPServer::netServiceDidPublish(NSNetService& ns) {
  HTTPLogInfo("Bonjour Service Published: domain(%@) type(%@) name(%@)", ns.domain(), ns.type(), ns.name());
}

void HTTPServer::netService_didNotPublish(NSNetService& ns, const std::map<std::string, int64_t>& errorDict) {
  // Flattens the error map for the log, e.g. {a:1, b:2} becomes "{ a = 1; b = 2; }".
  std::string text = "{";
  for (const auto& [key, value] : errorDict) text += " " + key + " = " + std::to_string(value) + ";";
  text += " }";
  HTTPLogWarn("Failed to Publish Service: domain(%@) type(%@) name(%@) - %@", ns.domain(), ns.type(), ns.name(), text);
}
