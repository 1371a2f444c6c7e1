/*
 * Checks the listening side of ZKAsyncSocket. Each test makes a socket with an EventDelegate and
 * its own serial delegate queue, starts accepting, connects raw client descriptors to it, and
 * waits for the events the delegate records. Descriptors and the port getters are read inside
 * performBlock, on the socket's own queue, and ZKAsyncSocketTestAccess exposes that queue so one
 * test can hold it. TearDown closes the clients and disconnects the listener and every accepted
 * socket before draining the delegate queue.
 */
#include <netinet/tcp.h>

#include "tests/httpserver/helpers/SocketTestKit.h"

namespace {

using namespace sockettest;
using Access = ZKAsyncSocketTestAccess;

class AcceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegateQueue = dispatch_queue_create("delegate", DISPATCH_QUEUE_SERIAL);
    delegate = std::make_shared<EventDelegate>();
    sock = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, delegateQueue);
  }
  void TearDown() override {
    for (int fd : clients) ::close(fd);
    sock->disconnect();
    for (const Event& e : delegate->of("accept")) e.sock->disconnect();
    // The empty synchronous block returns only after every callback already queued on the delegate
    // queue has run, so clear() cannot race a late event.
    dispatch_sync(delegateQueue, [] {});
    delegate->clear();
    sock.reset();
    // The queue is drained again once the socket is released, so no queued callback outlives the
    // fixture.
    dispatch_sync(delegateQueue, [] {});
  }
  std::pair<int, int> Descriptors() {
    std::pair<int, int> fds;
    // fds is captured by reference and returned afterwards, so this relies on performBlock having
    // run the block by the time it returns.
    sock->performBlock([&] { fds = {sock->socket4FD(), sock->socket6FD()}; });
    return fds;
  }

  dispatch_queue_t delegateQueue;
  std::shared_ptr<EventDelegate> delegate;
  ZKAsyncSocketPtr sock;
  std::vector<int> clients;
};

TEST_F(AcceptTest, PortZeroListensOnOnePortForBothFamilies) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ZKErrorPtr err;
  // "localhost" with port 0 opens one IPv4 descriptor and one IPv6 descriptor.
  ASSERT_TRUE(sock->acceptOnInterface_port_error("localhost", 0, &err));
  EXPECT_EQ(err, nullptr);
  auto [fd4, fd6] = Descriptors();
  ASSERT_NE(fd4, -1);
  ASSERT_NE(fd6, -1);
  uint16_t port4 = 0, port6 = 0;
  sock->performBlock([&] {
    port4 = sock->localPort4();
    port6 = sock->localPort6();
  });
  EXPECT_NE(port4, 0);
  // The port chosen for IPv4 is reused for IPv6, so both families share it.
  EXPECT_EQ(port4, port6);
  EXPECT_FALSE(sock->isDisconnected());
  EXPECT_FALSE(sock->isConnected());  // a listener never connects

  clients.push_back(ConnectRaw(AF_INET, port4));
  clients.push_back(ConnectRaw(AF_INET6, port4));
  ASSERT_NE(clients[0], -1);
  ASSERT_NE(clients[1], -1);
  ASSERT_TRUE(delegate->waitFor("accept", 2));
  std::vector<std::string> peers;
  for (const Event& e : delegate->of("accept")) {
    // Connected before the delegate hears of it, on a queue of its own.
    EXPECT_TRUE(e.connectedAtAccept);
    EXPECT_EQ(e.queueLabel, "ZKAsyncSocket");
    peers.push_back(e.sock->connectedHost().value_or(""));
  }
  // Sorted because the two accepts may arrive in either order.
  std::sort(peers.begin(), peers.end());
  EXPECT_EQ(peers, (std::vector<std::string>{"127.0.0.1", "::1"}));

  // The accepted socket carries data at once.
  ZKAsyncSocketPtr first = delegate->of("accept")[0].sock;
  // Picks the client descriptor of the same family as the accepted socket.
  int client = first->connectedHost() == "::1" ? clients[1] : clients[0];
  // No timeout (-1); the 4 bytes match the "ping" written next.
  first->readDataToLength_withTimeout_tag(4, -1, 9);
  WriteRaw(client, "ping");
  ASSERT_TRUE(delegate->waitFor("read"));
  EXPECT_EQ(Text(delegate->of("read")[0].data), "ping");
}

TEST_F(AcceptTest, SecondAcceptIsRefusedAndTheFirstKeepsListening) {
  ASSERT_TRUE(sock->acceptOnPort_error(0, nullptr));
  uint16_t port = sock->localPort();
  auto before = Descriptors();

  ZKErrorPtr err;
  // A second accept on a listening socket fails with the bad-configuration error and leaves both
  // descriptors as they were.
  EXPECT_FALSE(sock->acceptOnPort_error(0, &err));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->domain(), ZKAsyncSocketErrorDomain);
  EXPECT_EQ(err->code(), ZKAsyncSocketBadConfigError);
  EXPECT_EQ(err->localizedDescription(),
            "Attempting to accept while connected or accepting connections. Disconnect first.");
  EXPECT_EQ(Descriptors(), before);

  clients.push_back(ConnectRaw(AF_INET, port));
  EXPECT_TRUE(delegate->waitFor("accept"));
}

