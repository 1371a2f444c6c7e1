// The server as a whole: its port, stopping with and without its
// connections, load from wrk, TLS with curl, and publication without a
// DNS-SD daemon.
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "httpserver/ZKLog.h"
#include "platform/tls/SecIdentity.h"
#include "tests/httpserver/helpers/ServerTestKit.h"

namespace {

using namespace servertest;

// Absolute paths to the external tools; a test that needs one fails, giving the reason, when it is
// absent.
const char* const kCurl = "/usr/bin/curl";
const char* const kWrk = "/usr/bin/wrk";
const char* const kOpenSSL = "/usr/bin/openssl";

class ServerTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // Every test serves index.html, whose body "<p>load</p>" the exchanges below compare against.
    files.Write("index.html", "<p>load</p>");
  }
};

TEST_F(ServerTest, PortZeroListensOnAFreePortUntilStopped) {
  EXPECT_FALSE(server->isRunning());
  // listeningPort is the port actually bound: 0 before start and after stop. port keeps the
  // configured 0 even while running.
  EXPECT_EQ(server->listeningPort(), 0);
  Start();
  EXPECT_TRUE(server->isRunning());
  EXPECT_EQ(server->port(), 0);
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n").body, "<p>load</p>");
  server->stop();
  EXPECT_FALSE(server->isRunning());
  EXPECT_EQ(server->listeningPort(), 0);
  // After stop nothing listens on the former port, so a raw connect fails.
  EXPECT_EQ(ConnectRaw(AF_INET, port), -1);
  // It starts again.
  Start();
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n").status(), 200);
}

TEST_F(ServerTest, StartFailsOnAPortInUse) {
  Start();
  // A second server on the same interface and port must fail to start and hand back an error.
  auto second = HTTPServer::init();
  second->setInterface(std::string("127.0.0.1"));
  second->setPort(port);
  ZKErrorPtr err;
  EXPECT_FALSE(second->start(&err));
  EXPECT_NE(err, nullptr);
  EXPECT_FALSE(second->isRunning());
}

TEST_F(ServerTest, StopKeepingConnectionsServesThemButRefusesNewOnes) {
  Start();
  int fd = Connect();
  WriteRaw(fd, "GET / HTTP/1.1\r\n\r\n");
  ASSERT_EQ(ReadReply(fd).status(), 200);
  ASSERT_EQ(server->numberOfHTTPConnections(), 1u);
  // stop(true) closes only the listener; the open connection is still answered below.
  server->stop(true);
  // The listening descriptor closes on the socket's queue right after stop.
  EXPECT_TRUE(WaitUntil([&] {
    // Each probe that still connects is closed at once, so it does not stay behind as a
    // connection.
    const int probe = ConnectRaw(AF_INET, port);
    if (probe < 0) return true;
    ::close(probe);
    return false;
  })) << "the listening socket stayed open after stop";
  WriteRaw(fd, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadReply(fd).status(), 200);
  // A plain stop ends it.
  server->stop();
  EXPECT_TRUE(PeerClosed(fd, 30000));
}

TEST_F(ServerTest, DeadConnectionsLeaveTheList) {
  Start();
  int fd = Connect();
  WriteRaw(fd, "GET / HTTP/1.1\r\n\r\n");
  ReadReply(fd);
  EXPECT_EQ(server->numberOfHTTPConnections(), 1u);
  ::close(fd);
  clients.clear();
  // Closing only the client end must make the server drop the connection from its list.
  EXPECT_TRUE(WaitUntil([&] { return server->numberOfHTTPConnections() == 0; }));
}

