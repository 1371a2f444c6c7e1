// Request reading and dispatch against a running server, with curl and raw
// sockets on 127.0.0.1.
#include "tests/httpserver/helpers/ServerTestKit.h"

namespace {

using namespace servertest;

// The test fails rather than skips when this program is not executable at this path.
const char* const kCurl = "/usr/bin/curl";

class ConnectionTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    files.Write("index.html", "<h1>hello</h1>\n");
    files.Write("ten.bin", "0123456789");
    // The file goes in the temporary folder beside www, outside the root, so the traversal cases
    // would have a real file to return if the path check let them through.
    files.Write(files.dir / "secret.txt", "outside the root");
    Start();
  }
};

TEST_F(ConnectionTest, CurlGetsIndexWithExactHeaderSet) {
  if (!HaveTool(kCurl)) GTEST_FAIL() << "curl is needed";
  int rc = -1;
  // "-i" makes curl print the status line and headers before the body. rc receives curl's exit
  // status.
  std::string out = RunTool({kCurl, "-s", "-i", Url("/")}, &rc);
  ASSERT_EQ(rc, 0);
  size_t split = out.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  EXPECT_EQ(out.substr(split + 4), "<h1>hello</h1>\n");
  std::string head = out.substr(0, split);
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK");
  std::vector<std::string> names;
  // p points at the CRLF before each header line and e at the next one. The last line runs to the
  // end of head, because the blank line was cut off at split.
  for (size_t p = head.find("\r\n"); p != std::string::npos;) {
    size_t e = head.find("\r\n", p + 2);
    std::string line = head.substr(p + 2, e == std::string::npos ? std::string::npos : e - p - 2);
    names.push_back(line.substr(0, line.find(':')));
    p = e;
  }
  // Sorting makes the check ignore the order headers were sent in. The reply must carry exactly
  // these three names and no others.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Accept-Ranges", "Content-Length", "Date"}));
  EXPECT_NE(head.find("Content-Length: 15"), std::string::npos);
  EXPECT_NE(head.find("Accept-Ranges: bytes"), std::string::npos);
  EXPECT_NE(head.find(" GMT"), std::string::npos);
}

