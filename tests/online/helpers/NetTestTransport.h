// Test support for the network tests: the transport table that sends the
// program's requests to servers on 127.0.0.1 and refuses every other host.
//
// Linking this library into a test program gives the URL session its test
// transport (see platform/net/TransportPolicy.h); from then on a request to a
// host that is not routed here never leaves the process and is recorded as
// refused. Fixtures check that nothing was refused unless a test expected it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/TransportPolicy.h"

namespace nettest {

class Transport : public zk::net::TestTransport {
 public:
  static Transport& shared();

  // host:port of a URL goes to 127.0.0.1:loopbackPort.
  void Route(const std::string& host, int port, int loopbackPort);
  // The CA trusted for HTTPS (the only one); nullopt: none set.
  void SetCA(std::optional<std::string> pemFile);
  // Drops every route, the CA and the refusals.
  void Clear();
  // host:port of every refused request, oldest first; empties the list.
  std::vector<std::string> TakeRefusals();

  zk::net::TransportTable Table() override;
  void Refused(const std::string& hostPort) override;

 private:
  std::mutex mutex_;
  zk::net::TransportTable table_;
  std::vector<std::string> refusals_;
};

}  // namespace nettest
