// Request reading, dispatch, the connection's own error replies, the
// keep-alive decision and the mapping of URIs to files.
#include "httpserver/HTTPConnection.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "httpserver/HTTPLogging.h"
#include "httpserver/Responses/HTTPFileHandleResponse.h"
#include "httpserver/WebSocket.h"
#include "platform/dispatch/NSNotificationCenter.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Text.h"
#include "platform/tls/CFStreamSSL.h"

namespace {

// Prefix of this file's log lines.
const char* const THIS_FILE = "HTTPConnection";

// Tags given to socket reads and writes; each callback checks the tag to learn which stage of a
// request or reply the data belongs to. A read with any tag not matched below is treated as a
// known-length body piece.
enum : int64_t {
  HTTP_REQUEST_HEADER = 10,
  HTTP_REQUEST_BODY = 11,
  HTTP_REQUEST_CHUNK_SIZE = 12,
  HTTP_REQUEST_CHUNK_DATA = 13,
  HTTP_REQUEST_CHUNK_TRAILER = 14,
  HTTP_REQUEST_CHUNK_FOOTER = 15,
  HTTP_RESPONSE = 90,
  HTTP_FINAL_RESPONSE = 91,
};

// Seconds. Each header line read gets 30 seconds. TIMEOUT_NONE (-1) is passed for body, chunk and
// footer reads.
constexpr double TIMEOUT_READ_FIRST_HEADER_LINE = 30;
constexpr double TIMEOUT_WRITE_ERROR = 30;
constexpr double TIMEOUT_NONE = -1;
// The 8190-byte limit applies to header lines and to chunk footer lines, and the 200-byte limit to
// chunk size lines. Header and footer lines together count toward the 100-line limit.
constexpr uint64_t MAX_HEADER_LINE_LENGTH = 8190;
constexpr uint64_t MAX_CHUNK_LINE_LENGTH = 200;
constexpr uint32_t MAX_HEADER_LINES = 100;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Strips spaces, tabs, CR and LF from both ends; text that is all white space gives "".
std::string Trimmed(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Content-Length is digits only: no sign, no trailing text, no overflow.
bool ParseContentLength(const std::string& text, uint64_t* value) {
  const std::string digits = Trimmed(text);
  if (digits.empty()) return false;
  uint64_t result = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // result * 10 + digit fits in 64 bits exactly when result <= (UINT64_MAX - digit) / 10, so
    // "18446744073709551616" (2^64) is refused at its last digit.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

// Leading white space, an optional sign and 0x prefix, then hexadecimal
// digits up to the first other character.
bool ParseChunkSize(const std::string& text, uint64_t* value) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  // A sign is accepted, but "-0" is the only negative value that passes the check below.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The prefix is skipped only when two characters are left, so "0x" alone leaves no digits and
  // fails, while "0" parses as 0.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t result = 0;
  bool any = false;
  for (; i < text.size() && isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    any = true;
    // Any of the top 4 bits set means one more hex digit would overflow: sixteen 'f's pass and a
    // seventeenth is refused.
    if (result >> 60) return false;  // above 64 bits
    const char c = text[i];
    // OR-ing with 0x20 lowercases A to F, so 'B' becomes 'b' and gives 11. "1a;ext" gives 26 and
    // stops at ';'.
    result = result * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  if (!any || (negative && result != 0)) return false;
  *value = result;
  return true;
}

std::optional<std::string> PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Each '%' needs two hex digits after it. "%4" at the end or "%zz" fails the whole decode
    // instead of being copied.
    if (i + 2 >= text.size() || !isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
    // "%2F" decodes to '/', so encoded slashes and dots take part in path standardizing
    // afterwards.
    out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  // The decoded bytes must form valid UTF-8, so an input such as "%FF" alone is refused.
  if (!zk::DecodeUtf8Strict(out)) return std::nullopt;
  return out;
}

// "." and ".." segments and repeated separators resolved; ".." never climbs
// above "/".
std::string StandardizedPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  // The `<=` also handles the segment after the last slash. Example: "/a/../b/" gives parts [b]
  // and the result "/b"; trailing slashes are dropped, and "" gives "/".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    // A ".." with nothing left to drop is ignored, so "/../etc" becomes "/etc".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// An absent header never matches.
bool EqualsIgnoringCase(const std::optional<std::string>& value, const char* expected) {
  return value && zk::CaseInsensitiveCompare(*value, expected) == 0;
}

// The served-file cache shared by every connection: one path, one handle.
struct FileCache {
  // Guards both path and handle, because connections on different queues may use the cache at the
  // same time.
  std::mutex lock;
  std::string path;
  std::shared_ptr<HTTPReadHandle> handle;
};
// A function-local static, built on first use and shared by every connection.
FileCache& SharedFileCache() {
  static FileCache cache;
  return cache;
}

}  // namespace

// --- HTTPConfig -------------------------------------------------------------------

std::shared_ptr<HTTPConfig> HTTPConfig::initWithServer_documentRoot(std::weak_ptr<HTTPServer> server,
                                                                    std::optional<std::string> documentRoot) {
  // Stores the root exactly as given, without the standardizing and trailing slash that the queue
  // variant adds.
  auto config = std::make_shared<HTTPConfig>();
  config->server_ = std::move(server);
  config->documentRoot_ = std::move(documentRoot);
  return config;
}

std::shared_ptr<HTTPConfig> HTTPConfig::initWithServer_documentRoot_queue(std::weak_ptr<HTTPServer> server,
                                                                          std::optional<std::string> documentRoot,
                                                                          dispatch_queue_t queue) {
  auto config = std::make_shared<HTTPConfig>();
  config->server_ = std::move(server);
  if (documentRoot) {
    // Standardizing drops a trailing slash, so it is put back: "/srv/www/" becomes "/srv/www" and
    // then "/srv/www/"; a root of "/" stays "/".
    std::string root = StandardizedPath(*documentRoot);
    if (root.back() != '/') root += "/";
    config->documentRoot_ = root;
  }
  // Without a queue the connection creates its own serial queue.
  if (queue) config->queue_ = std::move(queue);
  return config;
}

// --- Life cycle --------------------------------------------------------------------

HTTPConnection::HTTPConnection(const ZKAsyncSocketPtr& socket, const HTTPConfigPtr& config)
    : connectionQueue_(config && config->queue() ? config->queue()
                                                 : dispatch_queue_create("HTTPConnection", DISPATCH_QUEUE_SERIAL)),
      asyncSocket_(socket),
      config_(config),
      request_(HTTPMessage::initEmptyRequest()) {}

// Called by initWithAsyncSocket_configuration right after construction, because shared_from_this
// cannot be used inside the constructor.
void HTTPConnection::attachToSocket() {
  // At once: a socket that closes before it knows its delegate would tell
  // nobody, and the connection would never die.
  asyncSocket_->synchronouslySetDelegate_delegateQueue(shared_from_this(), connectionQueue_);
}

// The delegate is cleared before disconnecting, so the disconnect reports to no delegate while
// this object is being destroyed.
HTTPConnection::~HTTPConnection() {
  if (asyncSocket_) {
    asyncSocket_->setDelegate_delegateQueue(nullptr, nullptr);
    asyncSocket_->disconnect();
  }
  if (httpResponse_) httpResponse_->connectionDidClose();
}

void HTTPConnection::start() {
  auto self = shared_from_this();
  // started_ is read and set on the serial queue, so repeated start() calls start the connection
  // only once.
  dispatch_async(connectionQueue_, [self] {
    if (self->started_) return;
    self->started_ = true;
    self->startConnection();
  });
}

void HTTPConnection::stop() {
  auto self = shared_from_this();
  // Only disconnects. Death follows when the socket reports the disconnect through
  // socketDidDisconnect_withError.
  dispatch_async(connectionQueue_, [self] {
    if (self->asyncSocket_) self->asyncSocket_->disconnect();
  });
}

void HTTPConnection::startConnection() {
  if (!asyncSocket_ || asyncSocket_->isDisconnected()) {
    // The peer left before the connection started: its close may already
    // have reached us (dropping the socket) or the listening socket's
    // delegate instead.
    asyncSocket_.reset();
    die();
    return;
  }
  // TLS starts only when the hook supplies at least one certificate; otherwise reading starts over
  // the plain socket.
  if (isSecureServer()) {
    auto certificates = sslIdentityAndCertificates();
    if (certificates && !certificates->empty()) {
      ZKTLSSettings settings{{kCFStreamSSLIsServer, true},
                             {kCFStreamSSLCertificates, *certificates},
                             {kCFStreamSSLLevel, std::string(kCFStreamSocketSecurityLevelNegotiatedSSL)}};
      asyncSocket_->startTLS(settings);
    }
  }
  startReadingRequest();
}

void HTTPConnection::startReadingRequest() {
  // Reads one header line up to CRLF; each further header line comes from another call here.
  asyncSocket_->readDataToData_withTimeout_maxLength_tag(ZKAsyncSocket::CRLFData(), TIMEOUT_READ_FIRST_HEADER_LINE,
                                                         MAX_HEADER_LINE_LENGTH, HTTP_REQUEST_HEADER);
}

void HTTPConnection::die() {
  // exchange() lets only the first call pass, so the response is closed and the notification
  // posted once. self keeps the object alive while observers drop their references.
  if (died_.exchange(true)) return;
  auto self = shared_from_this();
  if (httpResponse_) httpResponse_->connectionDidClose();
  httpResponse_.reset();
  NSNotificationCenter::defaultCenter()->postNotificationName_object(HTTPConnectionDidDieNotification, this);
}

// Dropping the socket makes any later read callback return at once.
void HTTPConnection::socketDidDisconnect_withError(const ZKAsyncSocketPtr&, const ZKErrorPtr&) {
  asyncSocket_.reset();
  die();
}

// --- Hooks ---------------------------------------------------------------------------

bool HTTPConnection::supportsMethod_atPath(const std::string& method, const std::string&) {
  // By default only GET and HEAD are served. POST and PUT are expected to carry a body but get 405
  // unless a subclass also supports them.
  return method == "GET" || method == "HEAD";
}

bool HTTPConnection::expectsRequestBodyFromMethod_atPath(const std::string& method, const std::string&) {
  return method == "POST" || method == "PUT";
}

std::optional<std::string> HTTPConnection::requestURI() {
  return request_.url();
}

// nullopt before the header is complete, with no URL, or with no '?'; any fragment after '#' is
// cut off.
std::optional<std::map<std::string, std::optional<std::string>>> HTTPConnection::parseGetParams() {
  if (!request_.isHeaderComplete()) return std::nullopt;
  auto url = request_.url();
  if (!url) return std::nullopt;
  size_t q = url->find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string query = url->substr(q + 1);
  size_t hash = query.find('#');
  if (hash != std::string::npos) query.resize(hash);
  return parseParams(query);
}

// Example "a=1&b&=2&a=%zz": a gets "1", "b" (no '=') and "=2" (empty key) are skipped, then a is
// overwritten with nullopt because its value fails to decode. Keys that fail to decode are skipped
// entirely.
std::map<std::string, std::optional<std::string>> HTTPConnection::parseParams(const std::string& query) {
  std::map<std::string, std::optional<std::string>> result;
  size_t i = 0;
  while (i <= query.size()) {
    size_t j = query.find('&', i);
    if (j == std::string::npos) j = query.size();
    const std::string piece = query.substr(i, j - i);
    i = j + 1;
    const size_t eq = piece.find('=');
    if (piece.empty() || eq == std::string::npos || eq == 0) continue;
    auto key = PercentDecode(piece.substr(0, eq));
    if (!key) continue;
    result[*key] = PercentDecode(piece.substr(eq + 1));
  }
  return result;
}

// An HTTP date in GMT, for example 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string HTTPConnection::dateAsString(double secondsSince1970) {
  return zk::FormatDate(secondsSince1970, "EEE, dd MMM y HH:mm:ss 'GMT'", "GMT");
}

std::optional<std::string> HTTPConnection::filePathForURI_allowDirectory(const std::string& path,
                                                                         bool allowDirectory) {
  // Gives nullopt for a missing or relative root, an undecodable path, an embedded NUL, a path
  // outside the root, or a directory with no index file.
  if (!config_ || !config_->documentRoot()) {
    HTTPLogWarn("%@[%p]: No configured document root", THIS_FILE, static_cast<void*>(this));
    return std::nullopt;
  }
  const std::string documentRoot = *config_->documentRoot();
  if (documentRoot.empty() || documentRoot[0] != '/') {
    HTTPLogWarn("%@[%p]: Document root is invalid file path", THIS_FILE, static_cast<void*>(this));
    return std::nullopt;
  }
  // The target's path: an absolute URL's path, without query and fragment.
  std::string target = path;
  if (size_t scheme = target.find("://"); scheme != std::string::npos && target[0] != '/') {
    size_t slash = target.find('/', scheme + 3);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  target = target.substr(0, target.find_first_of("?#"));
  auto relativePath = PercentDecode(target);
  // A NUL from "%00" is refused because c_str() would cut the path there.
  if (!relativePath || relativePath->find('\0') != std::string::npos) return std::nullopt;

  // Joining before standardizing lets ".." climb out of the root: root "/srv/www/" plus "/../etc"
  // gives "/srv/etc", which the prefix check below rejects.
  std::string fullPath = StandardizedPath(documentRoot + "/" + *relativePath);
  // A URI of "/" keeps its trailing slash, so the result equals the root itself.
  if (*relativePath == "/") fullPath += "/";
  std::string root = documentRoot;
  if (root.back() != '/') root += "/";
  // The prefix includes the root's trailing slash, so "/srv/wwwx/a" does not pass for root
  // "/srv/www/"; the root without its slash is also accepted.
  if (fullPath.rfind(root, 0) != 0 && fullPath + "/" != root) {
    HTTPLogWarn("%@[%p]: Request for file outside document root", THIS_FILE, static_cast<void*>(this));
    return std::nullopt;
  }
  if (fullPath + "/" == root) fullPath = root;
  // With allowDirectory the path is returned without checking that it exists.
  if (allowDirectory) return fullPath;
  struct stat st {};
  // For a directory, the first index name (in directoryIndexFileNames order) that exists and is
  // not a directory wins. A path that does not exist is returned as it is.
  if (stat(fullPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string dir = fullPath.back() == '/' ? fullPath : fullPath + "/";
    for (const auto& name : directoryIndexFileNames()) {
      struct stat ist {};
      if (stat((dir + name).c_str(), &ist) == 0 && !S_ISDIR(ist.st_mode)) return dir + name;
    }
    return std::nullopt;
  }
  return fullPath;
}

HTTPResponsePtr HTTPConnection::httpResponseForMethod_URI(const std::string&, const std::string& path) {
  auto filePath = filePathForURI_allowDirectory(path, false);
  if (!filePath) return nullptr;
  struct stat st {};
  // Only regular files get a response; anything else yields null and becomes a 404.
  if (stat(filePath->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;

  std::shared_ptr<HTTPReadHandle> handle;
  {
    FileCache& cache = SharedFileCache();
    std::lock_guard<std::mutex> lock(cache.lock);
    // A handle is reused only while it still shows the file at the path; a
    // replaced file, or an open that failed, is opened again.
    if (cache.path != *filePath || !cache.handle || !cache.handle->matchesFileAtPath(*filePath)) {
      // The file is opened while the lock is held, so requests for any path wait for this open.
      cache.path = *filePath;
      cache.handle = HTTPReadHandle::fileHandleForReadingAtPath(*filePath);
    }
    handle = cache.handle;
  }
  // The response gets a weak reference to the connection, so it does not keep the connection
  // alive.
  return HTTPFileHandleResponse::initWithData(handle, weak_from_this());
}

// --- Reading a request ------------------------------------------------------------------

void HTTPConnection::readBodyPiece(int64_t tag, uint64_t remaining) {
  // Each read asks for at most kMaxChunk bytes: a Content-Length of 1200000 is read as 524288,
  // 524288 and 151424.
  asyncSocket_->readDataToLength_withTimeout_tag(std::min(remaining, kMaxChunk), TIMEOUT_NONE, tag);
}

void HTTPConnection::socket_didReadData_withTag(const ZKAsyncSocketPtr&, const ZKSocketBytes& data, int64_t tag) {
  // Once the socket is gone, stray read callbacks are ignored.
  if (!asyncSocket_) return;
  if (tag == HTTP_REQUEST_HEADER) {
    // Header data the message cannot take is answered with 400 and "Connection: close".
    if (!request_.appendData(data)) {
      HTTPLogWarn("%@[%p]: Malformed request", THIS_FILE, static_cast<void*>(this));
      handleInvalidRequest(data);
      return;
    }
    if (!request_.isHeaderComplete()) {
      // Over 100 header lines drops the connection with no reply.
      if (++numHeaderLines_ > MAX_HEADER_LINES) {
        asyncSocket_->disconnect();
      } else {
        startReadingRequest();
      }
      return;
    }
    const std::string method = request_.method().value_or("");
    const std::string uri = requestURI().value_or("");
    const auto transferEncoding = request_.headerField("Transfer-Encoding");
    const auto contentLength = request_.headerField("Content-Length");
    if (expectsRequestBodyFromMethod_atPath(method, uri)) {
      // Chunked encoding takes precedence over Content-Length. UINT64_MAX marks the body as
      // chunked for the steps below.
      if (transferEncoding && zk::CaseInsensitiveCompare(*transferEncoding, "Chunked") == 0) {
        requestContentLength_ = UINT64_MAX;
      } else if (!contentLength) {
        HTTPLogWarn("%@[%p]: Method expects request body, but had no specified Content-Length", THIS_FILE,
                    static_cast<void*>(this));
        handleInvalidRequest(std::nullopt);
        return;
      } else if (!ParseContentLength(*contentLength, &requestContentLength_)) {
        HTTPLogWarn("%@[%p]: Unable to parse Content-Length header into a valid number", THIS_FILE,
                    static_cast<void*>(this));
        handleInvalidRequest(std::nullopt);
        return;
      }
      // Supported methods are checked only after the length parses, so a bad length gives 400
      // before 405 would.
      if (!supportsMethod_atPath(method, uri)) {
        handleUnknownMethod(method);
        return;
      }
      requestContentLengthReceived_ = 0;
      prepareForBodyWithSize(requestContentLength_);
      // An empty body finishes at once without any read.
      if (requestContentLength_ == 0) {
        finishBody();
        replyToHTTPRequest();
      } else if (requestContentLength_ == UINT64_MAX) {
        asyncSocket_->readDataToData_withTimeout_maxLength_tag(ZKAsyncSocket::CRLFData(), TIMEOUT_NONE,
                                                               MAX_CHUNK_LINE_LENGTH, HTTP_REQUEST_CHUNK_SIZE);
      } else {
        readBodyPiece(HTTP_REQUEST_BODY, requestContentLength_);
      }
      return;
    }
    // A method without a body may still send Content-Length, but only with the value 0.
    if (contentLength) {
      uint64_t length = 0;
      if (!ParseContentLength(*contentLength, &length)) {
        HTTPLogWarn("%@[%p]: Unable to parse Content-Length header into a valid number", THIS_FILE,
                    static_cast<void*>(this));
        handleInvalidRequest(std::nullopt);
        return;
      }
      if (length != 0) {
        HTTPLogWarn("%@[%p]: Method not expecting request body had non-zero Content-Length", THIS_FILE,
                    static_cast<void*>(this));
        handleInvalidRequest(std::nullopt);
        return;
      }
    }
    requestContentLength_ = 0;
    requestContentLengthReceived_ = 0;
    if (supportsMethod_atPath(method, uri)) {
      replyToHTTPRequest();
    } else {
      handleUnknownMethod(method);
    }
    return;
  }

  if (tag == HTTP_REQUEST_CHUNK_SIZE) {
    const std::string line(data.begin(), data.end());
    // The line still ends in CRLF, where ParseChunkSize stops; extensions such as ";name=x" are
    // ignored the same way.
    if (!zk::DecodeUtf8Strict(line) || !ParseChunkSize(line, &requestChunkSize_)) {
      HTTPLogWarn("%@[%p]: Method expects chunk size, but received something else", THIS_FILE,
                  static_cast<void*>(this));
      handleInvalidRequest(std::nullopt);
      return;
    }
    requestChunkSizeReceived_ = 0;
    // A size of 0 is the last chunk; footer lines follow it.
    if (requestChunkSize_ > 0) {
      readBodyPiece(HTTP_REQUEST_CHUNK_DATA, requestChunkSize_);
    } else {
      asyncSocket_->readDataToData_withTimeout_maxLength_tag(ZKAsyncSocket::CRLFData(), TIMEOUT_NONE,
                                                             MAX_HEADER_LINE_LENGTH, HTTP_REQUEST_CHUNK_FOOTER);
    }
    return;
  }
  if (tag == HTTP_REQUEST_CHUNK_DATA) {
    // requestContentLengthReceived_ counts the whole chunked body, and requestChunkSizeReceived_
    // counts only the current chunk.
    requestContentLengthReceived_ += data.size();
    requestChunkSizeReceived_ += data.size();
    processBodyData(data);
    if (requestChunkSizeReceived_ >= requestChunkSize_) {
      // Exactly 2 bytes follow each chunk's data and must be CRLF.
      asyncSocket_->readDataToLength_withTimeout_tag(2, TIMEOUT_NONE, HTTP_REQUEST_CHUNK_TRAILER);
    } else {
      readBodyPiece(HTTP_REQUEST_CHUNK_DATA, requestChunkSize_ - requestChunkSizeReceived_);
    }
    return;
  }
  if (tag == HTTP_REQUEST_CHUNK_TRAILER) {
    if (data == ZKAsyncSocket::CRLFData()) {
      asyncSocket_->readDataToData_withTimeout_maxLength_tag(ZKAsyncSocket::CRLFData(), TIMEOUT_NONE,
                                                             MAX_CHUNK_LINE_LENGTH, HTTP_REQUEST_CHUNK_SIZE);
    } else {
      HTTPLogWarn("%@[%p]: Method expects chunk trailer, but is missing", THIS_FILE, static_cast<void*>(this));
      handleInvalidRequest(std::nullopt);
    }
    return;
  }
  if (tag == HTTP_REQUEST_CHUNK_FOOTER) {
    if (++numHeaderLines_ > MAX_HEADER_LINES) {
      asyncSocket_->disconnect();
      return;
    }
    // A line shorter than 3 bytes is the bare CRLF that ends the body. Longer lines are trailer
    // fields, read and dropped, and they count toward the same 100-line limit as header lines.
    if (data.size() < 3) {
      finishBody();
      replyToHTTPRequest();
    } else {
      asyncSocket_->readDataToData_withTimeout_maxLength_tag(ZKAsyncSocket::CRLFData(), TIMEOUT_NONE,
                                                             MAX_HEADER_LINE_LENGTH, HTTP_REQUEST_CHUNK_FOOTER);
    }
    return;
  }
  // Any other tag: a piece of a body of known length.
  requestContentLengthReceived_ += data.size();
  processBodyData(data);
  if (requestContentLengthReceived_ < requestContentLength_) {
    readBodyPiece(HTTP_REQUEST_BODY, requestContentLength_ - requestContentLengthReceived_);
  } else {
    finishBody();
    replyToHTTPRequest();
  }
}

// --- Dispatch ----------------------------------------------------------------------------

void HTTPConnection::replyToHTTPRequest() {
  const std::string version = request_.version().value_or("");
  // Only HTTP/1.0 and 1.1 are answered. The version is checked here, after any body has already
  // been read.
  if (version != kCFHTTPVersion1_1 && version != kCFHTTPVersion1_0) {
    handleVersionNotSupported(version);
    return;
  }
  const std::string uri = requestURI().value_or("");
  if (WebSocket::isWebSocketRequest(request_)) {
    auto ws = webSocketForURI(uri);
    if (!ws) {
      handleResourceNotFound();
      return;
    }
    // Listed before it starts: a WebSocket that closes at once (its first
    // frame refused) must find itself in the list to leave it.
    if (auto server = config_ ? config_->server() : nullptr) server->addWebSocket(ws);
    ws->start();
    // ws->start() has to take over as the socket's delegate. If this connection is still the
    // delegate, the socket is closed; otherwise the connection lets go of the socket without
    // closing it and dies.
    if (asyncSocket_->delegate().get() == static_cast<ZKAsyncSocketDelegate*>(this)) {
      HTTPLogWarn("%@[%p]: WebSocket forgot to set itself as socket delegate", THIS_FILE, static_cast<void*>(this));
      asyncSocket_->disconnect();
    } else {
      asyncSocket_.reset();
      die();
    }
    return;
  }
  // Authentication is checked before a response is chosen, so a protected URI never reaches
  // httpResponseForMethod_URI without credentials.
  if (isPasswordProtected(uri) && !isAuthenticated()) {
    handleAuthenticationFailed();
    return;
  }
  httpResponse_ = httpResponseForMethod_URI(request_.method().value_or(""), uri);
  if (!httpResponse_) {
    handleResourceNotFound();
    return;
  }
  sendResponseHeadersAndBody();
}

// --- The connection's own replies ------------------------------------------------------------

std::vector<uint8_t> HTTPConnection::preprocessErrorResponse(HTTPMessage& response) {
  // The current response's own headers are set afterwards, so they replace these values when they
  // share a name.
  response.setHeaderField_value("Date", dateAsString(zk::NowSeconds()));
  response.setHeaderField_value("Accept-Ranges", std::string("bytes"));
  if (httpResponse_) {
    for (const auto& [key, value] : httpResponse_->httpHeaders()) response.setHeaderField_value(key, value);
  }
  return response.messageData();
}

// Full replies go through the same header additions as error replies.
std::vector<uint8_t> HTTPConnection::preprocessResponse(HTTPMessage& response) {
  return preprocessErrorResponse(response);
}

void HTTPConnection::handleVersionNotSupported(const std::string& version) {
  HTTPLogWarn("HTTP Server: Error 505 - Version Not Supported: %@ (%@)", version, requestURI().value_or(""));
  // 505 and 404 are written with HTTP_RESPONSE, while 400 and 405 use HTTP_FINAL_RESPONSE together
  // with "Connection: close".
  auto response = HTTPMessage::initResponseWithStatusCode_description_version(505, std::nullopt, kCFHTTPVersion1_1);
  response.setHeaderField_value("Content-Length", std::string("0"));
  asyncSocket_->writeData_withTimeout_tag(preprocessErrorResponse(response), TIMEOUT_WRITE_ERROR, HTTP_RESPONSE);
}

void HTTPConnection::handleInvalidRequest(const std::optional<std::vector<uint8_t>>&) {
  HTTPLogWarn("HTTP Server: Error 400 - Bad Request (%@)", requestURI().value_or(""));
  auto response = HTTPMessage::initResponseWithStatusCode_description_version(400, std::nullopt, kCFHTTPVersion1_1);
  response.setHeaderField_value("Content-Length", std::string("0"));
  response.setHeaderField_value("Connection", std::string("close"));
  asyncSocket_->writeData_withTimeout_tag(preprocessErrorResponse(response), TIMEOUT_WRITE_ERROR,
                                          HTTP_FINAL_RESPONSE);
}

void HTTPConnection::handleUnknownMethod(const std::string& method) {
  HTTPLogWarn("HTTP Server: Error 405 - Method Not Allowed: %@ (%@)", method, requestURI().value_or(""));
  auto response = HTTPMessage::initResponseWithStatusCode_description_version(405, std::nullopt, kCFHTTPVersion1_1);
  response.setHeaderField_value("Content-Length", std::string("0"));
  response.setHeaderField_value("Connection", std::string("close"));
  asyncSocket_->writeData_withTimeout_tag(preprocessErrorResponse(response), TIMEOUT_WRITE_ERROR,
                                          HTTP_FINAL_RESPONSE);
}

// Unlike the other error replies, a 404 writes no log line.
void HTTPConnection::handleResourceNotFound() {
  auto response = HTTPMessage::initResponseWithStatusCode_description_version(404, std::nullopt, kCFHTTPVersion1_1);
  response.setHeaderField_value("Content-Length", std::string("0"));
  asyncSocket_->writeData_withTimeout_tag(preprocessErrorResponse(response), TIMEOUT_WRITE_ERROR, HTTP_RESPONSE);
}

// HTTP/1.1 closes only on "Connection: close", and HTTP/1.0 stays open only on "Keep-Alive", both
// compared ignoring case. With the header absent, 1.1 stays open and 1.0 closes; any other version
// gives false.
bool HTTPConnection::shouldDie() {
  const auto version = request_.version();
  const auto connection = request_.headerField("Connection");
  if (version == std::string(kCFHTTPVersion1_1)) return EqualsIgnoringCase(connection, "close");
  if (version == std::string(kCFHTTPVersion1_0)) return !EqualsIgnoringCase(connection, "Keep-Alive");
  return false;
}