TEST_F(ConnectionTest, StatusAndKeepAliveByRequest) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    bool closes;
  };
  // A request whose body length is unknown or refused (DELETE, a body on GET, POST with no,
  // negative or non-numeric length, and even POST with length 0) is answered and then closed. 404
  // and 505 keep the connection. HTTP/1.0 closes unless it asks for keep-alive, and "CLOSE" in
  // capitals still closes. "%2e%2e" is unescaped before the root check. "/sub/../ten.bin" resolves
  // to ten.bin even though sub does not exist.
  const std::vector<Case> cases = {
      {"missing file keeps the connection", "GET /nope.html HTTP/1.1\r\nHost: x\r\n\r\n", 404, false},
      {"unknown method closes", "DELETE /index.html HTTP/1.1\r\nHost: x\r\n\r\n", 405, true},
      {"body on GET closes", "GET /index.html HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 400, true},
      {"GET with zero length is served", "GET /index.html HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 200, false},
      {"POST without length closes", "POST /index.html HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"negative length closes", "POST /index.html HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, true},
      {"length with letters closes", "POST /index.html HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", 400, true},
      {"POST with zero length is refused as a method", "POST /index.html HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, true},
      {"HTTP/2.0 keeps the connection", "GET /index.html HTTP/2.0\r\n\r\n", 505, false},
      {"HTTP/1.0 closes", "GET /index.html HTTP/1.0\r\n\r\n", 200, true},
      {"HTTP/1.0 keep-alive stays", "GET /index.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, false},
      {"HTTP/1.1 close closes", "GET /index.html HTTP/1.1\r\nConnection: CLOSE\r\n\r\n", 200, true},
      {"malformed header line closes", "GET /index.html HTTP/1.1\r\nno colon here\r\n\r\n", 400, true},
      {"dot-dot above the root", "GET /../secret.txt HTTP/1.1\r\n\r\n", 404, false},
      {"escaped dot-dot above the root", "GET /%2e%2e/secret.txt HTTP/1.1\r\n\r\n", 404, false},
      {"dot-dot inside the root", "GET /sub/../ten.bin HTTP/1.1\r\n\r\n", 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Connect();
    WriteRaw(fd, c.request);
    Reply r = ReadReply(fd);
    EXPECT_EQ(r.status(), c.status) << r.statusLine;
    // An expected close gets 3 s to arrive. An open connection is watched for only 300 ms, since a
    // longer wait would only slow the loop.
    EXPECT_EQ(PeerClosed(fd, c.closes ? 3000 : 300), c.closes);
    if (!c.closes) {
      // Still usable: a second request on the same connection.
      WriteRaw(fd, "GET /ten.bin HTTP/1.1\r\n\r\n");
      Reply again = ReadReply(fd);
      EXPECT_EQ(again.status(), 200);
      EXPECT_EQ(again.body, "0123456789");
    }
  }
}

TEST_F(ConnectionTest, CurlRefusesTraversalOutsideRoot) {
  if (!HaveTool(kCurl)) GTEST_FAIL() << "curl is needed";
  // The paths cover plain, escaped and capitalised dots, an escaped slash, and two levels up.
  // "--path-as-is" stops curl from collapsing ".." itself, so the server sees the path unchanged.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/%2E%2E/%2E%2E/etc/passwd"}) {
    SCOPED_TRACE(path);
    std::string code = RunTool({kCurl, "-s", "--path-as-is", "-o", "/dev/null", "-w", "%{http_code}", Url(path)});
    EXPECT_EQ(code, "404");
  }
}

TEST_F(ConnectionTest, HundredHeaderLinesServedAndOneMoreClosesWithoutReply) {
  // request(n) has n lines before the blank one: the request line plus n-1 X-Line headers. With
  // 100 the request is served; with 101 there is no reply at all.
  auto request = [](int lines) {
    std::string r = "GET /ten.bin HTTP/1.1\r\n";
    for (int i = 1; i < lines; ++i) r += "X-Line-" + std::to_string(i) + ": v\r\n";
    return r + "\r\n";
  };
  int fd = Connect();
  WriteRaw(fd, request(100));
  EXPECT_EQ(ReadReply(fd).status(), 200);

  int over = Connect();
  WriteRaw(over, request(101));
  Reply r = ReadReply(over);
  // An empty status line means ReadReply reached the end of the stream before any header arrived.
  EXPECT_EQ(r.statusLine, "");
  EXPECT_TRUE(PeerClosed(over));
}

TEST_F(ConnectionTest, DirectoryMapsToIndexAndDirectoryWithoutIndexIs404) {
  files.Write("docs/index.htm", "docs index");
  files.Write("empty/file.txt", "x");
  // The directory maps to index.htm whether or not the trailing slash is given. "empty" has no
  // index file, so it is a 404.
  EXPECT_EQ(Exchange("GET /docs/ HTTP/1.1\r\n\r\n").body, "docs index");
  EXPECT_EQ(Exchange("GET /docs HTTP/1.1\r\n\r\n").body, "docs index");
  EXPECT_EQ(Exchange("GET /empty/ HTTP/1.1\r\n\r\n").status(), 404);
}

TEST_F(ConnectionTest, ReplacedFileIsServedFreshNotFromTheCachedHandle) {
  int fd = Connect();
  WriteRaw(fd, "GET /ten.bin HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadReply(fd).body, "0123456789");
  // Replace the file by a new one (new inode, new size).
  fs::remove(files.root / "ten.bin");
  files.Write("ten.bin", "abc");
  WriteRaw(fd, "GET /ten.bin HTTP/1.1\r\n\r\n");
  Reply r = ReadReply(fd);
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(r.header("Content-Length"), "3");

  // A file that could not be opened is tried again once it can be.
  fs::remove(files.root / "late.txt");
  EXPECT_EQ(Exchange("GET /late.txt HTTP/1.1\r\n\r\n").status(), 404);
  files.Write("late.txt", "here now");
  EXPECT_EQ(Exchange("GET /late.txt HTTP/1.1\r\n\r\n").body, "here now");
}

TEST(ConnectionParams, ParseParamsSkipsBadPiecesAndKeepsTheLastValue) {
  // "flag" has no '=' and "=2" has no name, so both are dropped. "name" appears twice and its last
  // value, 3, wins. "%41" unescapes to "A". "bad" stays as a key with no value, which makes the
  // size 3.
  auto params = HTTPConnection::parseParams("name=1&flag&=2&city=%41&name=3&bad=%zz");
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params["name"], std::optional<std::string>("3"));
  EXPECT_EQ(params["city"], std::optional<std::string>("A"));
  EXPECT_EQ(params["bad"], std::nullopt);  // a value that does not unescape
}

TEST(ConnectionConfig, DocumentRootIsStandardisedWithOneTrailingSlash) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"/srv/www/", "/srv/www/"}, {"/srv/www", "/srv/www/"}, {"/", "/"}, {"/srv//a/./b/../www", "/srv/a/www/"}}) {
    EXPECT_EQ(HTTPConfig::initWithServer_documentRoot_queue({}, in, nullptr)->documentRoot(), out) << in;
  }
  // The overload without a queue keeps the root exactly as given, with no slash added.
  EXPECT_EQ(HTTPConfig::initWithServer_documentRoot({}, std::string("/srv/www"))->documentRoot(), "/srv/www");
}

