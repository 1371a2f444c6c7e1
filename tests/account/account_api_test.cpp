// The account operations against recorder servers on 127.0.0.1: the signed
// request of every operation in both editions (the international one over
// TLS), their effects on the account, the registration chain, the
// synchronous operations and the replies that must never read as success.
#include <atomic>
#include <functional>
#include <thread>

#include "account/AccountState.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/account/account_testing.h"
#include "toolkit/LocalizedText.h"

using namespace accounttest;

namespace {

// Everything an operation could change.
struct AccountSnapshot {
  // The first nine fields are the live Configuration values and the d-prefixed ones are what
  // NSUserDefaults holds under the matching *_Key names, so one comparison catches a change either
  // in the running account or in the record kept for the next launch.
  bool isLogin;
  std::optional<std::string> userName, nickName, password, recordUserName, phone, email, jwt;
  int64_t loginType;
  std::optional<std::string> dUser, dNick, dPassword, dRecord;
  int64_t dKind;

  // The braced list fills the members in declaration order, so its entries must stay in the same
  // order as the fields above; a swap between two fields of one type would still compile.
  static AccountSnapshot Take() {
    auto c = Configuration::shareInstance();
    auto d = NSUserDefaults::standardUserDefaults();
    return {c->isLogin(),          c->UserName(), c->NickName(),       c->Password(),
            c->RecordUserName(),   c->Phone(),    c->Email(),          c->Jwt(),
            c->LoginType(),        d->stringForKey("UserName_Key"),    d->stringForKey("Nickname_Key"),
            d->stringForKey("Password_Key"),      d->stringForKey("RecordUserName_Key"),
            d->integerForKey("AutomaticLogin_Key")};
  }
  // The defaulted comparison goes member by member, so a single EXPECT_TRUE(Take() == before)
  // asserts that an operation left every field alone.
  bool operator==(const AccountSnapshot&) const = default;
};

// Builds on AccountTest's recorder servers and helpers (Await, Server, SetEdition, Signed,
// WithoutReply and the domestic_ server).
class AccountApiTest : public AccountTest {
 protected:
  // A logged-in account as a previous login left it.
  void GivenAccount() {
    // Phone and e-mail are set on the configuration only, while the password also goes into user
    // defaults; the profile test then checks that changing the e-mail adds no defaults entry for
    // it.
    auto c = Configuration::shareInstance();
    c->setUserName("abc");
    c->setPassword("oldhash");
    c->setPhone("13900000000");
    c->setEmail("old@example.com");
    c->setIsLogin(true);
    NSUserDefaults::standardUserDefaults()->setObject_forKey("oldhash", "Password_Key");
  }
  // Returns the recorded targets (path and query) from index `from` on, so a check sees only one
  // operation's requests; with three recorded and from = 2, only the last one is returned.
  std::vector<std::string> Targets(RecorderServer& server, size_t from = 0) {
    std::vector<std::string> out;
    auto requests = server.Requests();
    for (size_t i = from; i < requests.size(); ++i) out.push_back(requests[i].target);
    return out;
  }
};

}  // namespace

