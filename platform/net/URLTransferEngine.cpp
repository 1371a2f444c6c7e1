/*
 * Runs every HTTP and HTTPS transfer of the process on one detached thread that drives a libcurl
 * multi handle. Start and Cancel only queue commands under a mutex and wake the thread; Run drains
 * them, lets curl make progress and passes finished handles to Done. Begin checks the URL, the
 * shared URL cache and the transport policy, and Configure builds a fresh easy handle for each hop
 * whose callbacks write into the Transfer. Done follows redirects by beginning the same Transfer
 * again, and every end, cancels and idle timeouts included, goes through Finish, which removes the
 * transfer from active and calls the sink's finish. All transfers share one cookie store.
 */
#include "platform/net/URLTransferEngine.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/net/NSURLCache.h"
#include "platform/net/TransportPolicy.h"

namespace zk::net {

namespace {

// Done fails a transfer on its 17th redirect.
constexpr int kMaxRedirects = 16;
// 1 << 20 is 1,048,576 bytes; a fresh GET body larger than this is still delivered but not cached.
constexpr size_t kMaxCachedBody = 1 << 20;

// Strips spaces and tabs at the front, and also CR and LF at the back, so a header value "  v\r\n"
// yields "v".
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

bool IsRedirect(int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

NSError ErrorFor(CURLcode code, const char* detail) {
  // curl's error buffer names the specific failure, so it is preferred when it holds text;
  // otherwise the generic text for the code is used.
  std::string text = detail && *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return NSError::URLError(NSURLErrorTimedOut, "The request timed out.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NSError::URLError(NSURLErrorCannotFindHost, "A server with the specified hostname could not be found.");
    case CURLE_COULDNT_CONNECT:
      return NSError::URLError(NSURLErrorCannotConnectToHost, "Could not connect to the server.");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return NSError::URLError(NSURLErrorUnsupportedURL, "unsupported URL");
    case CURLE_URL_MALFORMAT:
      return NSError::URLError(NSURLErrorBadURL, "bad URL");
    case CURLE_PEER_FAILED_VERIFICATION:
      return NSError::URLError(NSURLErrorServerCertificateUntrusted, "The certificate for this server is invalid: " + text);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return NSError::URLError(NSURLErrorSecureConnectionFailed, "A TLS error caused the secure connection to fail: " + text);
    case CURLE_WEIRD_SERVER_REPLY:
      return NSError::URLError(NSURLErrorBadServerResponse, "The server returned a bad response: " + text);
    // Every other curl failure is reported as a lost connection.
    default:
      return NSError::URLError(NSURLErrorNetworkConnectionLost, "The network connection was lost: " + text);
  }
}

// The target of a Location field, resolved against the URL it came from.
std::optional<NSURL> Resolve(const NSURL& base, const std::string& location) {
  if (location.empty()) return std::nullopt;
  // A location with its own scheme is used as it stands.
  if (auto absolute = NSURL::URLWithString(location); absolute && !absolute->scheme().empty())
    return absolute;
  std::string origin = base.scheme() + "://" + base.host() +
                       (base.port() ? ":" + std::to_string(*base.port()) : std::string());
  // A "//host/x" location keeps only the base URL's scheme.
  if (location.rfind("//", 0) == 0) return NSURL::URLWithString(base.scheme() + ":" + location);
  if (location[0] == '/') return NSURL::URLWithString(origin + location);
  std::string dir = base.path();
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "/" : dir.substr(0, slash + 1);
  return NSURL::URLWithString(origin + dir + location);
}

}  // namespace

// Owned by active through a unique_ptr; its address goes to curl as private and callback data and
// stays valid because only the pointer moves, never the Transfer.
struct Transfer {
  uint64_t id = 0;
  NSURLRequest request;
  TransferSink sink;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connectTo = nullptr;
  // CURLOPT_POSTFIELDS does not copy the data, so the body is kept here for as long as the easy
  // handle lives.
  NSData body;
  std::string caFile;
  // Filled by curl through CURLOPT_ERRORBUFFER and read by Done on failure.
  char errorText[CURL_ERROR_SIZE] = {};
  int redirects = 0;
  int64_t status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  // redirecting means this hop's body is dropped and Done follows Location; reported means the
  // final response has gone to the sink; cacheable means the body is also collected in
  // cacheBuffer.
  bool redirecting = false;
  bool reported = false;
  bool cacheable = false;
  NSData cacheBuffer;
  // Clock::Now of the last header, body bytes or changed progress; CheckIdle ends the transfer
  // once now minus this reaches idleLimit.
  int64_t lastActivity = 0;
  int64_t idleLimit = 0;
  // The last progress counters seen, so a progress report with no change does not count as
  // activity.
  curl_off_t down = 0, up = 0;

