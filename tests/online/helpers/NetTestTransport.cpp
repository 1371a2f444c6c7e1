/*
 * Keeps the process-wide test transport: a table of routes from a lowercased host and port to a
 * loopback port, an optional CA file, and the host:port texts of refused requests. Every member
 * takes the one mutex, so the URL session can read Table() and report Refused() from its own
 * threads while a test edits the routes.
 */
#include "tests/online/helpers/NetTestTransport.h"

#include <cctype>
#include <utility>

namespace nettest {

Transport& Transport::shared() {
  // Allocated once and never deleted, so no destructor runs at exit.
  static Transport* transport = new Transport();
  return *transport;
}

void Transport::Route(const std::string& host, int port, int loopbackPort) {
  std::string lower = host;
  // Routes are stored in lower case, so a second Route with the same host in any case and the same
  // port replaces the loopback port instead of adding a route.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard lock(mutex_);
  for (auto& r : table_.routes) {
    if (r.host == lower && r.port == port) {
      r.loopbackPort = loopbackPort;
      return;
    }
  }
  table_.routes.push_back({lower, port, loopbackPort});
}

void Transport::SetCA(std::optional<std::string> pemFile) {
  std::lock_guard lock(mutex_);
  table_.caFile = std::move(pemFile);
}

void Transport::Clear() {
  std::lock_guard lock(mutex_);
  table_ = {};
  refusals_.clear();
}

std::vector<std::string> Transport::TakeRefusals() {
  std::lock_guard lock(mutex_);
  return std::exchange(refusals_, {});
}

zk::net::TransportTable Transport::Table() {
  std::lock_guard lock(mutex_);
  // Returned by value, so the caller reads its copy without holding the lock.
  return table_;
}

void Transport::Refused(const std::string& hostPort) {
  std::lock_guard lock(mutex_);
  refusals_.push_back(hostPort);
}

}  // namespace nettest

// The test transport of every program that links this library.
zk::net::TestTransport* ZkNetTestTransport() { return &nettest::Transport::shared(); }
