// The URL session over libcurl against servers on 127.0.0.1: what goes on
// the wire, where completions run, the idle time-out, redirects, refusals,
// TLS with the test CA, the delegate form, cookies and the URL cache.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/Dispatch.h"
#include "platform/net/NSHTTPCookieStorage.h"
#include "platform/net/NSURLCache.h"
#include "platform/net/NSURLConnection.h"
#include "platform/net/NSURLSession.h"
#include "tests/online/helpers/NetTesting.h"
#include "tests/online/helpers/TestCertificates.h"

using namespace nettest;

namespace {

// Holds what the completion handler received and on which thread it ran.
struct Result {
  std::optional<NSData> data;
  std::optional<NSHTTPURLResponse> response;
  std::optional<NSError> error;
  bool onDelegateQueue = false;
  bool onMainThread = false;
  // "<nil>" tells missing data apart from an empty body.
  std::string text() const { return data ? std::string(data->begin(), data->end()) : std::string("<nil>"); }
};

NSURLRequest Request(const std::string& url) { return NSURLRequest(NSURL::URLWithString(url)); }

// Starts a data task on the shared session and waits up to seconds for its handler; on time-out
// the test fails and an empty Result comes back.
Result RunTask(const NSURLRequest& request, double seconds = 10) {
  auto session = NSURLSession::sharedSession();
  Handoff<Result> out;
  session->dataTaskWithRequest(request, [&](const auto& data, const auto& response, const auto& error) {
    // The thread checks run inside the handler, since that is where the session calls it.
    out.Put(Result{data, response, error, session->delegateQueue()->isCurrent(), NSThread::isMainThread()});
  })->resume();
  auto r = out.Take(seconds);
  EXPECT_TRUE(r.has_value()) << "no completion";
  return r.value_or(Result{});
}

class SessionTest : public NetTest {
 protected:
  // The base SetUp clears the transport first, so the route must come after it; each test then
  // starts with stat.example.com:80 on server_, an empty URL cache and no cookies.
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(server_.ok());
    Route("stat.example.com", 80, server_);
    NSURLCache::sharedURLCache()->removeAllCachedResponses();
    NSHTTPCookieStorage::sharedHTTPCookieStorage()->removeAllCookies();
  }
  RecorderServer server_;
};

}  // namespace

