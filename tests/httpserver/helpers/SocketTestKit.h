// Shared by the socket suites: the friend that reaches the socket's fields,
// a delegate that records every event, and loopback connections.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpserver/ZKAsyncSocket.h"
#include "httpserver/ZKSecureTransportContext.h"

// Reaches the socket's fields the way its own read, write and accept paths do.
class ZKAsyncSocketTestAccess {
 public:
  // Returns the raw flag bits, which tests compare against constants such as
  // ZKAsyncSocket::kSocketSecure.
  static uint32_t flags(ZKAsyncSocket& s) { return s.flags_; }
  static int connectIndex(ZKAsyncSocket& s) { return s.connectIndex_; }
  static uint64_t bytesAvailable(ZKAsyncSocket& s) { return s.socketFDBytesAvailable_; }
  // Pushes a packet with a null buffer straight onto the read queue, bypassing the socket's public
  // read calls.
  static void queueRead(ZKAsyncSocket& s) {
    s.readQueue_.push_back(std::make_shared<ZKAsyncReadPacket>(nullptr, 0, 0, -1, 0, std::nullopt, 1));
  }
  // Queues a three-byte write of 'x' directly on the write queue.
  static void queueWrite(ZKAsyncSocket& s) {
    auto data = std::make_shared<const std::vector<uint8_t>>(3, 'x');
    s.writeQueue_.push_back(std::make_shared<ZKAsyncWritePacket>(data, -1, 2));
  }
  // Needs at least one queued write, for example from queueWrite. It moves the front packet into
  // currentWrite_.
  static void setCurrentWrite(ZKAsyncSocket& s) {
    s.currentWrite_ = s.writeQueue_.front();
    s.writeQueue_.pop_front();
  }
  static void drainReads(ZKAsyncSocket& s) { s.readQueue_.clear(); }
  static void finishWrite(ZKAsyncSocket& s) { s.endCurrentWrite(); }
  static size_t queued(ZKAsyncSocket& s) { return s.readQueue_.size() + s.writeQueue_.size(); }
  // Grows the prebuffer's available bytes by n without writing any content into them.
  static void putPrebuffered(ZKAsyncSocket& s, size_t n) {
    s.preBuffer_->ensureCapacityForWrite(n);
    s.preBuffer_->didWrite(n);
  }
  static uint64_t prebuffered(ZKAsyncSocket& s) { return s.preBuffer_->availableBytes(); }
  // Sets a context, a cached write length, an error code and the secure flag by hand. tlsCleared
  // then shows whether all three fields were reset.
  static void secure(ZKAsyncSocket& s, std::shared_ptr<ZKSSLContext> context) {
    s.sslContext_ = std::move(context);
    s.sslWriteCachedLength_ = 100;
    s.sslErrCode_ = -9805;
    s.flags_ |= ZKAsyncSocket::kSocketSecure;
  }
  // True only when the context is gone and both numbers are back at zero.
  static bool tlsCleared(ZKAsyncSocket& s) {
    return !s.sslContext_ && s.sslWriteCachedLength_ == 0 && s.sslErrCode_ == 0;
  }
  // Listens on fd through an accept source, as a listening socket does.
  static void listenOn(ZKAsyncSocket& s, int fd) {
    // From here the socket owns fd: the source's cancel handler closes it. The event handler does
    // nothing, so nothing is accepted. The source is resumed because dispatch sources are created
    // suspended.
    s.socket4FD_ = fd;
    s.accept4Source_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ,
                                              static_cast<uintptr_t>(fd), 0, s.socketQueue_);
    dispatch_source_set_event_handler(s.accept4Source_, [] {});
    dispatch_source_set_cancel_handler(s.accept4Source_, [fd] { ::close(fd); });
    dispatch_resume(s.accept4Source_);
    s.flags_ |= ZKAsyncSocket::kSocketStarted;
  }
  // Drops only the read source and leaves the socket otherwise as it is. The source is resumed
  // before the reference is released, because libdispatch does not deliver cancellation to a
  // suspended source.
  static void cancelReadSourceOnly(ZKAsyncSocket& s) {
    dispatch_source_cancel(s.readSource_);
    s.resumeReadSource();
    s.readSource_.reset();
  }
  static void cancelWriteSourceOnly(ZKAsyncSocket& s) {
    dispatch_source_cancel(s.writeSource_);
    s.resumeWriteSource();
    s.writeSource_.reset();
  }
  // Runs on the socket's queue through performBlock, so the fields are read in step with the
  // socket's own code. It uses the IPv4 descriptor when set, otherwise the IPv6 one.
  static std::string dump(ZKAsyncSocket& s) {
    std::string r;
    s.performBlock([&] {
      int n = -1;
      int fd = s.socket4FD_ != -1 ? s.socket4FD_ : s.socket6FD_;
      // FIONREAD reports bytes the kernel holds unread, and TIOCOUTQ reports bytes not yet sent.
      // Both stay -1 if the ioctl fails.
      ioctl(fd, FIONREAD, &n);
      int q = -1;
      ioctl(fd, TIOCOUTQ, &q);
      // The cast gives null when there is no current packet or it is of another type, and 0 is
      // then printed.
      auto rp = std::dynamic_pointer_cast<ZKAsyncReadPacket>(s.currentRead_);
      auto wp = std::dynamic_pointer_cast<ZKAsyncWritePacket>(s.currentWrite_);
      r = "flags=" + std::to_string(s.flags_) + " avail=" + std::to_string(s.socketFDBytesAvailable_) +
          " pre=" + std::to_string(s.preBuffer_->availableBytes()) +
          " sslpre=" + std::to_string(s.sslPreBuffer_ ? s.sslPreBuffer_->availableBytes() : 0) +
          " fionread=" + std::to_string(n) + " outq=" + std::to_string(q) +
          " readDone=" + std::to_string(rp ? rp->bytesDone : 0) + " writeDone=" + std::to_string(wp ? wp->bytesDone : 0) +
          " cached=" + std::to_string(s.sslWriteCachedLength_);
    });
    return r;
  }
  static bool hasConnectTimer(ZKAsyncSocket& s) { return s.connectTimer_ != nullptr; }
  static dispatch_queue_t socketQueue(ZKAsyncSocket& s) { return s.socketQueue_; }
  static SSLContextRef tls(ZKAsyncSocket& s) { return ZKSecureTransportContext::RefOf(s.sslContext_); }
};

