// The feedback window: photo slots, the photos' size and quality, and the
// submission (timestamp request, then the multipart upload) against a
// recorder server on 127.0.0.1, the body compared byte for byte.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "app/NSLanguage.h"
#include "online/OnlineHosts.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/foundation/Digest.h"
#include "tests/online/helpers/NetTesting.h"
#include "toolkit/LocalizedText.h"
#include "ui/online/NSWindowControllerNewFeedback.h"

namespace {

using nettest::ScriptedReply;
using C = NSWindowControllerNewFeedback;

// Each test gets the feedback host routed to a local recorder server, a new feedback window
// already shown, and its own temporary folder for photo files.
class FeedbackWindowTest : public nettest::NetTest {
 protected:
  zktest::AppKitDriver driver;
  nettest::RecorderServer server;
  // The controller under test is created again in each SetUp after resetShareInstance, so photos
  // and type from an earlier test never carry over.
  std::shared_ptr<C> w;
  std::string folder;

  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(server.ok());
    // Requests for the feedback host on port 80 reach the recorder server, which records them and
    // answers with the replies the test scripts.
    Route(online_hosts::kFeedback, 80, server);
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zk-feedback-XXXXXX";
    // mkdtemp fills in the XXXXXX of the template in place, which is why it gets the string's own
    // buffer.
    folder = mkdtemp(tmpl.data());
    NSLanguage::shareInstance()->setLanguage(1);  // the domestic edition's simplified Chinese
    // Without the reset, shareInstance would hand back the controller a former test left behind.
    C::resetSharedInstance();
    w = C::shareInstance();
    w->Show(nullptr);
    driver.Process();
  }
  void TearDown() override {
    // The fixture's reference is dropped before the shared one is reset, so the controller is not
    // kept alive past TearDown by the fixture.
    w.reset();
    C::resetSharedInstance();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::filesystem::remove_all(folder, ec);
    NetTest::TearDown();
  }
  // A photo file of that size: a gradient, so the encoder has work to do.
  std::string Photo(const std::string& name, int width, int height) {
    // Each pixel gets a different colour from integer division: at width 4000, x = 2000 gives red
    // 2000 * 255 / 4000 = 127.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(image.save(QString::fromStdString(path)));
    return path;
  }
  // Chooses the files (all in the test folder) in the open panel: the first
  // by its path, which opens the folder, then all of them by name, as a
  // user types several names into the panel.
  void AddPhotos(const std::vector<std::string>& paths, bool refused = false) {
    std::string names;
    // Every name is quoted and followed by a space, so {".../a.png", ".../b.png"} gives "a.png"
    // "b.png" with a trailing space.
    for (const auto& p : paths) names += "\"" + std::filesystem::path(p).filename().string() + "\" ";
    driver.AnswerPanel({paths.front(), names});
    // The answer is queued before the click, so the alert that refuses the photos is dismissed
    // when it comes.
    if (refused) driver.AnswerAlert(NSAlertFirstButtonReturn);
    const int n = static_cast<int>(w->SelectImageArr().size());
    // The click goes to the slot after the last photo: with 2 photos SelectPhoto3Bt, and with 4 or
    // more always SelectPhoto5Bt.
    driver.Click(*driver.Find<NSButton>(*w, "SelectPhoto" + std::to_string(std::min(n, 4) + 1) + "Bt"));
    driver.Process();
  }
  bool Visible(const std::string& name) { return !driver.Find<NSView>(*w, name)->isHidden(); }
  void Type(const std::string& text) {
    driver.Find<NSTextField>(*w, "ContentTextField")->setStringValue(text);
  }
  // Polls up to 60000 times with 5 ms sleeps, at least five minutes in all, until the driver has
  // shown count sheets or alerts; returns whether that many came.
  bool WaitForSheet(size_t count) {
    for (int i = 0; i < 60000 && driver.Shown().size() < count; ++i) {
      driver.Process();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return driver.Shown().size() >= count;
  }
};

// Adds a 4000 x 3000 and a 700 x 1000 photo, picks type button 3 and a text, then checks both
// requests and the exact multipart body the recorder server received.
TEST_F(FeedbackWindowTest, TwoPhotosGoUpAsOneMultipartBodyByteForByte) {
  const std::string big = Photo("wide.png", 4000, 3000);
  const std::string small = Photo("tall.png", 700, 1000);
  AddPhotos({big, small});
  ASSERT_EQ(w->SelectImageArr().size(), 2u);
  driver.Click(*driver.Find<NSButton>(*w, "SelectType3Bt"));
  EXPECT_EQ(w->nSelectType(), 4);
  // The text holds Chinese and a CRLF, and the content part below expects it unchanged.
  Type("扫描太慢\r\nslow");
  // Replies are used in order: the first answers the timestamp request, the second the upload.
  server.Script(ScriptedReply::Text("1718000000"));
  server.Script(ScriptedReply::Text(R"({"result":1,"msg":"ok"})"));
  // WaitForSheet below waits for exactly one entry beyond this count: the result alert.
  const size_t shown = driver.Shown().size();  // the panel so far
  // Queued before the click so the result alert is dismissed as soon as it is shown.
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  driver.Click(*driver.Find<NSButton>(*w, "SubmitBt"));
  ASSERT_TRUE(server.WaitForRequests(2));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The timestamp request's query must be four digits from 1000 to 9999, and the POST must carry
  // the same query.
  const std::string r = requests[0].query();
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path(), "/time");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_GE(std::stoi(r), 1000);
  EXPECT_LE(std::stoi(r), 9999);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/order?" + r);
  EXPECT_EQ(requests[1].field("Content-Type"), "multipart/form-data; boundary=BOUNDARY");
  // The declared length must equal the bytes actually received.
  EXPECT_EQ(requests[1].field("Content-Length"), std::to_string(requests[1].body.size()));

