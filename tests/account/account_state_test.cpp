// The account kept in the configuration: the login record and what the
// login-event delegate sees, the log-out, the automatic login of each edition
// and saved kind, and logins racing the main thread's reads.
#include <atomic>
#include <mutex>
#include <thread>

#include "account/AccountState.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/account/account_testing.h"
#include "toolkit/LocalizedText.h"

using namespace accounttest;

namespace {

// What the delegate could read when it was told.
struct Seen {
  // savedUser is the UserName_Key value in user defaults at the moment of the notice, so it shows
  // whether the saved record was updated before or after the delegate was told.
  std::optional<std::string> userName, nickName, password, phone, email, jwt, savedUser;
  int64_t loginType = -1;
  bool isLogin = false;
  // Records the thread of each notice, since logins notify from a different thread than the
  // test's.
  std::thread::id thread;
};

// Every notice is stored under a mutex, because logins notify from another thread while the test
// reads the results.
class RecordingDelegate : public ConfigurationDelegate {
 public:
  void LoginMessage() override {
    auto c = Configuration::shareInstance();
    Seen s{c->UserName(), c->NickName(), c->Password(), c->Phone(), c->Email(), c->Jwt(),
           NSUserDefaults::standardUserDefaults()->stringForKey("UserName_Key"), c->LoginType(), c->isLogin(),
           std::this_thread::get_id()};
    // The configuration is read before the lock is taken; only the vector needs guarding.
    std::lock_guard lock(mutex_);
    logins_.push_back(s);
  }
  void OutLoginMessage() override {
    std::lock_guard lock(mutex_);
    outs_.push_back(std::this_thread::get_id());
  }
  // Returns a copy taken under the lock, so the caller can iterate while notices are still coming
  // in.
  std::vector<Seen> logins() {
    std::lock_guard lock(mutex_);
    return logins_;
  }
  std::vector<std::thread::id> outs() {
    std::lock_guard lock(mutex_);
    return outs_;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> logins_;
  std::vector<std::thread::id> outs_;
};

class AccountStateTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // A skipped test must not install a delegate.
    if (IsSkipped()) return;
    delegate_ = std::make_shared<RecordingDelegate>();
    Configuration::shareInstance()->setLoginEventDelegate(delegate_);
  }
  // Logs in on the domestic edition with the given reply queued, using "hash-" plus the user name
  // as the password and reg_type "0"; returns the answer text, or nullopt on success.
  std::optional<std::string> Login(const std::string& user, const std::string& nick, int64_t kind,
                                   const std::string& reply) {
    domestic_->Script(ScriptedReply::Text(reply));
    return Await([&](AccountHandler h) {
      ConfigurationAccount::GetUserInfo_NickName_password_reg_type_LoginTyoe_handler(user, nick, "hash-" + user, "0",
                                                                                    kind, h);
    });
  }
  std::shared_ptr<RecordingDelegate> delegate_;
};

}  // namespace

TEST_F(AccountStateTest, TheDelegateIsToldBeforeTheTokenAndTheSavedAccountChange) {
  // Planted so the notice can show that the saved name had not been overwritten yet.
  NSUserDefaults::standardUserDefaults()->setObject_forKey("before", "UserName_Key");
  ASSERT_EQ(Login("first", "First", 1, R"({"result":1,"mobile":"138","email":"f@x","jwt":"t1"})"), std::nullopt);
  ASSERT_EQ(Login("second", "Second", 3, R"({"result":1,"jwt":"t2"})"), std::nullopt);
  auto seen = delegate_->logins();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].userName, "first");
  EXPECT_EQ(seen[0].nickName, "First");
  EXPECT_EQ(seen[0].password, "hash-first");
  EXPECT_EQ(seen[0].loginType, 1);
  EXPECT_EQ(seen[0].phone, "138");
  EXPECT_EQ(seen[0].email, "f@x");
  EXPECT_TRUE(seen[0].isLogin);
  // At the first notice no token has been stored yet, so it is set after the delegate is told.
  EXPECT_EQ(seen[0].jwt, std::nullopt);
  EXPECT_EQ(seen[0].savedUser, "before");
  EXPECT_NE(seen[0].thread, std::this_thread::get_id());
  // A second login overwrites and tells again; the token is still the first's.
  EXPECT_EQ(seen[1].userName, "second");
  // The second reply has no mobile or e-mail, so they read as empty texts and nothing is kept from
  // the first login.
  EXPECT_EQ(seen[1].phone, "");
  EXPECT_EQ(seen[1].email, "");
  EXPECT_EQ(seen[1].jwt, "t1");
  EXPECT_EQ(seen[1].savedUser, "first");
  auto c = Configuration::shareInstance();
  EXPECT_EQ(c->Jwt(), "t2");
  // Only the account-name login is remembered for the login form.
  EXPECT_EQ(c->RecordUserName(), "first");
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("RecordUserName_Key"), "first");
  // The saved kind follows the latest login.
  EXPECT_EQ(NSUserDefaults::standardUserDefaults()->integerForKey("AutomaticLogin_Key"), 3);
}

