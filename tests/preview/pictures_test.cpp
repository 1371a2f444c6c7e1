// HEIC and camera raw are turned into PNG by the scan service: real
// pictures decode at their size and colours, garbage and cut files give
// nothing, and big pictures come back shrunk.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#include "scanservice/PictureDecoder.h"
#include "tests/preview/helpers/HeicGrid.h"
#include "tests/preview/helpers/Pictures.h"

namespace {

using namespace zk::scanservice;

QImage Decode(const std::optional<std::vector<uint8_t>>& png) {
  if (!png) return {};
  return QImage::fromData(png->data(), int(png->size()), "PNG");
}

TEST(PictureDecoder, HeicDecodesToAPngOfItsSizeAndColours) {
  const auto heic = zk::test::MakeHeic(320, 200);
  ASSERT_FALSE(heic.empty()) << "no HEVC encoder";
  const QImage img = Decode(HeifToPng(heic));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(320, 200));
  const QColor left = img.pixelColor(40, 100), right = img.pixelColor(280, 100);
  EXPECT_GT(left.red(), 180);
  EXPECT_LT(left.blue(), 70);
  EXPECT_GT(right.blue(), 180);
  EXPECT_LT(right.red(), 70);
}

TEST(PictureDecoder, CameraRawDecodesToAPngOfItsSizeAndColours) {
  const QImage img = Decode(CameraRawToPng(zk::test::MakeDng(128, 96)));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(128, 96));
  const QColor left = img.pixelColor(20, 48), right = img.pixelColor(108, 48);
  EXPECT_GT(left.red(), left.blue() + 60);
  EXPECT_GT(right.blue(), right.red() + 60);
}

