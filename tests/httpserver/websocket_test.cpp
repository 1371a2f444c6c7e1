// WebSocket handshakes and framing against a running server: raw frames
// built by the test, and python3's websockets client.
#include <atomic>

#include "httpserver/WebSocket.h"
#include "tests/httpserver/helpers/ServerTestKit.h"

namespace {

using namespace servertest;

const char* const kPython = "/usr/bin/python3";

// Echoes every text message; "big:N" answers with N bytes of 'x'.
class EchoDelegate : public WebSocketDelegate {
 public:
  void webSocketDidOpen(const std::shared_ptr<WebSocket>&) override { ++opened; }
  // A message without text gets the reply "(not text)". For "big:N", N is parsed with std::stoul,
  // so tests can choose reply lengths that hit each frame-length form.
  void webSocket_didReceiveMessage(const std::shared_ptr<WebSocket>& ws, const std::optional<std::string>& msg) override {
    if (!msg) {
      ws->sendMessage("(not text)");
    } else if (msg->rfind("big:", 0) == 0) {
      ws->sendMessage(std::string(std::stoul(msg->substr(4)), 'x'));
    } else {
      ws->sendMessage(*msg);
    }
  }
  void webSocketDidClose(const std::shared_ptr<WebSocket>&) override { ++closed; }
  // These are atomic because the test thread polls the counts through WaitUntil.
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
};

// A function-local static returned by reference, so SetUp can swap in a fresh delegate for each
// test and each new WebSocket picks up the current one.
std::shared_ptr<EchoDelegate>& Echo() {
  static auto echo = std::make_shared<EchoDelegate>();
  return echo;
}

class WebSocketConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  // Only /echo is upgraded; other paths get nullptr. Building the WebSocket on this connection's
  // socket is why the server then counts it as a WebSocket and no longer as an HTTP connection.
  std::shared_ptr<WebSocket> webSocketForURI(const std::string& path) override {
    if (path != "/echo") return nullptr;
    auto ws = WebSocket::initWithRequest_socket(request(), asyncSocket());
    ws->setDelegate(Echo());
    return ws;
  }
};

class WebSocketTest : public ServerFixture {
 protected:
  void SetUp() override {
    // Replaced before the server is set up and started, so each test's opened and closed counts
    // start at zero.
    Echo() = std::make_shared<EchoDelegate>();
    ServerFixture::SetUp();
    server->setConnectionClass(HTTPConnection::connectionClass<WebSocketConnection>());
    Start();
  }
  // Opens an RFC 6455 WebSocket; the handshake reply.
  Reply Open(int fd, const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==") {
    // Connection lists keep-alive before Upgrade, so Upgrade must be found as one token in a list.
    // The default key is the standard's example key, whose accept value is known.
    WriteRaw(fd, "GET /echo HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                 "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return ReadReply(fd, true);
  }
  // The first byte (FIN and opcode) passes through, 0x80 sets the mask bit, and lengths over 125
  // use the 126 marker and a 16-bit big-endian length, so payloads must stay under 65536. The
  // payload is XORed with the key bytes in turn, using the same mask as the hand-written Hello
  // frame.
  static std::string MaskedFrame(uint8_t first, const std::string& payload) {
    const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string f(1, static_cast<char>(first));
    if (payload.size() <= 125) {
      f += static_cast<char>(0x80 | payload.size());
    } else {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    }
    f.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ key[i % 4]);
    return f;
  }
};

TEST_F(WebSocketTest, HandshakeAcceptValueAndMaskedHelloExample) {
  int fd = Connect();
  Reply r = Open(fd);
  EXPECT_EQ(r.statusLine, "HTTP/1.1 101 Web Socket Protocol Handshake");
  EXPECT_EQ(r.header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(r.header("Upgrade"), "WebSocket");
  EXPECT_EQ(r.header("WebSocket-Location"), "ws://server.example.com/echo");
  EXPECT_EQ(r.header("WebSocket-Origin"), "http://localhost:" + std::to_string(port));
  // The masked single-frame "Hello" of the protocol's own example.
  WriteRaw(fd, std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
  // Server frames are unmasked: 0x81, length 5, then the plain text.
  EXPECT_EQ(ReadRaw(fd, 7), std::string("\x81\x05Hello", 7));
  // An unmasked client frame and an empty one are delivered too.
  WriteRaw(fd, std::string("\x81\x02hi", 4));
  EXPECT_EQ(ReadRaw(fd, 4), std::string("\x81\x02hi", 4));
  // An empty masked frame (mask bit, zero length, key) and an empty unmasked frame each come back
  // as the two-byte empty frame.
  WriteRaw(fd, std::string("\x81\x80\x01\x02\x03\x04", 6));
  WriteRaw(fd, std::string("\x81\x00", 2));
  EXPECT_EQ(ReadRaw(fd, 4), std::string("\x81\x00\x81\x00", 4));
  EXPECT_TRUE(WaitUntil([&] { return server->numberOfWebSocketConnections() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return server->numberOfHTTPConnections() == 0; }));  // the socket was handed over
}

TEST_F(WebSocketTest, OutgoingFrameHeadersByLength) {
  int fd = Connect();
  ASSERT_EQ(Open(fd).status(), 101);
  struct Case {
    size_t length;
    std::string header;
  };
  // The server uses the shortest form: 7 bits up to 125, marker 126 with 16 bits up to 65535, and
  // marker 127 with 64 bits from 65536 on.
  const std::vector<Case> cases = {
      {125, std::string("\x81\x7d", 2)},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, std::string("\x81\x7e\xff\xff", 4)},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    WriteRaw(fd, MaskedFrame(0x81, "big:" + std::to_string(c.length)));
    EXPECT_EQ(ReadRaw(fd, c.header.size()), c.header);
    EXPECT_EQ(ReadRaw(fd, c.length), std::string(c.length, 'x'));
  }
  // A 300-byte masked message from the client (16-bit length) comes back whole.
  std::string text(300, 'k');
  WriteRaw(fd, MaskedFrame(0x81, text));
  EXPECT_EQ(ReadRaw(fd, 4 + 300), std::string("\x81\x7e\x01\x2c", 4) + text);
}

TEST_F(WebSocketTest, UnsupportedFramesCloseOnce) {
  struct Case {
    const char* name;
    std::string frame;
  };
  // The last case sends only an unmasked header that declares one byte in the 64-bit form, with no
  // payload, so the close comes from the length form itself.
  const std::vector<Case> cases = {
      {"binary", MaskedFrame(0x82, "data")},
      {"ping", MaskedFrame(0x89, "")},
      {"close", MaskedFrame(0x88, "")},
      {"reserved bit", MaskedFrame(0xC1, "x")},
      {"reserved opcode", MaskedFrame(0x83, "x")},
      {"64-bit length", std::string("\x81\x7f\x00\x00\x00\x00\x00\x00\x00\x01", 10)},
  };
  int expectedClosed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Connect();
    ASSERT_EQ(Open(fd).status(), 101);
    WriteRaw(fd, c.frame);
    EXPECT_TRUE(PeerClosed(fd, 30000));
    ++expectedClosed;
    EXPECT_TRUE(WaitUntil([&] { return Echo()->closed.load() == expectedClosed; }));
  }
  EXPECT_TRUE(WaitUntil([&] { return server->numberOfWebSocketConnections() == 0; }));
  // The pause gives a second close callback time to arrive if one were made.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Echo()->closed.load(), expectedClosed);  // never twice for one WebSocket
}

