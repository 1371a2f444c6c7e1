// Digest (qop "auth", MD5) and Basic authentication of requests, and the
// class-wide list of recent nonces.
#include <random>

#include "httpserver/HTTPConnection.h"
#include "httpserver/HTTPLogging.h"
#include "httpserver/ZKData.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Text.h"

namespace {

constexpr double TIMEOUT_WRITE_ERROR = 30;
constexpr int64_t HTTP_RESPONSE = 90;

// Compares only the first strlen(prefix) characters, ignoring case; the length check makes a text
// shorter than the prefix fail instead of comparing a shorter substring.
bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  const size_t n = std::char_traits<char>::length(prefix);
  return text.size() >= n && zk::CaseInsensitiveCompare(text.substr(0, n), prefix) == 0;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the parameter's value starts: the name right after the scheme word
// and its white space, or after a comma and optional white space, followed
// by suffix ("=" or "=\"").
std::optional<size_t> FindParameter(const std::string& header, const std::string& param, const std::string& suffix) {
  // Example: for `Digest username="a", cnonce="x", nonce="y"` and param "nonce", the first hit
  // sits inside `cnonce="`. It is preceded by 'c', so neither the comma rule nor the scheme-word
  // rule holds, and the search resumes one character later. It then finds the real `nonce="` after
  // ", " and returns the index just past the quote.
  const std::string needle = param + suffix;
  size_t from = 0;
  while (true) {
    size_t at = header.find(needle, from);
    if (at == std::string::npos) return std::nullopt;
    size_t b = at;
    while (b > 0 && IsSpace(header[b - 1])) --b;
    bool ok = false;
    if (b > 0 && header[b - 1] == ',') ok = true;
    if (b < at) {
      // After the scheme word: only one word before the white space.
      size_t w = b;
      while (w > 0 && !IsSpace(header[w - 1]) && header[w - 1] != ',') --w;
      // w reaching 0 means a single word (the scheme, e.g. "Digest") precedes the white space, so
      // this is the first parameter.
      if (w == 0) ok = true;
    }
    if (ok) return at + needle.size();
    from = at + 1;
  }
}

std::string NewUUIDString() {
  // The generator and its mutex are shared by every caller, and mt19937_64 must not be advanced
  // from two threads at once.
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  uint8_t bytes[16];
  {
    std::lock_guard<std::mutex> guard(lock);
    // Two 64-bit draws fill the 16 bytes, lowest byte of each draw first.
    for (int i = 0; i < 16; i += 8) {
      uint64_t r = generator();
      for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(r >> (8 * j));
    }
  }
  // Forces the version-4 and RFC 4122 variant bits, so the result is a random UUID.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout: 32 uppercase hex digits plus
    // 4 dashes, 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 0x0F]);
  }
  return out;
}

dispatch_queue_t NonceQueue() {
  // A serial queue, so the list below is read and changed by one block at a time.
  static dispatch_queue_t queue = dispatch_queue_create("HTTPConnection-Nonce", DISPATCH_QUEUE_SERIAL);
  return queue;
}

std::vector<std::string>& RecentNonces() {  // touched only on the nonce queue
  // Allocated once and never deleted, so it is not destroyed at exit while delayed removal blocks
  // may still be pending.
  static auto* nonces = new std::vector<std::string>();
  return *nonces;
}

std::string Md5Hex(const std::string& text) {
  return ZKData::hexStringValue(ZKData::md5Digest(ZKBytes(text.begin(), text.end())));
}

// Signed hexadecimal; stops at the first other character; no digits read 0.
int64_t HexValue(const std::string& text) {
  // Examples: "0000000a" gives 10, "-1F" gives -31, "0x10" gives 16, "zz" gives 0.
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t value = 0;
  for (; i < text.size() && isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    const char c = text[i];
    const uint64_t digit = static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    // Stops before value * 16 + digit could pass INT64_MAX, returning the saturated value for the
    // sign.
    if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 16) return negative ? INT64_MIN : INT64_MAX;
    value = value * 16 + digit;
  }
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

}  // namespace

// Exposes the generator to HTTPConnectionSending.cpp, which declares it itself and uses it for
// multipart boundaries.
std::string HTTPConnectionNewUUIDString() { return NewUUIDString(); }

