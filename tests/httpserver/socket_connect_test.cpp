/*
 * Checks the connecting side of ZKAsyncSocket against the listener that ConnectedFixture provides:
 * host and address connects, queued reads and writes, resolver results and failures, time-outs,
 * and the error each refusal reports. HeldResolver swaps the process-wide address resolver for one
 * that blocks each lookup until released. This lets a test disconnect, time out or change settings
 * while a lookup is pending. Settle then lets the late answer's queued work finish before events
 * are counted.
 */
#include <netdb.h>

#include <cstring>

#include "tests/httpserver/helpers/SocketTestKit.h"

namespace {

using namespace sockettest;
using Access = ZKAsyncSocketTestAccess;

// A resolver that answers only once the test lets it.
class HeldResolver {
 public:
  HeldResolver() {
    // The resolver is process-wide: lookups from every socket come here until the destructor
    // resets it.
    ZKAsyncSocket::setAddressResolver([this](const std::string& host, uint16_t port,
                                             std::vector<ZKSocketBytes>* addresses) {
      std::unique_lock<std::mutex> lock(mutex_);
      asked_.push_back(host);
      // Counted before blocking, so WaitUntilAsked and the destructor can see a lookup in
      // progress.
      ++inFlight_;
      cv_.notify_all();
      // Blocks the lookup's thread. Once Release sets the flag it stays set, so later lookups
      // return at once.
      cv_.wait(lock, [&] { return released_; });
      --inFlight_;
      cv_.notify_all();
      // Late, but a real answer: both loopback addresses.
      sockaddr_in a4{};
      a4.sin_family = AF_INET;
      a4.sin_port = htons(port);
      a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Each address is the raw sockaddr bytes, with the port in network order and IPv4 first.
      addresses->emplace_back(reinterpret_cast<uint8_t*>(&a4), reinterpret_cast<uint8_t*>(&a4) + sizeof a4);
      sockaddr_in6 a6{};
      a6.sin6_family = AF_INET6;
      a6.sin6_port = htons(port);
      a6.sin6_addr = in6addr_loopback;
      addresses->emplace_back(reinterpret_cast<uint8_t*>(&a6), reinterpret_cast<uint8_t*>(&a6) + sizeof a6);
      // 0 is success; the failures elsewhere return getaddrinfo codes such as EAI_NONAME.
      return 0;
    });
  }
  ~HeldResolver() {
    // Released first so blocked calls can return, unhooked next so no new call arrives, then
    // waited on, because a call still running uses this object.
    Release();
    ZKAsyncSocket::setAddressResolver(nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return inFlight_ == 0; });
  }
  bool WaitUntilAsked() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 300s, [&] { return !asked_.empty(); });  // only a hung test waits it out
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  int inFlight_ = 0;
  std::vector<std::string> asked_;
};

class ConnectTest : public ConnectedFixture {
 protected:
  void SetUp() override {
    ConnectedFixture::SetUp();
    // Shares the fixture's delegate and delegate queue, so its events are recorded alongside the
    // listener's.
    client = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, delegateQueue);
  }
  void TearDown() override {
    // Disconnected before the fixture's own TearDown runs.
    client->disconnect();
    ConnectedFixture::TearDown();
    client.reset();
  }
  // Lets every worker job and socket-queue hop of a finished attempt run.
  void Settle() {
    std::this_thread::sleep_for(50ms);
    // An empty block on the socket queue, then one on the delegate queue, waits out the hops
    // already queued on each.
    client->performBlock([] {});
    dispatch_sync(delegateQueue, [] {});
  }

  ZKAsyncSocketPtr client;
};

