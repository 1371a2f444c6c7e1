// Where the URL session may connect.
//
// In normal use a request goes to the host its URL names. Two cases close
// the program off from the network:
//  - A test-support library linked into a test program provides the test
//    transport below. Every request then goes only where its table sends
//    it (host:port -> 127.0.0.1:port, with the table's CA as the only
//    trust); a host outside the table is refused and the refusal recorded.
//    The application does not link that library, so nothing in it can
//    change hosts or trust.
//  - A hermetic run (ZEMVOK_ROOT set) reads the host map
//    "<root>/net-hosts.json":
//        { "hosts": { "stat.example.com:80": 41234, ... },
//          "ca": "ca.pem" }
//    (the CA path is taken below the root when it is relative) and refuses
//    every host not in it; without the file every host is refused.
// Restricted connections go to loopback addresses only, never through a
// proxy, and never look a name up.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zk::net {

struct TransportRoute {
  std::string host;  // lower case
  int port = 0;      // the port of the URL (80, 443 or explicit)
  int loopbackPort = 0;
};

struct TransportTable {
  std::vector<TransportRoute> routes;
  std::optional<std::string> caFile;  // PEM; the only trust when set
};

// Provided by the test-support library only.
class TestTransport {
 public:
  virtual ~TestTransport() = default;
  virtual TransportTable Table() = 0;
  // A request to "host:port" was refused.
  virtual void Refused(const std::string& hostPort) = 0;
};

struct TransportDecision {
  bool restricted = false;           // table or host map in force
  bool allowed = true;
  std::optional<int> loopbackPort;   // where a restricted request goes
  std::optional<std::string> caFile;
  std::string refusal;               // why it was refused
};

// The decision for one connection to host:port.
TransportDecision DecideTransport(const std::string& host, int port);

// The table every connection obeys now (the test transport's, or the
// hermetic host map, empty when that cannot be read); nullopt when
// connections go where their URLs say.
std::optional<TransportTable> RestrictedTable();

// Reads a host map file; nullopt when it is missing or not a valid map.
std::optional<TransportTable> ReadHostMap(const std::string& path, const std::string& root);

}  // namespace zk::net

// Defined only by the test-support library (weak here, so the application
// sees no definition and no test transport).
zk::net::TestTransport* ZkNetTestTransport() __attribute__((weak));