namespace sockettest {

using namespace std::chrono_literals;

// One delegate callback. Only the fields that belong to its kind are filled; the rest keep their
// defaults.
struct Event {
  std::string kind;  // "accept", "connect", "read", "partialRead", "readTimeout", "write",
                     // "partialWrite", "writeTimeout", "closeReadStream", "secure", "disconnect"
  ZKAsyncSocketPtr sock;
  int64_t tag = 0;
  uint64_t length = 0;
  ZKSocketBytes data;
  ZKErrorPtr error;
  std::string host;
  uint16_t port = 0;
  double elapsed = 0;
  bool connectedAtAccept = false;
  std::string queueLabel;
};

inline Event Ev(const std::string& kind, const ZKAsyncSocketPtr& sock) {
  Event e;
  e.kind = kind;
  e.sock = sock;
  return e;
}

// Records every call; answers time-out questions from a list of extensions
// (0 once the list is used up).
class EventDelegate : public ZKAsyncSocketDelegate {
 public:
  // The queue is read under the lock, so a test may change it while accepts arrive.
  dispatch_queue_t newSocketQueueForConnectionFromAddress_onSocket(const ZKSocketBytes&,
                                                                   const ZKAsyncSocketPtr&) override {
    std::lock_guard<std::mutex> lock(mutex);
    return socketQueueForNewConnections;
  }
  // Records whether the new socket is already connected, and the label of the queue its blocks run
  // on.
  void socket_didAcceptNewSocket(const ZKAsyncSocketPtr& sock, const ZKAsyncSocketPtr& newSocket) override {
    Event e = Ev("accept", newSocket);
    e.connectedAtAccept = newSocket->isConnected();
    newSocket->performBlock([&] { e.queueLabel = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL); });
    (void)sock;
    // The hook is copied under the lock and called outside it, so it can call of() or count()
    // without deadlock. The accept event is added only after the hook returns, so a waiter sees it
    // after the hook's work.
    std::function<void(const ZKAsyncSocketPtr&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex);
      hook = onAccept;
    }
    if (hook) hook(newSocket);
    add(std::move(e));
  }
  void socket_didConnectToHost_port(const ZKAsyncSocketPtr& sock, const std::string& host,
                                    uint16_t port) override {
    Event e = Ev("connect", sock);
    e.host = host;
    e.port = port;
    add(std::move(e));
  }
  void socket_didReadData_withTag(const ZKAsyncSocketPtr& sock, const ZKSocketBytes& data,
                                  int64_t tag) override {
    Event e = Ev("read", sock);
    e.data = data;
    e.tag = tag;
    add(std::move(e));
  }
  void socket_didReadPartialDataOfLength_tag(const ZKAsyncSocketPtr& sock, uint64_t length,
                                             int64_t tag) override {
    Event e = Ev("partialRead", sock);
    e.length = length;
    e.tag = tag;
    add(std::move(e));
  }
  // The answer is the next entry in extensions, consumed in order, or 0 once the list is empty.
  double socket_shouldTimeoutReadWithTag_elapsed_bytesDone(const ZKAsyncSocketPtr& sock, int64_t tag,
                                                           double elapsed, uint64_t length) override {
    Event e = Ev("readTimeout", sock);
    e.tag = tag;
    e.elapsed = elapsed;
    e.length = length;
    return answer(std::move(e));
  }
  void socket_didWriteDataWithTag(const ZKAsyncSocketPtr& sock, int64_t tag) override {
    Event e = Ev("write", sock);
    e.tag = tag;
    add(std::move(e));
  }
  void socket_didWritePartialDataOfLength_tag(const ZKAsyncSocketPtr& sock, uint64_t length,
                                              int64_t tag) override {
    Event e = Ev("partialWrite", sock);
    e.length = length;
    e.tag = tag;
    add(std::move(e));
  }
  double socket_shouldTimeoutWriteWithTag_elapsed_bytesDone(const ZKAsyncSocketPtr& sock, int64_t tag,
                                                            double elapsed, uint64_t length) override {
    Event e = Ev("writeTimeout", sock);
    e.tag = tag;
    e.elapsed = elapsed;
    e.length = length;
    return answer(std::move(e));
  }
  void socketDidCloseReadStream(const ZKAsyncSocketPtr& sock) override { add(Ev("closeReadStream", sock)); }
  void socketDidSecure(const ZKAsyncSocketPtr& sock) override { add(Ev("secure", sock)); }
  void socketDidDisconnect_withError(const ZKAsyncSocketPtr& sock, const ZKErrorPtr& err) override {
    Event e = Ev("disconnect", sock);
    e.error = err;
    add(std::move(e));
  }

  // Events of one kind (of one socket, when given).
  std::vector<Event> of(const std::string& kind, const ZKAsyncSocketPtr& sock = nullptr) {
    // A null sock matches every socket. The result is a copy, so callers can use it while events
    // keep arriving.
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Event> result;
    for (const Event& e : events) {
      if (e.kind == kind && (!sock || e.sock == sock)) result.push_back(e);
    }
    return result;
  }
  size_t count(const std::string& kind, const ZKAsyncSocketPtr& sock = nullptr) {
    return of(kind, sock).size();
  }
  // The predicate is checked again after each add or answer notifies. n is a total that includes
  // earlier events, which is why ConnectPeer passes before + 1. Returns false on timeout.
  bool waitFor(const std::string& kind, size_t n = 1, const ZKAsyncSocketPtr& sock = nullptr,
               std::chrono::milliseconds timeout = 120s) {  // only a hung test waits it out
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout, [&] {
      size_t c = 0;
      for (const Event& e : events) {
        if (e.kind == kind && (!sock || e.sock == sock)) ++c;
      }
      return c >= n;
    });
  }
  // The kinds in the order they came, for one socket.
  std::vector<std::string> kinds(const ZKAsyncSocketPtr& sock) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> result;
    for (const Event& e : events) {
      if (e.sock == sock) result.push_back(e.kind);
    }
    return result;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
  }

  // Guards events, extensions, socketQueueForNewConnections and onAccept. cv is notified after
  // each new event.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Event> events;
  std::vector<double> extensions;  // answers to time-out questions, in order
  dispatch_queue_t socketQueueForNewConnections;
  std::function<void(const ZKAsyncSocketPtr&)> onAccept;

 private:
  // Notifies after releasing the lock, so woken waiters do not block on it at once.
  void add(Event e) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(std::move(e));
    }
    cv.notify_all();
  }
  // Pops the front extension and records the event under one lock, so concurrent time-out
  // questions each get a different answer.
  double answer(Event e) {
    double extension = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!extensions.empty()) {
        extension = extensions.front();
        extensions.erase(extensions.begin());
      }
      events.push_back(std::move(e));
    }
    cv.notify_all();
    return extension;
  }
};

