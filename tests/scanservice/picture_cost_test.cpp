// What a HEIF picture costs covers the picture libheif then hands out: a
// grid whose canvas is larger than its tiles is counted by its canvas, and
// every seed of the cost fuzz target passes the target's own check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/entries/PictureCostEntry.h"
#include "scanservice/decoder/HeifCost.h"

namespace {

using namespace zk::scanservice;

const std::filesystem::path kSeeds = std::filesystem::path(ZK_SOURCE_DIR) / "fuzz/corpus";

std::vector<uint8_t> Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 2 x 2 grid (item 1001) of one 64 x 64 coded picture whose data names a
// 256 x 256 canvas (its ispe says 128 x 128): libheif draws the tiles on
// that canvas and hands out all of it.
TEST(PictureCost, AGridIsCountedByTheCanvasItsDataNames) {
  const auto seed = Read(kSeeds / "picture_cost/grid-canvas-larger-than-its-tiles");
  ASSERT_EQ(seed.size(), 569u);
  const auto cost = HeifDecodeCost(seed.data() + 1, seed.size() - 1, 1001);
  ASSERT_TRUE(cost);
  EXPECT_EQ(cost->decodes, 4u);
  EXPECT_EQ(cost->decodedPixels, 256u * 256u);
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
  EXPECT_GE(seen, 9);
}

}  // namespace