TEST_F(AcceptTest, SetUpFailuresAreReportedInOrder) {
  // The delegate is checked first.
  auto bare = ZKAsyncSocket::init();
  ZKErrorPtr err;
  // A socket with neither a delegate nor a queue reports the missing delegate.
  EXPECT_FALSE(bare->acceptOnPort_error(0, &err));
  EXPECT_EQ(err->localizedDescription(),
            "Attempting to accept without a delegate. Set a delegate first.");
  auto noQueue = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, nullptr);
  EXPECT_FALSE(noQueue->acceptOnPort_error(0, &err));
  EXPECT_EQ(err->localizedDescription(),
            "Attempting to accept without a delegate queue. Set a delegate queue first.");
  EXPECT_FALSE(noQueue->acceptOnPort_error(0, nullptr));  // the out-pointer is optional

  struct Case {
    bool ipv4, ipv6;
    std::optional<std::string> interface;
    int64_t code;
    std::string text;
  } cases[] = {
      {true, true, "no-such-interface0", ZKAsyncSocketBadParamError,
       "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address."},
      {false, true, "127.0.0.1", ZKAsyncSocketBadParamError,
       "IPv4 has been disabled and specified interface doesn't support IPv6."},
      {false, false, std::nullopt, ZKAsyncSocketBadConfigError,
       "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, delegateQueue);
    s->setIPv4Enabled(c.ipv4);
    s->setIPv6Enabled(c.ipv6);
    // Cleared so that an error left from the previous case cannot satisfy the checks.
    err.reset();
    EXPECT_FALSE(s->acceptOnInterface_port_error(c.interface, 0, &err));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code(), c.code);
    EXPECT_EQ(err->localizedDescription(), c.text);
    // A failed set-up leaves the socket disconnected, with no descriptor open.
    EXPECT_TRUE(s->isDisconnected());
    s->performBlock([&] {
      EXPECT_EQ(s->socket4FD(), -1);
      EXPECT_EQ(s->socket6FD(), -1);
    });
  }

  // Protocols are checked before the connection state.
  ASSERT_TRUE(sock->acceptOnPort_error(0, nullptr));
  sock->setIPv4Enabled(false);
  sock->setIPv6Enabled(false);
  // The socket is already accepting, yet the protocol error is reported rather than the
  // connection-state one.
  EXPECT_FALSE(sock->acceptOnPort_error(0, &err));
  EXPECT_EQ(err->localizedDescription(),
            "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.");
}

TEST_F(AcceptTest, WithIPv6DisabledOnlyIPv4Listens) {
  sock->setIPv6Enabled(false);
  ASSERT_TRUE(sock->acceptOnPort_error(0, nullptr));
  auto [fd4, fd6] = Descriptors();
  EXPECT_NE(fd4, -1);
  EXPECT_EQ(fd6, -1);
  EXPECT_TRUE(sock->isIPv4());
  EXPECT_FALSE(sock->isIPv6());
}

TEST_F(AcceptTest, AllPendingConnectionsAreAcceptedInOneEvent) {
  sock->setIPv6Enabled(false);
  ASSERT_TRUE(sock->acceptOnInterface_port_error("localhost", 0, nullptr));
  const uint16_t port = sock->localPort();
  auto [fd4, fd6] = Descriptors();
  // On Linux, TCP_INFO on a listening socket puts the accept-queue length in tcpi_unacked:
  // connections the kernel has completed but no accept has taken.
  auto pending = [fd = fd4] {
    tcp_info info{};
    socklen_t length = sizeof info;
    getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length);
    return info.tcpi_unacked;
  };

  // Hold the socket queue while three connections complete in the kernel,
  // so that one readiness event finds all three waiting.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // This block occupies the serial socket queue, so no readiness handler can run until release is
  // set.
  dispatch_async(Access::socketQueue(*sock), [&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  });
  for (int i = 0; i < 3; ++i) clients.push_back(ConnectRaw(AF_INET, port));
  // All three connections are queued in the kernel before the handler may run.
  ASSERT_TRUE(WaitUntil([&] { return pending() == 3; }));
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();

  // The first look after the readiness event's handler has run finds
  // nothing left: the one event took all three.
  unsigned left = 3;
  ASSERT_TRUE(WaitUntil([&] {
    // Read on the socket queue, so each look comes after any handler queued ahead of it.
    dispatch_sync(Access::socketQueue(*sock), [&] { left = pending(); });
    return left != 3;
  }));
  // 0 rather than 1 or 2: the one event accepted all three.
  EXPECT_EQ(left, 0u);
  ASSERT_TRUE(delegate->waitFor("accept", 3));
}

TEST_F(AcceptTest, DelegateMayGiveEachNewSocketItsQueue) {
  auto custom = dispatch_queue_create("connection", DISPATCH_QUEUE_SERIAL);
  // Accepted sockets then run on this queue, and their events report its label.
  delegate->socketQueueForNewConnections = custom;
  sock->setIPv6Enabled(false);
  ASSERT_TRUE(sock->acceptOnPort_error(0, nullptr));
  clients.push_back(ConnectRaw(AF_INET, sock->localPort()));
  ASSERT_TRUE(delegate->waitFor("accept"));
  EXPECT_EQ(delegate->of("accept")[0].queueLabel, "connection");
  // Reset so that later accepts do not use it.
  delegate->socketQueueForNewConnections.reset();

  // Closing the listener frees the port; the accepted connection lives on.
  const uint16_t port = sock->localPort();
  sock->disconnect();
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
  // A requested disconnect is reported with no error.
  EXPECT_EQ(delegate->of("disconnect", sock)[0].error, nullptr);
  EXPECT_TRUE(delegate->of("accept")[0].sock->isConnected());
  // Retries until the port can be bound again; each try disconnects its own socket.
  EXPECT_TRUE(WaitUntil([&] {
    auto again = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, delegateQueue);
    again->setIPv6Enabled(false);
    bool ok = again->acceptOnPort_error(port, nullptr);
    again->disconnect();
    return ok;
  }));
}

}  // namespace
