// Raw images that once crashed, hung or leaked in the deep-scan carver,
// replayed through the fuzz target's own entry point (this suite runs under
// ASan/UBSan), and the seed images, whose planted files the carver must still
// find for the fuzzing to mean something.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "fuzz/entries/CarverEntry.h"
#include "fuzz/entries/Replay.h"
#include "fuzz/entries/ServiceFrameEntry.h"
#include "platform/diskarbitration/RawDevice.h"

namespace {

const std::string kInputs = std::string(ZK_TEST_DIR) + "/fuzz_regressions/";
const std::string kSeeds = std::string(ZK_SOURCE_DIR) + "/fuzz/corpus/";

TEST(FuzzRegressions, CarverInputs) {
  const auto kept = zk::fuzz::InputsIn(kInputs + "carver");
  ASSERT_FALSE(kept.empty()) << "no kept inputs in " << kInputs << "carver";
  for (const auto& in : kept) {
    SCOPED_TRACE(in.name);
    (void)zk::fuzz::carver::FuzzCarver(in.bytes.data(), in.bytes.size());
  }
  EXPECT_FALSE(zk::RawDevice::Lookup("fuzzcarve0"));
}

// Every planted file on a sector boundary is found, the one across two read
// blocks included; a ZIP-looking header without an end record and a PNG
// glued to a JPEG's end (off the boundaries) are not. The seeds of the other
// families hold one hit per planted file.
TEST(FuzzRegressions, CarverSeedsAreFound) {
  const struct {
    const char* name;
    std::size_t hits;
  } cases[] = {{"images", 3},   {"documents", 2}, {"media", 3},    {"straddle", 2}, {"archives", 6},
               {"office", 4},   {"programs", 5},  {"text", 2},     {"disc", 1}};
  const auto seeds = zk::fuzz::InputsIn(kSeeds + "carver");
  ASSERT_EQ(seeds.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto it = std::find_if(seeds.begin(), seeds.end(), [&](const auto& in) { return in.name == c.name; });
    ASSERT_NE(it, seeds.end()) << c.name;
    EXPECT_EQ(zk::fuzz::carver::FuzzCarver(it->bytes.data(), it->bytes.size()), c.hits) << c.name;
  }
}

// The service dispatcher's seeds, each of which must be taken call by call to
// its end (a seed the dispatcher cut short would fuzz nothing past the cut).
TEST(FuzzRegressions, ServiceFrameSeeds) {
  const struct {
    const char* name;
    std::size_t calls;
  } seeds[] = {{"deep_scan_and_save", 10}, {"deleted_scan", 11}, {"format_scan_records", 9}};
  const auto inputs = zk::fuzz::InputsIn(kSeeds + "service_frame");
  ASSERT_EQ(inputs.size(), std::size(seeds));
  for (const auto& c : seeds) {
    const auto it = std::find_if(inputs.begin(), inputs.end(), [&](const auto& in) { return in.name == c.name; });
    ASSERT_NE(it, inputs.end()) << c.name;
    EXPECT_EQ(zk::fuzz::service_frame::FuzzServiceFrames(it->bytes.data(), it->bytes.size()), c.calls) << c.name;
  }
}

}  // namespace
