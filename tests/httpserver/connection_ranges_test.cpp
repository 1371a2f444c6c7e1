// Byte ranges, HEAD, chunked replies and responses with their own status,
// against a running server.
#include "httpserver/Responses/HTTPDynamicFileResponse.h"
#include "tests/httpserver/helpers/ServerTestKit.h"

namespace {

using namespace servertest;

// The test fails rather than skips when this program is not executable at this path.
const char* const kCurl = "/usr/bin/curl";

// Serves "/ten.bin" from the root, "/missing-with-body" as a 404 that has a
// body, and "/template" as a chunked dynamic file.
class RangeConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  // Two fixed paths get their own responses. Every other path goes to the base class, which serves
  // the file under the document root.
  HTTPResponsePtr httpResponseForMethod_URI(const std::string& method, const std::string& path) override {
    if (path == "/missing-with-body") {
      // The local subclass keeps the data response's body but overrides status() and
      // httpHeaders(). That makes it a 404 with its own Content-Type, which
      // RangeIsNotAppliedToAnErrorBody depends on.
      struct NotFound : HTTPDataResponse {
        using HTTPDataResponse::HTTPDataResponse;
        int64_t status() override { return 404; }
        HTTPHeaderDictionary httpHeaders() override { return {{"Content-Type", "text/plain"}}; }
      };
      std::string text = "no such page";
      return std::make_shared<NotFound>(std::make_shared<std::vector<uint8_t>>(text.begin(), text.end()));
    }
    if (path == "/template") {
      // The connection is passed as a weak pointer, so the response does not own it. With "%%" as
      // the separator, "Hi %%USER%%!" becomes "Hi Ann!".
      return HTTPDynamicFileResponse::initWithFilePath_forConnection_separator_replacementDictionary(
          filePathForURI("/template.txt"), weak_from_this(), "%%", {{"USER", "Ann"}});
    }
    return HTTPConnection::httpResponseForMethod_URI(method, path);
  }
};

class RangeTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    files.Write("ten.bin", "0123456789");
    files.Write("template.txt", "Hi %%USER%%!");
    // This is set before Start(), so every connection the server accepts afterwards is a
    // RangeConnection.
    server->setConnectionClass(HTTPConnection::connectionClass<RangeConnection>());
    Start();
  }
  // Sends one request with the given Range value on a new connection. The path defaults to the
  // ten-byte file "0123456789".
  Reply Get(const std::string& range, const std::string& path = "/ten.bin") {
    return Exchange("GET " + path + " HTTP/1.1\r\nRange: " + range + "\r\n\r\n");
  }
};

TEST_F(RangeTest, SingleRanges) {
  struct Case {
    const char* range;
    int status;
    std::string body;
    std::string contentRange;
  };
  // "bytes=-3" asks for the last 3 of 10 bytes, which are 7-9 ("789"). "bytes=9" with no dash is
  // served as 9-9. Ranges that run past the end, start at 10, exceed the size as a suffix, ask for
  // a zero suffix, name another unit, overlap (0-5,5-9) or hold letters all get a 200 with the
  // whole file.
  const std::vector<Case> cases = {
      {"bytes=0-0", 206, "0", "bytes 0-0/10"},  {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"}, {"bytes=9", 206, "9", "bytes 9-9/10"},
      {"BYTES = 2-5", 206, "2345", "bytes 2-5/10"},
      // Unsatisfiable or malformed: the whole content.
      {"bytes=5-20", 200, "0123456789", ""},    {"bytes=10-", 200, "0123456789", ""},
      {"bytes=-11", 200, "0123456789", ""},     {"bytes=-0", 200, "0123456789", ""},
      {"lines=0-1", 200, "0123456789", ""},     {"bytes=0-5,5-9", 200, "0123456789", ""},
      {"bytes=x-y", 200, "0123456789", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Reply r = Get(c.range);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Range"), c.contentRange);
    // Content-Length must match what was actually sent: 10 on a fallback, and the range length on
    // a 206.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
  }
}

TEST_F(RangeTest, MultipartRangesInOrderWithExactLength) {
  int fd = Connect();
  // The two ranges are deliberately given in descending order, 5-9 before 0-1.
  WriteRaw(fd, "GET /ten.bin HTTP/1.1\r\nRange: bytes=5-9,0-1\r\n\r\n");
  Reply r = ReadReply(fd);
  ASSERT_EQ(r.status(), 206);
  const std::string type = r.header("Content-Type");
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u);
  // The boundary is everything after the first '=' in Content-Type.
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 36u);
  // Parts come back sorted by start, 0-1 before 5-9. Each part is CRLF, "--boundary", its
  // Content-Range, a blank line and the bytes, and "--boundary--" CRLF closes the body.
  const std::string expected = "\r\n--" + boundary + "\r\nContent-Range: bytes 0-1/10\r\n\r\n01" + "\r\n--" + boundary +
                               "\r\nContent-Range: bytes 5-9/10\r\n\r\n56789" + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.body, expected);
  // The length must count the multipart body byte for byte, including every boundary line.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(expected.size()));
  // Nothing more was sent beyond the announced length, and the connection stays.
  EXPECT_FALSE(PeerClosed(fd, 300));
}

