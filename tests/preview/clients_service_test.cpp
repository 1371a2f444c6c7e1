// The preview and thumbnail clients against the real scan service: images
// decode at their size, texts and archive listings come back, data equals
// the file, requests that cannot be sent stop at once, and a service that
// dies during a request drops the reply while the next request reaches a
// new process.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include <QBuffer>
#include <QImage>
#include <json/reader.h>

#include "preview/NSFilePreviewManager.h"
#include "preview/NSFileThumbnailsManager.h"
#include "tests/preview/helpers/PreviewTesting.h"

namespace {

using zk::test::Box;

// Encodes a solid w x h picture as PNG in memory through Qt, so tests can plant real image bytes
// without any file on disk.
std::vector<uint8_t> PngOf(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor(30, 140, 220));
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return {bytes.begin(), bytes.end()};
}

// True once every thread of `pid` is in the stopped state.
bool AllThreadsStopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  // Polls at most 2000 times with a 1 ms sleep, which caps the wait at roughly two seconds before
  // it gives up and returns false.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    bool all = true;
    int seen = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // The state letter comes two characters after the last ')', because the command name in
      // parentheses may itself contain ')'; lines too short to hold it are skipped and not
      // counted.
      const auto close = line.rfind(')');
      if (close == std::string::npos || close + 2 >= line.size()) continue;
      ++seen;
      if (line[close + 2] != 'T') all = false;
    }
    // Needs the listing to have worked and at least one thread to have been seen, so a vanished or
    // unreadable /proc entry never counts as stopped.
    if (!ec && seen > 0 && all) return true;
    ::usleep(1000);
  }
  return false;
}

// Resets the shared preview client before and after each test, so no test inherits another test's
// connection to the service.
class PreviewClients : public zk::test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    NSFilePreviewManager::resetSharedInstance();
  }
  void TearDown() override {
    NSFilePreviewManager::resetSharedInstance();
    ServiceFixture::TearDown();
  }
  struct Shown {
    std::shared_ptr<NSImage> image;
    std::optional<std::string> text;
  };
  // Sends one preview request through the shared client and blocks on the box until the handler
  // fills it; a wait that fails is recorded as a test failure.
  Shown Preview(const std::shared_ptr<NSFileData>& file) {
    Box<Shown> box;
    NSFilePreviewManager::shareInstance()->Preview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
        file, std::nullopt, std::nullopt, std::nullopt, std::nullopt, file->ScanMode(),
        [&](std::shared_ptr<NSImage> i, std::optional<std::string> t) { box.Set({i, t}); });
    EXPECT_TRUE(box.Wait());
    return box.Get();
  }
};

TEST_F(PreviewClients, ImagesTextsArchivesAndDataFromTheService) {
  zk::test::PlantedImage planted("disk30");
  const auto png = PngOf(37, 23);
  auto picture = planted.Add("photo.png", png);
  const std::string text = "first line\nzweite Zeile — 第三行\n";
  auto notes = planted.Add("notes.txt", std::vector<uint8_t>(text.begin(), text.end()));
  const std::string folder = Temp("zip");
  std::filesystem::create_directories(folder + "/docs");
  zk::test::WriteAll(folder + "/docs/a.txt", {'a'});
  zk::test::WriteAll(folder + "/b.bin", {1, 2, 3});
  // Needs a zip command on the PATH; the archive lands one level above the folder, which is where
  // Temp("pack.zip") then reads it from.
  ASSERT_EQ(std::system(("cd " + folder + " && zip -q -r ../pack.zip docs b.bin").c_str()), 0);
  auto archive = planted.Add("pack.zip", zk::test::ReadAll(Temp("pack.zip")));
  std::vector<uint8_t> noise(200000);
  // The pattern mixes the index with its upper bits, so the bytes form neither a picture nor
  // readable text, and the same vector serves as the expected data further down.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  auto blob = planted.Add("blob.bin", noise);
  planted.Write(Temp("planted.img"));
  MapImage("disk30", Temp("planted.img"));

  const Shown image = Preview(picture);
  ASSERT_TRUE(image.image);
  EXPECT_EQ(image.image->qimage().size(), QSize(37, 23));
  EXPECT_FALSE(image.text);

  const Shown shownText = Preview(notes);
  EXPECT_FALSE(shownText.image);
  EXPECT_EQ(shownText.text, text);

  const Shown listing = Preview(archive);
  ASSERT_TRUE(listing.text);
  EXPECT_NE(listing.text->find("docs/a.txt"), std::string::npos) << *listing.text;
  EXPECT_NE(listing.text->find("b.bin"), std::string::npos) << *listing.text;

  // Neither picture nor text: nothing, and no text either.
  const Shown none = Preview(blob);
  EXPECT_FALSE(none.image);
  EXPECT_FALSE(none.text);

  // The data request must return the file's bytes unchanged, all 200000 of them.
  Box<std::optional<std::vector<uint8_t>>> data;
  NSFilePreviewManager::shareInstance()->PreviewData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      blob, std::nullopt, std::nullopt, std::nullopt, std::nullopt, zk::scan::kDeepScan, [&](auto d) { data.Set(std::move(d)); });
  ASSERT_TRUE(data.Wait());
  ASSERT_TRUE(data.Get());
  EXPECT_TRUE(*data.Get() == noise);

  // The thumbnail client re-encodes the picture and keeps its size.
  auto thumbs = NSFileThumbnailsManager::init();
  Box<std::shared_ptr<NSImage>> thumb;
  thumbs->ThumbnailPreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      picture, std::nullopt, std::nullopt, std::nullopt, std::nullopt, zk::scan::kDeepScan,
      [&](std::shared_ptr<NSImage> i, std::optional<std::string>) { thumb.Set(i); });
  ASSERT_TRUE(thumb.Wait());
  ASSERT_TRUE(thumb.Get());
  EXPECT_EQ(thumb.Get()->qimage().size(), QSize(37, 23));
}

