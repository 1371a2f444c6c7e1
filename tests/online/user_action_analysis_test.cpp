// The statistics client against a recorder on 127.0.0.1: the styled JSON
// payloads, the encrypted bodies (decrypted with OpenSSL), the reply rule,
// the no-reply and time-out paths, and the file upload.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <thread>

#include "online/AesCipher.h"
#include "online/OnlineHosts.h"
#include "online/UserActionAnalysis.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Digest.h"
#include "tests/online/helpers/NetTesting.h"
#include "tests/online/helpers/StderrCapture.h"

using namespace nettest;

namespace {

// The plain text of a body: Base64, then AES-128-ECB with PKCS#7 under the
// statistics key, undone by OpenSSL.
std::string Decrypt(const std::string& body) {
  // Failures return marker texts instead of aborting, so the comparing EXPECT_EQ prints them in
  // its message.
  auto cipher = zk::Base64Decode(body);
  if (!cipher) return "<not base64>";
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // ECB takes no IV, hence the last nullptr; AES-128 reads 16 key bytes from kStatisticsKey.
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(kStatisticsKey), nullptr);
  // Update may write up to the input size plus one 16-byte block, so the buffer gets that much
  // room.
  std::string out(cipher->size() + 16, '\0');
  int n = 0, m = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(cipher->data()), static_cast<int>(cipher->size()));
  // Final checks and strips the PKCS#7 padding, writing m more bytes after the n that Update
  // wrote.
  bool ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return "<bad padding>";
  // Trims the buffer to the n + m plain bytes actually produced.
  out.resize(static_cast<size_t>(n + m));
  return out;
}

class StatisticsTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(server_.ok());
    Route(online_hosts::kStatisticsInternational, 80, server_);
    ua_ = std::make_shared<UserActionAnalysis>();
    // The start-up order.
    ua_->SetDomainName(online_hosts::kStatisticsInternational);
    // These values feed every payload below: Os "Mac-10.15.7", AppId 2, Version "3.2.10", channel
    // "0" and the machine code.
    ua_->SetOS("Mac-10.15.7");
    ua_->SetAppId(2);
    ua_->SetVersion("3.2.10");
    ua_->SetChannelCode("0");
    ua_->SetMachineCode("0123456789abcdef");
  }
  RecorderServer server_;
  std::shared_ptr<UserActionAnalysis> ua_;
};

// The expected ProductPayload(1): keys in alphabetical order, a three-space indent, " : "
// separators and a closing newline; TypeId takes the argument 1 and OsBit is 0.
const char* const kProductText =
    "{\n"
    "   \"AppId\" : 2,\n"
    "   \"ChannelCode\" : \"0\",\n"
    "   \"MachineCode\" : \"0123456789abcdef\",\n"
    "   \"Os\" : \"Mac-10.15.7\",\n"
    "   \"OsBit\" : 0,\n"
    "   \"TypeId\" : 1,\n"
    "   \"Version\" : \"3.2.10\"\n"
    "}\n";

}  // namespace

TEST_F(StatisticsTest, PayloadsAreStyledTextsInKeyOrder) {
  EXPECT_EQ(ua_->ProductPayload(1), kProductText);
  EXPECT_EQ(ua_->ErrorPayload("崩溃 é\n\"x\""),
            "{\n"
            "   \"AppId\" : 2,\n"
            "   \"Content\" : \"\\u5d29\\u6e83 \\u00e9\\n\\\"x\\\"\",\n"
            "   \"Os\" : \"Mac-10.15.7\",\n"
            "   \"OsBit\" : 0,\n"
            "   \"Version\" : \"3.2.10\"\n"
            "}\n");
  // With no contact given, the Contact key is left out entirely, not sent empty.
  EXPECT_EQ(ua_->FeedbackPayload(std::string("slow"), std::nullopt),
            "{\n   \"AppId\" : 2,\n   \"Content\" : \"slow\",\n   \"Version\" : \"3.2.10\"\n}\n");
  // Logs keep the order in which they were added while each entry's keys are sorted; Mode is 2
  // when bHasValue is true and 1 when it is false.
  ua_->AddLog_uTimes_bHasValue_lpValue("scan", 3, true, "deep");
  ua_->AddLog_uTimes_bHasValue_lpValue("quit", 1, false, "");
  EXPECT_EQ(ua_->EventPayload(),
            "{\n"
            "   \"AppId\" : 2,\n"
            "   \"Logs\" : [\n"
            "      {\n"
            "         \"Code\" : \"scan\",\n"
            "         \"Mode\" : 2,\n"
            "         \"Times\" : 3,\n"
            "         \"Value\" : \"deep\"\n"
            "      },\n"
            "      {\n"
            "         \"Code\" : \"quit\",\n"
            "         \"Mode\" : 1,\n"
            "         \"Times\" : 1,\n"
            "         \"Value\" : \"\"\n"
            "      }\n"
            "   ],\n"
            "   \"MachineCode\" : \"0123456789abcdef\",\n"
            "   \"OsBit\" : 0,\n"
            "   \"Username\" : \"\",\n"
            "   \"Version\" : \"3.2.10\"\n"
            "}\n");
}

