/*
 * Runs an HTTP/1.1 recorder on a loopback port. The constructor binds a port the kernel picks and
 * starts an accept thread, which starts one serving thread per connection. Each serving thread
 * reads a head up to the blank line, then Content-Length bytes of body, records the request under
 * mutex_, notifies changed_, and answers with the next scripted reply or the default. Stop sets
 * stopping_, shuts down every open socket and the listener so blocked reads and accept return,
 * wakes held replies, and joins all threads. The destructor calls Stop before freeing the TLS
 * context.
 */
#include "tests/online/helpers/RecorderServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

namespace nettest {

namespace {

// Compares header names without regard to ASCII case; names of different length differ at once.
bool NameIs(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  // Also drops a trailing \r, so " text/plain\r" gives "text/plain"; a text of only blanks gives
  // the empty text.
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Any other code gets this word; the status line still carries the number itself.
    default: return "Status";
  }
}

// One connection's byte stream, plain or TLS.
struct Stream {
  int fd;
  SSL* ssl = nullptr;
  long Read(char* buffer, size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, buffer, static_cast<int>(n));
      // An error and a clean TLS close both become -1, so callers treat any n <= 0 as the end of
      // the stream.
      return r <= 0 ? -1 : r;
    }
    return ::recv(fd, buffer, n, 0);
  }
  bool Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      long w = ssl ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                   : ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      // Loops over short writes; any failed write makes the caller end the connection.
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  }
};

}  // namespace

std::optional<std::string> RecordedRequest::field(const std::string& name) const {
  for (const auto& [n, v] : fields)
    if (NameIs(n, name)) return v;
  return std::nullopt;
}

std::string RecordedRequest::query() const {
  size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// With no '?', find gives npos and substr takes the whole target.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

RecorderServer::RecorderServer(std::optional<std::pair<std::string, std::string>> certAndKey) {
  // A client that hangs up must not end the test program.
  signal(SIGPIPE, SIG_IGN);
  if (certAndKey) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    // On any TLS setup failure the constructor returns before making a socket, so listenFd_ stays
    // -1 and ok() is false.
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certAndKey->first.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, certAndKey->second.c_str(), SSL_FILETYPE_PEM) != 1)
      return;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the zeroed address, so the kernel picks a free one; getsockname below
  // reads which.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listenFd_ = fd;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

RecorderServer::~RecorderServer() {
  Stop();
  if (ctx_) SSL_CTX_free(ctx_);
}

void RecorderServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    // A second call returns at once, so the destructor after an explicit Stop does nothing more.
    if (stopping_) return;
    stopping_ = true;
    // shutdown rather than close: a serving thread blocked in a read wakes up, and the descriptor
    // stays valid until that thread closes it itself.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // Unblocks accept4 so AcceptLoop returns; the listener is closed only after the join, so its
  // number cannot be reused while the loop still uses it.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The accept thread is joined by now, so no thread is added after this swap.
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

void RecorderServer::Script(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

void RecorderServer::SetDefault(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  default_ = std::move(reply);
}

ScriptedReply RecorderServer::NextReply() {
  std::lock_guard lock(mutex_);
  // The default is copied each time and serves any number of requests; scripted replies are used
  // once each, first in first out.
  if (script_.empty()) return default_;
  ScriptedReply r = std::move(script_.front());
  script_.pop_front();
  return r;
}

bool RecorderServer::WaitForRequests(size_t n, double seconds) {
  std::unique_lock lock(mutex_);
  // Counts requests from every connection; false when the time runs out first.
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return requests_.size() >= n; });
}

std::vector<RecordedRequest> RecorderServer::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t RecorderServer::Count() {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

size_t RecorderServer::Connections() {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void RecorderServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Taking the lock after accept means a connection accepted once stopping_ is set is closed
    // instead of served.
    std::lock_guard lock(mutex_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    ++accepted_;
    openFds_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void RecorderServer::Serve(int fd) {
  Stream s{fd};
  if (ctx_) {
    s.ssl = SSL_new(ctx_);
    SSL_set_fd(s.ssl, fd);
    if (SSL_accept(s.ssl) != 1) {
      SSL_free(s.ssl);
      s.ssl = nullptr;
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
  std::string buffer;
  char chunk[16384];
  bool open = true;
  while (open) {
    // The head.
    size_t end;
    // Reads until the blank line ends the head; bytes past it, body or a pipelined next request,
    // stay in buffer.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      long n = s.Read(chunk, sizeof chunk);
      if (n <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (!open) break;
    RecordedRequest r;
    r.head = buffer.substr(0, end + 4);
    size_t lineEnd = r.head.find("\r\n");
    std::string requestLine = r.head.substr(0, lineEnd);
    // The method runs to the first space and the target lies between the first and last space; a
    // request line with a single space gives an empty target.
    size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
    r.method = requestLine.substr(0, sp1);
    r.target = sp1 == sp2 ? std::string() : requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    // Walks each header line between the request line and the blank line; lines without a colon
    // are not recorded as fields.
    for (size_t at = lineEnd + 2; at < end;) {
      size_t next = r.head.find("\r\n", at);
      std::string line = r.head.substr(at, next - at);
      size_t colon = line.find(':');
      if (colon != std::string::npos) r.fields.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
      at = next + 2;
    }
    size_t bodyLength = 0;
    // The body length comes only from Content-Length; without that field the request has no body.
    if (auto cl = r.field("Content-Length")) bodyLength = std::stoul(*cl);
    while (buffer.size() < end + 4 + bodyLength) {
      long n = s.Read(chunk, sizeof chunk);
      if (n <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (!open) break;
    r.body = buffer.substr(end + 4, bodyLength);
    r.raw = buffer.substr(0, end + 4 + bodyLength);
    // Leftover bytes become the start of the next request on the same connection.
    buffer.erase(0, end + 4 + bodyLength);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(r));
    }
    // Notified after the lock is released, so a waiter in WaitForRequests can take the lock and
    // see the new count.
    changed_.notify_all();

    ScriptedReply reply = NextReply();
    // The wait's predicate is stopping_, so only Stop ends a hold, and Stop cuts a delay short;
    // wake-ups from other requests do not end it.
    if (reply.delaySeconds > 0 || reply.hold) {
      std::unique_lock lock(mutex_);
      if (reply.hold) changed_.wait(lock, [&] { return stopping_; });
      else changed_.wait_for(lock, std::chrono::duration<double>(reply.delaySeconds), [&] { return stopping_; });
    }
    // Hold and close both leave without an answer; a held connection ends only here, after Stop.
    if (reply.hold || reply.close) break;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    for (const auto& [n, v] : reply.fields) out += n + ": " + v + "\r\n";
    // Content-Length is always added after the scripted fields, with the body's real size.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    if (!s.Write(out)) break;
  }
  if (s.ssl) {
    SSL_shutdown(s.ssl);
    SSL_free(s.ssl);
  }
  // The descriptor leaves openFds_ and is closed under the lock, so Stop never shuts down a number
  // that a new socket has taken over.
  std::lock_guard lock(mutex_);
  for (auto it = openFds_.begin(); it != openFds_.end(); ++it) {
    if (*it == fd) {
      openFds_.erase(it);
      break;
    }
  }
  ::close(fd);
}

}  // namespace nettest