TEST_F(ConnectTest, LocalhostConnectsOverIPv4AndCarriesData) {
  ZKErrorPtr err;
  ASSERT_TRUE(client->connectToHost_onPort_error("localhost", port, &err));
  // Reads and writes queued while connecting run once connected.
  client->writeData_withTimeout_tag(Bytes("ping"), -1, 1);
  client->readDataToLength_withTimeout_tag(4, -1, 2);
  ASSERT_TRUE(delegate->waitFor("connect"));
  Event connected = delegate->of("connect")[0];
  // With the default preference for IPv4, "localhost" connects to 127.0.0.1.
  EXPECT_EQ(connected.host, "127.0.0.1");
  EXPECT_EQ(connected.port, port);
  EXPECT_TRUE(client->isConnected());
  EXPECT_TRUE(client->isIPv4());

  ASSERT_TRUE(delegate->waitFor("accept"));
  ZKAsyncSocketPtr server = delegate->of("accept")[0].sock;
  server->readDataToLength_withTimeout_tag(4, -1, 3);
  server->writeData_withTimeout_tag(Bytes("pong"), -1, 4);
  // Two reads: the server's gets "ping" and the client's gets "pong".
  ASSERT_TRUE(delegate->waitFor("read", 2));
  EXPECT_EQ(Text(delegate->of("read", server)[0].data), "ping");
  EXPECT_EQ(Text(delegate->of("read", client)[0].data), "pong");

  // The peer's end closes the other side with the connection-closed error.
  server->disconnect();
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, client));
  EXPECT_EQ(delegate->of("disconnect", client)[0].error->code(), ZKAsyncSocketClosedError);
}

TEST_F(ConnectTest, PreferIPv6TakesTheIPv6Loopback) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  auto listener6 = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, delegateQueue);
  ASSERT_TRUE(listener6->acceptOnInterface_port_error("localhost", 0, nullptr));
  // Turns off the IPv4 preference, so the IPv6 answer for "localhost" is used.
  client->setPreferIPv4OverIPv6(false);
  ASSERT_TRUE(client->connectToHost_onPort_error("localhost", listener6->localPort(), nullptr));
  ASSERT_TRUE(delegate->waitFor("connect"));
  EXPECT_EQ(delegate->of("connect")[0].host, "::1");
  EXPECT_TRUE(client->isIPv6());
  listener6->disconnect();
}

TEST_F(ConnectTest, NumericHostsGoThroughTheResolver) {
  // "::1" resolves to IPv6 only: with IPv6 off there is nothing to use.
  client->setIPv6Enabled(false);
  // The connect call returns true; the failure comes later, through the delegate, once the lookup
  // has found no IPv4 address.
  ASSERT_TRUE(client->connectToHost_onPort_error("::1", port, nullptr));
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, client));
  auto error = delegate->of("disconnect", client)[0].error;
  EXPECT_EQ(error->code(), ZKAsyncSocketOtherError);
  EXPECT_EQ(error->localizedDescription(), "IPv6 has been disabled and DNS lookup found no IPv4 address.");
  EXPECT_EQ(delegate->count("connect"), 0u);

  client->setIPv6Enabled(true);
  // A numeric IPv4 host resolves to itself and connects.
  ASSERT_TRUE(client->connectToHost_onPort_error("127.0.0.1", port, nullptr));
  ASSERT_TRUE(delegate->waitFor("connect"));
  EXPECT_EQ(delegate->of("connect")[0].host, "127.0.0.1");
}

TEST_F(ConnectTest, ResolverFailureReachesTheDelegate) {
  ZKAsyncSocket::setAddressResolver([](const std::string&, uint16_t, std::vector<ZKSocketBytes>*) {
    return EAI_NONAME;
  });
  ASSERT_TRUE(client->connectToHost_onPort_error("nowhere.invalid", port, nullptr));
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, client));
  // Restored right after the event, so the fake resolver does not reach later lookups.
  ZKAsyncSocket::setAddressResolver(nullptr);
  auto error = delegate->of("disconnect", client)[0].error;
  // Resolver codes arrive in the NetDB stream-error domain with the code unchanged.
  EXPECT_EQ(error->domain(), kCFStreamErrorDomainNetDB);
  EXPECT_EQ(error->code(), EAI_NONAME);

  // An answer with no usable address is the resolver's non-recoverable failure.
  ZKAsyncSocket::setAddressResolver([](const std::string&, uint16_t, std::vector<ZKSocketBytes>* out) {
    out->push_back(ZKSocketBytes(16, 0));  // family 0
    return 0;
  });
  ASSERT_TRUE(client->connectToHost_onPort_error("odd.invalid", port, nullptr));
  ASSERT_TRUE(delegate->waitFor("disconnect", 2, client));
  ZKAsyncSocket::setAddressResolver(nullptr);
  // The second disconnect's code is EAI_FAIL, not the 0 the resolver returned.
  EXPECT_EQ(delegate->of("disconnect", client)[1].error->code(), EAI_FAIL);
}

