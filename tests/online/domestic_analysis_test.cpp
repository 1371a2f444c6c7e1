// The domestic statistics client: the signed GET reports byte for byte, the
// strict reply rule, the crash-file upload and its JSON reply rule, and the
// thread the handlers run on.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/Configuration.h"
#include "online/NSUserAnalysis.h"
#include "online/OnlineHosts.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Digest.h"
#include "tests/online/helpers/NetTesting.h"

using namespace nettest;

namespace {

// Records what a handler saw: the reported result, and whether it ran on the main thread or on the
// shared session's delegate queue.
struct Verdict {
  bool success;
  bool onMainThread;
  bool onSessionQueue;
};

// The handler captures the Handoff by reference, so the Handoff must outlive the request; each
// test keeps it in scope until Take returns.
NSUserAnalysis::Handler Into(Handoff<Verdict>& out) {
  return [&out](bool ok) {
    out.Put(Verdict{ok, NSThread::isMainThread(), NSURLSession::sharedSession()->delegateQueue()->isCurrent()});
  };
}

class DomesticTest : public NetTest {
 protected:
  // Routes the statistics host's port 80 to the recorder and sets the configuration values that
  // reports read. Partner 17 is checked against the query later.
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(server_.ok());
    Route(online_hosts::kDomesticAnalysis, 80, server_);
    auto config = Configuration::shareInstance();
    config->setMachineCode("0123456789abcdef");
    config->setAppVersion("3210");
    config->setPartner("17");
  }
  RecorderServer server_;
};

}  // namespace

// The query fields come in a fixed order. The CPU text loses its blanks and has its parentheses
// percent-encoded, winver gets a "Mac-" prefix, partner_id comes from the values passed, and sign
// is the MD5 hex of "1" followed by the timestamp.
TEST(DomesticQuery, IsSignedWithTheMd5OfOneAndTheTimestamp) {
  NSUserAnalysis::Values v{"0123456789abcdef", std::string("10.15.7"), "Intel(R) Core(TM) i7", "3210", "0",
                           "https://dl.example.com/x.dmg"};
  EXPECT_EQ(NSUserAnalysis::ReportQuery("1700000000", v),
            "t=1700000000&product_id=1&uid=0123456789abcdef&winver=Mac-10.15.7&cpu=Intel%28R%29Core%28TM%29i7"
            "&version=3210&partner_id=0&downurl=https://dl.example.com/x.dmg&sign=d151b4ad775bbc7d5220f0bb1988a372");
}

// Only a body of exactly "1" counts as success; a trailing newline, a leading blank, "0" or a JSON
// object all give false. The handler runs on the session's delegate queue, not on the main thread.
TEST_F(DomesticTest, ReportsAreSignedGetsAndOnlyTheReplyOneCounts) {
  struct Case {
    ScriptedReply reply;
    bool expected;
  } cases[] = {
      {ScriptedReply::Text("1"), true},   {ScriptedReply::Text("1\n"), false},
      {ScriptedReply::Text("0"), false},  {ScriptedReply::Text("{\"result\":1}"), false},
      {ScriptedReply::Text(" 1"), false},
  };
  auto analysis = NSUserAnalysis::shareInstance();
  for (const auto& c : cases) {
    server_.Script(c.reply);
    Handoff<Verdict> out;
    analysis->AppActive(Into(out));
    auto v = out.Take();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->success, c.expected) << c.reply.body;
    EXPECT_FALSE(v->onMainThread);
    EXPECT_TRUE(v->onSessionQueue);
  }
  Handoff<Verdict> out;
  analysis->AppInstalled(Into(out));
  ASSERT_TRUE(out.Take());
  analysis->AppCrash(Into(out));
  ASSERT_TRUE(out.Take());

  auto requests = server_.Requests();
  // There is one request per case, plus the install and crash reports.
  ASSERT_EQ(requests.size(), std::size(cases) + 2);
  std::vector<std::string> paths;
  for (const auto& r : requests) {
    std::smatch m;
    std::string query = r.query();
    // The timestamp is ten digits, and rebuilding the query from it and the current values must
    // give the same text.
    ASSERT_TRUE(std::regex_match(query, m, std::regex("t=([0-9]{10})&.*"))) << query;
    std::string t = m[1];
    EXPECT_EQ(query, NSUserAnalysis::ReportQuery(t, NSUserAnalysis::Values::Current()));
    EXPECT_NE(query.find("&version=3210&partner_id=17&"), std::string::npos);
    EXPECT_TRUE(query.ends_with("&sign=" + zk::Md5Hex("1" + t))) << query;
    // Each report is a bare GET with only Host and Accept headers, byte for byte.
    EXPECT_EQ(r.raw, "GET " + r.target + " HTTP/1.1\r\nHost: tj.zemvok.cn\r\nAccept: */*\r\n\r\n");
    paths.push_back(r.path());
  }
  // The active, install and crash reports go to three different paths, in the order they were
  // sent.
  EXPECT_EQ(paths.front(), "/api/mac/activityLog");
  EXPECT_EQ(paths[std::size(cases)], "/api/mac/installationQuantity");
  EXPECT_EQ(paths.back(), "/api/mac/exitLog");
}