// Each operation's request is checked against the target Signed() builds, in both editions, with
// the other edition's server expected to stay untouched.
TEST_F(AccountApiTest, EveryOperationSendsItsSignedQueryToTheEditionsServer) {
  using CA = ConfigurationAccount;
  struct Op {
    const char* name;
    std::function<void(AccountApiTest&)> run;
    // Each pair names the script file and its query, in the order the requests must arrive; "LC"
    // stands where the edition's locale goes.
    std::vector<std::pair<std::string, std::string>> expected;  // file, query with LC for the locale
  };
  // Wraps an operation that answers through a handler into a runner that waits for that answer and
  // expects nullopt, which is how a success is reported.
  auto async = [](std::function<void(AccountHandler)> start) {
    return [start](AccountApiTest& t) { EXPECT_EQ(t.Await(start), std::nullopt); };
  };
  // The register entry lists two requests because an accepted registration goes on to
  // getuserinfo.php with the same user name, password and reg_type.
  const std::vector<Op> ops = {
      {"register (chains into the login)",
       async([](AccountHandler h) {
         // The nickname "nick" and the kind 2 appear in neither expected query; only name,
         // password, code and reg_type are sent.
         CA::Registered_nickname_Password_verify_reg_typ_LoginTyoe_handler("13800000000", "nick", "pw5", "123456", "1",
                                                                          2, h);
       }),
       {{"register.php",
         "adid=0&lc=LC&partner_id=17&password=pw5&product_id=2&reg_type=1&uid=0123456789abcdef&username=13800000000"
         "&verify=123456&version=713"},
        {"getuserinfo.php",
         "lc=LC&password=pw5&product_id=2&reg_type=1&uid=0123456789abcdef&username=13800000000&version=713"}}},
      {"login", async([](AccountHandler h) {
         // The password argument is already a hex digest, and it shows up in the query exactly as
         // passed, without being hashed again.
         CA::GetUserInfo_NickName_password_reg_type_LoginTyoe_handler("abc", "abc", zk::Md5Hex(""), "0", 1, h);
       }),
       {{"getuserinfo.php",
         "lc=LC&password=d47674ac2c7e54972b55dccb0338e717&product_id=2&reg_type=0&uid=0123456789abcdef"
         "&username=abc&version=713"}}},
      {"modify info", async([](AccountHandler h) { CA::ModifyInfo_Mobile_Password_handler("a@b.c", "", "pw", h); }),
       {{"modify.php",
         "by_pass=1&email=a@b.c&lc=LC&mobile=&newpass=&password=pw&product_id=2&username=abc&verify=&version=713"}}},
      {"binding", async([](AccountHandler h) { CA::BindingInfo_Mobile_Verify_handler("", "139", "8888", h); }),
       {{"modify.php",
         "by_pass=0&email=&lc=LC&mobile=139&newpass=&password=&product_id=2&username=abc&verify=8888&version=713"}}},
      {"modify password",
       async([](AccountHandler h) { CA::ModifyPassword_OldPassword_NewPassword_handler("abc", "old", "new", h); }),
       {{"modify.php",
         "by_pass=1&email=&lc=LC&mobile=&newpass=new&password=old&product_id=2&username=abc&verify=&version=713"}}},
      {"back password", async([](AccountHandler h) {
         // The four modify.php requests all carry by_pass, email, mobile, newpass, password and
         // verify, left empty when unused; by_pass is 1 for the two that send the current password
         // and 0 for the two that send a code. In the cases here username comes from the
         // configuration, except for back password, which passes it.
         CA::BackPassword_Email_Mobile_NewPassword_Verify_handler("abc", "a@b.c", "139", "new", "7777", h);
       }),
       {{"modify.php",
         "by_pass=0&email=a@b.c&lc=LC&mobile=139&newpass=new&password=&product_id=2&username=abc&verify=7777"
         "&version=713"}}},
      {"send code, mobile wins",
       [](AccountApiTest&) { EXPECT_EQ(CA::SendCode_Email_UserName("139", "a@b.c", "abc"), std::nullopt); },
       {{"sendcaptcha.php", "by_mobile=1&email=&lc=LC&mobile=139&product_id=2&username=abc&version=713"}}},
      {"send code, e-mail",
       [](AccountApiTest&) { EXPECT_EQ(CA::SendCode_Email_UserName("", "a@b.c", "abc"), std::nullopt); },
       {{"sendcaptcha.php", "by_mobile=0&email=a@b.c&lc=LC&mobile=&product_id=2&username=abc&version=713"}}},
      {"send code, neither",
       [](AccountApiTest&) { EXPECT_EQ(CA::SendCode_Email_UserName("", "", "abc"), std::nullopt); },
       {{"sendcaptcha.php", "by_mobile=0&email=&lc=LC&mobile=&product_id=2&username=abc&version=713"}}},
      {"check user name",
       [](AccountApiTest&) {
         bool called = false;
         // The check passes as soon as the call returns, so the handler must already have run by
         // then.
         CA::CheckUserName_handler("abc", [&](const auto&, const auto&, const auto&) { called = true; });
         EXPECT_TRUE(called);
       },
       {{"checkusername.php", "lc=LC&product_id=2&username=abc&version=713"}}},
  };
  // The domestic edition runs first, then the international one, against one shared list of
  // operations.
  for (bool international : {false, true}) {
    SCOPED_TRACE(international ? "international" : "domestic");
    SetEdition(international);
    // Of all the operations, only register.php carries partner_id=17 in its expected query,
    // although the partner stays set for every operation.
    Configuration::shareInstance()->setPartner("17");
    RecorderServer& server = Server(international);
    RecorderServer& other = Server(!international);
    // Each edition has its own locale: zh_CN for the domestic one and en_GB for the international
    // one.
    const std::string lc = international ? "en_GB" : "zh_CN";
    // Taken once per edition, so the check after the loop covers every operation of that edition.
    const size_t otherBefore = other.Count();
    for (const auto& op : ops) {
      SCOPED_TRACE(op.name);
      // Reset before each operation because the register entry logs in as 13800000000, and later
      // operations must send username=abc.
      Configuration::shareInstance()->setUserName("abc");
      const size_t before = server.Count();
      op.run(*this);
      // Waits until every expected request has been recorded before the targets are compared, so a
      // late recording cannot make the comparison flaky.
      ASSERT_TRUE(server.WaitForRequests(before + op.expected.size()));
      std::vector<std::string> want;
      for (auto [file, query] : op.expected) {
        // Only the first "LC" is replaced, and each query holds exactly one; for example,
        // "lc=LC&product_id=2" becomes "lc=zh_CN&product_id=2". A query without it would pass npos
        // to replace, which throws.
        query.replace(query.find("LC"), 2, lc);
        want.push_back(Signed(international, file, query));
      }
      // Comparing from `before` on also fails if an operation sent any request beyond those
      // listed.
      EXPECT_EQ(Targets(server, before), want);
    }
    // This goes over all of the edition's requests, including the chained login.
    for (const auto& r : server.Requests()) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.field("Host"), international ? account_hosts::kInternational : account_hosts::kDomestic);
    }
    // The other edition's server must not have received a single request.
    EXPECT_EQ(other.Count(), otherBefore);
  }
}

