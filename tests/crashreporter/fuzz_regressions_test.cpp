// Report files that once crashed, hung or leaked the crash-report reader,
// replayed through the fuzz target's own entry point (this suite runs under
// ASan/UBSan), together with the seeds.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/entries/CrashReportEntry.h"
#include "fuzz/entries/Replay.h"

namespace {

TEST(FuzzRegressions, CrashReportInputs) {
  for (const auto& in : zk::fuzz::InputsIn(std::string(ZK_TEST_DIR) + "/fuzz_regressions/crash_report")) {
    SCOPED_TRACE(in.name);
    (void)zk::fuzz::crashreport::FuzzCrashReport(in.bytes.data(), in.bytes.size());
  }
  // The seeds are real reports: they read and format.
  const auto seeds = zk::fuzz::InputsIn(std::string(ZK_SOURCE_DIR) + "/fuzz/corpus/crash_report");
  ASSERT_FALSE(seeds.empty());
  for (const auto& in : seeds) EXPECT_TRUE(zk::fuzz::crashreport::FuzzCrashReport(in.bytes.data(), in.bytes.size())) << in.name;
}

}  // namespace