TEST_F(AccountStateTest, SaveUserInfoIgnoresAnythingButASuccess) {
  auto c = Configuration::shareInstance();
  // Failing results, an empty object, an array and a bare number: none of them may touch the
  // account.
  for (const char* text : {R"({"result":0,"mobile":"1","jwt":"x"})", R"({"result":"2"})", R"({})", R"([1])", "1"}) {
    AccountState::SaveUserInfo(*zk::ParseJson(text));
    EXPECT_FALSE(c->isLogin()) << text;
    EXPECT_FALSE(c->Phone()) << text;
    EXPECT_FALSE(c->Jwt()) << text;
  }
  EXPECT_TRUE(delegate_->logins().empty());
  // A numeric mobile is stored as its decimal text, and the absent e-mail becomes an empty text.
  AccountState::SaveUserInfo(*zk::ParseJson(R"({"result":"1","mobile":13800000000})"));
  EXPECT_TRUE(c->isLogin());
  EXPECT_EQ(c->Phone(), "13800000000");
  EXPECT_EQ(c->Email(), "");
  // Only the successful save notified the delegate.
  EXPECT_EQ(delegate_->logins().size(), 1u);
}

TEST_F(AccountStateTest, LoggingOutForgetsThePasswordButKeepsTheName) {
  ASSERT_EQ(Login("abc", "Nick", 1, R"({"result":1,"mobile":"138","email":"a@x","jwt":"t"})"), std::nullopt);
  // Logging out tells the delegate on the calling thread, before OutLogin returns.
  AccountState::OutLogin();
  auto c = Configuration::shareInstance();
  EXPECT_FALSE(c->isLogin());
  EXPECT_EQ(c->Password(), "");
  EXPECT_EQ(c->NickName(), "");
  EXPECT_EQ(c->LoginType(), 0);
  EXPECT_FALSE(c->Phone());
  EXPECT_FALSE(c->Email());
  EXPECT_EQ(c->UserName(), "abc");
  EXPECT_EQ(c->RecordUserName(), "abc");
  // The token survives the log-out.
  EXPECT_EQ(c->Jwt(), "t");
  auto d = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(d->stringForKey("UserName_Key"), "abc");
  EXPECT_EQ(d->stringForKey("Nickname_Key"), "");
  EXPECT_EQ(d->stringForKey("Password_Key"), "");
  EXPECT_EQ(d->integerForKey("AutomaticLogin_Key"), 0);
  EXPECT_EQ(d->stringForKey("RecordUserName_Key"), "abc");
  EXPECT_EQ(delegate_->outs(), std::vector<std::thread::id>{std::this_thread::get_id()});

  // The next automatic login: the domestic edition has nothing to send, the
  // international one sends an account login with the kept name.
  AccountState::RefreshUserInfo([](const auto&) { ADD_FAILURE() << "no login was due"; });
  // The only domestic request is the login from the start of the test.
  EXPECT_EQ(domestic_->Count(), 1u);
  SetEdition(true);
  // The international edition still logs in with the kept name, an empty password and reg_type
  // "0".
  EXPECT_EQ(Await([](AccountHandler h) { AccountState::RefreshUserInfo(h); }), std::nullopt);
  ASSERT_EQ(international_->Count(), 1u);
  EXPECT_EQ(international_->Requests()[0].target,
            Signed(true, "getuserinfo.php",
                   "lc=en_GB&password=&product_id=2&reg_type=0&uid=0123456789abcdef&username=abc&version=713"));
}

TEST_F(AccountStateTest, TheAutomaticLoginSendsTheSavedKindTheEditionKnows) {
  struct Case {
    bool international;
    int64_t saved;
    // Each case gives the edition, the saved kind, the reg_type that must be sent (nullptr when
    // nothing is sent) and the kind stored after the login.
    const char* regType;  // nullptr: nothing is sent
    int64_t kind;
  } cases[] = {
      {true, 0, "0", 1},  {true, 1, "0", 1},  {true, 2, "0", 1},  {true, 3, "0", 1},
      {true, 4, "0", 1},  {true, 5, "2", 5},  {true, 6, "1", 6},  {true, 7, "3", 7},
      {false, 0, nullptr, 0}, {false, 1, "0", 1}, {false, 2, "1", 2}, {false, 3, "2", 3},
      {false, 4, "2", 4}, {false, 5, nullptr, 0}, {false, 6, nullptr, 0}, {false, 7, nullptr, 0},
  };
  auto c = Configuration::shareInstance();
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.international ? "international" : "domestic") + " kind " + std::to_string(k.saved));
    SetEdition(k.international);
    c->setUserName("u");
    c->setNickName("n");
    c->setPassword("p");
    c->setLoginType(k.saved);
    // Each case starts logged out with the same saved name, nickname and password; only the kind
    // differs.
    c->setIsLogin(false);
    RecorderServer& server = Server(k.international);
    const size_t before = server.Count();
    if (!k.regType) {
      std::atomic<bool> called{false};
      AccountState::RefreshUserInfo([&](const auto&) { called = true; });
      // A request that is sent afterwards is the only one the server sees.
      ConfigurationAccount::CheckUserName_handler("marker", nullptr);
      ASSERT_EQ(server.Count(), before + 1);
      // The path shows the one recorded request is the marker, not a login.
      EXPECT_EQ(server.Requests().back().path(), "/v2.1/checkusername.php");
      // When no login is due, the handler is never called.
      EXPECT_FALSE(called.load());
      EXPECT_FALSE(c->isLogin());
      continue;
    }
    const std::string lc = k.international ? "en_GB" : "zh_CN";
    EXPECT_EQ(Await([](AccountHandler h) { AccountState::RefreshUserInfo(h); }), std::nullopt);
    ASSERT_EQ(server.Count(), before + 1);
    EXPECT_EQ(server.Requests().back().target,
              Signed(k.international, "getuserinfo.php",
                     "lc=" + lc + "&password=p&product_id=2&reg_type=" + k.regType +
                         "&uid=0123456789abcdef&username=u&version=713"));
    EXPECT_TRUE(c->isLogin());
    // The stored kind is the mapped one, so international kinds 0 to 4 come back as 1.
    EXPECT_EQ(c->LoginType(), k.kind);
  }
}