TEST_F(WebSocketTest, Hixie76HandshakeFromThePublishedExample) {
  int fd = Connect();
  // Key2 comes before Key1, and the eight key bytes follow the blank line at once with no
  // Content-Length.
  WriteRaw(fd, "GET /echo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nSec-WebSocket-Protocol: sample\r\nUpgrade: WebSocket\r\n"
               "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nOrigin: http://example.com\r\n\r\n^n:ds[4U");
  Reply r = ReadReply(fd, true);
  EXPECT_EQ(r.status(), 101);
  EXPECT_EQ(r.header("Sec-WebSocket-Origin"), "http://example.com");
  EXPECT_EQ(r.header("Sec-WebSocket-Location"), "ws://example.com/echo");
  EXPECT_EQ(ReadRaw(fd, 16), "8jKS'y:G*Co,Wxa-");
  // These messages are framed as 0x00, then the text, then 0xFF, and the echo uses the same
  // framing.
  WriteRaw(fd, std::string("\x00hello\xff", 7));
  EXPECT_EQ(ReadRaw(fd, 7), std::string("\x00hello\xff", 7));
  // A message that never ends is cut off at the limit.
  WriteRaw(fd, std::string(1, '\0') + std::string(WebSocket::kMaxVersion76MessageLength + 10, 'a'));
  EXPECT_TRUE(PeerClosed(fd, 30000));
  EXPECT_TRUE(WaitUntil([&] { return Echo()->closed.load() == 1; }));
}

// Each value is the key's digits read as one number, divided by the key's count of spaces and
// truncated: 4143/3 = 1381, 4143/2 = 2071, 12/4 = 3, and a key with no spaces gives 0. The four
// bytes are read as big-endian.
TEST(WebSocketKeys, Hixie76KeyNumbers) {
  struct Case {
    std::string key;
    uint32_t value;
  };
  const std::vector<Case> cases = {
      {"4 1 4 3", 1381}, {"41  43", 2071}, {"1    2", 3}, {"12345", 0}, {"4 @1  46546xW%0l 1 5", 829309203u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto bytes = WebSocket::processKey(c.key);
    uint32_t value = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(WebSocketTest, PythonWebsocketsClient) {
  int rc = -1;
  // A missing python3 or websockets module fails the test instead of skipping it.
  if (HaveTool(kPython)) RunTool({kPython, "-c", "import websockets"}, &rc);
  if (rc != 0) GTEST_FAIL() << "python3-websockets is needed";
  // Client pings are off because the server closes on ping frames. 125 and 126 characters straddle
  // the 7-bit limit, big:65536 needs the 64-bit header, and "héllo" checks that non-ASCII UTF-8
  // comes back intact.
  const std::string script = R"(
import asyncio, sys, websockets
async def main(url):
    async with websockets.connect(url, ping_interval=None, close_timeout=1, max_size=None) as ws:
        out = []
        for n in (125, 126):
            await ws.send("m" * n)
            out.append(len(await ws.recv()))
        await ws.send("big:65536")
        out.append(len(await ws.recv()))
        await ws.send("héllo")
        out.append(await ws.recv())
        print(" ".join(str(x) for x in out))
asyncio.run(main(sys.argv[1]))
)";
  std::string out = RunTool({kPython, "-c", script, "ws://127.0.0.1:" + std::to_string(port) + "/echo"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "125 126 65536 héllo\n");
  EXPECT_TRUE(WaitUntil([&] { return server->numberOfWebSocketConnections() == 0; }));
  EXPECT_EQ(Echo()->opened.load(), 1);
}

}  // namespace