TEST_F(ConnectTest, DisconnectDuringLookupIsReportedOnce) {
  HeldResolver resolver;
  ASSERT_TRUE(client->connectToHost_onPort_error("held.invalid", port, nullptr));
  ASSERT_TRUE(resolver.WaitUntilAsked());
  EXPECT_FALSE(client->isDisconnected());
  // Disconnects while the lookup is blocked in HeldResolver.
  client->disconnect();
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, client));
  // A requested disconnect carries no error.
  EXPECT_EQ(delegate->of("disconnect", client)[0].error, nullptr);

  resolver.Release();  // the late answer belongs to an ended attempt
  Settle();
  // Still one disconnect and no connect after the late answer has arrived and settled.
  EXPECT_EQ(delegate->count("disconnect", client), 1u);
  EXPECT_EQ(delegate->count("connect"), 0u);
  EXPECT_TRUE(client->isDisconnected());
}

TEST_F(ConnectTest, TimeOutZeroEndsTheAttempt) {
  HeldResolver resolver;
  // A time-out of 0 ends the attempt while the lookup is still held.
  ASSERT_TRUE(client->connectToHost_onPort_withTimeout_error("held.invalid", port, 0, nullptr));
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, client));
  auto error = delegate->of("disconnect", client)[0].error;
  EXPECT_EQ(error->domain(), ZKAsyncSocketErrorDomain);
  EXPECT_EQ(error->code(), ZKAsyncSocketConnectTimeoutError);
  EXPECT_EQ(error->localizedDescription(), "Attempt to connect to host timed out");
  resolver.Release();
  // The lookup's late answer must not add a second disconnect.
  Settle();
  EXPECT_EQ(delegate->count("disconnect", client), 1u);
}

TEST_F(ConnectTest, OnlyATimeOutOfZeroOrMoreArmsATimer) {
  HeldResolver resolver;
  ASSERT_TRUE(client->connectToHost_onPort_error("held.invalid", port, nullptr));
  bool armed = true;
  // Read on the socket queue; the overload without a time-out arms no timer.
  client->performBlock([&] { armed = Access::hasConnectTimer(*client); });
  EXPECT_FALSE(armed);
  client->disconnect();
  // A new attempt may start at once, though the first lookup is still blocked, and a time-out of
  // 60 arms the timer.
  ASSERT_TRUE(client->connectToHost_onPort_withTimeout_error("held.invalid", port, 60, nullptr));
  client->performBlock([&] { armed = Access::hasConnectTimer(*client); });
  EXPECT_TRUE(armed);
  client->disconnect();
  // Disconnect clears the timer.
  client->performBlock([&] { armed = Access::hasConnectTimer(*client); });
  EXPECT_FALSE(armed);
  resolver.Release();
  Settle();
  // One disconnect for each of the two attempts and none for the late answers.
  EXPECT_EQ(delegate->count("disconnect", client), 2u);
}

TEST_F(ConnectTest, RefusedConnectionReportsTheSystemError) {
  // A port that was just free.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 gets a free port from the kernel, and getsockname reads it. Closing the
  // socket leaves nothing listening there, so the connect is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);

  ZKSocketBytes address(reinterpret_cast<uint8_t*>(&addr), reinterpret_cast<uint8_t*>(&addr) + sizeof addr);
  ASSERT_TRUE(client->connectToAddress_error(address, nullptr));
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, client));
  auto error = delegate->of("disconnect", client)[0].error;
  EXPECT_EQ(error->domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(error->code(), ECONNREFUSED);
  // The failure reason names the call that failed, and the POSIX domain carries errno as the code.
  EXPECT_EQ(error->localizedFailureReason(), "Error in connect() function");
}

