// Digest and Basic authentication against a running server: curl, and raw
// requests whose digests the test computes itself.
#include "httpserver/ZKData.h"
#include "platform/dispatch/Clock.h"
#include "tests/httpserver/helpers/ServerTestKit.h"

namespace {

using namespace servertest;

// Tests that shell out to curl fail rather than skip when it is missing.
const char* const kCurl = "/usr/bin/curl";

// Protects every path starting with "/secure"; "ann" has password "pw", "empty" has an empty
// password, and any other user is unknown. The realm also enters the digest's first hash.
class ProtectedConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  bool isPasswordProtected(const std::string& path) override { return path.rfind("/secure", 0) == 0; }
  std::optional<std::string> passwordForUser(const std::string& user) override {
    if (user == "ann") return std::string("pw");
    if (user == "empty") return std::string();
    return std::nullopt;
  }
  std::string realm() override { return "zemvok"; }
};

// Same users and paths, with digest switched off so the server challenges for and accepts Basic
// only.
class BasicConnection : public ProtectedConnection {
 public:
  using ProtectedConnection::ProtectedConnection;
  bool useDigestAccessAuthentication() override { return false; }
};

std::string Md5(const std::string& text) {
  return ZKData::hexStringValue(ZKData::md5Digest(ZKBytes(text.begin(), text.end())));
}

// Takes the text between nonce=" (7 characters) and the next quote; empty when the header has no
// nonce.
std::string NonceOf(const Reply& r) {
  const std::string h = r.header("WWW-Authenticate");
  size_t at = h.find("nonce=\"");
  if (at == std::string::npos) return "";
  return h.substr(at + 7, h.find('"', at + 7) - at - 7);
}

// Builds a qop=auth digest: HA1 = MD5(user:realm:password), HA2 = MD5(GET:uri), response =
// MD5(HA1:nonce:nc:cnonce:auth:HA2), with the fixed cnonce "cn0". cnonceFirst puts cnonce before
// nonce, so a parser matching "nonce=" inside "cnonce=" would read the wrong value.
std::string DigestRequest(const std::string& uri, const std::string& nonce, const std::string& nc,
                          const std::string& password = "pw", bool cnonceFirst = false) {
  const std::string ha1 = Md5("ann:zemvok:" + password);
  const std::string ha2 = Md5("GET:" + uri);
  const std::string response = Md5(ha1 + ":" + nonce + ":" + nc + ":cn0:auth:" + ha2);
  std::string params = cnonceFirst ? "username=\"ann\", cnonce=\"cn0\", realm=\"zemvok\", nonce=\"" + nonce + "\""
                                   : "username=\"ann\", realm=\"zemvok\", nonce=\"" + nonce + "\", cnonce=\"cn0\"";
  return "GET " + uri + " HTTP/1.1\r\nAuthorization: Digest " + params + ", uri=\"" + uri +
         "\", qop=\"auth\", nc=" + nc + ", response=\"" + response + "\"\r\n\r\n";
}

// Files are written and the connection class set before Start, so the first request already sees
// both.
template <class Connection>
class AuthTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    files.Write("secure/page.txt", "classified");
    files.Write("open.txt", "public");
    server->setConnectionClass(HTTPConnection::connectionClass<Connection>());
    Start();
  }
};
using DigestTest = AuthTest<ProtectedConnection>;
using BasicTest = AuthTest<BasicConnection>;

TEST_F(DigestTest, CurlDigestPassesAndWrongPasswordIsRefused) {
  if (!HaveTool(kCurl)) GTEST_FAIL() << "curl is needed";
  EXPECT_EQ(RunTool({kCurl, "-s", "--digest", "-u", "ann:pw", Url("/secure/page.txt")}), "classified");
  EXPECT_EQ(RunTool({kCurl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "--digest", "-u", "ann:nope",
                     Url("/secure/page.txt")}),
            "401");
  EXPECT_EQ(RunTool({kCurl, "-s", Url("/open.txt")}), "public");
  // curl reuses the nonce on one connection with rising counts.
  EXPECT_EQ(RunTool({kCurl, "-s", "--digest", "-u", "ann:pw", Url("/secure/page.txt"), Url("/secure/page.txt")}),
            "classifiedclassified");
}

TEST_F(DigestTest, NonceCountsMustRiseOnAConnection) {
  // All steps share this one connection, so each count is judged against the counts sent on it
  // before.
  int fd = Connect();
  WriteRaw(fd, "GET /secure/page.txt HTTP/1.1\r\n\r\n");
  Reply challenge = ReadReply(fd);
  ASSERT_EQ(challenge.status(), 401);
  EXPECT_EQ(challenge.header("Content-Length"), "0");
  const std::string nonce = NonceOf(challenge);
  // 36 characters, the same length as the UUID-shaped unknown nonce used in the next test.
  ASSERT_EQ(nonce.size(), 36u);
  EXPECT_FALSE(PeerClosed(fd, 200));  // a 401 keeps the connection

  struct Step {
    std::string nc;
    std::string password;
    int status;
  };
  // Counts are hex and must strictly rise: "0000000a" (10) after 4 passes, a repeated or lower
  // count is refused, and a refused request with count 4 uses that count up, so the right password
  // with 4 fails too.
  const std::vector<Step> steps = {
      {"00000001", "pw", 200}, {"00000002", "pw", 200}, {"00000003", "pw", 200},
      {"00000003", "pw", 401},                               // replayed count
      {"00000002", "pw", 401},                               // lower count
      {"00000004", "wrong", 401}, {"00000004", "pw", 401},   // a wrong response uses its count up
      {"0000000a", "pw", 200},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.nc + " " + s.password);
    WriteRaw(fd, DigestRequest("/secure/page.txt", nonce, s.nc, s.password));
    Reply r = ReadReply(fd);
    EXPECT_EQ(r.status(), s.status);
    if (s.status == 401) EXPECT_NE(NonceOf(r), nonce);  // a fresh challenge every time
  }
  // The parameters in another order still name the real nonce.
  WriteRaw(fd, DigestRequest("/secure/page.txt", nonce, "0000000b", "pw", true));
  EXPECT_EQ(ReadReply(fd).body, "classified");
  // A uri other than the request's is refused.
  std::string other = DigestRequest("/secure/page.txt", nonce, "0000000c");
  // 20 is the length of "GET /secure/page.txt": only the request line changes, so the digest's uri
  // no longer matches it.
  other.replace(other.find("GET /secure/page.txt"), 20, "GET /secure/x.txt");
  WriteRaw(fd, other);
  EXPECT_EQ(ReadReply(fd).status(), 401);
}