// A connection that closes without a reply gives false.
TEST_F(DomesticTest, NetworkFailureAndAnInvalidURLGiveNo) {
  ScriptedReply drop;
  drop.close = true;
  server_.Script(drop);
  Handoff<Verdict> out;
  NSUserAnalysis::shareInstance()->AppInstalled(Into(out));
  auto v = out.Take();
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->success);

  // A download address with a blank makes the URL invalid: no request.
  std::optional<NSError> error;
  Handoff<bool> done;
  NSUserAnalysis::GetHttpURL_completionHandler("http://tj.zemvok.cn/api/mac/activityLog?downurl=a b",
                                               [&](const auto& data, const auto&, const auto& e) {
                                                 error = e;
                                                 done.Put(!data);
                                               });
  // The handler gets no data and an unsupported-URL error, and the recorder still holds only the
  // dropped request.
  ASSERT_EQ(done.Take(), true);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, NSURLErrorUnsupportedURL);
  EXPECT_EQ(server_.Count(), 1u);
}

// The upload is a POST whose query carries only t, product_id, uid and sign. Its multipart body
// uses a fixed boundary: two form fields, then the file part with its name and contents, then the
// closing boundary, and Content-Length matches the body's byte count.
TEST_F(DomesticTest, CrashFileUploadIsAByteExactMultipartPost) {
  std::string path = root_.path() + "/20260101-101010.crash";
  std::ofstream(path, std::ios::binary) << "Thread 0 crashed\n";
  server_.Script(ScriptedReply::Text("{\"code\":1}"));
  Handoff<Verdict> out;
  NSUserAnalysis::shareInstance()->AppCrashFile_FilePath_handler("20260101-101010.crash", path, Into(out));
  auto v = out.Take();
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->success);

  ASSERT_EQ(server_.Count(), 1u);
  auto r = server_.Requests()[0];
  std::smatch m;
  std::string query = r.query();
  ASSERT_TRUE(std::regex_match(query, m, std::regex("t=([0-9]{10})&product_id=1&uid=0123456789abcdef&sign=([0-9a-f]{32})")))
      << query;
  EXPECT_EQ(m[2].str(), zk::Md5Hex("1" + m[1].str()));
  const std::string body =
      "--unique-consistent-string\r\nContent-Disposition: form-data; name=UPLOADCARE_PUB_KEY\r\n\r\nzzmlzowidydnb\r\n"
      "--unique-consistent-string\r\nContent-Disposition: form-data; name=UPLOADCARE_STORE\r\n\r\n1\r\n"
      "--unique-consistent-string\r\nContent-Disposition: form-data; name=file; filename=20260101-101010.crash\r\n"
      "Content-Type: text/html\r\n\r\nThread 0 crashed\n\r\n"
      "--unique-consistent-string--\r\n";
  EXPECT_EQ(r.raw, "POST /api/mac/uploadQiniu?" + query +
                       " HTTP/1.1\r\nHost: tj.zemvok.cn\r\nAccept: */*\r\n"
                       "Content-Type: multipart/form-data; boundary=unique-consistent-string\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
  // An unreadable file sends the two form fields only.
  EXPECT_EQ(NSUserAnalysis::CrashUploadBody("x.crash", std::nullopt),
            "--unique-consistent-string\r\nContent-Disposition: form-data; name=UPLOADCARE_PUB_KEY\r\n\r\nzzmlzowidydnb\r\n"
            "--unique-consistent-string\r\nContent-Disposition: form-data; name=UPLOADCARE_STORE\r\n\r\n1\r\n"
            "--unique-consistent-string--\r\n");
}

// The JSON "code" field decides the result: 1, "yes" and true give true, while 0, " 0" or no field
// give false. A reply that is not a JSON object never calls the handler.
TEST_F(DomesticTest, CrashUploadReplyTable) {
  struct Case {
    const char* reply;
    std::optional<bool> expected;  // nullopt: the handler is not called
  } cases[] = {
      {"{\"code\":1}", true},      {"{\"code\":0}", false},     {"{}", false},
      {"{\"code\":\"yes\"}", true}, {"{\"code\":\" 0\"}", false}, {"{\"code\":true}", true},
      {"ok", std::nullopt},        {"[1]", std::nullopt},
  };
  std::string path = root_.path() + "/c.crash";
  std::ofstream(path) << "x";
  for (const auto& c : cases) {
    server_.Script(ScriptedReply::Text(c.reply));
    Handoff<Verdict> out;
    NSUserAnalysis::shareInstance()->AppCrashFile_FilePath_handler("c.crash", path, Into(out));
    if (c.expected) {
      auto v = out.Take();
      ASSERT_TRUE(v) << c.reply;
      EXPECT_EQ(v->success, *c.expected) << c.reply;
    } else {
      // The reply has come and gone through the session queue without a call.
      size_t before = server_.Count();
      ASSERT_TRUE(server_.WaitForRequests(before));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      NSURLSession::sharedSession()->delegateQueue()->sync([] {});
      EXPECT_FALSE(out.Has()) << c.reply;
    }
  }
}