TEST_F(AccountApiTest, ALoginStoresTheAccountForThisRunAndTheNext) {
  // The reply's nickname differs from the one sent, and the checks below show that the sent one is
  // what gets stored.
  domestic_->Script(ScriptedReply::Text(
      R"({"result":"1","mobile":"13800000000","email":"a@example.com","jwt":"tok-1","nickname":"server's"})"));
  EXPECT_EQ(Await([](AccountHandler h) {
              ConfigurationAccount::GetUserInfo_NickName_password_reg_type_LoginTyoe_handler(
                  "abc", "abc-nick", "hash1", "0", 1, h);
            }),
            std::nullopt);
  auto c = Configuration::shareInstance();
  EXPECT_TRUE(c->isLogin());
  EXPECT_EQ(c->UserName(), "abc");
  EXPECT_EQ(c->NickName(), "abc-nick");
  EXPECT_EQ(c->Password(), "hash1");
  // The kind passed to the call (1) is stored as the login type and later saved as
  // AutomaticLogin_Key.
  EXPECT_EQ(c->LoginType(), 1);
  EXPECT_EQ(c->Phone(), "13800000000");
  EXPECT_EQ(c->Email(), "a@example.com");
  EXPECT_EQ(c->Jwt(), "tok-1");
  // A login of kind 1 also becomes the remembered name for the login form.
  EXPECT_EQ(c->RecordUserName(), "abc");
  auto d = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(d->stringForKey("UserName_Key"), "abc");
  EXPECT_EQ(d->stringForKey("Nickname_Key"), "abc-nick");
  EXPECT_EQ(d->stringForKey("Password_Key"), "hash1");
  EXPECT_EQ(d->stringForKey("RecordUserName_Key"), "abc");
  EXPECT_EQ(d->integerForKey("AutomaticLogin_Key"), 1);

  // The next launch starts logged out with the saved account.
  d->synchronize();
  // After synchronize, dropping both shared instances makes the next shareInstance load from the
  // saved record, as a new launch would.
  NSUserDefaults::resetStandardUserDefaults();
  Configuration::resetSharedInstance();
  auto next = Configuration::shareInstance();
  // Only the name, password and kind come back from the saved record; login state, phone and token
  // have to come from a new login.
  EXPECT_FALSE(next->isLogin());
  EXPECT_EQ(next->UserName(), "abc");
  EXPECT_EQ(next->Password(), "hash1");
  EXPECT_EQ(next->LoginType(), 1);
  EXPECT_FALSE(next->Phone());
  EXPECT_FALSE(next->Jwt());
}

TEST_F(AccountApiTest, ProfileAndPasswordChangesKeepOnlyWhatWasSent) {
  GivenAccount();
  // A new e-mail with an empty mobile changes only the e-mail.
  EXPECT_EQ(Await([](AccountHandler h) {
              // The empty mobile leaves the stored phone alone.
              ConfigurationAccount::ModifyInfo_Mobile_Password_handler("new@example.com", "", "oldhash", h);
            }),
            std::nullopt);
  auto c = Configuration::shareInstance();
  EXPECT_EQ(c->Email(), "new@example.com");
  EXPECT_EQ(c->Phone(), "13900000000");
  // The new e-mail lives in the configuration only; no defaults entry named "Email" is written.
  EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->objectForKey("Email"));

  // A binding with an empty e-mail leaves the stored e-mail alone.
  EXPECT_EQ(Await([](AccountHandler h) { ConfigurationAccount::BindingInfo_Mobile_Verify_handler("", "137", "1", h); }),
            std::nullopt);
  EXPECT_EQ(c->Phone(), "137");
  EXPECT_EQ(c->Email(), "new@example.com");

  EXPECT_EQ(Await([](AccountHandler h) {
              ConfigurationAccount::ModifyPassword_OldPassword_NewPassword_handler("abc", "oldhash", "newhash", h);
            }),
            std::nullopt);
  EXPECT_EQ(c->Password(), "newhash");
  // The new password hash is saved for the next launch as well.
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("Password_Key"), "newhash");

  // A reset by code stores nothing here.
  const auto before = AccountSnapshot::Take();
  EXPECT_EQ(Await([](AccountHandler h) {
              ConfigurationAccount::BackPassword_Email_Mobile_NewPassword_Verify_handler("abc", "", "137", "reset",
                                                                                         "9", h);
            }),
            std::nullopt);
  // A password reset by code changes neither the configuration nor the saved record.
  EXPECT_TRUE(AccountSnapshot::Take() == before);
}