  // The photos as uploaded: the wide one at 1080 x 810, the small one as it was.
  auto first = NSImage::initWithContentsOfFile(big);
  auto second = NSImage::initWithContentsOfFile(small);
  // Re-encoding the same files must reproduce the uploaded bytes, since the body is compared byte
  // for byte with these.
  const auto jpeg1 = C::imageTo1080(first);
  const auto jpeg2 = C::imageTo1080(second);
  auto decoded1 = NSImage::initWithData(jpeg1);
  auto decoded2 = NSImage::initWithData(jpeg2);
  ASSERT_TRUE(decoded1 && decoded2);
  // The longer side goes to 1080: 3000 * 1080 / 4000 = 810.
  EXPECT_EQ(decoded1->qimage().size(), QSize(1080, 810));
  // A longer side of 1000 is already under 1080, so the size stays.
  EXPECT_EQ(decoded2->qimage().size(), QSize(700, 1000));

  const std::string ts = "1718000000";
  // The token is the MD5 hex of "240", the timestamp from the first reply and the fixed string,
  // joined in that order.
  const std::string token = zk::Md5Hex("240" + ts + "Hq4TzR8mKv2LwN6pYc3BxJ7dFs5GaE9u");
  auto part = [](const std::string& name, const std::string& value) {
    return "--BOUNDARY\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  // Field order and values are fixed: appid 2, typeid 4 from the type button, empty mobile and
  // code, m 0, then ts and token.
  std::string expected = part("appid", "2") + part("typeid", "4") + part("mobile", "") +
                         part("content", "扫描太慢\r\nslow") + part("code", "") + part("m", "0") + part("ts", ts) +
                         part("token", token);
  // Each file name is the timestamp followed by the photo's 1-based position: "1718000000" and 1
  // give "17180000001.jpg".
  expected += "--BOUNDARY\r\nContent-Disposition: form-data; name=\"image\"; filename=\"17180000001.jpg\"\r\n\r\n";
  expected += std::string(jpeg1.begin(), jpeg1.end()) + "\r\n";
  expected += "--BOUNDARY\r\nContent-Disposition: form-data; name=\"image\"; filename=\"17180000002.jpg\"\r\n\r\n";
  expected += std::string(jpeg2.begin(), jpeg2.end()) + "\r\n";
  expected += "--BOUNDARY--\r\n";
  // A plain comparison keeps a failure message to the two sizes instead of printing whole JPEG
  // bodies.
  EXPECT_TRUE(requests[1].body == expected) << "body of " << requests[1].body.size() << " bytes, expected "
                                            << expected.size();

  // Success: the alert, and the window closes when it ends.
  ASSERT_TRUE(WaitForSheet(shown + 1));
  // Shown entries read "alert:" then the title, "|" and the message.
  EXPECT_EQ(driver.Shown().back(), "alert:" + LocalizedText("提示") + "|" + LocalizedText("suggestOK"));
  driver.Process();
  EXPECT_FALSE(w->window()->isVisible());
}

// Failed answers must show their message in an alert and leave the window open with its text.
TEST_F(FeedbackWindowTest, AnswersThatDoNotSucceedKeepTheForm) {
  Type("text");
  struct Case {
    std::vector<ScriptedReply> replies;
    std::string shown;
  };
  // A reply with close set drops the connection instead of answering.
  ScriptedReply drop;
  drop.close = true;
  const Case cases[] = {
      {{ScriptedReply::Text("1718000000"), ScriptedReply::Text(R"({"result":0,"msg":"busy"})")}, "busy"},
      {{ScriptedReply::Text("1718000000"), ScriptedReply::Text(R"({"msg":"no result"})")}, "no result"},
      {{ScriptedReply::Text("1718000000"), drop, drop, drop}, LocalizedText("ErrNetworkLost")},
  };
  // Holds the server's request count after each case, so the next wait asks for exactly one more
  // request.
  size_t sent = 0;
  for (const auto& c : cases) {
    for (const auto& reply : c.replies) server.Script(reply);
    const size_t shown = driver.Shown().size();
    driver.AnswerAlert(NSAlertFirstButtonReturn);
    driver.Click(*driver.Find<NSButton>(*w, "SubmitBt"));
    ASSERT_TRUE(WaitForSheet(shown + 1)) << c.shown;
    EXPECT_EQ(driver.Shown().back(), "alert:" + LocalizedText("提示") + "|" + c.shown);
    driver.Process();
    EXPECT_TRUE(w->window()->isVisible());
    EXPECT_EQ(driver.Find<NSTextField>(*w, "ContentTextField")->stringValue(), "text");
    sent = server.Count();
  }
  // No timestamp (an error page or a reply that would break the part
  // header): nothing is uploaded and nothing is said.
  for (auto stamp : {ScriptedReply::Text("gone", 404), ScriptedReply::Text("17\r\nX-Evil: 1")}) {
    server.Script(stamp);
    const size_t shown = driver.Shown().size();
    driver.Click(*driver.Find<NSButton>(*w, "SubmitBt"));
    // Waits only for the timestamp request; the loop after it pumps about 200 ms so an upload or
    // alert would have time to appear.
    ASSERT_TRUE(server.WaitForRequests(sent + 1));
    for (int i = 0; i < 40; ++i) {
      driver.Process();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Exactly one request more: the timestamp request, with no upload after it.
    EXPECT_EQ(server.Count(), sent + 1);
    EXPECT_EQ(driver.Shown().size(), shown);
    sent = server.Count();
  }
  // An empty text sends nothing.
  Type("");
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  driver.Click(*driver.Find<NSButton>(*w, "SubmitBt"));
  // One Process is enough because the empty text is refused before any request is made.
  driver.Process();
  EXPECT_EQ(driver.Shown().back(), "alert:" + LocalizedText("提示") + "|" + LocalizedText("inputSuggest"));
  EXPECT_EQ(server.Count(), sent);
}

TEST_F(FeedbackWindowTest, SlotsFollowThePhotoList) {
  // An empty form offers only the first slot and no remove buttons.
  EXPECT_TRUE(Visible("SelectPhoto1Bt"));
  EXPECT_FALSE(Visible("SelectPhoto2Bt"));
  EXPECT_FALSE(Visible("DeletePhoto1Bt"));
  const std::string a = Photo("a.png", 40, 30), b = Photo("b.png", 30, 40), c = Photo("c.png", 20, 20);
  const std::string broken = folder + "/broken.png";
  // fopen then fclose leaves an empty file, which cannot decode as an image.
  fclose(fopen(broken.c_str(), "w"));
  AddPhotos({a, b, broken});  // a file that does not decode is not a photo
  ASSERT_EQ(w->SelectImageArr().size(), 2u);
  AddPhotos({c});
  ASSERT_EQ(w->SelectImageArr().size(), 3u);
  // With three photos, slots 1 to 4 show (the fourth is free for the next photo) and only the
  // first three have remove buttons.
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(Visible("SelectPhoto" + std::to_string(k) + "Bt"), k <= 4) << k;
    EXPECT_EQ(Visible("DeletePhoto" + std::to_string(k) + "Bt"), k <= 3) << k;
  }
  // Three more do not fit: refused with the two free slots.
  AddPhotos({a, b, c}, true);
  EXPECT_EQ(w->SelectImageArr().size(), 3u);
  EXPECT_EQ(driver.Shown().back(), "alert:" + LocalizedText("提示") + "|" + LocalizedFormat("SelectPhotoNum", 2));
  driver.Process();
  // The same files are added again as new photos, so the list counts entries, not distinct files.
  AddPhotos({a, b});
  ASSERT_EQ(w->SelectImageArr().size(), 5u);
  for (int k = 1; k <= 5; ++k) EXPECT_TRUE(Visible("DeletePhoto" + std::to_string(k) + "Bt")) << k;
  EXPECT_EQ(driver.Find<NSButton>(*w, "SelectPhoto5Bt")->image(), w->SelectImageArr()[4]);
  // Pressing a slot with a photo removes it like its remove button; the later ones move up.
  auto third = w->SelectImageArr()[2];
  driver.Click(*driver.Find<NSButton>(*w, "SelectPhoto2Bt"));
  ASSERT_EQ(w->SelectImageArr().size(), 4u);
  EXPECT_EQ(w->SelectImageArr()[1], third);
  driver.Click(*driver.Find<NSButton>(*w, "DeletePhoto1Bt"));
  ASSERT_EQ(w->SelectImageArr().size(), 3u);
  EXPECT_EQ(w->SelectImageArr()[0], third);
  EXPECT_TRUE(Visible("SelectPhoto4Bt"));
  EXPECT_FALSE(Visible("DeletePhoto4Bt"));
  EXPECT_FALSE(Visible("SelectPhoto5Bt"));
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "feedback").empty());
  // Showing the window again starts a fresh form.
  w->Show(nullptr);
  EXPECT_TRUE(w->SelectImageArr().empty());
  EXPECT_EQ(w->nSelectType(), 1);
}