TEST_F(ConnectTest, ConnectToAddressOfTheListener) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ZKSocketBytes address(reinterpret_cast<uint8_t*>(&addr), reinterpret_cast<uint8_t*>(&addr) + sizeof addr);
  ASSERT_TRUE(client->connectToAddress_viaInterface_withTimeout_error(address, "127.0.0.1", 5, nullptr));
  ASSERT_TRUE(delegate->waitFor("connect"));
  EXPECT_EQ(delegate->of("connect")[0].port, port);
  EXPECT_EQ(client->localHost(), "127.0.0.1");
}

TEST_F(ConnectTest, RefusedSynchronously) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  ZKSocketBytes address4(reinterpret_cast<uint8_t*>(&v4), reinterpret_cast<uint8_t*>(&v4) + sizeof v4);
  // short6 is sockaddr_in-sized, 16 bytes, with family AF_INET6, while a sockaddr_in6 needs 28, so
  // the record is refused as too short.
  ZKSocketBytes short6 = address4;
  sa_family_t f6 = AF_INET6;
  std::memcpy(short6.data(), &f6, sizeof f6);

  struct Case {
    std::string name;
    std::function<bool(ZKAsyncSocket&, ZKErrorPtr*)> call;
    bool ipv4 = true;
    int64_t code;
    std::string text;
  } cases[] = {
      {"empty host", [&](ZKAsyncSocket& s, ZKErrorPtr* e) { return s.connectToHost_onPort_error("", port, e); }, true,
       ZKAsyncSocketBadParamError,
       "Invalid host parameter (nil or \"\"). Should be a domain name or IP address string."},
      {"short IPv6 record",
       [&](ZKAsyncSocket& s, ZKErrorPtr* e) { return s.connectToAddress_error(short6, e); }, true,
       ZKAsyncSocketBadParamError, "A valid IPv4 or IPv6 address was not given"},
      {"IPv4 address with IPv4 off",
       [&](ZKAsyncSocket& s, ZKErrorPtr* e) { return s.connectToAddress_error(address4, e); }, false,
       ZKAsyncSocketBadParamError, "IPv4 has been disabled and an IPv4 address was passed."},
      {"unknown interface",
       [&](ZKAsyncSocket& s, ZKErrorPtr* e) {
         return s.connectToHost_onPort_viaInterface_withTimeout_error("localhost", port, "no-such-if0", -1, e);
       },
       true, ZKAsyncSocketBadParamError,
       "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, delegateQueue);
    // Only the third case turns IPv4 off; the others keep the default of true.
    s->setIPv4Enabled(c.ipv4);
    ZKErrorPtr err;
    EXPECT_FALSE(c.call(*s, &err));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code(), c.code);
    EXPECT_EQ(err->localizedDescription(), c.text);
    // A refused call leaves the socket disconnected.
    EXPECT_TRUE(s->isDisconnected());
  }

  // The delegate comes first, then the connection state, then the protocols.
  ZKErrorPtr err;
  // A socket without a delegate reports that before anything else.
  EXPECT_FALSE(ZKAsyncSocket::init()->connectToHost_onPort_error("localhost", port, &err));
  EXPECT_EQ(err->localizedDescription(), "Attempting to connect without a delegate. Set a delegate first.");
  HeldResolver resolver;
  ASSERT_TRUE(client->connectToHost_onPort_error("held.invalid", port, nullptr));
  ASSERT_TRUE(resolver.WaitUntilAsked());
  client->setIPv4Enabled(false);
  client->setIPv6Enabled(false);
  // With the first attempt still looking up, the state error is reported even though both
  // protocols are off, so state is checked before the protocols.
  EXPECT_FALSE(client->connectToHost_onPort_error("localhost", port, &err));
  EXPECT_EQ(err->localizedDescription(),
            "Attempting to connect while connected or accepting connections. Disconnect first.");
  // Both protocols went off while the lookup ran: the attempt ends cleanly.
  resolver.Release();
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, client));
  EXPECT_EQ(delegate->count("connect", client), 0u);
  // The held attempt resumes, finds both protocols off, and ends with the bad-configuration error
  // without ever connecting.
  EXPECT_EQ(delegate->of("disconnect", client)[0].error->code(), ZKAsyncSocketBadConfigError);
}

}  // namespace