TEST_F(AccountApiTest, AFailedOperationHandsOverATextAndChangesNothing) {
  GivenAccount();
  // The fallback text for any failure the reply does not explain.
  const std::string lost = LocalizedText("ErrNetworkLost");
  // The five replies cover a refusal with a text, a non-success result carrying account fields
  // that must not be stored, a refusal without a text, an HTTP error page, and a bare "1", which
  // is not an object even though it matches the success value.
  struct Reply {
    ScriptedReply reply;
    std::string message;
  } replies[] = {
      {ScriptedReply::Text(R"({"result":0,"errMsg":"旧密码错误。"})"), "旧密码错误。"},
      {ScriptedReply::Text(R"({"result":"3","errMsg":"busy","mobile":"1","email":"x"})"), "busy"},
      {ScriptedReply::Text(R"({"result":0})"), lost},
      {ScriptedReply::Text("<html>gateway</html>", 502), lost},
      {ScriptedReply::Text("1"), lost},  // a bare JSON fragment
  };
  // Every operation is run against every reply, all on the domestic edition.
  std::vector<std::function<void(AccountHandler)>> operations = {
      [](AccountHandler h) {
        ConfigurationAccount::GetUserInfo_NickName_password_reg_type_LoginTyoe_handler("zz", "zz", "h", "0", 1, h);
      },
      [](AccountHandler h) { ConfigurationAccount::ModifyInfo_Mobile_Password_handler("e@x", "1", "p", h); },
      [](AccountHandler h) { ConfigurationAccount::BindingInfo_Mobile_Verify_handler("e@x", "1", "v", h); },
      [](AccountHandler h) { ConfigurationAccount::ModifyPassword_OldPassword_NewPassword_handler("abc", "o", "n", h); },
      [](AccountHandler h) {
        // The code passed here is empty.
        ConfigurationAccount::Registered_nickname_Password_verify_reg_typ_LoginTyoe_handler("zz", "zz", "h", "", "0", 1,
                                                                                           h);
      },
  };
  // Taken once, so every failure has to leave the account exactly as GivenAccount left it.
  const auto before = AccountSnapshot::Take();
  for (size_t o = 0; o < operations.size(); ++o) {
    for (const auto& r : replies) {
      SCOPED_TRACE("operation " + std::to_string(o) + ", reply " + r.reply.body);
      const size_t count = domestic_->Count();
      // Queues the reply the next request will get.
      domestic_->Script(r.reply);
      auto message = Await(operations[o]);
      // A failure answers with a text; nullopt would mean success.
      ASSERT_TRUE(message);
      EXPECT_FALSE(message->empty());
      EXPECT_EQ(*message, r.message);
      EXPECT_TRUE(AccountSnapshot::Take() == before);
      // A refused registration never tries the login.
      EXPECT_EQ(domestic_->Count(), count + 1);
    }
    // WithoutReply runs the block while the domestic requests get no answer, and the answer must
    // then be the network-lost text.
    SCOPED_TRACE("operation " + std::to_string(o) + ", no reply");
    WithoutReply(false, [&] { EXPECT_EQ(Await(operations[o]), lost); });
    EXPECT_TRUE(AccountSnapshot::Take() == before);
  }
  // The synchronous ones as well.
  for (const auto& r : replies) {
    domestic_->Script(r.reply);
    // value_or turns an unexpected success into "<nil>", so the mismatch shows up in the failure
    // message.
    EXPECT_EQ(ConfigurationAccount::SendCode_Email_UserName("1", "", "abc").value_or("<nil>"), r.message);
  }
  WithoutReply(false, [&] { EXPECT_EQ(ConfigurationAccount::SendCode_Email_UserName("1", "", "abc"), lost); });
}

