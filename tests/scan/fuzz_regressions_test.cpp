// Found-file texts and scan-record files that once crashed, hung or leaked
// the readers, replayed through the fuzz targets' own entry points (this
// suite runs under ASan/UBSan), together with the seeds.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/entries/RecordsEntry.h"
#include "fuzz/entries/Replay.h"
#include "fuzz/entries/ScanRecordEntry.h"
#include "tests/platform/foundation_testing.h"

namespace {

const std::string kInputs = std::string(ZK_TEST_DIR) + "/fuzz_regressions/";
const std::string kSeeds = std::string(ZK_SOURCE_DIR) + "/fuzz/corpus/";

TEST(FuzzRegressions, RecordTextSeeds) {
  const auto seeds = zk::fuzz::InputsIn(kSeeds + "records");
  ASSERT_FALSE(seeds.empty());
  for (const auto& in : seeds) {
    SCOPED_TRACE(in.name);
    zk::fuzz::records::FuzzRecords(in.bytes.data(), in.bytes.size());
  }
}

TEST(FuzzRegressions, ScanRecordFiles) {
  zktest::HermeticRoot root;
  ASSERT_FALSE(zk::fuzz::InputsIn(kSeeds + "scan_record").empty());
  ASSERT_FALSE(zk::fuzz::InputsIn(kInputs + "scan_record").empty()) << "no kept inputs in " << kInputs << "scan_record";
  for (const std::string& folder : {kInputs + "scan_record", kSeeds + "scan_record"})
    for (const auto& in : zk::fuzz::InputsIn(folder)) {
      SCOPED_TRACE(in.name);
      zk::fuzz::scanrecord::FuzzScanRecord(in.bytes.data(), in.bytes.size());
    }
}

}  // namespace