// Checks the scaled size passed to the encoder and how the quality factor falls while the encoded
// bytes stay above the limit.
TEST(FeedbackPhotos, LongerSideAt1080AndQualityHalvedAboveTheLimit) {
  struct Size {
    int w, h, outW, outH;
  } sizes[] = {{4000, 3000, 1080, 810}, {3000, 4000, 810, 1080}, {2000, 2000, 1080, 1080}, {1000, 700, 1000, 700}};
  for (const auto& s : sizes) {
    auto image = NSImage::imageWithQImage(QImage(s.w, s.h, QImage::Format_RGB32));
    NSSize seen{};
    // The callback stands in for the encoder: it gets the scaled image and a quality factor, and
    // its 10 bytes end the search at once.
    C::imageTo1080(image, [&](const std::shared_ptr<NSImage>& i, double) {
      seen = i->size();
      return std::vector<uint8_t>(10);
    });
    EXPECT_EQ(seen.width, s.outW) << s.w << "x" << s.h;
    EXPECT_EQ(seen.height, s.outH) << s.w << "x" << s.h;
  }
  auto image = NSImage::imageWithQImage(QImage(10, 10, QImage::Format_RGB32));
  struct Quality {
    std::vector<size_t> lengths;
    std::vector<double> factors;
  } cases[] = {
      {{10486783}, {0.9}},
      {{10486784, 10486783}, {0.9, 0.45}},
      {{20000000, 20000000, 5}, {0.9, 0.45, 0.225}},
  };
  for (const auto& q : cases) {
    std::vector<double> factors;
    const auto out = C::imageTo1080(image, [&](const std::shared_ptr<NSImage>&, double f) {
      factors.push_back(f);
      // Returns the length scripted for this call, counted by how many factors were seen.
      return std::vector<uint8_t>(q.lengths[factors.size() - 1]);
    });
    EXPECT_EQ(factors, q.factors);
    // The result is the last encoding, the first one under the limit.
    EXPECT_EQ(out.size(), q.lengths.back());
  }
  // A photo that never gets small enough still ends.
  size_t calls = 0;
  // Every encoding is over kMaxPhotoBytes, so only the loop's own stop can end it; it must do so
  // in under 20 calls.
  C::imageTo1080(image, [&](const std::shared_ptr<NSImage>&, double) {
    ++calls;
    return std::vector<uint8_t>(C::kMaxPhotoBytes + 1);
  });
  EXPECT_LT(calls, 20u);
}

}  // namespace