TEST_F(StatisticsTest, WaitingReportPostsTheEncryptedPayloadAndReadsTheReplyInteger) {
  struct Case {
    ScriptedReply reply;
    bool expected;
  } cases[] = {
      {ScriptedReply::Text("1"), true},         {ScriptedReply::Text(" 12abc"), true},
      {ScriptedReply::Text("0"), false},        {ScriptedReply::Text("-4"), false},
      {ScriptedReply::Text("abc"), false},      {ScriptedReply::Text(""), false},
      {ScriptedReply::Text("\xff" "5"), false},
  };
  // All replies are queued first; each waiting report then takes the next one in order, so case i
  // pairs with request i.
  for (const auto& c : cases) server_.Script(c.reply);
  // The reply rule per the cases: the body's leading integer must be above zero, so " 12abc" gives
  // true while "0", "-4", "abc", an empty body and a leading 0xff byte give false.
  for (const auto& c : cases) EXPECT_EQ(ua_->ProductAction_Asynch(1, true), c.expected) << c.reply.body;
  EXPECT_EQ(ua_->ActionType(), 1);

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  const auto& r = requests[0];
  // The recorded body must equal EncryEncode of the expected text byte for byte, so the encoding
  // is repeatable; Content-Length is the length of that Base64 text.
  std::string body = UserActionAnalysis::EncryEncode(kProductText);
  EXPECT_EQ(r.raw, "POST /action.ashx HTTP/1.1\r\nHost: stat.zemvok.com\r\nAccept: */*\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(Decrypt(r.body), kProductText);
}

TEST_F(StatisticsTest, WaitingReportWithoutReplyLogsAndAnswersNo) {
  // Captures stderr so the log lines written by the failing reports can be searched.
  StderrCapture log;
  ScriptedReply drop;
  drop.close = true;
  server_.Script(drop);
  // A dropped connection yields false and logs unknownError.
  EXPECT_FALSE(ua_->ErrorAction_Asynch("trace", true));
  server_.Script(ScriptedReply::Text("0"));
  // A "0" reply also yields false, but the log line carries the value as Error:0.
  EXPECT_FALSE(ua_->ErrorAction_Asynch("trace", true));
  std::string text = log.Text();
  log.Restore();
  EXPECT_NE(text.find("【日志】[ErrorAction]ProductAction - unknownError\n"), std::string::npos) << text;
  EXPECT_NE(text.find("【日志】[ErrorAction]ProductAction - Error:0\n"), std::string::npos) << text;
  ASSERT_EQ(server_.Count(), 2u);
  EXPECT_EQ(Decrypt(server_.Requests()[1].body), ua_->ErrorPayload("trace"));
  // The error report sets ActionType 6.
  EXPECT_EQ(ua_->ActionType(), 6);
}

TEST_F(StatisticsTest, WaitingReportTimesOutAfterSixtyIdleSeconds) {
  // Time comes from zk::Clock, which only moves when the test calls Advance.
  zk::VirtualTimeScope virtualTime;
  ScriptedReply hold;
  hold.hold = true;
  // Every request is held open with no reply.
  server_.SetDefault(hold);
  Handoff<bool> result;
  // The waiting call blocks, so it runs on its own thread and hands its result back through the
  // Handoff.
  std::thread caller([&] { result.Put(ua_->ProductAction_Asynch(3, true)); });
  ASSERT_TRUE(server_.WaitForRequests(1));
  zk::Clock::Advance(59);
  // At 59 idle seconds the call is still waiting: nothing arrives within 0.3 s.
  EXPECT_FALSE(result.Take(0.3));
  // Two more seconds make 61, past sixty, and the call ends with false.
  zk::Clock::Advance(2);
  auto r = result.Take(5);
  caller.join();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // Stops the recorder, which is still holding the connection open.
  server_.Stop();
}

TEST_F(StatisticsTest, NotWaitingAnswersAtOnceAndLogsTheReplyOnTheMainQueue) {
  StderrCapture log;
  server_.Script(ScriptedReply::Text("0"));
  // Without waiting the call returns true at once, whatever the reply; the later "0" is only
  // logged.
  EXPECT_TRUE(ua_->ErrorAction_Asynch("late", false));
  ASSERT_TRUE(server_.WaitForRequests(1));
  const std::string line = "【日志】[ErrorAction]ProductAction - Error:0";
  // The reply is logged from the main queue, so the loop pumps it until the line appears.
  EXPECT_TRUE(WaitUntil([&] {
    NSRunLoop::mainRunLoop()->runPending();
    return log.Text().find(line) != std::string::npos;
  }));
  log.Restore();
  EXPECT_EQ(Decrypt(server_.Requests()[0].body), ua_->ErrorPayload("late"));
}

TEST_F(StatisticsTest, EventsAreSentOnceAndOnlyWhenQueued) {
  // With no queued logs nothing is sent and the answer is false.
  EXPECT_FALSE(ua_->EventAction(true));
  EXPECT_EQ(server_.Count(), 0u);
  ua_->AddLog_uTimes_bHasValue_lpValue("exit", 1, false, "");
  std::string payload = ua_->EventPayload();
  server_.Script(ScriptedReply::Text("1"));
  EXPECT_TRUE(ua_->EventAction(true));
  // Sent logs are cleared, so the repeat call below finds none and posts nothing.
  EXPECT_EQ(ua_->QueuedLogCount(), 0u);
  EXPECT_EQ(ua_->ActionType(), 5);
  EXPECT_FALSE(ua_->EventAction(true));
  ASSERT_EQ(server_.Count(), 1u);
  EXPECT_EQ(server_.Requests()[0].path(), "/event.ashx");
  EXPECT_EQ(Decrypt(server_.Requests()[0].body), payload);
}

TEST_F(StatisticsTest, FeedbackLeavesOutAbsentTexts) {
  server_.SetDefault(ScriptedReply::Text("1"));
  // Each request carries only the text that is present: Content for the first, Contact for the
  // second.
  EXPECT_TRUE(ua_->Feedback_lpContack(std::string("slow scan"), std::nullopt));
  EXPECT_TRUE(ua_->Feedback_lpContack(std::nullopt, std::string("a@b.c")));
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path(), "/suggest.ashx");
  EXPECT_EQ(Decrypt(requests[0].body), "{\n   \"AppId\" : 2,\n   \"Content\" : \"slow scan\",\n   \"Version\" : \"3.2.10\"\n}\n");
  EXPECT_EQ(Decrypt(requests[1].body), "{\n   \"AppId\" : 2,\n   \"Contact\" : \"a@b.c\",\n   \"Version\" : \"3.2.10\"\n}\n");
  // The feedback action sets ActionType 8.
  EXPECT_EQ(ua_->ActionType(), 8);
}

