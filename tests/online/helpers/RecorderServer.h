// A small HTTP/1.1 server on 127.0.0.1 for the network tests. It keeps
// every request byte for byte as it arrived and answers from a script:
// status, header fields, body, a delay before answering, holding the
// request without an answer until the server stops, or closing the
// connection without one. Plain HTTP, or TLS with a certificate made by the
// test's own CA.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace nettest {

struct RecordedRequest {
  std::string raw;     // head and body exactly as received
  std::string head;    // request line and header fields, up to the blank line
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  // The value of the first field of that name (any case), or nullopt.
  std::optional<std::string> field(const std::string& name) const;
  // The query part of the target (after "?"), or the empty text.
  std::string query() const;
  std::string path() const;
};

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> fields;  // Content-Length is added
  std::string body;
  double delaySeconds = 0;  // real time before the answer
  bool hold = false;        // never answer; the connection stays open until Stop
  bool close = false;       // close the connection without an answer

  static ScriptedReply Text(std::string body, int status = 200) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
};

class RecorderServer {
 public:
  // TLS when both files are given.
  explicit RecorderServer(std::optional<std::pair<std::string, std::string>> certAndKey = std::nullopt);
  ~RecorderServer();
  RecorderServer(const RecorderServer&) = delete;
  RecorderServer& operator=(const RecorderServer&) = delete;

  int port() const { return port_; }
  bool ok() const { return listenFd_ >= 0; }

  // Replies used in order; once they run out, the default reply.
  void Script(ScriptedReply reply);
  void SetDefault(ScriptedReply reply);

  // Waits (real time) until n requests have arrived in full; false on time-out.
  bool WaitForRequests(size_t n, double seconds = 300);  // the cap only stops a hung test
  std::vector<RecordedRequest> Requests();
  size_t Count();
  // Connections accepted so far.
  size_t Connections();

  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);
  ScriptedReply NextReply();

  int listenFd_ = -1;
  int port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::vector<int> openFds_;
  size_t accepted_ = 0;
  std::vector<RecordedRequest> requests_;
  std::deque<ScriptedReply> script_;
  ScriptedReply default_ = ScriptedReply::Text("");
};

}  // namespace nettest