// Forty thumbnail clients each send a request before any reply is awaited, and every one of them
// must still get an image back.
TEST_F(PreviewClients, AScreenfulOfGridCellsGetsItsThumbnailsWithinTheServicesConnectionLimit) {
  zk::test::PlantedImage planted("disk31");
  auto picture = planted.Add("photo.png", PngOf(16, 9));
  planted.Write(Temp("planted.img"));
  MapImage("disk31", Temp("planted.img"));
  // More cells than the service takes connections at once.
  std::vector<std::shared_ptr<NSFileThumbnailsManager>> cells;
  for (int i = 0; i < 40; ++i) cells.push_back(NSFileThumbnailsManager::init());
  // Each box lives behind a unique_ptr, so its address stays fixed while the vector grows, and the
  // raw pointer captured by the handler stays valid.
  std::vector<std::unique_ptr<Box<std::shared_ptr<NSImage>>>> thumbs;
  for (auto& cell : cells) {
    thumbs.push_back(std::make_unique<Box<std::shared_ptr<NSImage>>>());
    auto* box = thumbs.back().get();
    cell->ThumbnailPreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
        picture, std::nullopt, std::nullopt, std::nullopt, std::nullopt, zk::scan::kDeepScan,
        [box](std::shared_ptr<NSImage> i, std::optional<std::string>) { box->Set(i); });
  }
  for (size_t i = 0; i < thumbs.size(); ++i) {
    ASSERT_TRUE(thumbs[i]->Wait()) << "cell " << i;
    EXPECT_TRUE(thumbs[i]->Get()) << "cell " << i;
  }
}

// Each case lacks one thing a request needs; the flags are checked right after each call returns,
// so the handler must have run on the calling thread before the call came back.
TEST_F(PreviewClients, RequestsThatCannotBeSentStopAtOnceOnTheCallingThread) {
  auto record = std::make_shared<NSDeletedFileModel>();
  record->setFileName("a\"b.png");
  record->setFileSize(10);
  auto deleted = NSFileData::CreateDelete(record);
  auto neither = std::make_shared<NSFileData>();
  struct Case {
    const char* what;
    std::shared_ptr<NSFileData> file;
    std::optional<std::string> bsd, root, kind;
  };
  const Case cases[] = {
      {"empty volume kind", deleted, "disk9", "/", ""},
      {"no BSD name", deleted, std::nullopt, "/", "msdos"},
      {"empty root", deleted, "disk9", "", "msdos"},
      {"neither record", neither, "disk9", "/", "msdos"},
  };
  auto client = NSFilePreviewManager::shareInstance();
  auto thumbs = NSFileThumbnailsManager::init();
  for (const auto& c : cases) {
    // image and text start out true, so the check fails unless the handler actually runs and
    // reports both as empty.
    bool called = false, image = true, text = true;
    client->Preview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
        c.file, c.bsd, c.root, c.kind, std::nullopt, zk::scan::kDeletedScan, [&](std::shared_ptr<NSImage> i, std::optional<std::string> t) {
          called = true;
          image = i != nullptr;
          text = t.has_value();
        });
    EXPECT_TRUE(called && !image && !text) << c.what;
    bool dataCalled = false;
    client->PreviewData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
        c.file, c.bsd, c.root, c.kind, std::nullopt, zk::scan::kDeletedScan, [&](auto d) { dataCalled = !d.has_value(); });
    EXPECT_TRUE(dataCalled) << c.what;
    bool thumbCalled = false;
    thumbs->ThumbnailPreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
        c.file, c.bsd, c.root, c.kind, std::nullopt, zk::scan::kDeletedScan,
        [&](std::shared_ptr<NSImage> i, std::optional<std::string>) { thumbCalled = !i; });
    EXPECT_TRUE(thumbCalled) << c.what;
  }
  // A quote in a name from the medium stays inside its JSON string.
  Json::Value parsed;
  // The record's JSON must parse back to the name with its quote intact and hold exactly eight
  // members.
  Json::Reader().parse(record->JsonData(), parsed);
  EXPECT_EQ(parsed["FileName"].asString(), "a\"b.png");
  EXPECT_EQ(parsed.size(), 8u);
}

