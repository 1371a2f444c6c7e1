// The base of the account tests: the domestic account server on plain HTTP
// and the international one over TLS with a test CA, both recorders on
// 127.0.0.1, a fixed machine code and version, and waiting helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "account/AccountHosts.h"
#include "account/ConfigurationAccount.h"
#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "platform/foundation/Digest.h"
#include "tests/online/helpers/NetTesting.h"
#include "tests/online/helpers/TestCertificates.h"

namespace accounttest {

using nettest::Handoff;
using nettest::RecordedRequest;
using nettest::RecorderServer;
using nettest::ScriptedReply;

inline constexpr const char* kUid = "0123456789abcdef";
inline constexpr const char* kVersion = "713";

class AccountTest : public nettest::NetTest {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zk-acct-ca-XXXXXX";
    certFolder_ = mkdtemp(tmpl.data());
    certs_ = new std::optional<nettest::TestCertificates>(
        nettest::MakeTestCertificates(certFolder_, {account_hosts::kInternational}));
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(certFolder_, ec);
  }

  void SetUp() override {
    NetTest::SetUp();
    if (!*certs_) GTEST_FAIL() << "the openssl command is needed to make a test CA";
    domestic_ = std::make_unique<RecorderServer>();
    silent_ = std::make_unique<RecorderServer>();
    ScriptedReply drop;
    drop.close = true;
    silent_->SetDefault(drop);
    ASSERT_TRUE(silent_->ok());
    international_ = std::make_unique<RecorderServer>(std::make_pair((*certs_)->certFile, (*certs_)->keyFile));
    ASSERT_TRUE(domestic_->ok());
    ASSERT_TRUE(international_->ok());
    Route(account_hosts::kDomestic, 80, *domestic_);
    Route(account_hosts::kInternational, 443, *international_);
    nettest::Transport::shared().SetCA((*certs_)->caFile);
    domestic_->SetDefault(ScriptedReply::Text(R"({"result":1})"));
    international_->SetDefault(ScriptedReply::Text(R"({"result":1})"));
    auto config = Configuration::shareInstance();
    config->setMachineCode(kUid);
    config->setAppVersion(kVersion);
    SetEdition(false);
  }

  // The domestic edition speaks simplified Chinese; the international one
  // here English, so the locale code shows which edition built a query.
  void SetEdition(bool international) {
    auto language = NSLanguage::shareInstance();
    language->setInternational(international ? 1 : 0);
    language->setLanguage(international ? 0 : 1);
  }
  RecorderServer& Server(bool international) { return international ? *international_ : *domestic_; }

  // Runs an asynchronous operation and returns what its handler received;
  // fails the test when the handler is not called.
 public:
  // Runs `f` while the edition's server closes every connection without a
  // word (a single dropped connection would only make the client retry).
  template <typename F>
  void WithoutReply(bool international, F f) {
    const char* host = international ? account_hosts::kInternational : account_hosts::kDomestic;
    const int port = international ? 443 : 80;
    Route(host, port, *silent_);
    f();
    Route(host, port, Server(international));
  }

  template <typename Start>
  std::optional<std::string> Await(Start start) {
    auto box = std::make_shared<Handoff<std::optional<std::string>>>();
    start([box](const std::optional<std::string>& message) { box->Put(message); });
    auto got = box->Take(15);
    EXPECT_TRUE(got.has_value()) << "the handler was not called";
    return got.value_or(std::optional<std::string>("<no call>"));
  }

 protected:
  // The signed target an operation must send.
  static std::string Signed(bool international, const std::string& file, const std::string& query) {
    const std::string key = international ? "Tq7^mWx2LpR9vKbE" : "@8hYtRq3Nw^pzK5d";
    return std::string(international ? "/v1.0/" : "/v2.1/") + file + "?" + query + "&s=" + zk::Md5Hex(query + key);
  }

  static inline std::string certFolder_;
  static inline std::optional<nettest::TestCertificates>* certs_ = nullptr;
  std::unique_ptr<RecorderServer> domestic_;
  std::unique_ptr<RecorderServer> international_;
  std::unique_ptr<RecorderServer> silent_;
};

}  // namespace accounttest
