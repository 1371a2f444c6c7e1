// The in-memory video loader: byte ranges and content information served
// from the data, requests past the end kept pending, cancelled requests
// dropped, and a real video played from memory through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/foundation/Files.h"
#include "platform/media/AVAssetResourceLoader.h"
#include "ui/preview/VideoURLConnection.h"
#include "ui/preview/XSMediaPlayer.h"
#include "tests/preview/helpers/PreviewTesting.h"

namespace {

std::shared_ptr<const std::vector<uint8_t>> Bytes(size_t n) {
  auto v = std::make_shared<std::vector<uint8_t>>(n);
  std::iota(v->begin(), v->end(), uint8_t(0));
  return v;
}

TEST(VideoURLConnection, ServesRangesFromTheDataAndKeepsWhatGoesPastTheEnd) {
  auto connection = std::make_shared<VideoURLConnection>();
  connection->SetData(Bytes(100));
  EXPECT_EQ(connection->mimeType(), "video/mp4");
  EXPECT_EQ(connection->offset(), 0u);
  EXPECT_EQ(connection->downLoadingOffset(), 100u);
  EXPECT_EQ(VideoURLConnection::getSchemeVideoURL("1.mp4"), "streaming:1.mp4");
  EXPECT_EQ(VideoURLConnection::getSchemeVideoURL("https://host/a/1.mp4"), "streaming://host/a/1.mp4");

  // Bytes 0 to 1 with the content information: two bytes, finished.
  auto first = std::make_shared<AVAssetResourceLoadingRequest>(true, 0, 2);
  EXPECT_TRUE(connection->resourceLoader_shouldWaitForLoadingOfRequestedResource(nullptr, first));
  EXPECT_TRUE(first->isFinished());
  EXPECT_EQ(first->dataRequest()->Received(), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(first->contentInformationRequest()->contentLength(), 100);
  EXPECT_EQ(first->contentInformationRequest()->contentType(), "public.mpeg-4");
  EXPECT_TRUE(first->contentInformationRequest()->isByteRangeAccessSupported());
  EXPECT_TRUE(connection->pendingRequests().empty());

  // Past the end: the bytes up to the end, and it stays pending without
  // being given them twice.
  auto tail = std::make_shared<AVAssetResourceLoadingRequest>(false, 90, 20);
  connection->resourceLoader_shouldWaitForLoadingOfRequestedResource(nullptr, tail);
  EXPECT_FALSE(tail->isFinished());
  EXPECT_EQ(tail->dataRequest()->Received().size(), 10u);
  EXPECT_EQ(tail->dataRequest()->Received().front(), 90);
  ASSERT_EQ(connection->pendingRequests().size(), 1u);
  connection->processPendingRequests();
  EXPECT_EQ(tail->dataRequest()->Received().size(), 10u);
  // Before the data or without data: nothing.
  auto none = std::make_shared<VideoURLConnection>();
  AVAssetResourceLoadingDataRequest any(0, 4);
  EXPECT_FALSE(none->LoadingDataForRequest(&any));
  AVAssetResourceLoadingDataRequest beyond(150, 4);
  EXPECT_FALSE(connection->LoadingDataForRequest(&beyond));
  EXPECT_TRUE(beyond.Received().empty());

  // A cancelled request leaves the list and is never answered again.
  connection->resourceLoader_didCancelLoadingRequest(nullptr, tail);
  EXPECT_TRUE(connection->pendingRequests().empty());
  connection->processPendingRequests();
  EXPECT_EQ(tail->dataRequest()->Received().size(), 10u);
}

TEST(VideoURLConnection, AnAssetOfItsSchemeReadsThroughItAndCancelsWhatItLeavesOpen) {
  auto connection = std::make_shared<VideoURLConnection>();
  connection->SetData(Bytes(1000));
  auto asset = AVURLAsset::URLAssetWithURL_options(VideoURLConnection::getSchemeVideoURL("1.mp4"));
  EXPECT_EQ(asset->URL(), "streaming:1.mp4");
  auto loader = asset->resourceLoader();
  EXPECT_EQ(loader->ContentLength(), std::nullopt);  // no delegate yet
  loader->setDelegate_queue(connection, nullptr);
  EXPECT_EQ(loader->ContentLength(), 1000u);
  std::vector<uint8_t> buffer(64);
  EXPECT_EQ(loader->Read(500, buffer.data(), buffer.size()), 64u);
  EXPECT_EQ(buffer[0], uint8_t(500 % 256));
  EXPECT_EQ(loader->Read(990, buffer.data(), buffer.size()), 10u);  // past the end: what there is
  EXPECT_TRUE(connection->pendingRequests().empty());                 // and the rest was cancelled
  EXPECT_EQ(loader->Read(1000, buffer.data(), buffer.size()), 0u);
  // Bytes that are no video do not play.
  EXPECT_FALSE(asset->isPlayable());
}

TEST(VideoURLConnection, APlayerPlaysAVideoHeldInMemoryThroughIt) {
  zktest::AppKitDriver driver;
  const std::string folder = ::testing::TempDir() + "/zk-video-loader";
  std::filesystem::create_directories(folder);
  const std::string clip = zk::test::MakeClip(folder, "mp4", 2);
  const auto bytes = zk::ReadWholeFile(clip);
  ASSERT_TRUE(bytes && !bytes->empty());
  auto view = XSMediaPlayer::initWithFrame(NSMakeRect(0, 0, 400, 330));
  view->playWithData(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  ASSERT_TRUE(view->VideoConnection);
  EXPECT_EQ(view->VideoConnection->downLoadingOffset(), bytes->size());
  auto asset = std::dynamic_pointer_cast<AVURLAsset>(view->playerItme->asset());
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->URL(), "streaming:1.mp4");
  EXPECT_TRUE(asset->isPlayable());
  EXPECT_EQ(asset->tracksWithMediaType(AVMediaTypeVideo), 1u);
  EXPECT_NEAR(CMTimeGetSeconds(asset->duration()), 2, 0.1);
  EXPECT_EQ(asset->width(), 320);
  EXPECT_FALSE(asset->FrameAt(1.0).isNull());
  // Every range the decoder asked for was given or let go.
  EXPECT_TRUE(view->VideoConnection->pendingRequests().empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