TEST_F(AccountStateTest, ARefusedAutomaticLoginLeavesTheAccountAsLoaded) {
  auto c = Configuration::shareInstance();
  c->setUserName("u");
  c->setPassword("stale");
  c->setLoginType(2);
  domestic_->Script(ScriptedReply::Text(R"({"result":0,"errMsg":"密码错误。"})"));
  EXPECT_EQ(Await([](AccountHandler h) { AccountState::RefreshUserInfo(h); }), "密码错误。");
  EXPECT_FALSE(c->isLogin());
  // The refused login keeps the loaded password and kind.
  EXPECT_EQ(c->Password(), "stale");
  EXPECT_EQ(c->LoginType(), 2);
  EXPECT_TRUE(delegate_->logins().empty());

  // Without a handler the login still happens and the delegate hears of it.
  AccountState::RefreshUserInfo(nullptr);
  // With no handler to wait on, the test polls until the delegate hears of the login.
  ASSERT_TRUE(nettest::WaitUntil([&] { return delegate_->logins().size() == 1; }));
  // The saved kind is written last: the record is then complete.
  ASSERT_TRUE(nettest::WaitUntil(
      [&] { return NSUserDefaults::standardUserDefaults()->integerForKey("AutomaticLogin_Key") == 2; }));
  EXPECT_TRUE(c->isLogin());
}

// 24 logins are answered off the main thread while the main thread keeps reading the account and
// logging out.
TEST_F(AccountStateTest, LoginsOnTheSessionQueueRaceTheMainThreadSafely) {
  constexpr int kLogins = 24;
  auto c = Configuration::shareInstance();
  std::atomic<int> answered{0};
  std::atomic<int> failures{0};
  for (int i = 0; i < kLogins; ++i) {
    const std::string user = "user" + std::to_string(i);
    ConfigurationAccount::GetUserInfo_NickName_password_reg_type_LoginTyoe_handler(
        user, user, "hash", "0", 1 + i % 2, [&](const std::optional<std::string>& m) {
          if (m) ++failures;
          ++answered;
        });
  }
  // Meanwhile the main thread reads, logs out and saves as the windows do.
  int rounds = 0;
  // The round limit bounds the loop in case answers stop coming.
  while (answered.load() < kLogins && rounds < 200000) {
    ++rounds;
    const auto name = c->UserName();
    const auto nick = c->NickName();
    if (name && nick) {
      // rfind with position 0 only matches at the start, so this is a prefix test: a name seen
      // mid-login must be one of the "user" names.
      EXPECT_EQ(name->rfind("user", 0), 0u);
    }
    (void)c->Phone();
    (void)c->Email();
    (void)c->Jwt();
    (void)c->isLogin();
    (void)c->LoginType();
    (void)c->RecordUserName();
    // Logs out every 500 rounds, racing the logins that are still pending.
    if (rounds % 500 == 0) AccountState::OutLogin();
    std::this_thread::yield();
  }
  ASSERT_TRUE(nettest::WaitUntil([&] { return answered.load() == kLogins; }));
  EXPECT_EQ(failures.load(), 0);
  // Each login notifies once, whatever log-outs happened in between.
  EXPECT_EQ(delegate_->logins().size(), static_cast<size_t>(kLogins));
  for (const auto& s : delegate_->logins()) EXPECT_EQ(s.userName.value_or("").rfind("user", 0), 0u);
  AccountState::OutLogin();
  EXPECT_FALSE(c->isLogin());
  EXPECT_FALSE(c->Phone());
  // One request per login; the log-outs sent nothing.
  EXPECT_EQ(domestic_->Count(), static_cast<size_t>(kLogins));
}
