/*
 * Exercises the TLS layer of ZKAsyncSocket against itself, against a hand-driven SecureTransport
 * client, and against the openssl command-line client and server. TestMaterial runs openssl once
 * per process to make a localhost certificate, key and Diffie-Hellman parameters, turns them into
 * an identity and keeps the result for every test. TLSTest::SetUp fails each test when that
 * material could not be made. Pair connects a fresh client socket to the fixture's listener,
 * records the accepted end as server, and can start TLS on either side before any traffic. Tests
 * then queue reads and writes and wait on the shared delegate's recorded events to check order,
 * content, negotiated protocol and disconnect errors.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/process/NSTask.h"
#include "platform/tls/CFStreamSSL.h"
#include "platform/tls/SecureTransport.h"
#include "tests/httpserver/helpers/SocketTestKit.h"

namespace {

using namespace sockettest;
using Access = ZKAsyncSocketTestAccess;
namespace fs = std::filesystem;

const char* const kOpenSSL = "/usr/bin/openssl";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the openssl command with its output and error discarded and blocks until it exits; true
// only when it launched and exited with status zero.
bool RunOpenSSL(const std::vector<std::string>& arguments) {
  auto task = NSTask::task();
  task->setLaunchPath(kOpenSSL);
  task->setArguments(arguments);
  task->setStandardOutput(NSFileHandle::fileHandleWithNullDevice());
  task->setStandardError(NSFileHandle::fileHandleWithNullDevice());
  if (!task->launch()) return false;
  task->waitUntilExit();
  return task->terminationStatus() == 0;
}

// A self-signed certificate for "localhost" and Diffie-Hellman parameters,
// made once per run in a temporary folder.
struct Material {
  std::string certificatePEM;
  std::string keyPEM;
  std::string dhPEM;
  // Made from the certificate and key PEM; TestMaterial hands out a Material only when this is
  // non-null.
  SecIdentityRef identity;
};

// Why the material could not be made, for the failure's text.
std::string& MaterialFailure() {
  // Filled in during TestMaterial's first call and read by TLSTest::SetUp to explain a null
  // material.
  static std::string failure;
  return failure;
}

// Built on the first call through a function-local static, so openssl runs at most once per
// process; later calls, including after a failure, return the same pointer without retrying.
const Material* TestMaterial() {
  static const Material* material = [] () -> const Material* {
    std::string& failure = MaterialFailure();
    if (access(kOpenSSL, X_OK) != 0) {
      failure = "the openssl command is needed to make a test certificate";
      return nullptr;
    }
    // mkdtemp replaces the trailing XXXXXX in place, so the template must live in a mutable string
    // passed through data().
    std::string templ = (fs::temp_directory_path() / "zk-tls-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
      failure = "no temporary folder for the test certificate";
      return nullptr;
    }
    const fs::path dir = templ;
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    const std::string dh = (dir / "dh.pem").string();
    bool ok = RunOpenSSL({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", key, "-out", cert, "-subj", "/CN=localhost", "-days", "2",
                          "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"}) &&
              RunOpenSSL({"genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "dh_param:ffdhe2048",
                          "-out", dh});
    auto* m = new Material;
    if (ok) {
      m->certificatePEM = ReadFile(cert);
      m->keyPEM = ReadFile(key);
      m->dhPEM = ReadFile(dh);
      m->identity = SecIdentityCreateWithPEM(m->certificatePEM, m->keyPEM);
      // The certificate is made; what fails now is our own identity call.
      if (!m->identity) failure = "SecIdentityCreateWithPEM made no identity of the certificate openssl made";
    } else {
      failure = "openssl failed to make the test certificate or its parameters";
    }
    std::error_code ec;
    // The folder goes whether or not an identity was made; the PEM text stays in memory for tests
    // that write it out again.
    fs::remove_all(dir, ec);
    if (!m->identity) {
      delete m;
      return nullptr;
    }
    return m;
  }();
  return material;
}

class TLSTest : public ConnectedFixture {
 protected:
  // GTEST_FAIL returns from SetUp before the base fixture is set up, so a null material is also
  // the flag TearDown checks to skip teardown.
  void SetUp() override {
    material = TestMaterial();
    if (!material) GTEST_FAIL() << MaterialFailure();
    ConnectedFixture::SetUp();
    // Client and accepted sockets share one delegate, so events from both ends land in one record,
    // told apart by their socket.
    client = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, delegateQueue);
  }
  void TearDown() override {
    if (!material) return;
    client->disconnect();
    ConnectedFixture::TearDown();
    client.reset();
  }
  // Server role, with the shared identity as its certificate chain.
  ZKTLSSettings ServerSettings() {
    return {{kCFStreamSSLIsServer, true},
            {kCFStreamSSLCertificates, SSLCertificateArray{material->identity}}};
  }
  // Checks the peer name against localhost but accepts the self-signed root; without AllowsAnyRoot
  // the handshake ends in errSSLUnknownRootCert, as the untrusted-root case checks.
  ZKTLSSettings ClientSettings() {
    return {{kCFStreamSSLPeerName, std::string("localhost")}, {kCFStreamSSLAllowsAnyRoot, true}};
  }
  // Connects client to the listener; server is the accepted end. TLS starts
  // on both at once unless told otherwise.
  void Pair(std::optional<ZKTLSSettings> clientSettings, std::optional<ZKTLSSettings> serverSettings) {
    if (serverSettings) {
      // Server settings are applied in onAccept because the accepted socket first exists inside
      // that callback; the capture by value keeps them alive after Pair returns.
      delegate->onAccept = [s = *serverSettings](const ZKAsyncSocketPtr& n) { n->startTLS(s); };
    }
    ASSERT_TRUE(client->connectToHost_onPort_error("127.0.0.1", port, nullptr));
    // A nullopt on either side leaves that side plain, so a test can queue plain traffic before
    // starting TLS itself.
    if (clientSettings) client->startTLS(*clientSettings);
    ASSERT_TRUE(delegate->waitFor("accept"));
    server = delegate->of("accept")[0].sock;
    // Cleared so sockets accepted later in the same test do not start TLS with these settings.
    delegate->onAccept = nullptr;
  }
  // Reads the protocol inside performBlock, where the socket's TLS context is used; the result
  // stays kSSLProtocolUnknown if the call leaves it untouched.
  SSLProtocol Negotiated(const ZKAsyncSocketPtr& s) {
    SSLProtocol protocol = kSSLProtocolUnknown;
    s->performBlock([&] { SSLGetNegotiatedProtocolVersion(Access::tls(*s), &protocol); });
    return protocol;
  }

  const Material* material = nullptr;
  ZKAsyncSocketPtr client;
  ZKAsyncSocketPtr server;
};

TEST_F(TLSTest, PlainTrafficThenAHandshakeBetweenTwoSockets) {
  Pair(std::nullopt, std::nullopt);
  // Queued before the start: plain. After it: encrypted.
  server->readDataToData_withTimeout_tag(ZKAsyncSocket::LFData(), -1, 1);
  server->startTLS(ServerSettings());
  server->readDataToData_withTimeout_tag(ZKAsyncSocket::LFData(), -1, 2);
  server->writeData_withTimeout_tag(Bytes("encrypted reply\n"), -1, 3);
  client->writeData_withTimeout_tag(Bytes("plain hello\n"), -1, 4);
  // The client's plain line is queued before its startTLS, so it goes out in the clear and
  // satisfies the server's first read.
  client->startTLS(ClientSettings());
  client->writeData_withTimeout_tag(Bytes("secret\n"), -1, 5);
  client->readDataToData_withTimeout_tag(ZKAsyncSocket::LFData(), -1, 6);

  // Waits for both server reads, the client read and the server write; the client's own write
  // completions are not awaited.
  ASSERT_TRUE(delegate->waitFor("read", 2, server));
  ASSERT_TRUE(delegate->waitFor("read", 1, client));
  ASSERT_TRUE(delegate->waitFor("write", 1, server));
  // The plain read completes before the handshake; the encrypted read and
  // write after it, in either order.
  std::vector<std::string> kinds = delegate->kinds(server);
  // accept, read and secure, then the encrypted read and write in either order, make five events.
  ASSERT_EQ(kinds.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 3),
            (std::vector<std::string>{"accept", "read", "secure"}));
  EXPECT_EQ(Text(delegate->of("read", server)[0].data), "plain hello\n");
  EXPECT_EQ(Text(delegate->of("read", server)[1].data), "secret\n");
  EXPECT_EQ(Text(delegate->of("read", client)[0].data), "encrypted reply\n");
  EXPECT_TRUE(server->isSecure());
  EXPECT_TRUE(client->isSecure());
  // Default settings must reach at least TLS 1.2.
  EXPECT_GE(Negotiated(client), kTLSProtocol12);

  // A second start is ignored; the session goes on.
  client->startTLS(ClientSettings());
  client->writeData_withTimeout_tag(Bytes("again\n"), -1, 7);
  server->readDataToData_withTimeout_tag(ZKAsyncSocket::LFData(), -1, 8);
  ASSERT_TRUE(delegate->waitFor("read", 3, server));
  EXPECT_EQ(Text(delegate->of("read", server)[2].data), "again\n");
  // One secure event per side; the repeated start adds none.
  EXPECT_EQ(delegate->count("secure"), 2u);
  EXPECT_EQ(delegate->count("disconnect"), 0u);

  // Closing sends the close alert: the peer sees an orderly end.
  client->disconnect();
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, server));
  // ZKAsyncSocketClosedError, not an SSL-domain error, marks the orderly close.
  EXPECT_EQ(delegate->of("disconnect", server)[0].error->code(), ZKAsyncSocketClosedError);
}

// A TLS client of the platform layer over a blocking descriptor, whose first
// flight can be held back and sent together with plain bytes.
class BlockingTLSClient {
 public:
  // Talks over fd, which the caller owns; the context reads and writes it through Read and Write
  // below, with this object as the connection.
  explicit BlockingTLSClient(int fd) : fd_(fd) {
    timeval patience{10, 0};  // a silent server fails the handshake instead of hanging
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    SSLNewContext(false, &context_);
    SSLSetIOFuncs(context_, &Read, &Write);
    SSLSetConnection(context_, this);
    // Certificate verification is off, so the self-signed test certificate needs no trust setup.
    SSLSetEnableCertVerify(context_, false);
  }
  ~BlockingTLSClient() { SSLDisposeContext(context_); }
  // The client's first handshake message, not yet sent.
  std::string FirstFlight() {
    // While holding_ is set, writes collect in held_ and reads report would-block, so SSLHandshake
    // stops after producing the first message and returns errSSLWouldBlock instead of waiting for
    // the server.
    holding_ = true;
    EXPECT_EQ(SSLHandshake(context_), errSSLWouldBlock);
    holding_ = false;
    return std::move(held_);
  }
  // Continues the handshake FirstFlight began, now reading the server's reply from fd and writing
  // straight to it.
  OSStatus Handshake() { return SSLHandshake(context_); }
  OSStatus Send(const std::string& text) {
    size_t processed = 0;
    return SSLWrite(context_, text.data(), text.size(), &processed);
  }

 private:
  // Asks ReadRaw for exactly *length bytes; when fewer come back, as at end of stream or after the
  // receive timeout, it reports errSSLClosedAbort with the count actually read.
  static OSStatus Read(SSLConnectionRef connection, void* data, size_t* length) {
    auto* self = static_cast<BlockingTLSClient*>(const_cast<void*>(connection));
    if (self->holding_) {
      *length = 0;
      return errSSLWouldBlock;
    }
    std::string got = ReadRaw(self->fd_, *length);
    std::memcpy(data, got.data(), got.size());
    const bool complete = got.size() == *length;
    *length = got.size();
    return complete ? noErr : errSSLClosedAbort;
  }
  // Always reports every byte as taken; in holding mode they are appended to held_ and nothing is
  // sent.
  static OSStatus Write(SSLConnectionRef connection, const void* data, size_t* length) {
    auto* self = static_cast<BlockingTLSClient*>(const_cast<void*>(connection));
    std::string bytes(static_cast<const char*>(data), *length);
    if (self->holding_) {
      self->held_ += bytes;
    } else {
      WriteRaw(self->fd_, bytes);
    }
    return noErr;
  }

  int fd_;
  SSLContextRef context_ = nullptr;
  bool holding_ = false;
  std::string held_;
};

TEST_F(TLSTest, BytesThatCameWithTheLastPlainReadStartTheHandshake) {
  // sock is the library socket and peer the raw descriptor that ConnectPeer provides; the raw end
  // plays the TLS client.
  ConnectPeer();
  sock->readDataToData_withTimeout_tag(ZKAsyncSocket::LFData(), -1, 1);
  sock->startTLS(ServerSettings());
  sock->readDataToData_withTimeout_tag(ZKAsyncSocket::LFData(), -1, 2);

  BlockingTLSClient tls(peer);
  // Held back so it can share one write with the plain line; the server must then take the bytes
  // past the newline from its plain read buffer as handshake input.
  std::string clientHello = tls.FirstFlight();
  ASSERT_FALSE(clientHello.empty());
  // One arrival: the plain line and the start of the handshake.
  WriteRaw(peer, "STARTTLS\n" + clientHello);
  // Succeeds only if the server used the handshake bytes that arrived together with STARTTLS.
  ASSERT_EQ(tls.Handshake(), noErr);
  ASSERT_EQ(tls.Send("inside\n"), noErr);

  ASSERT_TRUE(delegate->waitFor("read", 2, sock));
  EXPECT_EQ(Text(delegate->of("read", sock)[0].data), "STARTTLS\n");
  EXPECT_EQ(Text(delegate->of("read", sock)[1].data), "inside\n");
  EXPECT_EQ(delegate->count("secure", sock), 1u);

  // The descriptor's end, seen while nothing is read, is the peer's close.
  ::close(peer);
  peer = -1;
  ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
  EXPECT_EQ(delegate->of("disconnect", sock)[0].error->code(), ZKAsyncSocketClosedError);
}

TEST_F(TLSTest, LargeWritesGoInChunksAndNothingIsLostOnWouldBlock) {
  Pair(ClientSettings(), ServerSettings());
  ASSERT_TRUE(delegate->waitFor("secure", 2));
  // Buffers of 64 KiB, set inside performBlock on each socket, make the large write stall long
  // before the server reads.
  int small = 65536;
  client->performBlock([&] { setsockopt(client->socketFD(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small); });
  server->performBlock([&] { setsockopt(server->socketFD(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small); });

  // 8 << 20 is 8388608 bytes; (i * 131) >> 7 gives 1 at i = 1 and 102 at i = 100, so a misplaced
  // or lost chunk changes the content.
  std::string payload(8 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131) >> 7);
  client->writeData_withTimeout_tag(Bytes(payload), -1, 1);
  // The server is not reading: the TLS layer soon answers would-block.
  ASSERT_TRUE(delegate->waitFor("partialWrite", 1, client));
  // write counts only completed writes; none can finish while the server holds back.
  EXPECT_EQ(delegate->count("write", client), 0u);

  // One read for the whole length, so a single read event must carry all 8388608 bytes.
  server->readDataToLength_withTimeout_tag(payload.size(), -1, 2);
  if (!delegate->waitFor("read", 1, server)) {
    // Dumps both sockets' internal state to explain a stall instead of asserting blindly.
    ADD_FAILURE() << "server " << Access::dump(*server) << "\nclient " << Access::dump(*client);
    return;
  }
  EXPECT_TRUE(Text(delegate->of("read", server)[0].data) == payload);
  ASSERT_TRUE(delegate->waitFor("write", 1, client));
  uint64_t partials = 0;
  for (const Event& e : delegate->of("partialWrite", client)) {
    EXPECT_EQ(e.length % 32768, 0u) << e.length;  // whole chunks only
    partials += e.length;
  }
  // The last chunks are reported by the write event, not as partials, so partials stay below the
  // total.
  EXPECT_LT(partials, payload.size());
  EXPECT_EQ(delegate->count("write", client), 1u);
}

TEST_F(TLSTest, PeerClosingDuringTheHandshake) {
  // Two runs: the peer closes with nothing sent, then after three bytes; both must end in
  // errSSLClosedAbort in the SSL domain with no secure event.
  for (const std::string& sent : {std::string(), std::string("\x16\x03\x01", 3)}) {
    SCOPED_TRACE(sent.size());
    delegate->clear();
    ConnectPeer();
    sock->startTLS(ServerSettings());
    WriteRaw(peer, sent);
    ::close(peer);
    peer = -1;
    ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
    auto error = delegate->of("disconnect", sock)[0].error;
    EXPECT_EQ(error->domain(), kCFStreamErrorDomainSSL);
    EXPECT_EQ(error->code(), errSSLClosedAbort);
    EXPECT_EQ(delegate->count("secure"), 0u);
  }
}

TEST_F(TLSTest, SettingsThatCannotBeAppliedCloseWithTheirMessage) {
  struct Case {
    ZKTLSSettings settings;
    std::string message;
  } cases[] = {
      {{{kCFStreamSSLCertificates, std::string("not an array")}}, "Error in SSLSetCertificate"},
      {{{kCFStreamSSLLevel, std::string(kCFStreamSocketSecurityLevelSSLv2)}},
       "Error in SSLSetProtocolVersionEnabled"},
      {{{kCFStreamSSLLevel, std::string(kCFStreamSocketSecurityLevelSSLv3)}},
       "Error in SSLSetProtocolVersionEnabled"},
      {{{"ZKAsyncSocketSSLCipherSuites", std::vector<int>{0x0000, 0xFFFF}}}, "Error in SSLSetEnabledCiphers"},
      {{{"ZKAsyncSocketSSLDiffieHellmanParameters", Bytes("garbage")}},
       "Error in SSLSetDiffieHellmanParams"},
      // Applied in order: the first failure is the one reported.
      {{{kCFStreamSSLCertificates, SSLCertificateArray{}},
        {"ZKAsyncSocketSSLCipherSuites", std::vector<int>{0}}},
       "Error in SSLSetCertificate"},
  };
  // Each case gets a new ConnectPeer pair and closes its peer afterwards; a setting that cannot be
  // applied must disconnect with ZKAsyncSocketOtherError and a message naming the failing setter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    delegate->clear();
    ConnectPeer();
    sock->startTLS(c.settings);
    ASSERT_TRUE(delegate->waitFor("disconnect", 1, sock));
    auto error = delegate->of("disconnect", sock)[0].error;
    EXPECT_EQ(error->domain(), ZKAsyncSocketErrorDomain);
    EXPECT_EQ(error->code(), ZKAsyncSocketOtherError);
    EXPECT_EQ(error->localizedDescription(), c.message);
    ::close(peer);
    peer = -1;
  }
}

TEST_F(TLSTest, SettingsShapeTheSession) {
  struct Case {
    std::string name;
    ZKTLSSettings client, server;
    OSStatus clientError;  // noErr: both sides secure
    SSLProtocol protocol;
    SSLCipherSuite cipher;
  };
  // Copies base, then adds or overwrites each key from more.
  auto with = [](ZKTLSSettings base, const ZKTLSSettings& more) {
    for (const auto& [k, v] : more) base[k] = v;
    return base;
  };
  const ZKTLSSettings tls1 = {{kCFStreamSSLLevel, std::string(kCFStreamSocketSecurityLevelTLSv1)}};
  // A protocol of kSSLProtocolUnknown or a cipher of 0 means the case does not check it. 0xC02B is
  // 49195, above 32767, and must come back unchanged from SSLGetNegotiatedCipher.
  std::vector<Case> cases = {
      {"defaults", ClientSettings(), ServerSettings(), noErr, kSSLProtocolUnknown, 0},
      {"suite above 32767",
       with(ClientSettings(), {{"ZKAsyncSocketSSLCipherSuites", std::vector<int>{0xC02B}}}), ServerSettings(),
       noErr, kTLSProtocol12, 0xC02B},
      {"TLS 1.0 only", with(ClientSettings(), tls1), with(ServerSettings(), tls1), noErr, kTLSProtocol1, 0},
      {"unknown level changes nothing", with(ClientSettings(), {{kCFStreamSSLLevel, std::string("bogus")}}),
       ServerSettings(), noErr, kSSLProtocolUnknown, 0},
      {"Diffie-Hellman parameters",
       ClientSettings(),
       with(ServerSettings(), {{"ZKAsyncSocketSSLDiffieHellmanParameters", Bytes(material->dhPEM)}}), noErr,
       kSSLProtocolUnknown, 0},
      {"untrusted root", {{kCFStreamSSLPeerName, std::string("localhost")}}, ServerSettings(),
       errSSLUnknownRootCert, kSSLProtocolUnknown, 0},
      {"wrong peer name", {{kCFStreamSSLPeerName, std::string("example.com")}, {kCFStreamSSLAllowsAnyRoot, true}},
       ServerSettings(), errSSLHostNameMismatch, kSSLProtocolUnknown, 0},
      {"no chain validation", {{kCFStreamSSLValidatesCertificateChain, false}}, ServerSettings(), noErr,
       kSSLProtocolUnknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate->clear();
    // A fresh client for each case, as the previous one was disconnected; Pair replaces server as
    // well.
    client = ZKAsyncSocket::initWithDelegate_delegateQueue(delegate, delegateQueue);
    Pair(c.client, c.server);
    if (c.clientError == noErr) {
      ASSERT_TRUE(delegate->waitFor("secure", 2));
      if (c.protocol != kSSLProtocolUnknown) {
        EXPECT_EQ(Negotiated(client), c.protocol);
      }
      if (c.cipher) {
        SSLCipherSuite suite = 0;
        client->performBlock([&] { SSLGetNegotiatedCipher(Access::tls(*client), &suite); });
        EXPECT_EQ(suite, c.cipher);
      }
    } else {
      ASSERT_TRUE(delegate->waitFor("disconnect", 1, client));
      auto error = delegate->of("disconnect", client)[0].error;
      EXPECT_EQ(error->domain(), kCFStreamErrorDomainSSL);
      EXPECT_EQ(error->code(), c.clientError);
      // The server hears of the failure too.
      ASSERT_TRUE(delegate->waitFor("disconnect", 1, server));
      EXPECT_EQ(delegate->count("secure", client), 0u);
    }
    client->disconnect();
    server->disconnect();
  }
}

TEST_F(TLSTest, SpeaksToTheOpenSSLClient) {
  // TLS and a line read are set on the accepted socket inside onAccept, before s_client sends
  // anything.
  delegate->onAccept = [s = ServerSettings()](const ZKAsyncSocketPtr& n) {
    n->startTLS(s);
    n->readDataToData_withTimeout_tag(ZKAsyncSocket::LFData(), -1, 1);
  };
  auto input = NSPipe::pipe();
  auto output = NSPipe::pipe();
  auto task = NSTask::task();
  task->setLaunchPath(kOpenSSL);
  // -servername sends localhost as the server name; -quiet leaves only the decrypted data on
  // s_client's standard output.
  task->setArguments({"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername",
                      "localhost", "-quiet"});
  task->setStandardInput(input);
  task->setStandardOutput(output);
  task->setStandardError(NSFileHandle::fileHandleWithNullDevice());
  ASSERT_TRUE(task->launch());
  // Reading to end of file blocks until s_client closes its output, so it runs on another thread.
  auto received = std::async(std::launch::async, [&] {
    return Text(output->fileHandleForReading()->readDataToEndOfFile());
  });
  input->fileHandleForWriting()->writeData(std::string_view("hello over tls\n"));

  ASSERT_TRUE(delegate->waitFor("read"));
  server = delegate->of("read")[0].sock;
  EXPECT_EQ(Text(delegate->of("read")[0].data), "hello over tls\n");
  EXPECT_TRUE(server->isSecure());
  server->writeData_withTimeout_tag(Bytes("pong\n"), -1, 2);
  // Closing after the write lets s_client see the end, which ends the read on the other thread
  // with pong.
  server->disconnectAfterWriting();

  EXPECT_EQ(received.get(), "pong\n");
  // Closing s_client's input lets it exit.
  input->fileHandleForWriting()->closeFile();
  EXPECT_TRUE(task->waitUntilExitWithTimeout(300)) << "the TLS client did not end";
  delegate->onAccept = nullptr;
}

}  // namespace

namespace {

using namespace sockettest;

// Binds port 0 on loopback so the system picks a free port, reads it back with getsockname and
// closes the socket, leaving the number for s_server to take.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(TLSTest, SpeaksToTheOpenSSLServer) {
  std::string templ = (fs::temp_directory_path() / "zk-tls-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  // s_server needs the PEM as files; TestMaterial removed its own copies.
  std::ofstream(dir / "cert.pem") << material->certificatePEM;
  std::ofstream(dir / "key.pem") << material->keyPEM;

  const uint16_t serverPort = FreePort();
  auto task = NSTask::task();
  task->setLaunchPath(kOpenSSL);
  // -rev makes s_server answer each line reversed, so hello comes back as olleh.
  task->setArguments({"s_server", "-accept", "127.0.0.1:" + std::to_string(serverPort), "-cert",
                      (dir / "cert.pem").string(), "-key", (dir / "key.pem").string(), "-rev", "-quiet"});
  task->setStandardInput(NSFileHandle::fileHandleWithNullDevice());
  task->setStandardOutput(NSFileHandle::fileHandleWithNullDevice());
  task->setStandardError(NSFileHandle::fileHandleWithNullDevice());
  ASSERT_TRUE(task->launch());
  // Plain connects probe the port until it accepts; each probe is closed at once.
  bool listening = WaitUntil([&] {
    int probe = ConnectRaw(AF_INET, serverPort);
    if (probe == -1) return false;
    ::close(probe);
    return true;
  });

  if (listening) {
    ASSERT_TRUE(client->connectToHost_onPort_error("127.0.0.1", serverPort, nullptr));
    client->startTLS(ClientSettings());
    client->writeData_withTimeout_tag(Bytes("hello\n"), -1, 1);
    client->readDataToData_withTimeout_tag(ZKAsyncSocket::LFData(), -1, 2);
    EXPECT_TRUE(delegate->waitFor("read", 1, client));
    EXPECT_EQ(delegate->count("secure", client), 1u);
    // Guards the index, so a missing read gives a failed expectation instead of a crash.
    if (delegate->count("read", client) == 1) {
      EXPECT_EQ(Text(delegate->of("read", client)[0].data), "olleh\n");
    }
    EXPECT_GE(Negotiated(client), kTLSProtocol12);
    client->disconnect();
  }
  // The server is stopped and its files removed whether or not it ever listened.
  task->terminate();
  task->waitUntilExit();
  std::error_code ec;
  fs::remove_all(dir, ec);
  EXPECT_TRUE(listening) << "openssl s_server did not start";
}

}  // namespace
