/*
 * Builds, signs, sends and reads each account-server exchange used by ConfigurationAccount. A
 * caller takes a Context once and builds the query with Query. Address then adds the edition's
 * base, the file name and the signature. Either Send method makes the URL with WireURL and hands
 * whatever data came back to Read, whose Reply is the one shape every operation inspects.
 */
#include "account/AccountRequest.h"

#include <cmath>

#include "account/AccountHosts.h"
#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Text.h"
#include "platform/net/NSURLConnection.h"
#include "platform/net/NSURLSession.h"
#include "toolkit/LocalizedText.h"

namespace {

constexpr const char* kNetworkLost = "ErrNetworkLost";

}  // namespace

// Callers copy the result into their completions, so a chained request keeps the first request's
// edition, locale and version.
AccountRequest::Context AccountRequest::Context::Current() {
  Context c;
  auto language = NSLanguage::shareInstance();
  auto config = Configuration::shareInstance();
  c.international = language->International() != 0;
  c.lc = language->lc();
  c.version = config->AppVersion();
  c.uid = config->MachineCode();
  c.partner = config->Partner();
  return c;
}

// Example: {{"lc","en"},{"version","321"}} gives "lc=en&version=321"; an empty value still gives
// "key=".
std::string AccountRequest::Query(const std::vector<Field>& fields) {
  std::string query;
  for (const auto& [key, value] : fields) {
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += value;
  }
  return query;
}

// The key enters only the hashed input: query "a=1" and key K give "a=1&s=" plus the MD5 hex of
// "a=1K".
std::string AccountRequest::signAccountQuery(const std::string& query, std::string_view key) {
  std::string input = query;
  input += key;
  return query + "&s=" + zk::Md5Hex(input);
}

std::string AccountRequest::Address(bool international, std::string_view fileName, const std::string& query) {
  std::string address = international ? std::string("https://") + account_hosts::kInternational +
                                            account_hosts::kInternationalPrefix
                                      : std::string("http://") + account_hosts::kDomestic +
                                            account_hosts::kDomesticPrefix;
  address += fileName;
  address += '?';
  address += signAccountQuery(query, international ? account_hosts::kInternationalKey : account_hosts::kDomesticKey);
  return address;
}

// The raw text is tried first, so an address that parses is sent exactly as signed; escaping is
// only the fallback.
std::optional<NSURL> AccountRequest::WireURL(const std::string& address) {
  if (auto url = NSURL::URLWithString(address)) return url;
  return NSURL::URLWithString(zk::net::AddingPercentEscapes(address));
}

// 1, 1.0, true and "1" all give 1. NaN, infinities and doubles beyond about ±9.2e18 give 0 rather
// than overflowing the int64 cast.
int64_t AccountRequest::IntegerValue(const Json::Value& value) {
  if (value.isInt64()) return value.asInt64();
  if (value.isUInt64()) return static_cast<int64_t>(value.asUInt64());
  if (value.isDouble()) {
    const double d = value.asDouble();
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<int64_t>(d);
  }
  if (value.isBool()) return value.asBool() ? 1 : 0;
  if (value.isString()) return zk::LongLongValue(value.asString());
  return 0;
}

std::optional<std::string> AccountRequest::TextValue(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isInt64()) return std::to_string(value.asInt64());
  if (value.isUInt64()) return std::to_string(value.asUInt64());
  return std::nullopt;
}

AccountRequest::Reply AccountRequest::Read(const std::optional<NSData>& data) {
  Reply reply;
  if (!data) {
    reply.message = LocalizedText(kNetworkLost);
    return reply;
  }
  auto json = zk::ParseJson(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (json && json->isObject()) {
    reply.object = std::move(*json);
    const Json::Value& object = reply.object;
    // Success needs "result" equal to 1 after IntegerValue, so the text "1" counts and a missing
    // key does not.
    if (IntegerValue(object["result"]) == 1) {
      reply.success = true;
      return reply;
    }
    // An empty "errMsg" counts as missing, which keeps every message non-empty.
    auto text = TextValue(object["errMsg"]);
    if (text && !text->empty()) {
      reply.message = std::move(*text);
      return reply;
    }
  }
  // The server answered but said nothing the user could read: the request
  // failed all the same, and the caller must not take it for success.
  reply.message = LocalizedText(kNetworkLost);
  return reply;
}

void AccountRequest::SendAsynchronous(const std::string& address, Completion completion) {
  auto request = NSMutableURLRequest::requestWithURL_cachePolicy_timeoutInterval(
      WireURL(address), NSURLRequestCachePolicy::UseProtocolCachePolicy, kTimeout);
  request.setHTTPMethod("GET");
  // Neither the status nor the error matters: only whether data came back.
  NSURLSession::sharedSession()
      ->dataTaskWithRequest(request, [completion = std::move(completion)](const std::optional<NSData>& data,
                                                                         const std::optional<NSHTTPURLResponse>&,
                                                                         const std::optional<NSError>&) {
        completion(Read(data));
      })
      ->resume();
}

// Blocks the calling thread until data arrives or the request fails.
AccountRequest::Reply AccountRequest::SendSynchronous(const std::string& address) {
  auto request = NSMutableURLRequest::requestWithURL(WireURL(address));
  return Read(NSURLConnection::sendSynchronousRequest_returningResponse_error(request, nullptr, nullptr));
}