TEST_F(RangeTest, CurlRangesAndHeadLikeGet) {
  if (!HaveTool(kCurl)) GTEST_FAIL() << "curl is needed";
  // "-4" is a suffix range: the last four bytes, 6-9.
  EXPECT_EQ(RunTool({kCurl, "-s", "-r", "2-5", Url("/ten.bin")}), "2345");
  EXPECT_EQ(RunTool({kCurl, "-s", "-r", "-4", Url("/ten.bin")}), "6789");
  // With two ranges, curl prints the raw multipart body, so each part is found by its
  // Content-Range line followed by its bytes. The open range "8-" ends at byte 9.
  std::string out = RunTool({kCurl, "-s", "-r", "0-1,8-", Url("/ten.bin")});
  EXPECT_NE(out.find("Content-Range: bytes 0-1/10\r\n\r\n01\r\n"), std::string::npos);
  EXPECT_NE(out.find("Content-Range: bytes 8-9/10\r\n\r\n89\r\n"), std::string::npos);

  Reply get = Exchange("GET /ten.bin HTTP/1.1\r\n\r\n");
  int fd = Connect();
  WriteRaw(fd, "HEAD /ten.bin HTTP/1.1\r\n\r\n");
  // Passing true stops ReadReply from reading a body, because a HEAD reply announces
  // Content-Length 10 but sends no bytes.
  Reply head = ReadReply(fd, true);
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.header("Content-Length"), "10");
  // HEAD must send the same header names, in the same order, as the GET of the same file.
  EXPECT_EQ(head.headerNames, get.headerNames);
  // No body follows: the next reply on the connection starts at once.
  WriteRaw(fd, "GET /ten.bin HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadReply(fd).body, "0123456789");
}

TEST_F(RangeTest, RangeIsNotAppliedToAnErrorBody) {
  Reply r = Get("bytes=0-1", "/missing-with-body");
  EXPECT_EQ(r.status(), 404);
  EXPECT_EQ(r.body, "no such page");
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
  // Only the missing Content-Range is checked here; the full body and the 404 status show the
  // range was ignored.
  EXPECT_FALSE(r.has("Content-Range"));
}

TEST_F(RangeTest, ChunkedReplyAndItsHTTP10Form) {
  int fd = Connect();
  WriteRaw(fd, "GET /template HTTP/1.1\r\nRange: bytes=0-1\r\n\r\n");
  Reply r = ReadReply(fd);
  EXPECT_EQ(r.status(), 200);  // chunked replies take no ranges
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r.body, "Hi Ann!");
  // The zero-size chunk ends the reply, so the connection stays open afterwards.
  EXPECT_FALSE(PeerClosed(fd, 300));

  // HTTP/1.0 knows no chunks: raw bytes, ended by closing.
  int old = Connect();
  // The client asks for keep-alive, yet the reply must say Connection: close. With no length and
  // no chunks, ReadReply reads to the end of the stream.
  WriteRaw(old, "GET /template HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  Reply r10 = ReadReply(old);
  EXPECT_EQ(r10.status(), 200);
  EXPECT_FALSE(r10.has("Transfer-Encoding"));
  EXPECT_EQ(r10.header("Connection"), "close");
  EXPECT_EQ(r10.body, "Hi Ann!");
}

TEST_F(RangeTest, LargeFileStreamsWholeAndByRange) {
  // The size, 3 MiB plus 17 bytes, is not a round multiple. Each byte is 'a' + (i*7)%26, so a part
  // sent out of place or twice shows up as a mismatch.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
  files.Write("big.bin", big);
  Reply whole = Exchange("GET /big.bin HTTP/1.1\r\n\r\n");
  // EXPECT_TRUE on == keeps a failure from printing megabytes of both strings.
  EXPECT_TRUE(whole.body == big);
  // 1000-2000999 is inclusive, so it covers 2000000 bytes from offset 1000, the same as
  // substr(1000, 2000000).
  Reply part = Get("bytes=1000-2000999", "/big.bin");
  EXPECT_EQ(part.status(), 206);
  EXPECT_TRUE(part.body == big.substr(1000, 2000000));
}

}  // namespace