// --- HTTPAuthenticationRequest -----------------------------------------------------------

std::optional<std::string> HTTPAuthenticationRequest::quotedSubHeaderFieldValue_fromHeaderFieldValue(
    const std::string& param, const std::string& header) {
  auto start = FindParameter(header, param, "=\"");
  if (!start) return std::nullopt;
  // The value is everything up to the next quote: `realm=""` gives an empty string, and a missing
  // closing quote gives nullopt.
  size_t end = header.find('"', *start);
  if (end == std::string::npos) return std::nullopt;
  return header.substr(*start, end - *start);
}

std::optional<std::string> HTTPAuthenticationRequest::nonquotedSubHeaderFieldValue_fromHeaderFieldValue(
    const std::string& param, const std::string& header) {
  auto start = FindParameter(header, param, "=");
  if (!start) return std::nullopt;
  // Up to the next comma, spaces included: `nc=00000001 ,` yields "00000001 ".
  size_t end = header.find(',', *start);
  if (end != std::string::npos) return header.substr(*start, end - *start);
  std::string rest = header.substr(*start);
  // A final parameter is accepted only when no space follows it, e.g. `qop=auth` at the end of the
  // header.
  if (rest.find(' ') != std::string::npos) return std::nullopt;
  return rest;
}

HTTPAuthenticationRequest::HTTPAuthenticationRequest(const HTTPMessage& request) {
  auto header = request.headerField("Authorization");
  // Without the header every flag stays false and every value empty, so isAuthenticated rejects
  // the request.
  if (!header) return;
  isBasic_ = StartsWithIgnoringCase(*header, "Basic ");
  isDigest_ = StartsWithIgnoringCase(*header, "Digest ");
  if (isBasic_) {
    // 6 is the length of "Basic ", which the check above guarantees is present.
    std::string rest = header->substr(6);
    size_t b = 0, e = rest.size();
    while (b < e && IsSpace(rest[b])) ++b;
    while (e > b && IsSpace(rest[e - 1])) --e;
    base64Credentials_ = rest.substr(b, e - b);
  }
  if (isDigest_) {
    username_ = quotedSubHeaderFieldValue_fromHeaderFieldValue("username", *header);
    realm_ = quotedSubHeaderFieldValue_fromHeaderFieldValue("realm", *header);
    nonce_ = quotedSubHeaderFieldValue_fromHeaderFieldValue("nonce", *header);
    uri_ = quotedSubHeaderFieldValue_fromHeaderFieldValue("uri", *header);
    qop_ = nonquotedSubHeaderFieldValue_fromHeaderFieldValue("qop", *header);
    // A client may send `qop="auth"`; the unquoted read would keep the quotes, so the value is
    // read again as a quoted one.
    if (qop_ && !qop_->empty() && (*qop_)[0] == '"') qop_ = quotedSubHeaderFieldValue_fromHeaderFieldValue("qop", *header);
    nc_ = nonquotedSubHeaderFieldValue_fromHeaderFieldValue("nc", *header);
    cnonce_ = quotedSubHeaderFieldValue_fromHeaderFieldValue("cnonce", *header);
    response_ = quotedSubHeaderFieldValue_fromHeaderFieldValue("response", *header);
  }
}

// --- Nonces -----------------------------------------------------------------------------------

std::string HTTPConnection::generateNonce() {
  const std::string nonce = NewUUIDString();
  dispatch_queue_t queue = NonceQueue();
  // Because the queue is serial, the add runs before the delayed removal. A later hasRecentNonce,
  // being queued behind it with dispatch_sync, sees the nonce until kNonceLifetime seconds have
  // passed.
  dispatch_async(queue, [nonce] { RecentNonces().push_back(nonce); });
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(kNonceLifetime * NSEC_PER_SEC)), queue,
                 [nonce] {
                   auto& list = RecentNonces();
                   list.erase(std::remove(list.begin(), list.end(), nonce), list.end());
                 });
  return nonce;
}

bool HTTPConnection::hasRecentNonce(const std::string& recentNonce) {
  bool result = false;
  // dispatch_sync blocks the caller until the lookup has run, so this must not be called from the
  // nonce queue itself.
  dispatch_sync(NonceQueue(), [&] {
    const auto& list = RecentNonces();
    result = std::find(list.begin(), list.end(), recentNonce) != list.end();
  });
  return result;
}