// A connection that takes POST bodies and answers with what it received.
class EchoBodyConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  // Adds POST to whatever the base class accepts, so POST reaches the body hooks instead of the
  // 405 that ConnectionTest expects.
  bool supportsMethod_atPath(const std::string& method, const std::string& path) override {
    return method == "POST" || HTTPConnection::supportsMethod_atPath(method, path);
  }
  // Receives the announced size before any body data. The reply treats UINT64_MAX as a chunked
  // body with no known length.
  void prepareForBodyWithSize(uint64_t size) override {
    announced = size;
    body.clear();
  }
  // Pieces are appended in arrival order; a large body comes in several calls.
  void processBodyData(const std::vector<uint8_t>& piece) override {
    body.insert(body.end(), piece.begin(), piece.end());
  }
  HTTPResponsePtr httpResponseForMethod_URI(const std::string& method, const std::string& path) override {
    if (method != "POST") return HTTPConnection::httpResponseForMethod_URI(method, path);
    // For example, curl's "abc" with a length gives "length:3:abc", and a chunked body gives
    // "chunked:<bytes received>:<bytes>".
    std::string text = (announced == UINT64_MAX ? "chunked:" : "length:") + std::to_string(body.size()) + ":" +
                       std::string(body.begin(), body.end());
    return HTTPDataResponse::initWithData(std::make_shared<std::vector<uint8_t>>(text.begin(), text.end()));
  }
  // Set by prepareForBodyWithSize and read only when the POST reply is built.
  uint64_t announced = 0;
  std::vector<uint8_t> body;
};

class BodyTest : public ConnectionTest {
 protected:
  void SetUp() override {
    // Calls ServerFixture::SetUp directly, skipping ConnectionTest::SetUp. That way the server is
    // started only once, after the echo connection class is set.
    ServerFixture::SetUp();
    server->setConnectionClass(HTTPConnection::connectionClass<EchoBodyConnection>());
    Start();
  }
};

TEST_F(BodyTest, CurlChunkedPostReachesTheBodyHooks) {
  if (!HaveTool(kCurl)) GTEST_FAIL() << "curl is needed";
  // 700000 bytes is meant to arrive in more than one processBodyData call.
  std::string payload(700000, 'q');  // more than one read piece
  files.Write(files.dir / "payload.bin", payload);
  // Forcing the Transfer-Encoding header makes curl send the file in chunks. The "@" prefix tells
  // curl to read the data from that file.
  std::string out = RunTool({kCurl, "-s", "-H", "Transfer-Encoding: chunked", "--data-binary",
                         "@" + (files.dir / "payload.bin").string(), Url("/upload")});
  EXPECT_EQ(out, "chunked:700000:" + payload);
  out = RunTool({kCurl, "-s", "--data-binary", "abc", Url("/upload")});
  EXPECT_EQ(out, "length:3:abc");
}

TEST_F(BodyTest, ChunkedBodyEdgeCases) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;
  };
  const std::string head = "POST /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n";
  // "1a" is hex for 26, and the ";name=x" extension is skipped. "CHUNKED" in capitals takes
  // precedence over Content-Length 99. "gzip, chunked" is not treated as chunked, so the length of
  // 2 is used. A non-hex size, an empty size line, or data without its CRLF gives a 400 with no
  // body. Trailer lines after the zero chunk are read and discarded.
  const std::vector<Case> cases = {
      {"extension after the size", head + "\r\n1a;name=x\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", 200,
       "chunked:26:abcdefghijklmnopqrstuvwxyz"},
      {"capitals win over a length", "POST /u HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\nContent-Length: 99\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       200, "chunked:3:abc"},
      {"gzip before chunked is not chunked", "POST /u HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 2\r\n\r\nok",
       200, "length:2:ok"},
      {"letters for a size", head + "\r\nzz\r\n", 400, ""},
      {"empty size line", head + "\r\n\r\n", 400, ""},
      {"missing CRLF after data", head + "\r\n3\r\nabcXX", 400, ""},
      {"trailers are read and dropped", head + "\r\n2\r\nhi\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", 200, "chunked:2:hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Exchange(c.request);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(BodyTest, TrailerLinesCountTowardTheHeaderLimit) {
  // The loop starts at 2 because the request line and Transfer-Encoding already count as header
  // lines. Every trailer line after the zero chunk counts against the same limit as the header
  // lines.
  auto request = [](int headerLines, int trailerLines) {
    std::string r = "POST /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n";
    for (int i = 2; i < headerLines; ++i) r += "X-H" + std::to_string(i) + ": v\r\n";
    r += "\r\n2\r\nhi\r\n0\r\n";
    for (int i = 0; i < trailerLines; ++i) r += "X-T" + std::to_string(i) + ": v\r\n";
    return r + "\r\n";
  };
  // 60 header lines and 39 trailer lines (the empty one included) fit.
  EXPECT_EQ(Exchange(request(60, 38)).status(), 200);
  int fd = Connect();
  WriteRaw(fd, request(60, 41));
  // The server closes without any status line once the trailers push past the limit.
  EXPECT_EQ(ReadReply(fd).statusLine, "");
  EXPECT_TRUE(PeerClosed(fd));
}

}  // namespace
