/*
 * Tests the lifecycle and helper functions of ZKAsyncSocket without a full server. A fixture
 * connects the socket to one end of a socket pair, and a recording delegate counts disconnect
 * reports under a mutex and condition variable so the test thread can wait for them. The tests
 * cover defaults and setters, weak delegate ownership, closing (one report, sent only after state
 * is released, plus deferred disconnect flags), queue-bound access to raw descriptors, source
 * suspension and cancellation, address helpers on real loopback TCP connections, parsing of
 * interface descriptions, and error domains, codes and texts. Internal state is read through
 * ZKAsyncSocketTestAccess, inside performBlock on the socket queue.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "httpserver/ZKAsyncSocket.h"
#include "tests/httpserver/helpers/SocketTestKit.h"

namespace {

using namespace std::chrono_literals;
using Access = ZKAsyncSocketTestAccess;

// Counts SSLClose calls, so a test can check that closing the socket closes TLS exactly once.
class RecordingSSLContext : public ZKSSLContext {
 public:
  void SSLClose() override { ++closes; }
  int closes = 0;
};

// Records only disconnect reports. These arrive on the delegate queue while the test thread reads
// the fields, so every field is guarded by the mutex.
class RecordingDelegate : public ZKAsyncSocketDelegate {
 public:
  void socketDidDisconnect_withError(const ZKAsyncSocketPtr& sock, const ZKErrorPtr& err) override {
    // The hook is copied under the lock and called after it is released, so it can call count() or
    // methods on the socket without blocking on this mutex.
    std::function<void(const ZKAsyncSocketPtr&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++disconnects;
      lastError = err;
      lastSocket = sock;
      // Records which queue the report ran on; a test compares it with the "delegate" label.
      label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
      hook = onDisconnect;
    }
    if (hook) hook(sock);
    // Waiters can wake once the count rises, possibly before the hook has returned, so tests flush
    // the delegate queue before reading anything the hook set.
    cv.notify_all();
  }
  // Only a hung test waits the whole cap.
  bool waitForDisconnects(int n, std::chrono::milliseconds timeout = 120s) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate guards against spurious wakeups, and the call returns false if the timeout
    // passes first.
    return cv.wait_for(lock, timeout, [&] { return disconnects >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return disconnects;
  }

  std::mutex mutex;
  std::condition_variable cv;
  int disconnects = 0;
  ZKErrorPtr lastError;
  // Holds a strong reference to the socket that reported; tests reset it once they have checked
  // it.
  ZKAsyncSocketPtr lastSocket;
  std::string label;
  // Runs after each recorded report, on the delegate queue.
  std::function<void(const ZKAsyncSocketPtr&)> onDisconnect;
};

// Waits until every block queued so far on the queue has run.
void Flush(const dispatch_queue_t& queue) { dispatch_sync(queue, [] {}); }

// F_GETFD fails with -1 once the descriptor is closed.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Polls every 2 ms and checks once more after the deadline, so a condition that turns true at the
// last moment still counts.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 300s) {  // only a hung test waits it out
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

struct Pair {
  int mine = -1;
  int peer = -1;
};

// Only the socket's end is made non-blocking. The peer stays blocking, so a read on it waits for
// data or end of stream.
Pair SocketPair() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return {fds[0], fds[1]};
}

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegateQueue = dispatch_queue_create("delegate", DISPATCH_QUEUE_SERIAL);
    delegate = std::make_shared<RecordingDelegate>();
    sock = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, delegateQueue);
  }
  // The socket is released first, then the delegate queue is flushed so no report runs after the
  // fixture is gone, and the peer is closed last.
  void TearDown() override {
    sock.reset();
    Flush(delegateQueue);
    if (peer != -1) ::close(peer);
  }
  // Makes sock a connected socket on one end of a socket pair.
  int Connect() {
    Pair p = SocketPair();
    peer = p.peer;
    // The pair is AF_UNIX but is adopted as AF_INET, so the socket files the descriptor as its
    // IPv4 socket.
    sock->adoptConnectedSocket_family(p.mine, AF_INET);
    return p.mine;
  }

  dispatch_queue_t delegateQueue;
  std::shared_ptr<RecordingDelegate> delegate;
  ZKAsyncSocketPtr sock;
  int peer = -1;
};

TEST_F(SocketTest, NewSocketDefaults) {
  EXPECT_TRUE(sock->isIPv4Enabled());
  EXPECT_TRUE(sock->isIPv6Enabled());
  EXPECT_TRUE(sock->isIPv4PreferredOverIPv6());
  EXPECT_TRUE(sock->autoDisconnectOnClosedReadStream());
  EXPECT_TRUE(sock->isDisconnected());
  EXPECT_FALSE(sock->isConnected());
  EXPECT_FALSE(sock->isSecure());
  EXPECT_EQ(sock->connectedHost(), std::nullopt);
  EXPECT_EQ(sock->localPort(), 0);
  // Descriptor accessors answer only on the socket queue, so they are checked inside performBlock.
  sock->performBlock([&] {
    EXPECT_EQ(sock->socket4FD(), -1);
    EXPECT_EQ(sock->socket6FD(), -1);
    EXPECT_STREQ(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL), "ZKAsyncSocket");
  });
  EXPECT_EQ(sock->delegate(), delegate);
  EXPECT_EQ(sock->delegateQueue(), delegateQueue);
  EXPECT_FALSE(sock->usingCFStreamForTLS());
  EXPECT_TRUE(sock->usingSecureTransportForTLS());
}

TEST_F(SocketTest, SettersAreQueuedBeforeLaterReads) {
  sock->setIPv4Enabled(false);
  EXPECT_FALSE(sock->isIPv4Enabled());
  sock->setIPv6Enabled(false);
  sock->setPreferIPv4OverIPv6(false);
  sock->setAutoDisconnectOnClosedReadStream(false);
  EXPECT_FALSE(sock->isIPv6Enabled());
  EXPECT_FALSE(sock->isIPv4PreferredOverIPv6());
  EXPECT_FALSE(sock->autoDisconnectOnClosedReadStream());
  sock->setIPv4Enabled(true);
  EXPECT_TRUE(sock->isIPv4Enabled());

  // The configuration survives a close.
  Connect();
  sock->disconnect();
  EXPECT_TRUE(sock->isIPv4Enabled());
  EXPECT_FALSE(sock->isIPv6Enabled());
  EXPECT_FALSE(sock->isIPv4PreferredOverIPv6());
  EXPECT_FALSE(sock->autoDisconnectOnClosedReadStream());
}

TEST_F(SocketTest, DelegateAndUserData) {
  auto other = std::make_shared<RecordingDelegate>();
  auto otherQueue = dispatch_queue_create("other", DISPATCH_QUEUE_SERIAL);
  sock->setDelegate_delegateQueue(other, otherQueue);
  ZKAsyncSocket::DelegatePtr d;
  dispatch_queue_t q;
  sock->getDelegate_delegateQueue(&d, &q);
  EXPECT_EQ(d, other);
  EXPECT_EQ(q, otherQueue);
  sock->getDelegate_delegateQueue(nullptr, nullptr);  // both out-pointers optional

  // The socket never keeps its delegate alive.
  std::weak_ptr<RecordingDelegate> weak = other;
  d.reset();
  other.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(sock->delegate(), nullptr);

  auto data = std::make_shared<int>(5);
  sock->setUserData(data);
  // Setting the same value twice leaves it in place.
  sock->setUserData(data);
  EXPECT_EQ(sock->userData(), data);
  sock->setUserData(nullptr);
  EXPECT_EQ(sock->userData(), nullptr);
}

TEST_F(SocketTest, DisconnectOfUnstartedSocketReportsNothing) {
  sock->disconnect();
  sock->disconnectAfterReadingAndWriting();
  // closeWithError is called from the socket queue, as the socket's own code paths would call it.
  sock->performBlock([&] { sock->closeWithError(ZKAsyncSocket::otherError("x")); });
  Flush(delegateQueue);
  // The sleep and second flush give any report posted asynchronously a chance to show up before
  // the count is checked.
  std::this_thread::sleep_for(20ms);
  Flush(delegateQueue);
  EXPECT_EQ(delegate->count(), 0);
}

TEST_F(SocketTest, CloseReleasesEverythingAndReportsOnce) {
  int fd = Connect();
  EXPECT_TRUE(sock->isConnected());
  EXPECT_FALSE(sock->isDisconnected());
  sock->performBlock([&] {
    // A queued read and write and 10 prebuffered bytes give the close something to release.
    Access::queueRead(*sock);
    Access::queueWrite(*sock);
    Access::putPrebuffered(*sock, 10);
  });
  int indexBefore = 0;
  // Closing must increment this index; the check after the close compares against this value.
  sock->performBlock([&] { indexBefore = Access::connectIndex(*sock); });
  auto tls = std::make_shared<RecordingSSLContext>();
  // Installing the recording TLS context makes the socket report itself as secure.
  sock->performBlock([&] { Access::secure(*sock, tls); });
  EXPECT_TRUE(sock->isSecure());
  // The report comes last, once everything is released.
  bool releasedBeforeReport = false;
  // The hook hops from the delegate queue to the socket queue to see the socket's state at the
  // moment of the report.
  delegate->onDisconnect = [&](const ZKAsyncSocketPtr& s) {
    s->performBlock([&] {
      releasedBeforeReport = Access::flags(*s) == 0 && s->socketFD() == -1 &&
                             Access::queued(*s) == 0 && Access::prebuffered(*s) == 0 &&
                             Access::tlsCleared(*s);
    });
  };

  sock->disconnect();
  sock->disconnect();  // no longer started: nothing more
  ASSERT_TRUE(delegate->waitForDisconnects(1));
  // The flush makes sure the hook has finished before releasedBeforeReport is read.
  Flush(delegateQueue);
  EXPECT_EQ(delegate->count(), 1);
  EXPECT_EQ(delegate->lastError, nullptr);
  EXPECT_EQ(delegate->lastSocket, sock);
  EXPECT_EQ(delegate->label, "delegate");
  EXPECT_TRUE(releasedBeforeReport);
  EXPECT_EQ(tls->closes, 1);
  EXPECT_FALSE(sock->isSecure());
  // Drops the delegate's strong reference and the hook so the socket is not kept alive past the
  // test.
  delegate->lastSocket.reset();
  delegate->onDisconnect = nullptr;

  EXPECT_TRUE(sock->isDisconnected());
  EXPECT_FALSE(sock->isConnected());
  sock->performBlock([&] {
    EXPECT_EQ(Access::flags(*sock), 0u);
    EXPECT_EQ(sock->socketFD(), -1);
    EXPECT_EQ(Access::queued(*sock), 0u);
    EXPECT_EQ(Access::prebuffered(*sock), 0u);
    EXPECT_EQ(Access::connectIndex(*sock), indexBefore + 1);  // late connect results are dropped
  });
  // The descriptor is closed by the sources' cancel handlers: the peer sees the end.
  EXPECT_TRUE(WaitUntil([&] { return !IsOpen(fd); }));
  char byte;
  // The blocking peer reads 0 bytes, which is end of stream, once the socket's end is closed.
  EXPECT_EQ(read(peer, &byte, 1), 0);
}

TEST_F(SocketTest, CloseReportsTheErrorItWasGiven) {
  Connect();
  auto error = ZKAsyncSocket::connectionClosedError();
  sock->performBlock([&] { sock->closeWithError(error); });
  ASSERT_TRUE(delegate->waitForDisconnects(1));
  EXPECT_EQ(delegate->lastError, error);
  delegate->lastSocket.reset();
}

TEST_F(SocketTest, DisconnectAfterReadingWithEmptyReadSideClosesAsynchronously) {
  Connect();
  sock->performBlock([&] {
    // Nothing is queued on the read side, so this leads straight to a close.
    sock->disconnectAfterReading();
    // Never inline, even on the socket queue.
    EXPECT_FALSE(sock->isDisconnected());
    // Even the forbid flag is not set yet when the call returns.
    EXPECT_EQ(Access::flags(*sock) & ZKAsyncSocket::kForbidReadsWrites, 0u);
  });
  ASSERT_TRUE(delegate->waitForDisconnects(1));
  EXPECT_EQ(delegate->lastError, nullptr);
  EXPECT_TRUE(sock->isDisconnected());
  delegate->lastSocket.reset();
}

TEST_F(SocketTest, DisconnectAfterReadingAndWritingWaitsForPendingReads) {
  Connect();
  sock->performBlock([&] { Access::queueRead(*sock); });
  sock->disconnectAfterReadingAndWriting();
  // Blocks run in order, so once this empty block returns, the queued request has run.
  sock->performBlock([] {});  // the request has run
  sock->performBlock([&] {
    // The expected value is all three masked bits: reads and writes are forbidden, and the socket
    // waits for both sides.
    EXPECT_EQ(Access::flags(*sock) & (ZKAsyncSocket::kForbidReadsWrites | ZKAsyncSocket::kDisconnectAfterReads |
                                      ZKAsyncSocket::kDisconnectAfterWrites),
              0x64u);
  });
  EXPECT_FALSE(sock->isDisconnected());
  // The read side runs empty: the read engine applies the same rule.
  sock->performBlock([&] {
    // Emptying the read queue and re-checking stands in for the read engine finishing its last
    // read.
    Access::drainReads(*sock);
    sock->maybeClose();
  });
  ASSERT_TRUE(delegate->waitForDisconnects(1));
  EXPECT_EQ(delegate->lastError, nullptr);
  delegate->lastSocket.reset();
}

TEST_F(SocketTest, DisconnectAfterWritingWaitsForTheCurrentWrite) {
  Connect();
  sock->performBlock([&] {
    Access::queueWrite(*sock);
    // A write marked as in progress holds back the close.
    Access::setCurrentWrite(*sock);
    Access::queueRead(*sock);  // the read side does not matter here
  });
  sock->disconnectAfterWriting();
  sock->performBlock([&] {
    // The same three-bit mask, with only two of the bits expected set for a disconnect after
    // writing.
    EXPECT_EQ(Access::flags(*sock) & 0x64u, 0x44u);
    // With the current write unfinished, this check must not close.
    sock->maybeClose();
  });
  EXPECT_FALSE(sock->isDisconnected());
  sock->performBlock([&] {
    // Once the write finishes, the same check closes the socket.
    Access::finishWrite(*sock);
    sock->maybeClose();
  });
  ASSERT_TRUE(delegate->waitForDisconnects(1));
  delegate->lastSocket.reset();
}

TEST_F(SocketTest, SynchronousCallsFromDelegateOnTheSocketQueueDoNotDeadlock) {
  // The delegate shares its queue with the socket.
  auto shared = dispatch_queue_create("shared", DISPATCH_QUEUE_SERIAL);
  // The delegate and the socket share one serial queue, so the report runs on the socket queue
  // itself. A dispatch_sync onto that queue from the hook would hang.
  sock = ZKAsyncSocket::initWithDelegate_delegateQueue_socketQueue(delegate, shared, shared);
  auto replacement = std::make_shared<RecordingDelegate>();
  bool ran = false;
  delegate->onDisconnect = [&](const ZKAsyncSocketPtr& s) {
    s->synchronouslySetDelegate(replacement);
    // ran is true only if the new delegate took effect at once, inside the report.
    ran = s->isDisconnected() && s->delegate() == replacement;
  };
  Connect();
  sock->disconnect();
  ASSERT_TRUE(delegate->waitForDisconnects(1));
  Flush(shared);
  EXPECT_TRUE(ran);
  delegate->lastSocket.reset();
  delegate->onDisconnect = nullptr;
}

TEST_F(SocketTest, DestroyingAnOpenSocketClosesItWithoutReport) {
  int fd = Connect();
  // Dropping the last reference closes the descriptor, and no disconnect is reported.
  sock.reset();
  EXPECT_TRUE(WaitUntil([&] { return !IsOpen(fd); }));
  Flush(delegateQueue);
  EXPECT_EQ(delegate->count(), 0);
}

TEST_F(SocketTest, ClosingAListeningSocketFreesThePort) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in addr lets the kernel pick a free port, which getsockname then reads back.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The test-access call makes the socket own this listening descriptor.
  sock->performBlock([&] { Access::listenOn(*sock, fd); });
  EXPECT_EQ(sock->localPort(), ntohs(addr.sin_port));

  sock->disconnect();
  ASSERT_TRUE(delegate->waitForDisconnects(1));
  delegate->lastSocket.reset();
  EXPECT_TRUE(WaitUntil([&] { return !IsOpen(fd); }));
  int again = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding the same address and port again succeeds only if the listening socket is really
  // closed.
  EXPECT_EQ(bind(again, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
  ::close(again);
}

TEST_F(SocketTest, ReadSourceWatchesFromTheStartAndSuspendCountsStayBalanced) {
  Connect();
  sock->performBlock([&] {
    // After adoption, the read source is running, the write source is suspended, and the socket
    // counts as able to accept bytes.
    EXPECT_EQ(Access::flags(*sock) & (ZKAsyncSocket::kReadSourceSuspended | ZKAsyncSocket::kWriteSourceSuspended |
                                      ZKAsyncSocket::kSocketCanAcceptBytes),
              ZKAsyncSocket::kWriteSourceSuspended | ZKAsyncSocket::kSocketCanAcceptBytes);
    sock->suspendReadSource();
    sock->suspendReadSource();
    sock->resumeReadSource();  // one resume undoes both suspends
  });
  // Bytes arriving while the read source runs are seen by the socket as available.
  ASSERT_EQ(write(peer, "abc", 3), 3);
  EXPECT_TRUE(WaitUntil([&] {
    uint64_t n = 0;
    sock->performBlock([&] { n = Access::bytesAvailable(*sock); });
    return n == 3;
  }));
  sock->performBlock([&] {
    // Extra resumes on a running read source must leave the connection working.
    sock->resumeReadSource();
    sock->resumeReadSource();
  });
  EXPECT_TRUE(sock->isConnected());
}

TEST_F(SocketTest, DescriptorClosesOnlyAfterBothSourcesAreCancelled) {
  int fd = Connect();
  // With only the read source cancelled, the descriptor has to stay open.
  sock->performBlock([&] { Access::cancelReadSourceOnly(*sock); });
  Flush(delegateQueue);
  sock->performBlock([] {});
  // The flushes, round trips and sleep give the read source's cancel handler time to run.
  std::this_thread::sleep_for(20ms);
  sock->performBlock([] {});
  EXPECT_TRUE(IsOpen(fd));
  sock->performBlock([&] { Access::cancelWriteSourceOnly(*sock); });
  // Cancelling the second source lets its handler close the descriptor.
  EXPECT_TRUE(WaitUntil([&] { return !IsOpen(fd); }));
}

TEST_F(SocketTest, RawAccessOnlyOnTheSocketQueue) {
  int fd = Connect();
  // Called from the test thread, off the socket queue, the accessors return -1.
  EXPECT_EQ(sock->socketFD(), -1);
  EXPECT_EQ(sock->socket4FD(), -1);
  int seen = -2;
  sock->performBlock([&] { seen = sock->socketFD(); });
  EXPECT_EQ(seen, fd);

  // A queue the socket queue targets counts once it is marked.
  auto target = dispatch_queue_create("target", DISPATCH_QUEUE_SERIAL);
  sock->markSocketQueueTargetQueue(target);
  // Once marked, a queue that the socket queue targets is accepted for raw access.
  dispatch_sync(target, [&] { seen = sock->socket4FD(); });
  EXPECT_EQ(seen, fd);
  sock->unmarkSocketQueueTargetQueue(target);
  dispatch_sync(target, [&] { seen = sock->socket4FD(); });
  // After unmarking, the same queue gets -1 again.
  EXPECT_EQ(seen, -1);
}

// A TCP connection over loopback whose accepted end the socket takes over.
struct Loopback {
  int client = -1;
  int server = -1;
  uint16_t clientPort = 0;
  uint16_t serverPort = 0;
  // Only the client end is closed here; the server end is handed to the socket, which closes it.
  ~Loopback() {
    if (client != -1) ::close(client);
  }
};

// Builds a real TCP connection on the loopback address of the given family, on a kernel-chosen
// port. It returns false if the family cannot be bound or connected.
bool MakeLoopback(int family, Loopback* out) {
  int listener = ::socket(family, SOCK_STREAM, 0);
  if (listener < 0) return false;
  sockaddr_storage addr{};
  socklen_t len;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(sockaddr_in);
  }
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 1) != 0) {
    ::close(listener);
    return false;
  }
  // Reads back the port the kernel gave the listener.
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  out->client = ::socket(family, SOCK_STREAM, 0);
  if (connect(out->client, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(listener);
    return false;
  }
  out->server = accept(listener, nullptr, nullptr);
  ::close(listener);
  sockaddr_storage local{};
  socklen_t localLen = sizeof local;
  getsockname(out->client, reinterpret_cast<sockaddr*>(&local), &localLen);
  if (family == AF_INET6) {
    out->clientPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    out->serverPort = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  } else {
    out->clientPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    out->serverPort = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  // The accepted end is made non-blocking, like the socket's end in SocketPair.
  fcntl(out->server, F_SETFL, O_NONBLOCK);
  return out->server >= 0;
}

TEST_F(SocketTest, AddressesOfAnIPv4Connection) {
  Loopback lb;
  ASSERT_TRUE(MakeLoopback(AF_INET, &lb));
  sock->adoptConnectedSocket_family(lb.server, AF_INET);
  EXPECT_TRUE(sock->isIPv4());
  EXPECT_FALSE(sock->isIPv6());
  // The connected host and port are the client's, the other end of the accepted socket.
  EXPECT_EQ(sock->connectedHost(), "127.0.0.1");
  EXPECT_EQ(sock->connectedPort(), lb.clientPort);
  EXPECT_EQ(sock->localHost(), "127.0.0.1");
  EXPECT_EQ(sock->localPort(), lb.serverPort);
  auto peerAddress = sock->connectedAddress();
  ASSERT_TRUE(peerAddress);
  EXPECT_EQ(peerAddress->size(), sizeof(sockaddr_in));
  EXPECT_EQ(ZKAsyncSocket::hostFromAddress(*peerAddress), "127.0.0.1");
  EXPECT_EQ(ZKAsyncSocket::portFromAddress(*peerAddress), lb.clientPort);
  EXPECT_EQ(ZKAsyncSocket::portFromAddress(*sock->localAddress()), lb.serverPort);
  sock->performBlock([&] {
    // An IPv4 connection has no IPv6 address; these accessors are read on the socket queue.
    EXPECT_EQ(sock->connectedHost6(), std::nullopt);
    EXPECT_EQ(sock->connectedPort6(), 0);
    EXPECT_EQ(sock->connectedPort4(), lb.clientPort);
  });
}

TEST_F(SocketTest, AddressesOfAnIPv6Connection) {
  Loopback lb;
  if (!MakeLoopback(AF_INET6, &lb)) GTEST_SKIP() << "no IPv6 loopback on this machine";
  sock->adoptConnectedSocket_family(lb.server, AF_INET6);
  EXPECT_TRUE(sock->isIPv6());
  EXPECT_EQ(sock->connectedHost(), "::1");
  EXPECT_EQ(sock->connectedPort(), lb.clientPort);
  EXPECT_EQ(sock->localPort(), lb.serverPort);
  auto peerAddress = sock->connectedAddress();
  ASSERT_TRUE(peerAddress);
  EXPECT_EQ(peerAddress->size(), sizeof(sockaddr_in6));
  std::string host;
  uint16_t port = 0;
  // On success, both host and port are filled from the raw sockaddr_in6 bytes.
  EXPECT_TRUE(ZKAsyncSocket::getHost_port_fromAddress(&host, &port, *peerAddress));
  EXPECT_EQ(host, "::1");
  EXPECT_EQ(port, lb.clientPort);
}

TEST(SocketAddresses, GetHostPortFromAddressChecksFamilyAndLength) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(8080);
  inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
  ZKSocketBytes bytes4(reinterpret_cast<uint8_t*>(&v4), reinterpret_cast<uint8_t*>(&v4) + sizeof v4);
  std::string host = "untouched";
  uint16_t port = 1;
  EXPECT_TRUE(ZKAsyncSocket::getHost_port_fromAddress(&host, &port, bytes4));
  EXPECT_EQ(host, "10.1.2.3");
  EXPECT_EQ(port, 8080);

  // A 16-byte record that says IPv6 is too short for one.
  ZKSocketBytes short6 = bytes4;
  sa_family_t f6 = AF_INET6;
  std::memcpy(short6.data(), &f6, sizeof f6);
  host = "untouched";
  EXPECT_FALSE(ZKAsyncSocket::getHost_port_fromAddress(&host, &port, short6));
  // A failed parse leaves the host string as it was.
  EXPECT_EQ(host, "untouched");
  EXPECT_EQ(ZKAsyncSocket::hostFromAddress(short6), std::nullopt);
  EXPECT_EQ(ZKAsyncSocket::portFromAddress(short6), 0);

  ZKSocketBytes unix = bytes4;
  sa_family_t fu = AF_UNIX;
  std::memcpy(unix.data(), &fu, sizeof fu);
  // Null out-pointers are accepted; an AF_UNIX record and 8 zero bytes are both rejected.
  EXPECT_FALSE(ZKAsyncSocket::getHost_port_fromAddress(nullptr, nullptr, unix));
  EXPECT_FALSE(ZKAsyncSocket::getHost_port_fromAddress(nullptr, nullptr, ZKSocketBytes(8, 0)));

  EXPECT_EQ(ZKAsyncSocket::CRLFData(), (ZKSocketBytes{0x0D, 0x0A}));
  EXPECT_EQ(ZKAsyncSocket::CRData(), (ZKSocketBytes{0x0D}));
  EXPECT_EQ(ZKAsyncSocket::LFData(), (ZKSocketBytes{0x0A}));
  EXPECT_EQ(ZKAsyncSocket::ZeroData(), (ZKSocketBytes{0x00}));
}

struct Described {
  std::optional<std::string> host4, host6;
  uint16_t port4 = 0, port6 = 0;
};

// Turns a description into IPv4 and IPv6 addresses and back into text and ports, so the cases can
// be compared as strings. It also checks that each address has the size of its family's sockaddr.
Described Describe(const std::optional<std::string>& description, uint16_t port) {
  std::optional<ZKSocketBytes> a4, a6;
  ZKAsyncSocket::getInterfaceAddress4_address6_fromDescription_port(&a4, &a6, description, port);
  Described d;
  if (a4) {
    EXPECT_EQ(a4->size(), sizeof(sockaddr_in));
    d.host4 = ZKAsyncSocket::hostFromAddress(*a4);
    d.port4 = ZKAsyncSocket::portFromAddress(*a4);
  }
  if (a6) {
    EXPECT_EQ(a6->size(), sizeof(sockaddr_in6));
    d.host6 = ZKAsyncSocket::hostFromAddress(*a6);
    d.port6 = ZKAsyncSocket::portFromAddress(*a6);
  }
  return d;
}

// The loopback interface's name and whether it carries ::1.
std::pair<std::string, bool> LoopbackInterface() {
  ifaddrs* addrs = nullptr;
  std::string name;
  bool has6 = false;
  if (getifaddrs(&addrs) != 0) return {name, has6};
  for (ifaddrs* c = addrs; c; c = c->ifa_next) {
    if (!c->ifa_addr) continue;
    if (c->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<sockaddr_in*>(c->ifa_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
      name = c->ifa_name;
    }
    if (c->ifa_addr->sa_family == AF_INET6 &&
        IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(c->ifa_addr)->sin6_addr)) {
      has6 = true;
    }
  }
  freeifaddrs(addrs);
  return {name, has6};
}

TEST(SocketAddresses, InterfaceDescriptions) {
  // With no description, any address is used. Port text after a colon is used only when the port
  // argument is 0. Port text that is 0, above 65535 or not numeric gives port 0. Names that match
  // no interface give no addresses.
  struct Case {
    std::optional<std::string> description;
    uint16_t port;
    std::optional<std::string> host4, host6;
    uint16_t expectedPort;
  } cases[] = {
      {std::nullopt, 8080, "0.0.0.0", "::", 8080},
      {":8080", 0, "0.0.0.0", "::", 8080},
      {":8080", 81, "0.0.0.0", "::", 81},  // the argument wins
      {"localhost", 80, "127.0.0.1", "::1", 80},
      {"loopback:443", 0, "127.0.0.1", "::1", 443},
      {"localhost:0", 0, "127.0.0.1", "::1", 0},
      {"localhost:70000", 0, "127.0.0.1", "::1", 0},
      {"localhost:http", 0, "127.0.0.1", "::1", 0},
      {"::1", 0, "0.0.0.0", "::", 0},  // split at the colons: no interface, empty port text
      {"no-such-interface0", 80, std::nullopt, std::nullopt, 0},
      {"fe80::1", 80, std::nullopt, std::nullopt, 0},  // "fe80" names nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description.value_or("(none)") + " port " + std::to_string(c.port));
    Described d = Describe(c.description, c.port);
    EXPECT_EQ(d.host4, c.host4);
    EXPECT_EQ(d.host6, c.host6);
    // Ports are compared only for the families that returned an address.
    if (d.host4) {
      EXPECT_EQ(d.port4, c.expectedPort);
    }
    if (d.host6) {
      EXPECT_EQ(d.port6, c.expectedPort);
    }
  }
}

TEST(SocketAddresses, InterfaceByNameOrAddressText) {
  auto [lo, has6] = LoopbackInterface();
  if (lo.empty()) GTEST_SKIP() << "no loopback interface address";
  // The interface is found by its name, and the port comes from the text after the colon.
  Described byName = Describe(lo + ":8080", 0);
  EXPECT_EQ(byName.host4, "127.0.0.1");
  EXPECT_EQ(byName.port4, 8080);
  if (has6) {
    EXPECT_EQ(byName.host6, "::1");
    EXPECT_EQ(byName.port6, 8080);
  }
  Described zero = Describe(lo + ":0", 0);
  EXPECT_EQ(zero.port4, 0);
  // 70000 is out of range, so the address is kept and the port becomes 0.
  Described tooBig = Describe(lo + ":70000", 0);
  EXPECT_EQ(tooBig.host4, "127.0.0.1");
  EXPECT_EQ(tooBig.port4, 0);

  // An IPv4 address written as text selects the interface that carries it.
  Described byText = Describe("127.0.0.1:9000", 0);
  EXPECT_EQ(byText.host4, "127.0.0.1");
  EXPECT_EQ(byText.port4, 9000);
  EXPECT_EQ(byText.host6, std::nullopt);  // no IPv6 entry has that text
}

TEST(SocketErrors, CodesDomainsAndTexts) {
  struct Case {
    // Each factory's domain, code and description; socket errors are numbered 1 to 8 in their
    // domain.
    ZKErrorPtr error;
    const char* domain;
    int64_t code;
    std::optional<std::string> description;
  } cases[] = {
      {ZKAsyncSocket::badConfigError("cfg"), "ZKAsyncSocketErrorDomain", 1, "cfg"},
      {ZKAsyncSocket::badParamError("param"), "ZKAsyncSocketErrorDomain", 2, "param"},
      {ZKAsyncSocket::connectTimeoutError(), "ZKAsyncSocketErrorDomain", 3,
       "Attempt to connect to host timed out"},
      {ZKAsyncSocket::readTimeoutError(), "ZKAsyncSocketErrorDomain", 4, "Read operation timed out"},
      {ZKAsyncSocket::writeTimeoutError(), "ZKAsyncSocketErrorDomain", 5,
       "Write operation timed out"},
      {ZKAsyncSocket::readMaxedOutError(), "ZKAsyncSocketErrorDomain", 6,
       "Read operation reached set maximum length"},
      {ZKAsyncSocket::connectionClosedError(), "ZKAsyncSocketErrorDomain", 7,
       "Socket closed by remote peer"},
      {ZKAsyncSocket::otherError("other"), "ZKAsyncSocketErrorDomain", 8, "other"},
      {ZKAsyncSocket::gaiError(-4), "kCFStreamErrorDomainNetDB", -4, gai_strerror(-4)},
      {ZKAsyncSocket::sslError(-9806), "kCFStreamErrorDomainSSL", -9806, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error->domain(), c.domain);
    EXPECT_EQ(c.error->code(), c.code);
    // The SSL error has no description, which is compared as nullopt.
    EXPECT_EQ(c.error->localizedDescription(), c.description);
  }
  EXPECT_EQ(ZKAsyncSocket::sslError(-9806)->localizedRecoverySuggestion(),
            "Error code definition can be found in Apple's SecureTransport.h");

  // errno is set just before the call because errnoErrorWithReason reads it then: code from errno,
  // description from strerror, and the reason text as the failure reason.
  errno = EADDRINUSE;
  auto e = ZKAsyncSocket::errnoErrorWithReason("Error in bind() function");
  EXPECT_EQ(e->domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(e->code(), EADDRINUSE);
  EXPECT_EQ(e->localizedDescription(), std::string(strerror(EADDRINUSE)));
  EXPECT_EQ(e->localizedFailureReason(), "Error in bind() function");
  errno = EAGAIN;
  EXPECT_EQ(ZKAsyncSocket::errnoError()->code(), 11);

  // The texts come from the socket's string table when it has them.
  ZKAsyncSocket::setLocalizedStringLookup(
      [](const std::string& key, const std::string& table, const std::string& def) {
        return (table == "ZKAsyncSocket" && key == "ZKAsyncSocketReadTimeoutError")
                   ? std::string("Lecture expirée")
                   : def;
      });
  EXPECT_EQ(ZKAsyncSocket::readTimeoutError()->localizedDescription(), "Lecture expirée");
  EXPECT_EQ(ZKAsyncSocket::writeTimeoutError()->localizedDescription(), "Write operation timed out");
  ZKAsyncSocket::setLocalizedStringLookup(nullptr);
}

}  // namespace
