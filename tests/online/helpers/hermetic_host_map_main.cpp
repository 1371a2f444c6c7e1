// (Built as its own program: see CMakeLists.txt.)
// A hermetic run (ZEMVOK_ROOT set) in a program that does not link the test
// transport: the host map under the root is the only way out, and every
// host outside it is refused.
#include <gtest/gtest.h>

#include <map>

#include "platform/net/NSURLConnection.h"
#include "platform/net/TransportPolicy.h"
#include "tests/online/helpers/RecorderServer.h"
#include "tests/platform/foundation_testing.h"

using nettest::RecorderServer;
using nettest::ScriptedReply;

namespace {

// Returns the error of a synchronous request and copies the body into body only when data came
// back.
std::optional<NSError> Get(const std::string& url, std::string* body = nullptr) {
  std::optional<NSError> error;
  auto data = NSURLConnection::sendSynchronousRequest_returningResponse_error(NSURLRequest(NSURL::URLWithString(url)),
                                                                             nullptr, &error);
  if (data && body) body->assign(data->begin(), data->end());
  return error;
}

}  // namespace

TEST(HermeticHostMap, IsTheOnlyWayOut) {
  // The function's address is null only when no definition of it is linked in, so this confirms
  // the program has no test transport.
  ASSERT_FALSE(ZkNetTestTransport) << "this program must not link the test transport";
  zktest::HermeticRoot root;
  RecorderServer server;
  ASSERT_TRUE(server.ok());
  server.SetDefault(ScriptedReply::Text("1"));

  // No host map: nothing leaves.
  auto error = Get("http://stat.zemvok.com/action.ashx");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, NSURLErrorCannotFindHost);

  // The map's key is in mixed case and the request in lower case still reaches the server, so host
  // matching ignores case; the value is the loopback port.
  root.Write("net-hosts.json", "{\"hosts\": {\"Stat.Zemvok.com:80\": " + std::to_string(server.port()) + "}}");
  std::string body;
  EXPECT_FALSE(Get("http://stat.zemvok.com/action.ashx", &body));
  EXPECT_EQ(body, "1");
  // Another port of the mapped host, an unmapped host and another loopback address are all
  // refused.
  for (const char* url : {"http://stat.zemvok.com:8080/", "http://tj.zemvok.cn/", "http://127.0.0.2/"}) {
    error = Get(url);
    ASSERT_TRUE(error) << url;
    EXPECT_EQ(error->code, NSURLErrorCannotFindHost) << url;
  }
  // Only the one mapped request reached the server.
  EXPECT_EQ(server.Count(), 1u);

  // A map that cannot be read closes everything again.
  root.Write("net-hosts.json", "{\"hosts\": {\"stat.zemvok.com\": 1}}");
  EXPECT_TRUE(Get("http://stat.zemvok.com/action.ashx"));
  EXPECT_EQ(server.Count(), 1u);
}

TEST(HermeticHostMap, ReadsRoutesAndTheCA) {
  zktest::HermeticRoot root;
  root.Write("a.json", R"({"hosts": {"a.example:443": 4000, "B.example:80": 4001}, "ca": "certs/ca.pem"})");
  auto table = zk::net::ReadHostMap(root.path() + "/a.json", root.path());
  ASSERT_TRUE(table);
  ASSERT_EQ(table->routes.size(), 2u);
  std::map<std::string, std::pair<int, int>> routes;
  for (const auto& r : table->routes) routes[r.host] = {r.port, r.loopbackPort};
  EXPECT_EQ(routes["a.example"], std::make_pair(443, 4000));
  // The host read from the map is stored in lower case.
  EXPECT_EQ(routes["b.example"], std::make_pair(80, 4001));
  // A relative CA path is resolved against the root given as the second argument.
  EXPECT_EQ(table->caFile, root.path() + "/certs/ca.pem");
  // Each text must be rejected: no port, port 0, a loopback port above 65535, a port given as
  // text, hosts not an object, a CA that is not text, no JSON at all, and an empty host.
  for (const char* bad : {R"({"hosts": {"a.example": 4000}})", R"({"hosts": {"a.example:0": 4000}})",
                          R"({"hosts": {"a.example:80": 70000}})", R"({"hosts": {"a.example:80": "4000"}})",
                          R"({"hosts": [1]})", R"({"ca": 5})", "not json", R"({"hosts": {":80": 1}})"}) {
    root.Write("b.json", bad);
    EXPECT_FALSE(zk::net::ReadHostMap(root.path() + "/b.json", root.path())) << bad;
  }
  // A missing file gives no table either.
  EXPECT_FALSE(zk::net::ReadHostMap(root.path() + "/missing.json", root.path()));
}