  // Clears all state that belongs to one response; Begin calls it on every hop, so a redirect
  // starts clean.
  void ResetHop() {
    status = 0;
    fields.clear();
    redirecting = reported = cacheable = false;
    cacheBuffer.clear();
    down = up = 0;
    errorText[0] = 0;
  }
  // Releases the easy handle and the header and connect-to lists it points at; run before each new
  // handle is built and on destruction.
  void FreeEasy() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(headers);
    headers = nullptr;
    curl_slist_free_all(connectTo);
    connectTo = nullptr;
  }
  ~Transfer() { FreeEasy(); }
};

struct URLTransferEngine::Impl {
  // A start carries the new transfer; otherwise cancel holds the id to end.
  struct Command {
    std::unique_ptr<Transfer> start;
    uint64_t cancel = 0;
  };

  std::mutex mutex;
  std::deque<Command> commands;
  uint64_t nextId = 1;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by the kind curl passes to LockShare and
  // UnlockShare.
  std::mutex shareLocks[CURL_LOCK_DATA_LAST];
  std::map<uint64_t, std::unique_ptr<Transfer>> active;  // engine thread only
  std::thread thread;

  void Run();
  void Begin(std::unique_ptr<Transfer> t);
  bool Configure(Transfer& t, const TransportDecision& decision);
  void Done(Transfer* t, CURLcode code);
  void Finish(uint64_t id, const std::optional<NSError>& error);
  void CheckIdle();

  static size_t OnHeader(char* buffer, size_t size, size_t count, void* user);
  static size_t OnData(char* buffer, size_t size, size_t count, void* user);
  static int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
  static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, struct curl_sockaddr* address);
  static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->shareLocks[data].lock();
  }
  static void UnlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->shareLocks[data].unlock();
  }
};

URLTransferEngine& URLTransferEngine::shared() {
  // Lives for the whole process; its thread never ends.
  static URLTransferEngine* engine = new URLTransferEngine();
  return *engine;
}

URLTransferEngine::URLTransferEngine() : impl_(new Impl) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_->multi = curl_multi_init();
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::LockShare);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::UnlockShare);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_);
  // Only cookies are shared, so a cookie set during one transfer is sent by later ones and visible
  // to CookieLines.
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  // The thread captures impl, which shared() never frees.
  impl_->thread = std::thread([impl = impl_] {
    // A peer that closes a TLS connection must not end the process: a write
    // to it fails with EPIPE here instead of raising SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    impl->Run();
  });
  impl_->thread.detach();
}

// The id is assigned under the lock that queues the command, so a start command always precedes
// any cancel for its id; the id returns before the thread has begun the transfer.
uint64_t URLTransferEngine::Start(const NSURLRequest& request, TransferSink sink) {
  auto t = std::make_unique<Transfer>();
  t->request = request;
  t->sink = std::move(sink);
  uint64_t id;
  {
    std::lock_guard lock(impl_->mutex);
    id = t->id = impl_->nextId++;
    impl_->commands.push_back(Impl::Command{std::move(t), 0});
  }
  // Wakes curl_multi_poll in Run, so the command is seen without waiting out the 100 ms poll
  // timeout.
  curl_multi_wakeup(impl_->multi);
  return id;
}

void URLTransferEngine::Cancel(uint64_t id) {
  {
    std::lock_guard lock(impl_->mutex);
    // A cancel for an id that has already finished, or never existed, is dropped by Run.
    impl_->commands.push_back(Impl::Command{nullptr, id});
  }
  curl_multi_wakeup(impl_->multi);
}

// A throwaway easy handle attached to the share reads the shared cookie store; COOKIEFILE "" turns
// on curl's cookie engine without reading a file.
std::vector<std::string> URLTransferEngine::CookieLines() {
  std::vector<std::string> lines;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK)
    for (curl_slist* p = list; p; p = p->next) lines.emplace_back(p->data);
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  return lines;
}