TEST_F(SessionTest, SendsOnlyTheHeaderFieldsItDecidedOn) {
  server_.SetDefault(ScriptedReply::Text("ok"));
  // The fragment is never sent and the escape %41 goes out as written.
  RunTask(Request("http://stat.example.com/a/b.htm?x=1&y=%41#frag"));

  NSURLRequest post = Request("http://stat.example.com/post.ashx");
  post.setHTTPMethod("POST");
  post.setHTTPBody(std::string_view("hello"));
  // The header asks for 999, but the wire shows Content-Length: 5.
  post.setValue_forHTTPHeaderField("999", "Content-Length");  // the real length wins
  post.setValue_forHTTPHeaderField("v1", "X-One");
  RunTask(post);

  NSURLRequest typed = post;
  // The copy keeps X-One; an empty body still sends Content-Length: 0 after the added
  // Content-Type.
  typed.setHTTPBody(std::string_view(""));
  typed.setValue_forHTTPHeaderField("text/plain", "Content-Type");
  RunTask(typed);

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // For a GET only Host and Accept are added.
  EXPECT_EQ(requests[0].raw, "GET /a/b.htm?x=1&y=%41 HTTP/1.1\r\nHost: stat.example.com\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(requests[1].raw,
            "POST /post.ashx HTTP/1.1\r\nHost: stat.example.com\r\nAccept: */*\r\nX-One: v1\r\n"
            "Content-Length: 5\r\n\r\nhello");
  EXPECT_EQ(requests[2].raw,
            "POST /post.ashx HTTP/1.1\r\nHost: stat.example.com\r\nAccept: */*\r\nX-One: v1\r\n"
            "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(SessionTest, CompletionsRunOnTheSessionQueueAndTheAsynchronousFormOnTheMainQueue) {
  server_.SetDefault(ScriptedReply::Text("body", 404));
  Result r = RunTask(Request("http://stat.example.com/missing"));
  EXPECT_TRUE(r.onDelegateQueue);
  EXPECT_FALSE(r.onMainThread);
  ASSERT_TRUE(r.response);
  // A 404 arrives as a response with its body and no error.
  EXPECT_EQ(r.response->statusCode(), 404);  // a reply is not an error
  EXPECT_EQ(r.text(), "body");
  EXPECT_FALSE(r.error);

  // A completion on the main queue runs only when the test pumps the main run loop, which is why
  // WaitUntil calls runPending.
  ASSERT_TRUE(NSThread::isMainThread());
  std::atomic<bool> done{false};
  bool onMain = false;
  std::string body;
  NSURLConnection::sendAsynchronousRequest_queue_completionHandler(
      Request("http://stat.example.com/x"), DispatchQueue::Main(),
      [&](const auto&, const auto& data, const auto&) {
        onMain = NSThread::isMainThread();
        body.assign(data->begin(), data->end());
        done = true;
      });
  // Two, since the first request of this test is already counted.
  ASSERT_TRUE(server_.WaitForRequests(2));
  EXPECT_TRUE(WaitUntil([&] {
    NSRunLoop::mainRunLoop()->runPending();
    return done.load();
  }));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(body, "body");
}

TEST_F(SessionTest, TextsThatAreNoURLReachNoServer) {
  // Each text must be rejected: a space, a raw non-ASCII byte, bad or short percent escapes, two
  // '#', a port above 65535, braces, a pipe, the empty text, and a scheme starting with a digit.
  for (const char* text : {"http://stat.example.com/a b", "http://stat.example.com/\xc3\xbc", "http://stat.example.com/%zz",
                           "http://stat.example.com/%4", "http://stat.example.com/a#b#c", "http://stat.example.com:99999/",
                           "http://stat.example.com/{x}", "http://stat.example.com/a|b", "", "1http://x/"}) {
    EXPECT_FALSE(NSURL::URLWithString(text)) << text;
  }
  // A request built from a text that is no URL still completes, with UnsupportedURL and no data;
  // the ftp scheme fails the same way, and neither opens a connection.
  Result r = RunTask(Request("http://stat.example.com/a b"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, NSURLErrorUnsupportedURL);
  EXPECT_FALSE(r.data);
  std::optional<NSError> error;
  EXPECT_FALSE(NSURLConnection::sendSynchronousRequest_returningResponse_error(Request("ftp://stat.example.com/"),
                                                                               nullptr, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, NSURLErrorUnsupportedURL);
  EXPECT_EQ(server_.Connections(), 0u);

  auto url = NSURL::URLWithString("https://User@Stat.Example.com:8443/p/q?k=v#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  // The host comes back in lower case, without the user part.
  EXPECT_EQ(url->host(), "stat.example.com");
  EXPECT_EQ(url->effectivePort(), 8443);
  EXPECT_EQ(url->path(), "/p/q");
  EXPECT_EQ(url->query(), "k=v");
  // Spaces, non-ASCII bytes, a stray '%' and the quote and angle brackets are escaped, while the
  // valid %41 stays; "%zz" becomes "%25zz".
  EXPECT_EQ(zk::net::AddingPercentEscapes("http://h/a b\xc3\xbc%41%zz\"<>"), "http://h/a%20b%C3%BC%41%25zz%22%3C%3E");
}

TEST_F(SessionTest, HostsOutsideTheTableAreRefusedWithoutAConnection) {
  // The route covers port 80 only, so port 8080 is refused.
  Result r = RunTask(Request("http://stat.example.com:8080/"));  // routed for port 80 only
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, NSURLErrorCannotFindHost);
  r = RunTask(Request("http://www.example.org/"));
  ASSERT_TRUE(r.error);
  // Both refusals appear in order, the default port 80 spelled out; taking them keeps TearDown
  // from failing.
  EXPECT_EQ(ExpectedRefusals(), (std::vector<std::string>{"stat.example.com:8080", "www.example.org:80"}));
  EXPECT_EQ(server_.Connections(), 0u);
}

// The 302 after a POST is followed as a GET with no body, as requests[1] shows.
TEST_F(SessionTest, FollowsRedirectsAndChecksEveryHop) {
  ScriptedReply moved;
  moved.status = 302;
  moved.fields = {{"Location", "/final?z=1"}};
  server_.Script(moved);
  server_.Script(ScriptedReply::Text("landed"));
  NSURLRequest post = Request("http://stat.example.com/start");
  post.setHTTPMethod("POST");
  post.setHTTPBody(std::string_view("data"));
  Result r = RunTask(post);
  EXPECT_EQ(r.text(), "landed");
  ASSERT_TRUE(r.response && r.response->URL());
  EXPECT_EQ(r.response->URL()->absoluteString(), "http://stat.example.com/final?z=1");
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].raw, "GET /final?z=1 HTTP/1.1\r\nHost: stat.example.com\r\nAccept: */*\r\n\r\n");

  ScriptedReply away;
  away.status = 301;
  // The redirect leads to a host outside the table, so that hop is refused and the task ends with
  // CannotFindHost.
  away.fields = {{"Location", "http://elsewhere.example.net/"}};
  server_.Script(away);
  r = RunTask(Request("http://stat.example.com/leave"));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, NSURLErrorCannotFindHost);
  EXPECT_EQ(ExpectedRefusals(), std::vector<std::string>{"elsewhere.example.net:80"});
}