TEST(PictureDecoder, GarbageAndCutFilesGiveNothing) {
  const auto heic = zk::test::MakeHeic(320, 200);
  const auto dng = zk::test::MakeDng(128, 96);
  std::vector<uint8_t> noise(70000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 13);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } const cases[] = {
      {"empty", {}},
      {"noise", noise},
      {"heic cut in half", std::vector<uint8_t>(heic.begin(), heic.begin() + heic.size() / 2)},
      {"heic header only", std::vector<uint8_t>(heic.begin(), heic.begin() + std::min<size_t>(40, heic.size()))},
      {"dng without its pixels", std::vector<uint8_t>(dng.begin(), dng.begin() + 600)},
      {"tiff magic then noise", [&] {
         auto b = noise;
         std::memcpy(b.data(), "II*\0", 4);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(HeifToPng(c.bytes)) << c.what;
    EXPECT_FALSE(CameraRawToPng(c.bytes)) << c.what;
  }
}

TEST(PictureDecoder, BigPicturesComeBackShrunkToTheLongestSide) {
  struct Case {
    int w, h;
    QSize out;
  } const cases[] = {{4096, 10, {4096, 10}}, {4097, 10, {2049, 5}}, {9000, 300, {3000, 100}}, {1, 1, {1, 1}}};
  for (const auto& c : cases) {
    std::vector<uint8_t> rgb(size_t(c.w) * c.h * 3, 200);
    const QImage img = Decode(RgbToPng(rgb.data(), c.w, c.h, c.w * 3));
    EXPECT_EQ(img.size(), c.out) << c.w << "x" << c.h;
    if (!img.isNull()) EXPECT_EQ(img.pixelColor(0, 0), QColor(200, 200, 200));
  }
  std::vector<uint8_t> row(30);
  EXPECT_FALSE(RgbToPng(row.data(), 0, 1, 30));
  EXPECT_FALSE(RgbToPng(row.data(), 20, 1, 30));  // stride shorter than a row
}

// A grid whose 800 tiles all point at one small picture claims 157
// megapixels from a file of a few KB: refused before anything is decoded,
// while an honest grid of the same tiles decodes.
TEST(PictureDecoder, AGridBombIsRefusedAndAGridOfItsSizeDecodes) {
  const auto heic = zk::test::MakeHeic(512, 384);
  ASSERT_FALSE(heic.empty()) << "no HEVC encoder";
  const auto small = zk::test::MakeHeicGrid(heic, 2, 2, 512, 384);
  ASSERT_FALSE(small.empty());
  const QImage img = Decode(HeifToPng(small));
  EXPECT_EQ(img.size(), QSize(1024, 768));
  const auto bomb = zk::test::MakeHeicGrid(heic, 25, 32, 512, 384);
  ASSERT_FALSE(bomb.empty());
  ASSERT_LT(bomb.size(), 64u * 1024);
  EXPECT_FALSE(HeifToPng(bomb));
  SetPictureDecoderPath(std::string(ZK_BINARY_DIR) + "/scanservice/ZemvokPictureDecoder");
  EXPECT_FALSE(DecodePicture("heic", bomb, false));
  EXPECT_FALSE(DecodePicture("heic", bomb, true));
}

// The same bomb padded with a 400 KiB free box, so that the file's size
// pays for the pixels the grid claims: the cost is what the tiles really
// read (one tile's bytes, named 800 times), so it is refused in process, as
// a thumbnail and through the child. Two such calls on two connections and
// a small raw preview on a third: the bombs give nothing, the preview is
// answered.
TEST(PictureDecoder, APaddedGridBombIsRefusedByWhatItsTilesReadAndStarvesNoOne) {
  const auto heic = zk::test::MakeHeic(512, 384);
  ASSERT_FALSE(heic.empty()) << "no HEVC encoder";
  auto bomb = zk::test::MakeHeicGrid(heic, 25, 32, 512, 384);
  ASSERT_FALSE(bomb.empty());
  const std::vector<uint8_t> free = zk::test::heicgrid::Box("free", std::vector<uint8_t>(400u << 10, 0));
  bomb.insert(bomb.end(), free.begin(), free.end());
  const uint64_t claimed = uint64_t(25 * 384) * (32 * 512);
  ASSERT_LE(claimed / bomb.size(), kMaxPixelsPerByte) << "the padding pays for the pixels by the file's size";
  ASSERT_LE(claimed, kMaxDecodedPixels);
  EXPECT_FALSE(HeifToPng(bomb));
  EXPECT_FALSE(HeifToPng(bomb, true));

  // An honest picture of the same tiles, padded alike, still decodes.
  auto honest = zk::test::MakeHeicGrid(heic, 2, 2, 512, 384);
  honest.insert(honest.end(), free.begin(), free.end());
  EXPECT_EQ(Decode(HeifToPng(honest)).size(), QSize(1024, 768));

  SetPictureDecoderPath(std::string(ZK_BINARY_DIR) + "/scanservice/ZemvokPictureDecoder");
  const auto dng = zk::test::MakeDng(128, 96);
  std::optional<std::vector<uint8_t>> bombs[2], preview;
  {
    std::thread a([&] { bombs[0] = DecodePicture("heic", bomb, false); });
    std::thread b([&] { bombs[1] = DecodePicture("heic", bomb, true); });
    std::thread c([&] { preview = DecodePicture("dng", dng, false); });
    a.join();
    b.join();
    c.join();
  }
  EXPECT_FALSE(bombs[0]);
  EXPECT_FALSE(bombs[1]);
  EXPECT_EQ(Decode(preview).size(), QSize(128, 96));
}

// The service's road: a child without rights decodes; what it hands back
// is the picture, and a child that fails gives nothing.
// The picture fuzzer starts from its seeds; a seed that does not decode
// would leave the decoders' real paths unexplored while the smoke run passes.
TEST(PictureDecoder, EveryPictureFuzzSeedDecodes) {
  const std::filesystem::path folder = std::filesystem::path(ZK_SOURCE_DIR) / "fuzz/corpus/picture";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(seed.size(), 1u) << entry.path();
    const bool raw = seed[0] & 1, smallest = seed[0] & 2;
    const std::vector<uint8_t> file(seed.begin() + 1, seed.end());
    const auto out = raw ? CameraRawToPng(file, smallest) : HeifToPng(file, smallest);
    ASSERT_TRUE(out.has_value()) << entry.path().filename() << " does not decode";
    const bool jpeg = raw && smallest && out->size() > 2 && (*out)[0] == 0xFF && (*out)[1] == 0xD8;
    if (!jpeg) EXPECT_FALSE(Decode(out).isNull()) << entry.path().filename() << " gives no picture";
    ++seen;
  }
  EXPECT_GE(seen, 4);
}

TEST(PictureDecoder, PicturesAreDecodedInAChildAndGarbageGivesNothing) {
  SetPictureDecoderPath(std::string(ZK_BINARY_DIR) + "/scanservice/ZemvokPictureDecoder");
  const QImage heic = Decode(DecodePicture("heic", zk::test::MakeHeic(320, 200), false));
  EXPECT_EQ(heic.size(), QSize(320, 200));
  const auto dngBytes = zk::test::MakeDng(128, 96);
  EXPECT_EQ(Decode(CameraRawToPng(dngBytes, true)).size(), QSize(128, 96)) << "in process";
  EXPECT_EQ(Decode(DecodePicture("dng", dngBytes, false)).size(), QSize(128, 96)) << "child, whole";
  const QImage dng = Decode(DecodePicture("dng", dngBytes, true));
  EXPECT_EQ(dng.size(), QSize(128, 96));
  std::vector<uint8_t> noise(70000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 13);
  EXPECT_FALSE(DecodePicture("heic", noise, false));
  EXPECT_FALSE(DecodePicture("cr2", noise, true));
  EXPECT_FALSE(DecodePicture("jpg", noise, false));
}

}  // namespace