TEST_F(AccountApiTest, ARegistrationEndsAsOneLoginWithOneAnswer) {
  auto c = Configuration::shareInstance();
  // Set beforehand to show that a kind-2 login neither overwrites the remembered name nor saves
  // one.
  c->setRecordUserName("kept");
  // Counts every answer over the three registrations; the test expects three, one each.
  std::atomic<int> calls{0};
  // Counts each answer on its way to Await's handler, so a second answer to the same registration
  // would be caught.
  auto counted = [&](std::function<void(AccountHandler)> start) {
    return Await([&, start](AccountHandler h) {
      start([&calls, h](const std::optional<std::string>& m) {
        ++calls;
        h(m);
      });
    });
  };
  // A phone registration: the phone number serves as both name and nickname, with the digest of
  // AccountState::kPhonePassword as the password, reg_type "1" and kind 2.
  auto registerPhone = [](AccountHandler h) {
    ConfigurationAccount::Registered_nickname_Password_verify_reg_typ_LoginTyoe_handler(
        "13800000000", "13800000000", zk::Md5Hex(AccountState::kPhonePassword), "246810", "1", 2, h);
  };

  // Accepted, then logged in: two requests, one answer, a kind-2 account.
  domestic_->Script(ScriptedReply::Text(R"({"result":1})"));
  // The replies are used in the order they were queued: first the register reply, then the login
  // reply.
  domestic_->Script(ScriptedReply::Text(R"({"result":1,"jwt":"j"})"));
  EXPECT_EQ(counted(registerPhone), std::nullopt);
  EXPECT_EQ(domestic_->Requests().at(0).path(), "/v2.1/register.php");
  EXPECT_EQ(domestic_->Requests().at(1).path(), "/v2.1/getuserinfo.php");
  EXPECT_TRUE(c->isLogin());
  EXPECT_EQ(c->UserName(), "13800000000");
  EXPECT_EQ(c->LoginType(), 2);
  // The login reply has no mobile, and the stored phone ends up as an empty text rather than
  // absent.
  EXPECT_EQ(c->Phone(), "");
  EXPECT_EQ(c->RecordUserName(), "kept");
  EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->objectForKey("RecordUserName_Key"));
  // Gives a duplicate answer time to arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), 1);

  // Accepted, but the login refused: the login's text, nothing stored.
  c->setIsLogin(false);
  // Clears the login and the name, so the snapshot shows whether the refused login stores
  // anything.
  c->setUserName(std::nullopt);
  const auto before = AccountSnapshot::Take();
  domestic_->Script(ScriptedReply::Text(R"({"result":1})"));
  domestic_->Script(ScriptedReply::Text(R"({"result":0,"errMsg":"login refused"})"));
  EXPECT_EQ(counted(registerPhone), "login refused");
  // Two requests from each registration so far: the second also went on to the login, which then
  // refused.
  EXPECT_EQ(domestic_->Count(), 4u);
  EXPECT_TRUE(AccountSnapshot::Take() == before);

  // No reply at all: the network text and no login request.
  WithoutReply(false, [&] {
    // The unanswered registration gets the network-lost text.
    EXPECT_EQ(counted(registerPhone), LocalizedText("ErrNetworkLost"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  // The unanswered registration added nothing here; no login request followed it.
  EXPECT_EQ(domestic_->Count(), 4u);
  // The unanswered request went to the silent server instead.
  EXPECT_GE(silent_->Connections(), 1u);
  // One answer per registration, three in all.
  EXPECT_EQ(calls.load(), 3);
  EXPECT_TRUE(AccountSnapshot::Take() == before);
}

TEST_F(AccountApiTest, CheckUserNameAnswersBeforeItReturns) {
  const std::string lost = LocalizedText("ErrNetworkLost");
  // Each case gives a reply and the message, mobile and e-mail the handler must receive.
  struct Case {
    ScriptedReply reply;
    std::optional<std::string> message, mobile, email;
  } cases[] = {
      {ScriptedReply::Text(R"({"result":1,"isExist":1,"mobile":13800000000,"email":"a@example.com"})"), std::nullopt,
       "13800000000", "a@example.com"},
      {ScriptedReply::Text(R"({"result":"1","isExist":"1","email":"a@example.com"})"), std::nullopt, std::nullopt,
       "a@example.com"},
      {ScriptedReply::Text(R"({"result":1,"isExist":0,"mobile":"1"})"), LocalizedText("UserNotExist"), std::nullopt,
       std::nullopt},
      {ScriptedReply::Text(R"({"result":1})"), LocalizedText("UserNotExist"), std::nullopt, std::nullopt},
      {ScriptedReply::Text(R"({"result":0,"errMsg":"bad sign","isExist":1})"), "bad sign", std::nullopt, std::nullopt},
      {ScriptedReply::Text("oops"), lost, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    domestic_->Script(c.reply);
    // Counted here and checked right after the call returns, so the handler has to run
    // synchronously, exactly once.
    int calls = 0;
    ConfigurationAccount::CheckUserName_handler("abc", [&](const auto& m, const auto& mobile, const auto& email) {
      ++calls;
      EXPECT_EQ(m, c.message);
      EXPECT_EQ(mobile, c.mobile);
      EXPECT_EQ(email, c.email);
    });
    EXPECT_EQ(calls, 1);
  }
  WithoutReply(false, [&] {
    int calls = 0;
    ConfigurationAccount::CheckUserName_handler("abc", [&](const auto& m, const auto& mobile, const auto& email) {
      ++calls;
      EXPECT_EQ(m, lost);
      EXPECT_FALSE(mobile);
      EXPECT_FALSE(email);
    });
    EXPECT_EQ(calls, 1);
  });
  // Without a handler the request is still made.
  const size_t before = domestic_->Count();
  // With a null handler there is nothing to answer, but the request is still sent.
  ConfigurationAccount::CheckUserName_handler("abc", nullptr);
  EXPECT_EQ(domestic_->Count(), before + 1);
  // Guards the cases above: if the localization returned the key itself, the UserNotExist cases
  // would be comparing the key with itself.
  EXPECT_NE(LocalizedText("UserNotExist"), "UserNotExist");
}

TEST_F(AccountApiTest, ANameThatCannotStandInAURLIsStillSentAndSigned) {
  // Set for the same purpose as in the other tests; this request passes its own user name.
  Configuration::shareInstance()->setUserName("abc");
  EXPECT_EQ(ConfigurationAccount::SendCode_Email_UserName("", "a b@example.com", "张三"), std::nullopt);
  ASSERT_EQ(domestic_->Count(), 1u);
  // The query as the server decodes it, which is what the signature covers.
  const std::string query = "by_mobile=0&email=a b@example.com&lc=zh_CN&mobile=&product_id=2&username=张三&version=713";
  // On the wire the blank becomes %20 and each Chinese character becomes its percent-escaped UTF-8
  // bytes, while s stays the digest of the unescaped query with the domestic key appended.
  EXPECT_EQ(domestic_->Requests()[0].target,
            "/v2.1/sendcaptcha.php?by_mobile=0&email=a%20b@example.com&lc=zh_CN&mobile=&product_id=2"
            "&username=%E5%BC%A0%E4%B8%89&version=713&s=" +
                zk::Md5Hex(query + "@8hYtRq3Nw^pzK5d"));
}