void URLTransferEngine::CookieCommand(const std::string& command) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  // The command follows CURLOPT_COOKIELIST, such as "ALL" to erase every cookie or a Set-Cookie
  // line to add one.
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, command.c_str());
  curl_easy_cleanup(easy);
}

void URLTransferEngine::Impl::Run() {
  for (;;) {
    std::deque<Command> batch;
    {
      std::lock_guard lock(mutex);
      // Swapping out the queue keeps the lock short, so Start and Cancel never wait on curl work.
      batch.swap(commands);
    }
    // Commands run in the order they were queued.
    for (auto& c : batch) {
      if (c.start) {
        Begin(std::move(c.start));
      } else if (auto it = active.find(c.cancel); it != active.end()) {
        Finish(c.cancel, NSError::URLError(NSURLErrorCancelled, "cancelled"));
      }
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      if (t) Done(t, msg->data.result);
    }
    CheckIdle();
    // Sleeps up to 100 ms unless a socket is ready or a wakeup arrives; this bound also sets how
    // late CheckIdle can notice a stall.
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
}

void URLTransferEngine::Impl::Begin(std::unique_ptr<Transfer> owned) {
  Transfer& t = *owned;
  uint64_t id = t.id;
  // Inserted before any check, because Finish only reports transfers it finds in active.
  active[id] = std::move(owned);
  t.ResetHop();
  const auto& url = t.request.URL();
  if (!url) return Finish(id, NSError::URLError(NSURLErrorUnsupportedURL, "unsupported URL"));
  if (url->scheme() != "http" && url->scheme() != "https")
    return Finish(id, NSError::URLError(NSURLErrorUnsupportedURL, "unsupported URL"));
  if (url->host().empty()) return Finish(id, NSError::URLError(NSURLErrorBadURL, "bad URL"));

  // Only the first hop consults the cache; redirected hops always go to the network.
  if (t.redirects == 0) {
    if (auto cached = NSURLCache::sharedURLCache()->responseToServe(t.request)) {
      if (t.sink.response) t.sink.response(cached->response);
      if (t.sink.data && !cached->data.empty()) t.sink.data(cached->data.data(), cached->data.size());
      return Finish(id, std::nullopt);
    }
    // A request that may only use the cache fails when nothing cached can be served.
    if (t.request.cachePolicy() == NSURLRequestCachePolicy::ReturnCacheDataDontLoad)
      return Finish(id, NSError::URLError(NSURLErrorResourceUnavailable, "resource unavailable"));
  }

  // Decided on every hop, so a redirect to a host outside the table is refused too.
  TransportDecision decision = DecideTransport(url->host(), url->effectivePort());
  // A refused host is reported as not found, with the policy's reason in the message.
  if (!decision.allowed)
    return Finish(id, NSError::URLError(NSURLErrorCannotFindHost,
                                        "A server with the specified hostname could not be found (" +
                                            decision.refusal + ")."));
  if (!Configure(t, decision)) return Finish(id, NSError::URLError(NSURLErrorUnknown, "the transfer could not be set up"));
  // Starts the idle clock before the first byte moves.
  t.lastActivity = zk::Clock::Now();
  curl_multi_add_handle(multi, t.easy);
}

bool URLTransferEngine::Impl::Configure(Transfer& t, const TransportDecision& decision) {
  t.FreeEasy();
  t.easy = curl_easy_init();
  if (!t.easy) return false;
  CURL* e = t.easy;
  const NSURL& url = *t.request.URL();
  // An empty method is sent as GET.
  std::string method = t.request.HTTPMethod().empty() ? "GET" : t.request.HTTPMethod();
  // A zero or negative timeout falls back to 60 s; idleLimit is the timeout times 1e9, e.g. 2.5 s
  // gives 2,500,000,000, compared against Clock::Now differences in CheckIdle.
  double timeout = t.request.timeoutInterval() > 0 ? t.request.timeoutInterval() : NSURLRequest::kDefaultTimeout;
  t.idleLimit = static_cast<int64_t>(timeout * 1e9);

  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_URL, url.withoutFragment().c_str());
  // Restricts the handle to http and https.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Keeps curl from using signals for timeouts, which matters on this non-main thread.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
  // curl also aborts a transfer that stays under 1 byte per second for ceil(timeout) seconds, e.g.
  // 3 s for a 2.5 s timeout.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(timeout)));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Turns progress callbacks on; OnProgress feeds lastActivity from them.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  // Enables the cookie engine over the shared store without reading a file.
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");

  bool hasBody = false;
  if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // Other methods send HTTPBody when the method is POST or the body is not empty; CUSTOMREQUEST
    // then renames the method, so PUT with a body goes out as PUT with it and DELETE without one
    // as a bare DELETE.
    t.body = t.request.HTTPBody().value_or(NSData());
    hasBody = method == "POST" || !t.body.empty();
    if (hasBody) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.empty() ? "" : reinterpret_cast<const char*>(t.body.data()));
    }
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  bool callerContentType = false;
  for (const auto& [name, value] : t.request.allHTTPHeaderFields()) {
    // The caller's Content-Length is dropped; curl sets it from the body size.
    if (HeaderNameEquals(name, "Content-Length")) continue;
    if (HeaderNameEquals(name, "Content-Type")) callerContentType = true;
    // "Name;" is curl's form for sending a header whose value is empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.headers = curl_slist_append(t.headers, line.c_str());
  }
  // Suppresses curl's "Expect: 100-continue", so a body is sent without waiting for an interim
  // reply.
  t.headers = curl_slist_append(t.headers, "Expect:");
  // Removes curl's default form Content-Type when the caller set none.
  if (hasBody && !callerContentType) t.headers = curl_slist_append(t.headers, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);

  if (decision.restricted) {
    std::string route = url.host() + ":" + std::to_string(url.effectivePort()) + ":127.0.0.1:" +
                        std::to_string(*decision.loopbackPort);
    t.connectTo = curl_slist_append(t.connectTo, route.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, t.connectTo);
    // An empty proxy turns proxies off, including any from the environment.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // The socket hook refuses any address outside loopback as a second guard.
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    if (decision.caFile) {
      t.caFile = *decision.caFile;
      curl_easy_setopt(e, CURLOPT_CAINFO, t.caFile.c_str());
      // Clears the default CA directory, so the map's CA file is the only trust.
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
  }
  return true;
}