TEST_F(DigestTest, UnknownAndExpiredNoncesAreRefused) {
  // A well-formed nonce the server never issued is refused.
  EXPECT_EQ(Exchange(DigestRequest("/secure/page.txt", "00000000-0000-4000-8000-000000000000", "00000001")).status(),
            401);
  Reply basic = Exchange("GET /secure/page.txt HTTP/1.1\r\nAuthorization: Basic YW5uOnB3\r\n\r\n");
  EXPECT_EQ(basic.status(), 401);  // the wrong scheme for this server

  // Virtual time lets Advance move past the nonce lifetime at once; one tick beyond it the nonce
  // is no longer recent.
  zk::VirtualTimeScope virtualTime;
  const std::string nonce = NonceOf(Exchange("GET /secure/page.txt HTTP/1.1\r\n\r\n"));
  ASSERT_FALSE(nonce.empty());
  ASSERT_TRUE(HTTPConnection::hasRecentNonce(nonce));
  zk::Clock::Advance(HTTPConnection::kNonceLifetime + 1);
  EXPECT_FALSE(HTTPConnection::hasRecentNonce(nonce));
  EXPECT_EQ(Exchange(DigestRequest("/secure/page.txt", nonce, "00000001")).status(), 401);
  // A fresh nonce works.
  const std::string fresh = NonceOf(Exchange("GET /secure/page.txt HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Exchange(DigestRequest("/secure/page.txt", fresh, "00000001")).body, "classified");
}

TEST_F(BasicTest, BasicCredentials) {
  struct Case {
    const char* name;
    std::string authorization;
    int status;
  };
  // The rows cover a case-insensitive scheme with extra spaces, a missing colon, empty passwords,
  // an unknown user and a Digest header; every refusal must carry the Basic challenge with the
  // realm.
  auto b64 = [](const std::string& s) { return ZKData::base64Encoded(ZKBytes(s.begin(), s.end())); };
  const std::vector<Case> cases = {
      {"right", "Basic " + b64("ann:pw"), 200},
      {"scheme in other case", "bAsIc   " + b64("ann:pw") + "  ", 200},
      {"wrong password", "Basic " + b64("ann:px"), 401},
      {"no colon", "Basic " + b64("annpw"), 401},
      {"empty password matches an empty one", "Basic " + b64("empty:"), 200},
      {"empty password for a real one", "Basic " + b64("ann:"), 401},
      {"unknown user", "Basic " + b64("bob:pw"), 401},
      {"digest header", "Digest username=\"ann\"", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Exchange("GET /secure/page.txt HTTP/1.1\r\nAuthorization: " + c.authorization + "\r\n\r\n");
    EXPECT_EQ(r.status(), c.status);
    if (c.status == 401) EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"zemvok\"");
  }
}

TEST_F(BasicTest, CurlBasic) {
  if (!HaveTool(kCurl)) GTEST_FAIL() << "curl is needed";
  EXPECT_EQ(RunTool({kCurl, "-s", "--basic", "-u", "ann:pw", Url("/secure/page.txt")}), "classified");
  // Without credentials curl gets the challenge, and the -w format prints only its status code.
  EXPECT_EQ(RunTool({kCurl, "-s", "-o", "/dev/null", "-w", "%{http_code}", Url("/secure/page.txt")}), "401");
}

TEST(AuthenticationHeader, ParametersByWholeNameAndQuoting) {
  // Builds a request that holds only the given Authorization header and parses that header.
  auto parse = [](const std::string& header) {
    auto request = HTTPMessage::initEmptyRequest();
    request.appendData("GET / HTTP/1.1\r\nAuthorization: " + header + "\r\n\r\n");
    return HTTPAuthenticationRequest(request);
  };
  // cnonce comes before nonce here, so nonce must be matched by its whole name; realm is absent
  // and reads as std::nullopt.
  auto a = parse("Digest username=\"ann\", cnonce=\"c1\", nonce=\"n1\", qop=\"auth\", nc=00000001, response=\"r\"");
  EXPECT_TRUE(a.isDigest());
  EXPECT_EQ(a.nonce(), "n1");
  EXPECT_EQ(a.cnonce(), "c1");
  EXPECT_EQ(a.qop(), "auth");
  EXPECT_EQ(a.nc(), "00000001");
  EXPECT_EQ(a.realm(), std::nullopt);
  // Unquoted values parse the same as quoted ones.
  auto b = parse("Digest username=\"ann\", qop=auth, nc=00000002");
  EXPECT_EQ(b.qop(), "auth");
  EXPECT_EQ(b.nc(), "00000002");
  EXPECT_EQ(parse("Digest nc=1 2").nc(), std::nullopt);  // a space in the last unquoted value
  // An unterminated quote yields no value.
  EXPECT_EQ(parse("Digest username=\"open").username(), std::nullopt);
}

}  // namespace