TEST_F(SessionTest, IdleTimeOutCountsOnTheProgramClock) {
  // The idle limit is counted on the program clock: 9 seconds stay under the 10-second limit, 2
  // more pass it, and the short real-time waits let the session react.
  zk::VirtualTimeScope virtualTime;
  ScriptedReply hold;
  hold.hold = true;
  server_.SetDefault(hold);
  Handoff<Result> out;
  NSURLRequest request = Request("http://stat.example.com/slow");
  request.setTimeoutInterval(10);
  NSURLSession::sharedSession()
      ->dataTaskWithRequest(request, [&](const auto& d, const auto& resp, const auto& e) { out.Put(Result{d, resp, e}); })
      ->resume();
  ASSERT_TRUE(server_.WaitForRequests(1));
  zk::Clock::Advance(9);
  EXPECT_FALSE(out.Take(0.5)) << "ended before the idle limit";
  zk::Clock::Advance(2);
  auto r = out.Take(5);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->error);
  EXPECT_EQ(r->error->code, NSURLErrorTimedOut);
  EXPECT_FALSE(r->data);
  // Stop ends the held reply so its serving thread can be joined.
  server_.Stop();
}

TEST_F(SessionTest, SynchronousRequestsReportAClosedConnectionAsNoData) {
  ScriptedReply drop;
  drop.close = true;
  // The connection is dropped without an answer, which gives NetworkConnectionLost and leaves
  // response unset.
  server_.Script(drop);
  std::optional<NSHTTPURLResponse> response;
  std::optional<NSError> error;
  auto data = NSURLConnection::sendSynchronousRequest_returningResponse_error(Request("http://stat.example.com/"),
                                                                              &response, &error);
  EXPECT_FALSE(data);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, NSURLErrorNetworkConnectionLost);
  EXPECT_FALSE(response);

  // The same response and error are reused; the second call clears error, as the check below
  // shows.
  server_.Script(ScriptedReply::Text(""));
  data = NSURLConnection::sendSynchronousRequest_returningResponse_error(Request("http://stat.example.com/"),
                                                                         &response, &error);
  ASSERT_TRUE(data);  // an empty body is data, not its absence
  EXPECT_TRUE(data->empty());
  EXPECT_FALSE(error);
  EXPECT_EQ(response->statusCode(), 200);
}

TEST_F(SessionTest, HttpsTrustsOnlyTheTablesCA) {
  std::string folder = root_.path() + "/tls";
  std::filesystem::create_directories(folder);
  auto certs = MakeTestCertificates(folder, {"secure.example.com"});
  // A missing openssl command fails the test instead of skipping it.
  if (!certs) GTEST_FAIL() << "the openssl command is needed to make a test CA";
  RecorderServer tls(std::make_pair(certs->certFile, certs->keyFile));
  ASSERT_TRUE(tls.ok());
  tls.SetDefault(ScriptedReply::Text("secret"));
  // Routed to the TLS server's port, which is not server_.
  Transport::shared().Route("secure.example.com", 443, tls.port());

  Result untrusted = RunTask(Request("https://secure.example.com/"));
  ASSERT_TRUE(untrusted.error);
  // Before SetCA no CA is trusted, and either failure code is accepted.
  EXPECT_TRUE(untrusted.error->code == NSURLErrorServerCertificateUntrusted ||
              untrusted.error->code == NSURLErrorSecureConnectionFailed)
      << untrusted.error->code << " " << untrusted.error->localizedDescription;

  Transport::shared().SetCA(certs->caFile);
  Result trusted = RunTask(Request("https://secure.example.com/k?q=1"));
  EXPECT_FALSE(trusted.error) << trusted.error->localizedDescription;
  EXPECT_EQ(trusted.text(), "secret");
  // Only one request arrived, so the untrusted attempt never got past the handshake.
  ASSERT_EQ(tls.Count(), 1u);
  EXPECT_EQ(tls.Requests()[0].raw, "GET /k?q=1 HTTP/1.1\r\nHost: secure.example.com\r\nAccept: */*\r\n\r\n");
}

namespace {
// Records the delegate calls in order; done is atomic because the delegate queue sets it while the
// test thread polls it, and the other fields are read only after queue->sync.
class RecordingDelegate : public NSURLConnectionDataDelegate {
 public:
  void connection_didReceiveResponse(NSURLConnection&, const NSHTTPURLResponse& r) override {
    events.push_back("response " + std::to_string(r.expectedContentLength()));
  }
  void connection_didReceiveData(NSURLConnection&, const NSData& d) override {
    received += d.size();
    body.append(d.begin(), d.end());
  }
  void connectionDidFinishLoading(NSURLConnection&) override {
    events.push_back("finish");
    done = true;
  }
  void connection_didFailWithError(NSURLConnection&, const NSError& e) override {
    events.push_back("fail " + std::to_string(e.code));
    done = true;
  }
  std::vector<std::string> events;
  std::string body;
  size_t received = 0;
  std::atomic<bool> done{false};
};
}  // namespace

