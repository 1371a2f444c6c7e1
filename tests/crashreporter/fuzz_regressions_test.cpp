// The crash-report reader's fuzz seeds replayed through the fuzz target's own
// entry point (this suite runs under ASan/UBSan).
#include <gtest/gtest.h>

#include <string>

#include "fuzz/entries/CrashReportEntry.h"
#include "fuzz/entries/Replay.h"

namespace {

// The seeds are real reports: they read and format.
TEST(FuzzRegressions, CrashReportSeeds) {
  const auto seeds = zk::fuzz::InputsIn(std::string(ZK_SOURCE_DIR) + "/fuzz/corpus/crash_report");
  ASSERT_FALSE(seeds.empty());
  for (const auto& in : seeds) EXPECT_TRUE(zk::fuzz::crashreport::FuzzCrashReport(in.bytes.data(), in.bytes.size())) << in.name;
}

}  // namespace
