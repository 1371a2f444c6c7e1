// What a HEIF picture costs covers the picture libheif then hands out: a
// grid is counted by its canvas, a coded picture by its own parameter
// sets, and every seed of the cost fuzz target passes the target's own
// check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/entries/PictureCostEntry.h"
#include "fuzz/entries/PictureEntry.h"
#include "fuzz/entries/Replay.h"
#include "scanservice/decoder/HeifCost.h"

namespace {

using namespace zk::scanservice;

const std::filesystem::path kSeeds = std::filesystem::path(ZK_SOURCE_DIR) / "fuzz/corpus";

std::vector<uint8_t> Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What libheif hands out where the boxes say less:
// - a 2 x 2 grid (item 1001) of one 64 x 64 coded picture, whose data names
//   a 256 x 256 canvas (its ispe says 128 x 128): the tiles are drawn on
//   that canvas and all of it is handed out;
// - a coded picture whose ispe says 8 x 8 while its sequence parameter set
//   says 64 x 64: the decoder makes the picture the parameter set names;
// - the same in AV1: a 640 x 480 picture and its alpha picture, each
//   claiming 8 x 8, whose sequence headers say 640 x 480.
TEST(PictureCost, APictureCountsWhatTheDecoderMakesNotWhatIspeSays) {
  const struct {
    const char* seed;
    uint32_t item;
    uint64_t decodes, pixels;
  } cases[] = {
      {"grid-canvas-larger-than-its-tiles", 1001, 4, 256 * 256},
      {"coded-picture-larger-than-its-ispe", 1, 1, 64 * 64},
      {"av1-picture-larger-than-its-ispe", 1, 2, 2 * 640 * 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto seed = Read(kSeeds / "picture_cost" / c.seed);
    ASSERT_GT(seed.size(), 1u);
    const auto cost = HeifDecodeCost(seed.data() + 1, seed.size() - 1, c.item);
    ASSERT_TRUE(cost);
    EXPECT_EQ(cost->decodes, c.decodes);
    EXPECT_EQ(cost->decodedPixels, c.pixels);
  }
}

// The cost target's seeds (its own and the picture target's) through the
// target's entry, which aborts when libheif hands out more than was counted.
TEST(PictureCost, TheCostTargetsSeedsPassItsCheck) {
  int seen = 0;
  for (const char* folder : {"picture_cost", "picture"}) {
    for (const auto& entry : std::filesystem::directory_iterator(kSeeds / folder)) {
      SCOPED_TRACE(entry.path().string());
      const auto seed = Read(entry.path());
      zk::fuzz::picture_cost::FuzzPictureCost(seed.data(), seed.size());
      ++seen;
    }
  }
  EXPECT_GE(seen, 11);
}

// Pictures that once crashed the picture target, replayed through its
// entry: a derived picture (iden) of an item with no infe, which libheif
// asserts on while decoding, is refused by its cost before it is decoded.
TEST(PictureCost, PictureFuzzFindingsAreRefusedBeforeTheyAreDecoded) {
  const auto kept = zk::fuzz::InputsIn(std::string(ZK_TEST_DIR) + "/fuzz_regressions/picture");
  ASSERT_FALSE(kept.empty());
  for (const auto& in : kept) {
    SCOPED_TRACE(in.name);
    zk::fuzz::picture::FuzzPicture(in.bytes.data(), in.bytes.size());
    zk::fuzz::picture_cost::FuzzPictureCost(in.bytes.data(), in.bytes.size());
    ASSERT_GT(in.bytes.size(), 1u);
    EXPECT_FALSE(HeifToPng(std::vector<uint8_t>(in.bytes.begin() + 1, in.bytes.end()), in.bytes[0] & 2));
  }
}

}  // namespace