// curl passes each line of every response here, interim and redirect replies included, ending each
// block with a blank line.
size_t URLTransferEngine::Impl::OnHeader(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(buffer, n);
  t.lastActivity = zk::Clock::Now();
  if (line.rfind("HTTP/", 0) == 0) {
    // Each status line starts a new header block, so fields of a 100 reply or an earlier hop never
    // mix into the final one.
    t.fields.clear();
    size_t sp = line.find(' ');
    // Reads the three characters after the first space: "HTTP/1.1 200 OK" gives 200; a line with
    // no space gives 0.
    t.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (t.status < 200) return n;  // an interim reply; the real one follows
    NSHTTPURLResponse response(t.request.URL(), t.status, t.fields);
    auto location = response.valueForHTTPHeaderField("Location");
    // A redirect is followed only when it has a Location; a HEAD request receives the 3xx response
    // itself.
    if (IsRedirect(t.status) && location && t.request.HTTPMethod() != "HEAD") {
      t.redirecting = true;
      return n;
    }
    t.reported = true;
    // Only GET responses with a freshness lifetime are collected for the cache.
    t.cacheable = t.request.HTTPMethod() == "GET" && NSURLCache::FreshnessLifetime(response).has_value();
    if (t.sink.response) t.sink.response(response);
    return n;
  }
  size_t colon = line.find(':');
  // Lines without a colon are dropped; repeated fields are all kept in order.
  if (colon != std::string_view::npos) t.fields.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  return n;
}

size_t URLTransferEngine::Impl::OnData(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  t.lastActivity = zk::Clock::Now();
  // Body bytes of a redirect hop, or any arriving before the final response was reported, are
  // consumed and dropped.
  if (t.redirecting || !t.reported) return n;
  if (t.cacheable) {
    // Passing 1 MiB stops caching for the rest of this hop and frees the buffer; the bytes still
    // reach the sink.
    if (t.cacheBuffer.size() + n > kMaxCachedBody) {
      t.cacheable = false;
      t.cacheBuffer.clear();
    } else {
      t.cacheBuffer.insert(t.cacheBuffer.end(), buffer, buffer + n);
    }
  }
  if (t.sink.data && n) t.sink.data(reinterpret_cast<const uint8_t*>(buffer), n);
  // Returning n tells curl every byte was taken; any other count would abort the transfer.
  return n;
}

