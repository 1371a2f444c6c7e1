// Shared by the server suites: a document root in a temporary folder, a
// running server on 127.0.0.1, real clients (curl and others run as
// processes, raw sockets) and a small HTTP reply reader.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "httpserver/HTTPConnection.h"
#include "httpserver/HTTPServer.h"
#include "httpserver/Responses/HTTPDataResponse.h"
#include "platform/foundation/Text.h"
#include "tests/httpserver/helpers/SocketTestKit.h"

namespace servertest {

namespace fs = std::filesystem;
using namespace sockettest;

inline bool HaveTool(const char* path) { return access(path, X_OK) == 0; }

// Runs a command line (arguments quoted for the shell) and returns its
// standard output; exitCode receives the status.
inline std::string RunTool(const std::vector<std::string>& args, int* exitCode = nullptr) {
  std::string line;
  for (const auto& a : args) {
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += q + "' ";
  }
  line += getenv("ZK_TEST_TOOL_STDERR") ? "2>&1" : "2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

struct Reply {
  std::string statusLine;
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<std::string> headerNames;        // as sent, in order
  std::string body;
  bool complete = false;
  int status() const { return statusLine.size() >= 12 ? std::stoi(statusLine.substr(9, 3)) : 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(zk::Lowercase(name));
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.count(zk::Lowercase(name)) != 0; }
};

inline void SetReceiveTimeout(int fd, int millis) {
  timeval tv{millis / 1000, (millis % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Reads one reply: header, then Content-Length bytes (or, with no length
// and no chunking, to the end of the stream). A HEAD reply has no body.
inline Reply ReadReply(int fd, bool head = false) {
  Reply r;
  std::string buffer;
  char c;
  while (buffer.size() < 4 || buffer.compare(buffer.size() - 4, 4, "\r\n\r\n") != 0) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) return r;
    buffer.push_back(c);
  }
  size_t lineEnd = buffer.find("\r\n");
  r.statusLine = buffer.substr(0, lineEnd);
  size_t pos = lineEnd + 2;
  while (pos < buffer.size() - 2) {
    size_t e = buffer.find("\r\n", pos);
    std::string line = buffer.substr(pos, e - pos);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    r.headers[zk::Lowercase(name)] = value;
    r.headerNames.push_back(name);
    pos = e + 2;
  }
  if (head) {
    r.complete = true;
    return r;
  }
  if (r.has("Content-Length")) {
    size_t length = std::stoul(r.header("Content-Length"));
    r.body = ReadRaw(fd, length);
    r.complete = r.body.size() == length;
  } else if (zk::Lowercase(r.header("Transfer-Encoding")) == "chunked") {
    for (;;) {
      std::string sizeLine;
      while (sizeLine.size() < 2 || sizeLine.compare(sizeLine.size() - 2, 2, "\r\n") != 0) {
        if (::recv(fd, &c, 1, 0) <= 0) return r;
        sizeLine.push_back(c);
      }
      size_t size = std::stoul(sizeLine, nullptr, 16);
      if (size == 0) {
        ReadRaw(fd, 2);
        break;
      }
      r.body += ReadRaw(fd, size);
      ReadRaw(fd, 2);
    }
    r.complete = true;
  } else {
    r.body = ReadRawToEnd(fd);
    r.complete = true;
  }
  return r;
}

// True when the peer closed the connection (within the wait), false when it
// stays open.
inline bool PeerClosed(int fd, int millis = 1500) {
  SetReceiveTimeout(fd, millis);
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  SetReceiveTimeout(fd, 0);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A temporary folder with a document root "www" inside it.
class TempRoot {
 public:
  TempRoot() {
    std::string templ = (fs::temp_directory_path() / "zk-http-XXXXXX").string();
    dir = mkdtemp(templ.data());
    root = dir / "www";
    fs::create_directories(root);
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void Write(const fs::path& relative, const std::string& content) {
    fs::create_directories((relative.is_absolute() ? relative : root / relative).parent_path());
    std::ofstream out(relative.is_absolute() ? relative : root / relative, std::ios::binary);
    out << content;
  }
  fs::path dir;
  fs::path root;
};

// A server on 127.0.0.1 serving the temporary root.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server = HTTPServer::init();
    server->setInterface(std::string("127.0.0.1"));
    server->setDocumentRoot(files.root.string());
  }
  void Start() {
    ZKErrorPtr err;
    ASSERT_TRUE(server->start(&err));
    port = server->listeningPort();
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    for (int fd : clients) ::close(fd);
    if (server) server->stop();
    WaitUntil([&] { return server->numberOfHTTPConnections() == 0; });
    server.reset();
  }
  int Connect() {
    int fd = ConnectRaw(AF_INET, port);
    clients.push_back(fd);
    return fd;
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // One request on a new connection; the reply.
  Reply Exchange(const std::string& request, bool head = false) {
    int fd = Connect();
    WriteRaw(fd, request);
    return ReadReply(fd, head);
  }

  TempRoot files;
  std::shared_ptr<HTTPServer> server;
  uint16_t port = 0;
  std::vector<int> clients;
};

}  // namespace servertest