// Waits for condition; the default cap only stops a hung test.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 300s) {
  // Polls every 2 ms. A last check after the deadline still counts a condition that became true at
  // the end.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

inline ZKSocketBytes Bytes(const std::string& text) { return ZKSocketBytes(text.begin(), text.end()); }
inline std::string Text(const ZKSocketBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline bool HasIPv6Loopback() {
  // Binding a throwaway socket to ::1 with port 0 succeeds only if the IPv6 loopback address is
  // usable.
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A blocking client connected to 127.0.0.1 or ::1 on port; -1 on failure.
inline int ConnectRaw(int family, uint16_t port) {
  // Blocking connect to the loopback address of the chosen family. The descriptor is closed on
  // failure, so -1 leaks nothing.
  int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int rc;
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads exactly n bytes (blocking); fewer when the stream ends.
inline std::string ReadRaw(int fd, size_t n) {
  std::string out;
  char buffer[65536];
  while (out.size() < n) {
    // Each read is capped at the bytes still missing, so it never takes bytes that belong to the
    // next reply on the connection.
    ssize_t r = ::read(fd, buffer, std::min(sizeof buffer, n - out.size()));
    if (r <= 0) break;
    out.append(buffer, static_cast<size_t>(r));
  }
  return out;
}

// Blocks until the peer closes, an error occurs, or a receive timeout set on fd fires.
inline std::string ReadRawToEnd(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t r = ::read(fd, buffer, sizeof buffer);
    if (r <= 0) break;
    out.append(buffer, static_cast<size_t>(r));
  }
  return out;
}

inline void WriteRaw(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE. On error the rest is
    // dropped silently.
    ssize_t w = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

// A socket listening on the loopback addresses, and a raw client connected to
// it whose accepted end is a ZKAsyncSocket. The fixture the engine suites share.
class ConnectedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    delegateQueue = dispatch_queue_create("delegate", DISPATCH_QUEUE_SERIAL);
    delegate = std::make_shared<EventDelegate>();
    listener = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, delegateQueue);
    // With IPv6 off, the listener takes only IPv4, which ConnectPeer uses. Port 0 lets the system
    // choose a free port, which is read back through localPort.
    listener->setIPv6Enabled(false);
    ZKErrorPtr err;
    ASSERT_TRUE(listener->acceptOnInterface_port_error("localhost", 0, &err))
        << (err ? err->localizedDescription().value_or("") : "");
    port = listener->localPort();
  }
  // Sockets are closed first. The empty dispatch_sync waits until callbacks already queued on the
  // delegate queue have run, and only then are the events, which hold socket pointers, cleared.
  // The second sync lets callbacks caused by the releases finish before the next test.
  void TearDown() override {
    if (peer != -1) ::close(peer);
    if (listener) listener->disconnect();
    for (auto& s : accepted()) s->disconnect();
    dispatch_sync(delegateQueue, [] {});
    delegate->clear();
    sock.reset();
    listener.reset();
    dispatch_sync(delegateQueue, [] {});
  }
  std::vector<ZKAsyncSocketPtr> accepted() {
    std::vector<ZKAsyncSocketPtr> result;
    for (const Event& e : delegate->of("accept")) result.push_back(e.sock);
    return result;
  }
  // Connects a raw client; sock becomes the accepted end.
  void ConnectPeer() {
    // The count is taken before connecting, so waitFor waits for this accept rather than an
    // earlier one.
    size_t before = delegate->count("accept");
    peer = ConnectRaw(AF_INET, port);
    ASSERT_NE(peer, -1);
    ASSERT_TRUE(delegate->waitFor("accept", before + 1));
    sock = delegate->of("accept").back().sock;
  }

  dispatch_queue_t delegateQueue;
  std::shared_ptr<EventDelegate> delegate;
  ZKAsyncSocketPtr listener;
  ZKAsyncSocketPtr sock;
  uint16_t port = 0;
  int peer = -1;
};

}  // namespace sockettest