int URLTransferEngine::Impl::OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  // curl calls this often even when nothing moves, so only changed counters refresh lastActivity.
  if (dlnow != t.down || ulnow != t.up) {
    t.down = dlnow;
    t.up = ulnow;
    t.lastActivity = zk::Clock::Now();
  }
  return 0;
}

// Restricted transfers may only ever open a socket to a loopback address.
curl_socket_t URLTransferEngine::Impl::OnOpenSocket(void*, curlsocktype, struct curl_sockaddr* address) {
  bool loopback = false;
  if (address->family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    // Any 127.x.x.x address counts, since only the top byte of the host-order address is tested.
    loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  } else if (address->family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  // CURL_SOCKET_BAD makes this connection attempt fail.
  if (!loopback) return CURL_SOCKET_BAD;
  // SOCK_CLOEXEC keeps the socket out of programs started by exec.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void URLTransferEngine::Impl::Done(Transfer* t, CURLcode code) {
  uint64_t id = t->id;
  curl_multi_remove_handle(multi, t->easy);
  // Any curl failure ends the transfer, with the error mapped by ErrorFor.
  if (code != CURLE_OK) return Finish(id, ErrorFor(code, t->errorText));
  if (t->redirecting) {
    // The increment happens first, so the 17th redirect fails.
    if (++t->redirects > kMaxRedirects)
      return Finish(id, NSError::URLError(NSURLErrorHTTPTooManyRedirects, "too many HTTP redirects"));
    NSHTTPURLResponse hop(t->request.URL(), t->status, t->fields);
    // Location is present here because OnHeader sets redirecting only when it is.
    auto next = Resolve(*t->request.URL(), *hop.valueForHTTPHeaderField("Location"));
    if (!next) return Finish(id, NSError::URLError(NSURLErrorBadServerResponse, "bad redirect location"));
    // 303 always turns into GET; 301 and 302 do so only for POST; 307 and 308 keep the method and
    // body.
    bool toGet = t->status == 303 || ((t->status == 301 || t->status == 302) && t->request.HTTPMethod() == "POST");
    t->request.setURL(next);
    if (toGet) {
      t->request.setHTTPMethod("GET");
      t->request.setHTTPBody(std::nullopt);
      t->request.setValue_forHTTPHeaderField(std::nullopt, "Content-Type");
    }
    // Taken out of active so Begin can insert it again under the same id, where a queued cancel
    // still finds it.
    std::unique_ptr<Transfer> owned = std::move(active[id]);
    active.erase(id);
    t->FreeEasy();
    return Begin(std::move(owned));
  }
  // A clean end without a final response, such as a stream of interim replies only, is a bad
  // server response.
  if (!t->reported) return Finish(id, NSError::URLError(NSURLErrorBadServerResponse, "The server returned no response."));
  if (t->cacheable) {
    NSHTTPURLResponse response(t->request.URL(), t->status, t->fields);
    NSURLCache::sharedURLCache()->storeCachedResponse_forRequest({response, t->cacheBuffer}, t->request);
  }
  Finish(id, std::nullopt);
}

// A transfer reports once: a later Finish for the same id, such as a cancel after completion,
// finds nothing.
void URLTransferEngine::Impl::Finish(uint64_t id, const std::optional<NSError>& error) {
  auto it = active.find(id);
  if (it == active.end()) return;
  std::unique_ptr<Transfer> t = std::move(it->second);
  active.erase(it);
  // The handle is still in the multi handle when a transfer is cancelled or timed out midway.
  if (t->easy) curl_multi_remove_handle(multi, t->easy);
  t->FreeEasy();
  // Called on the engine thread after the transfer has left active.
  if (t->sink.finish) t->sink.finish(error);
}

// Only transfers with an easy handle are timed; expired ids are gathered first because Finish
// erases entries from active.
void URLTransferEngine::Impl::CheckIdle() {
  int64_t now = zk::Clock::Now();
  std::vector<uint64_t> expired;
  for (const auto& [id, t] : active)
    if (t->easy && now - t->lastActivity >= t->idleLimit) expired.push_back(id);
  for (uint64_t id : expired) Finish(id, NSError::URLError(NSURLErrorTimedOut, "The request timed out."));
}

}  // namespace zk::net