// Checks that a reply from a killed service process is never delivered, and that the client
// reconnects to a fresh process.
TEST_F(PreviewClients, AServiceKilledDuringARequestDropsTheReplyAndTheNextRequestReachesANewProcess) {
  zk::test::PlantedImage planted("disk31");
  auto picture = planted.Add("photo.png", PngOf(16, 9));
  planted.Write(Temp("planted.img"));
  MapImage("disk31", Temp("planted.img"));
  auto client = NSFilePreviewManager::shareInstance();
  ASSERT_TRUE(Preview(picture).image);  // the service runs
  const pid_t first = ServicePid();
  ASSERT_GT(first, 0);

  // Held stopped, the service cannot answer before it is killed. A stop
  // reaches the service's threads one after another, so wait until every
  // one of them is stopped before sending.
  ASSERT_EQ(::kill(first, SIGSTOP), 0);
  ASSERT_TRUE(AllThreadsStopped(first));
  Box<bool> late;
  // This request is sent while the service is stopped, so it can get no answer before the kill
  // below.
  client->Preview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      picture, std::nullopt, std::nullopt, std::nullopt, std::nullopt, zk::scan::kDeepScan,
      [&](std::shared_ptr<NSImage>, std::optional<std::string>) { late.Set(true); });
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // The main queue does not run here, so the reconnect waits for it.
  for (int i = 0; i < 30000 && client->connectionToService(); ++i) ::usleep(10000);  // hung-only cap
  // The loop above ends early once the client has dropped its connection; failing here means the
  // death was never noticed.
  ASSERT_EQ(client->connectionToService(), nullptr);
  // Before the main queue reconnects, a request fails at once.
  bool failedAtOnce = false;
  client->Preview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      picture, std::nullopt, std::nullopt, std::nullopt, std::nullopt, zk::scan::kDeepScan,
      [&](std::shared_ptr<NSImage> i, std::optional<std::string> t) { failedAtOnce = !i && !t; });
  EXPECT_TRUE(failedAtOnce);
  // The test drives the main queue itself here, which is where the client makes its new
  // connection.
  ASSERT_TRUE(zk::test::RunLoopUntil([&] { return client->connectionToService() != nullptr; }));

  const Shown again = Preview(picture);
  ASSERT_TRUE(again.image);
  EXPECT_EQ(again.image->qimage().size(), QSize(16, 9));
  // The answer must come from a different process than the one that was killed.
  EXPECT_NE(ServicePid(), first);
  // The handler of the request sent to the dead process must never have run.
  EXPECT_FALSE(late.IsSet()) << "the reply of the dead process came";
}

// Going by these cases, the quality stays 1.0 up to 100000000 bytes and is 0.5 at 200000000.
TEST(ThumbnailQuality, StaysWithinTheEncodersRange) {
  struct Case {
    size_t bytes;
    double quality;
  } const cases[] = {{0, 1.0}, {1, 1.0}, {50000, 1.0}, {99999999, 1.0}, {100000000, 1.0}, {200000000, 0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(NSFileThumbnailsManager::JpegQualityFor(c.bytes), c.quality) << c.bytes;
  // Data that is no picture gives no image.
  EXPECT_FALSE(NSFileThumbnailsManager::ThumbnailImage({1, 2, 3, 4}));
}

}  // namespace