std::string HTTPConnection::realm() { return "defaultRealm@host.com"; }

// --- Checking a request -------------------------------------------------------------------------

bool HTTPConnection::isAuthenticated() {
  HTTPAuthenticationRequest auth(request_);
  // The server setting, not the client's header, picks the scheme: while digest is on, a Basic
  // header is rejected.
  if (useDigestAccessAuthentication()) {
    if (!auth.isDigest() || !auth.username()) return false;
    auto password = passwordForUser(*auth.username());
    if (!password) return false;
    if (!auth.realm() || !auth.nonce() || !auth.uri() || !auth.qop() || !auth.nc() || !auth.cnonce() ||
        !auth.response()) {
      return false;
    }
    // The digest uri must equal the request's URI exactly; a request without a URI compares
    // against "".
    if (*auth.uri() != requestURI().value_or("")) return false;
    // A nonce other than this connection's current one is accepted only while it is still in the
    // recent list. Adopting it resets lastNC_, so its counting starts again from 1.
    if (*auth.nonce() != nonce_) {
      if (!hasRecentNonce(*auth.nonce())) return false;
      nonce_ = *auth.nonce();
      lastNC_ = 0;
    }
    // nc must rise strictly per nonce: with lastNC_ 0, "00000001" passes and sets 1, and replaying
    // "00000001" then fails because 1 <= 1.
    const int64_t nc = HexValue(*auth.nc());
    if (nc <= lastNC_) return false;
    lastNC_ = nc;  // used up even when the response turns out wrong
    // qop "auth" digest: HA1 = MD5(user:realm:password), HA2 = MD5(method:uri), response =
    // MD5(HA1:nonce:nc:cnonce:qop:HA2). nc enters as the client's text, not its parsed number.
    const std::string ha1 = Md5Hex(*auth.username() + ":" + *auth.realm() + ":" + *password);
    const std::string ha2 = Md5Hex(request_.method().value_or("") + ":" + *auth.uri());
    const std::string expected =
        Md5Hex(ha1 + ":" + *auth.nonce() + ":" + *auth.nc() + ":" + *auth.cnonce() + ":" + *auth.qop() + ":" + ha2);
    return expected == *auth.response();
  }
  if (!auth.isBasic() || !auth.base64Credentials()) return false;
  // Basic credentials decode to "user:password".
  const ZKBytes decoded = ZKData::base64Decoded(*auth.base64Credentials());
  const std::string credentials(decoded.begin(), decoded.end());
  if (!zk::DecodeUtf8Strict(credentials)) return false;
  // The split is at the first colon, so a password may contain colons but a user name cannot.
  const size_t colon = credentials.find(':');
  if (colon == std::string::npos) return false;
  auto password = passwordForUser(credentials.substr(0, colon));
  return password && *password == credentials.substr(colon + 1);
}

void HTTPConnection::addDigestAuthChallenge(HTTPMessage& response) {
  // Each challenge carries a fresh nonce, which also adds it to the recent list.
  response.setHeaderField_value("WWW-Authenticate",
                                "Digest realm=\"" + realm() + "\", qop=\"auth\", nonce=\"" + generateNonce() + "\"");
}

void HTTPConnection::addBasicAuthChallenge(HTTPMessage& response) {
  response.setHeaderField_value("WWW-Authenticate", "Basic realm=\"" + realm() + "\"");
}

void HTTPConnection::handleAuthenticationFailed() {
  // A 401 with an empty body; the challenge header matches the scheme the server is set to use.
  auto response = HTTPMessage::initResponseWithStatusCode_description_version(401, std::nullopt, kCFHTTPVersion1_1);
  response.setHeaderField_value("Content-Length", std::string("0"));
  if (useDigestAccessAuthentication()) {
    addDigestAuthChallenge(response);
  } else {
    addBasicAuthChallenge(response);
  }
  // Tagged HTTP_RESPONSE, so its write completion in HTTPConnectionSending.cpp ends the reply.
  // That handler then reads the next request or disconnects.
  asyncSocket_->writeData_withTimeout_tag(preprocessErrorResponse(response), TIMEOUT_WRITE_ERROR, HTTP_RESPONSE);
}