TEST_F(StatisticsTest, FileUploadIsAByteExactMultipartPost) {
  std::string path = root_.path() + "/crash.txt";
  // The explicit length of 12 keeps the NUL and 0xff bytes, and the CR LF must survive unchanged.
  const std::string contents("line1\r\nbin\0\xff", 12);
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(contents.data(), 1, contents.size(), f);
  fclose(f);
  server_.SetDefault(ScriptedReply::Text("{}"));
  EXPECT_TRUE(ua_->DumpFileAction(path));
  // A missing file still returns true and posts an empty part, which is the second expected body.
  EXPECT_TRUE(ua_->DumpFileAction(root_.path() + "/missing.txt"));
  ASSERT_TRUE(server_.WaitForRequests(2));
  auto requests = server_.Requests();
  const std::string boundary = "-RYEOL-FB3B405B7EAE495aB0C0295C54D4E096-";
  const std::string head = "\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"12312asdasd.tmp\"\r\n"
                           "Content-Type:text/plain \r\nContent-Transfer-Encoding: binary\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  for (size_t i = 0; i < 2; ++i) {
    // Case 0 is the real file's bytes; case 1 is the empty part from the missing file.
    const std::string body = head + (i == 0 ? contents : std::string()) + tail;
    // The two uploads may arrive in either order.
    bool found = false;
    for (const auto& r : requests) {
      if (r.body != body) continue;
      found = true;
      // The query repeats aid, v and os from the setup values, with b=64.
      EXPECT_EQ(r.raw, "POST /errorfile.ashx?aid=2&v=3.2.10&os=Mac-10.15.7&b=64 HTTP/1.1\r\nHost: stat.zemvok.com\r\n"
                       "Accept: */*\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    EXPECT_TRUE(found) << i;
  }
}

TEST_F(StatisticsTest, LogUploadNeedsANonEmptyLogFile) {
  // With no log file yet there is nothing to upload, so the answer is false.
  EXPECT_FALSE(ua_->UploadLogAction());
  std::string path = UserActionAnalysis::LogFilePath();
  // The log path must lie under the test root, so writing it cannot touch a real log.
  EXPECT_EQ(path.rfind(root_.path(), 0), 0u) << path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  { std::ofstream(path) << ""; }
  // An empty file counts as no log: still false.
  EXPECT_FALSE(ua_->UploadLogAction());
  { std::ofstream(path) << "last run"; }
  server_.SetDefault(ScriptedReply::Text("1"));
  EXPECT_TRUE(ua_->UploadLogAction());
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_EQ(server_.Count(), 1u);
  // The log's text goes out as an error payload, with the file contents as Content.
  EXPECT_EQ(Decrypt(server_.Requests()[0].body), ua_->ErrorPayload("last run"));
}
