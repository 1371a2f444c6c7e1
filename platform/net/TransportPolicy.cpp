/*
 * Decides, for each host and port, whether a connection may be made and where it goes, using
 * either the test transport's table or the hermetic root's host map. ReadHostMap validates the
 * whole JSON file and rejects it on any bad entry; FromTable turns a table into a restricted
 * decision. The host map is read from disk again on every call.
 */
#include "platform/net/TransportPolicy.h"

#include <fstream>
#include <sstream>

#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"

namespace zk::net {

namespace {

std::optional<int> RouteFor(const TransportTable& table, const std::string& host, int port) {
  // The first matching route wins; hosts compare exactly, and routes hold lower-case hosts.
  for (const auto& r : table.routes)
    if (r.host == host && r.port == port) return r.loopbackPort;
  return std::nullopt;
}

TransportDecision FromTable(const TransportTable& table, const std::string& host, int port) {
  TransportDecision d;
  d.restricted = true;
  d.loopbackPort = RouteFor(table, host, port);
  d.allowed = d.loopbackPort.has_value();
  d.caFile = table.caFile;
  // For example "other.example.com:443 is not in the host map".
  if (!d.allowed) d.refusal = host + ":" + std::to_string(port) + " is not in the host map";
  return d;
}

}  // namespace

std::optional<TransportTable> ReadHostMap(const std::string& path, const std::string& root) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto json = zk::ParseJson(text.str());
  if (!json || !json->isObject()) return std::nullopt;
  TransportTable table;
  const Json::Value& hosts = (*json)["hosts"];
  if (!hosts.isNull() && !hosts.isObject()) return std::nullopt;
  for (const auto& key : hosts.getMemberNames()) {
    // Splits at the last colon, so "stat.example.com:80" gives host "stat.example.com" and port
    // 80; a key that starts with a colon has no host and fails.
    size_t colon = key.rfind(':');
    const Json::Value& to = hosts[key];
    if (colon == std::string::npos || colon == 0 || !to.isInt()) return std::nullopt;
    std::string portText = key.substr(colon + 1);
    // At most five digits keeps stoi from overflowing; "99999" passes here and is rejected by the
    // range check below.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    int port = std::stoi(portText);
    int loopback = to.asInt();
    if (port < 1 || port > 65535 || loopback < 1 || loopback > 65535) return std::nullopt;
    std::string host = key.substr(0, colon);
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    table.routes.push_back({host, port, loopback});
  }
  const Json::Value& ca = (*json)["ca"];
  // A relative CA path such as "ca.pem" becomes "<root>/ca.pem"; an empty string or a non-string
  // value fails the whole map, while an absent "ca" leaves caFile unset.
  if (ca.isString() && !ca.asString().empty()) {
    std::string p = ca.asString();
    table.caFile = p[0] == '/' ? p : root + "/" + p;
  } else if (!ca.isNull()) {
    return std::nullopt;
  }
  return table;
}

TransportDecision DecideTransport(const std::string& host, int port) {
  // The weak symbol's address is null unless the test-support library is linked; a linked library
  // that returns null falls through to the hermetic check.
  if (ZkNetTestTransport) {
    if (TestTransport* test = ZkNetTestTransport()) {
      TransportDecision d = FromTable(test->Table(), host, port);
      if (!d.allowed) test->Refused(host + ":" + std::to_string(port));
      return d;
    }
  }
  if (auto root = zk::paths::HermeticRoot()) {
    auto table = ReadHostMap(*root + "/net-hosts.json", *root);
    if (!table) {
      TransportDecision d;
      d.restricted = true;
      d.allowed = false;
      d.refusal = "hermetic run without a readable host map";
      return d;
    }
    return FromTable(*table, host, port);
  }
  // Neither restriction applies: allowed, unrestricted, no loopback port.
  return TransportDecision{};
}

std::optional<TransportTable> RestrictedTable() {
  if (ZkNetTestTransport) {
    if (TestTransport* test = ZkNetTestTransport()) return test->Table();
  }
  if (auto root = zk::paths::HermeticRoot()) {
    auto table = ReadHostMap(*root + "/net-hosts.json", *root);
    // An unreadable map still counts as restricted, with no routes.
    return table ? *table : TransportTable{};
  }
  return std::nullopt;
}

}  // namespace zk::net
