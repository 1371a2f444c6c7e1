// Volume images that once crashed, hung or leaked in the FAT/exFAT and NTFS
// readers or recoverers, replayed through the fuzz targets' own entry points
// (this suite runs under ASan/UBSan), and the seed images, which must still
// be walked deep enough for the fuzzing to mean something.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/entries/FatVolumeEntry.h"
#include "fuzz/entries/NtfsVolumeEntry.h"
#include "fuzz/entries/Replay.h"
#include "fuzz/entries/ScannersEntry.h"
#include "platform/diskarbitration/RawDevice.h"

namespace {

const std::string kInputs = std::string(ZK_TEST_DIR) + "/fuzz_regressions/";
const std::string kSeeds = std::string(ZK_SOURCE_DIR) + "/fuzz/corpus/";

TEST(FuzzRegressions, FatVolumeInputs) {
  const auto kept = zk::fuzz::InputsIn(kInputs + "fat_volume");
  ASSERT_FALSE(kept.empty()) << "no kept inputs in " << kInputs << "fat_volume";
  for (const auto& in : kept) {
    SCOPED_TRACE(in.name);
    (void)zk::fuzz::fat::FuzzFatVolumes(in.bytes.data(), in.bytes.size());
  }
  EXPECT_FALSE(zk::RawDevice::Lookup("fuzzfat0"));
}

TEST(FuzzRegressions, ScannerInputs) {
  const auto kept = zk::fuzz::InputsIn(kInputs + "scanners");
  ASSERT_FALSE(kept.empty()) << "no kept inputs in " << kInputs << "scanners";
  for (const auto& in : kept) {
    SCOPED_TRACE(in.name);
    (void)zk::fuzz::scanners::FuzzScanners(in.bytes.data(), in.bytes.size());
  }
  EXPECT_FALSE(zk::RawDevice::Lookup("fuzzscan0"));
}

// Each seed is a real image cut down to its structures: the walk must find
// the folders' entries and the scanners their hits (a seed the readers
// refuse would fuzz nothing). The formatted images have empty folders, and
// no reader takes FAT12: those seeds exercise the refusals. The cut-down
// NTFS image formatted again keeps too little of the old records for the
// formatted sweep to report them.
TEST(FuzzRegressions, SeedImagesAreWalked) {
  const auto fat = zk::fuzz::InputsIn(kSeeds + "fat_volume");
  const auto ntfs = zk::fuzz::InputsIn(kSeeds + "ntfs_volume");
  ASSERT_FALSE(fat.empty());
  ASSERT_FALSE(ntfs.empty());
  auto has = [](const std::string& name, const char* part) { return name.find(part) != std::string::npos; };
  for (const auto& in : fat) {
    const std::size_t entries = zk::fuzz::fat::FuzzFatVolumes(in.bytes.data(), in.bytes.size());
    if (has(in.name, "fat12") || has(in.name, "formatted")) continue;
    EXPECT_GE(entries, 5u) << in.name;
  }
  for (const auto& in : ntfs)
    EXPECT_GE(zk::fuzz::ntfs::FuzzNtfsVolume(in.bytes.data(), in.bytes.size()), 16u) << in.name;
  for (const auto* seeds : {&fat, &ntfs})
    for (const auto& in : *seeds) {
      const std::size_t hits = zk::fuzz::scanners::FuzzScanners(in.bytes.data(), in.bytes.size());
      if (!has(in.name, "fat12") && in.name != "ntfs_formatted") EXPECT_GE(hits, 1u) << in.name;
    }
}

}  // namespace
