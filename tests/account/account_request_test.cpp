// The signed address and the reading of account replies, without a server.
#include <gtest/gtest.h>

#include "account/AccountRequest.h"
#include "tests/app/app_testing.h"
#include "platform/foundation/Digest.h"
#include "toolkit/LocalizedText.h"

TEST(AccountAddress, DomesticLoginIsSignedOverTheQueryAndTheDomesticKey) {
  // The pairs are joined as name=value with &, in the order given here.
  const std::string query = AccountRequest::Query({{"lc", "zh_CN"},
                                                   {"password", "d47674ac2c7e54972b55dccb0338e717"},
                                                   {"product_id", "2"},
                                                   {"reg_type", "0"},
                                                   {"uid", "0123456789abcdef"},
                                                   {"username", "abc"},
                                                   {"version", "713"}});
  // The domestic address is plain HTTP with the /v2.1/ prefix, and the signature goes last as s.
  EXPECT_EQ(AccountRequest::Address(false, "getuserinfo.php", query),
            "http://account.zemvok.cn/v2.1/getuserinfo.php?lc=zh_CN&password=d47674ac2c7e54972b55dccb0338e717"
            "&product_id=2&reg_type=0&uid=0123456789abcdef&username=abc&version=713"
            "&s=498c14f93d2c27159a9311d94c41d945");
  // The international edition: HTTPS, its own prefix and key.
  EXPECT_EQ(AccountRequest::Address(true, "checkusername.php", "lc=en_GB&product_id=2&username=abc&version=713"),
            "https://account.zemvok.com/v1.0/checkusername.php?lc=en_GB&product_id=2&username=abc&version=713"
            "&s=" + zk::Md5Hex("lc=en_GB&product_id=2&username=abc&version=713Tq7^mWx2LpR9vKbE"));
}

TEST(AccountAddress, ValuesGoUnencodedUnlessTheAddressCouldNotBeSent) {
  // Reserved characters a URL may carry stay as they are.
  const std::string plain = AccountRequest::Address(false, "checkusername.php", "username=a.b@c-d_e~f");
  // WireURL gives a URL only when the address can be sent.
  ASSERT_TRUE(AccountRequest::WireURL(plain));
  // Nothing here needed escaping, so the URL reads exactly like the address.
  EXPECT_EQ(AccountRequest::WireURL(plain)->absoluteString(), plain);

  // A blank or a Chinese name cannot stand in a URL: escaped for the wire,
  // while the signature stays that of the text the server decodes.
  const std::string query = "username=张 三";
  const std::string address = AccountRequest::Address(false, "checkusername.php", query);
  auto url = AccountRequest::WireURL(address);
  ASSERT_TRUE(url);
  // Only the wire form is escaped; s is still the digest of the unescaped query plus the domestic
  // key.
  EXPECT_EQ(url->absoluteString(),
            "http://account.zemvok.cn/v2.1/checkusername.php?username=%E5%BC%A0%20%E4%B8%89&s=" +
                zk::Md5Hex(query + "@8hYtRq3Nw^pzK5d"));
}

TEST(AccountReply, OnlyResultOneSucceedsAndEveryFailureHasAText) {
  zktest::AppRoot root;
  // Fixes the language so the localized text below is deterministic.
  NSLanguage::shareInstance()->setLanguage(0);
  const std::string lost = LocalizedText("ErrNetworkLost");
  ASSERT_FALSE(lost.empty());
  // The text must be a real translation, not the key handed back.
  ASSERT_NE(lost, "ErrNetworkLost");
  // Each case gives a body (or none), whether it counts as a success, and the message a failure
  // must carry.
  struct Case {
    std::optional<std::string> body;
    bool success;
    std::string message;  // when not a success
  } cases[] = {
      {R"({"result":1})", true, ""},
      {R"({"result":"1"})", true, ""},
      {R"({"result":1.0,"errMsg":"ignored"})", true, ""},
      {R"({"result":" 1"})", true, ""},
      {R"({"result":0,"errMsg":"密码错误。"})", false, "密码错误。"},
      {R"({"result":"2","errMsg":"busy"})", false, "busy"},
      {R"({"result":-1,"errMsg":4001})", false, "4001"},
      // Failures the server did not explain still fail, with a text.
      {R"({"result":0})", false, lost},
      {R"({"result":0,"errMsg":""})", false, lost},
      {R"({"result":0,"errMsg":null})", false, lost},
      {R"({"errMsg":"no result"})", false, "no result"},
      {R"({"result":"yes"})", false, lost},
      {R"(1)", false, lost},
      {R"(["result",1])", false, lost},
      {"<html>502 Bad Gateway</html>", false, lost},
      {"", false, lost},
      {std::nullopt, false, lost},
  };
  for (const auto& c : cases) {
    std::optional<NSData> data;
    // A nullopt body stands for no data at all, which is different from the empty body in the case
    // before it.
    if (c.body) data = NSData(c.body->begin(), c.body->end());
    // Read decides success from the result field alone: 1, "1", 1.0 and " 1" succeed, and anything
    // else, or a body that is not a JSON object, fails.
    auto reply = AccountRequest::Read(data);
    const std::string what = c.body.value_or("<no data>");
    EXPECT_EQ(reply.success, c.success) << what;
    if (c.success) {
      // A success carries no message and holds the parsed object.
      EXPECT_FALSE(reply.message) << what;
      EXPECT_TRUE(reply.object.isObject()) << what;
    } else {
      // A failure uses errMsg when it is a non-empty text or a number (4001 reads as "4001"), and
      // falls back to the network-lost text otherwise.
      EXPECT_EQ(reply.message.value_or("<nil>"), c.message) << what;
    }
  }
}