TEST_F(ServerTest, WrkLoadWithoutSocketErrors) {
  if (!HaveTool(kWrk)) GTEST_FAIL() << "wrk is needed";
  Start();
  int rc = -1;
  // Two threads and 32 connections against index.html for five seconds.
  std::string out = RunTool({kWrk, "-t2", "-c32", "-d5s", Url("/index.html")}, &rc);
  EXPECT_EQ(rc, 0) << out;
  // wrk gives up on a request after 2 s, which a loaded machine may take:
  // only connect, read and write errors count.
  std::smatch errors;
  // Capture groups 1 to 3 are the connect, read and write counts, and all must be 0. With no
  // summary line, no socket-error text may appear at all.
  if (std::regex_search(out, errors, std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout \d+)")))
    EXPECT_EQ(errors[1].str() + " " + errors[2].str() + " " + errors[3].str(), "0 0 0") << out;
  else
    EXPECT_EQ(out.find("Socket errors"), std::string::npos) << out;
  EXPECT_EQ(out.find("Non-2xx"), std::string::npos) << out;
  std::smatch done;
  // At least one request must have completed, or the run shows nothing.
  ASSERT_TRUE(std::regex_search(out, done, std::regex(R"((\d+) requests in)"))) << out;
  EXPECT_GT(std::stoull(done[1].str()), 0u) << out;
  // After the load every connection must leave the list; on failure, the message adds the count
  // and the sockets ss lists for the port.
  EXPECT_TRUE(WaitUntil([&] { return server->numberOfHTTPConnections() == 0; }))
      << server->numberOfHTTPConnections() << RunTool({"/bin/sh", "-c", "ss -tanp | grep :" + std::to_string(port)});
}

// Keeps the lines the server logs.
class LineLogger : public ZKLogger {
 public:
  void logMessage(const std::shared_ptr<ZKLogMessage>& m) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Appends under the same mutex that Has takes.
    lines.push_back(m->logMsg());
  }
  std::shared_ptr<ZKLogFormatter> logFormatter() override { return nullptr; }
  void setLogFormatter(std::shared_ptr<ZKLogFormatter>) override {}
  bool Has(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& l : lines) {
      // rfind from position 0 matches only at the start, which makes this a prefix test.
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(ServerTest, PublishingWithoutADaemonFailsCleanlyAndStillServes) {
  // With a daemon running, the publication could succeed, and the failure line checked below would
  // not appear.
  if (access("/run/avahi-daemon/socket", F_OK) == 0) GTEST_SKIP() << "an Avahi daemon runs on this machine";
  auto logger = std::make_shared<LineLogger>();
  ZKLog::addLogger(logger);
  // Tests never start a DNS-SD daemon; with none running the publication is
  // refused and only logged.
  server->setType(std::string("_http._tcp."));
  server->setName("zemvok test");
  server->setTXTRecordDictionary(std::map<std::string, std::string>{{"path", "/"}});
  Start();
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n").status(), 200);
  // Republishing without a daemon must not disturb serving either.
  server->republishBonjour();
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n").status(), 200);
  server->stop();
  EXPECT_EQ(server->publishedName(), std::nullopt);
  // Flushes, so queued lines reach the logger before they are searched.
  ZKLog::flushLog();
  // Only the prefix up to the opening brace is matched.
  EXPECT_TRUE(logger->Has("Failed to Publish Service: domain(local.) type(_http._tcp.) name(zemvok test) - {"));
  EXPECT_TRUE(logger->Has("HTTPServer: Started HTTP server on port " + std::to_string(port)));
  // Removes the logger, so later tests do not write to it.
  ZKLog::removeLogger(logger);
}

TEST_F(ServerTest, WithoutATypeNothingIsPublished) {
  Start();
  EXPECT_EQ(server->publishedName(), std::nullopt);
}

TEST(NetService, TXTRecordDataIsLengthPrefixed) {
  auto data = NSNetService::dataFromTXTRecordDictionary({{"a", "1"}, {"path", "/x"}});
  // Each entry is one length byte followed by key=value: "a=1" is 3 bytes and "path=/x" is 7. The
  // map puts "a" before "path".
  const std::string expected = std::string("\x03") + "a=1" + std::string("\x07") + "path=/x";
  EXPECT_EQ(std::string(data.begin(), data.end()), expected);
}

// --- TLS ------------------------------------------------------------------------

std::string ReadFileText(const fs::path& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The server's identity, made once; on failure `why` says what failed.
SecIdentityRef TestIdentity(std::string* why = nullptr) {
  static std::string failure;
  // A function-local static, so the certificate is made once per process, and every later call
  // returns the same identity or null.
  static SecIdentityRef identity = []() -> SecIdentityRef {
    if (access(kOpenSSL, X_OK) != 0) {
      failure = "openssl is needed to make a certificate";
      return nullptr;
    }
    TempRoot dir;
    const std::string cert = (dir.dir / "cert.pem").string();
    const std::string key = (dir.dir / "key.pem").string();
    int rc = -1;
    // A self-signed P-256 certificate for CN=localhost with an unencrypted key, valid for two
    // days; both files are read before dir goes out of scope.
    const std::string out =
        RunTool({kOpenSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", key, "-out", cert, "-subj", "/CN=localhost", "-days", "2"},
                &rc);
    if (rc != 0) {
      failure = "openssl failed to make a certificate: " + out;
      return nullptr;
    }
    SecIdentityRef made = SecIdentityCreateWithPEM(ReadFileText(cert), ReadFileText(key));
    if (!made) failure = "SecIdentityCreateWithPEM made no identity of the certificate openssl made";
    return made;
  }();
  // why gets the reason from the one attempt; it is empty when the attempt succeeded.
  if (why) *why = failure;
  return identity;
}

class SecureConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  bool isSecureServer() override { return true; }
  std::optional<std::vector<std::any>> sslIdentityAndCertificates() override {
    // The identity is the only element of the list.
    return std::vector<std::any>{TestIdentity()};
  }
};

TEST_F(ServerTest, TLSConnectionAnswersCurl) {
  if (!HaveTool(kCurl)) GTEST_FAIL() << "curl is needed";
  std::string why;
  if (!TestIdentity(&why)) GTEST_FAIL() << why;
  files.Write("big.bin", std::string(1500000, 'z'));
  server->setConnectionClass(HTTPConnection::connectionClass<SecureConnection>());
  Start();
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  // -k accepts the self-signed certificate.
  EXPECT_EQ(RunTool({kCurl, "-s", "-k", base + "/index.html"}), "<p>load</p>");
  // The range 1-3 selects bytes 1 to 3 of "<p>load</p>", which are "p>l".
  EXPECT_EQ(RunTool({kCurl, "-s", "-k", "-r", "1-3", base + "/index.html"}), "p>l");
  // Counts the downloaded bytes instead of comparing 1.5 MB of output.
  EXPECT_EQ(RunTool({kCurl, "-s", "-k", "-o", "/dev/null", "-w", "%{size_download}", base + "/big.bin"}), "1500000");
  // Plain HTTP to the TLS port gets nothing useful.
  EXPECT_NE(RunTool({kCurl, "-s", "-m", "3", Url("/index.html")}), "<p>load</p>");
}

}  // namespace