TEST_F(SessionTest, DelegateFormReportsResponseProgressAndEndOnItsQueue) {
  // 300000 bytes with a letter every 7 bytes, so a dropped or reordered chunk shows up in the
  // comparison.
  std::string big(300000, 'z');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  server_.SetDefault(ScriptedReply::Text(big));
  auto queue = DispatchQueue::Create("test.delegate");
  auto delegate = std::make_shared<RecordingDelegate>();
  NSURLConnection::connectionWithRequest_delegate_queue(Request("http://stat.example.com/app.dmg"), delegate, queue);
  ASSERT_TRUE(WaitUntil([&] { return delegate->done.load(); }));
  // Runs an empty block on the delegate queue, so every call already queued there has finished
  // before the fields are read.
  queue->sync([] {});
  // The expected length comes from the reply's Content-Length; data calls add to body, not to
  // events.
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"response 300000", "finish"}));
  EXPECT_EQ(delegate->body, big);

  ScriptedReply hold;
  hold.hold = true;
  server_.SetDefault(hold);
  auto cancelled = std::make_shared<RecordingDelegate>();
  auto connection = NSURLConnection::connectionWithRequest_delegate_queue(Request("http://stat.example.com/h"),
                                                                          cancelled, queue);
  // Two, counting the first request of this test.
  ASSERT_TRUE(server_.WaitForRequests(2));
  connection->cancel();
  // After the cancel, 300 ms of real time and a drained queue must show no delegate call at all.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  queue->sync([] {});
  EXPECT_TRUE(cancelled->events.empty());
  server_.Stop();
}

TEST_F(SessionTest, CookiesComeBackUntilDeleted) {
  ScriptedReply setter = ScriptedReply::Text("");
  // Only the first reply sets the cookie; later requests get the default empty reply.
  setter.fields = {{"Set-Cookie", "sid=abc123; Path=/"}};
  server_.Script(setter);
  RunTask(Request("http://stat.example.com/login"));
  RunTask(Request("http://stat.example.com/next"));
  auto cookies = NSHTTPCookieStorage::sharedHTTPCookieStorage()->cookies();
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].name, "sid");
  EXPECT_EQ(cookies[0].value, "abc123");
  for (const auto& c : cookies) NSHTTPCookieStorage::sharedHTTPCookieStorage()->deleteCookie(c);
  EXPECT_TRUE(NSHTTPCookieStorage::sharedHTTPCookieStorage()->cookies().empty());
  RunTask(Request("http://stat.example.com/after"));
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The first request carries no cookie, the second carries it, and after deletion the third
  // carries none.
  EXPECT_EQ(requests[0].field("Cookie"), std::nullopt);
  EXPECT_EQ(requests[1].field("Cookie"), "sid=abc123");
  EXPECT_EQ(requests[2].field("Cookie"), std::nullopt);
}

TEST_F(SessionTest, FreshRepliesComeFromTheURLCacheUnlessThePolicySaysReload) {
  // Virtual time, so max-age=60 is counted on the program clock.
  zk::VirtualTimeScope virtualTime;
  ScriptedReply fresh = ScriptedReply::Text("v1");
  fresh.fields = {{"Cache-Control", "max-age=60"}};
  server_.SetDefault(fresh);
  EXPECT_EQ(RunTask(Request("http://stat.example.com/update.htm")).text(), "v1");
  server_.SetDefault(ScriptedReply::Text("v2"));
  // Served from the cache: still v1, and the server has seen one request.
  EXPECT_EQ(RunTask(Request("http://stat.example.com/update.htm")).text(), "v1");
  EXPECT_EQ(server_.Count(), 1u);

  NSURLRequest reload = Request("http://stat.example.com/update.htm");
  reload.setCachePolicy(NSURLRequestCachePolicy::ReloadIgnoringLocalCacheData);
  // Reload skips the cache and reaches the server, the second request.
  EXPECT_EQ(RunTask(reload).text(), "v2");

  zk::Clock::Advance(61);
  // Past max-age the entry is stale, so the server is asked again, the third request.
  EXPECT_EQ(RunTask(Request("http://stat.example.com/update.htm")).text(), "v2");  // stale: asked again
  EXPECT_EQ(server_.Count(), 3u);

  NSURLCache::sharedURLCache()->removeAllCachedResponses();
  // After removeAllCachedResponses the cache holds no entries.
  EXPECT_EQ(NSURLCache::sharedURLCache()->count(), 0u);
}
