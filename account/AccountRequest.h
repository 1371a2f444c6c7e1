// One exchange with the account server: the signed address, the request and
// the reading of its JSON reply.
//
// Every address is the edition's base ("https://<international server>/v1.0/"
// or "http://<domestic server>/v2.1/"), the file name, "?", the query with
// its keys in alphabetical order and its values as they are, then "&s=" and
// the MD5 of the query followed by the edition's signing key. The signature
// covers exactly the query text that is sent. A value holding characters a
// URL may not carry (blanks, non-ASCII letters) cannot be sent as it is:
// only then are those characters escaped for the wire, and the signature
// still covers the unescaped text, which is what the server decodes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/net/NSURL.h"
#include "platform/net/NSURLRequest.h"

class AccountRequest {
 public:
  // What every request of one call is built from, read once on the calling
  // thread: the edition and the values the queries share.
  struct Context {
    bool international = false;
    std::string lc;       // locale code of the interface language
    std::string version;  // application version without dots
    std::string uid;      // machine code
    std::string partner;  // distribution channel id

    // From the language singleton (edition, locale) and the configuration.
    static Context Current();
  };

  // A reply as the operations see it.
  struct Reply {
    bool success = false;                // "result" is 1
    std::optional<std::string> message;  // nullopt on success, else the text to show (never empty)
    Json::Value object;                  // the reply when it was a JSON object, else null
  };

  using Field = std::pair<const char*, std::string>;
  using Completion = std::function<void(const Reply&)>;

  static constexpr double kTimeout = 10.0;

  // "k1=v1&k2=v2..." in the order given, values unencoded.
  static std::string Query(const std::vector<Field>& fields);
  // query + "&s=" + md5(query + key).
  static std::string signAccountQuery(const std::string& query, std::string_view key);
  // The full address of an operation for the edition.
  static std::string Address(bool international, std::string_view fileName, const std::string& query);
  // The URL that goes on the wire (see above); nullopt when even the
  // escaped text is not a URL.
  static std::optional<NSURL> WireURL(const std::string& address);

  // The reply of a request: no data gives the network-lost text; a reply
  // that is not a JSON object, or whose "result" is not 1, gives "errMsg"
  // when the server wrote one and the network-lost text otherwise.
  static Reply Read(const std::optional<NSData>& data);

  // A number or numeric text as an integer (0 for anything else).
  static int64_t IntegerValue(const Json::Value& value);
  // A text, or a whole number written in decimal; nullopt otherwise.
  static std::optional<std::string> TextValue(const Json::Value& value);

  // GET with a 10-second limit on the shared URL session; the completion
  // runs on the session's queue, once.
  static void SendAsynchronous(const std::string& address, Completion completion);
  // GET on the calling thread with the platform's default limit.
  static Reply SendSynchronous(const std::string& address);
};
