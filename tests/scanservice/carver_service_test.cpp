// Deep-scan parameters through the real scan service, as the scan driver
// sends them: an end far past the device scans the device with a progress
// that never turns negative; an impossible scan block ends the scan with its
// reason instead of a silent finish with nothing found.
#include <gtest/gtest.h>

#include <mutex>

#include "scan/NSScanDataManager.h"
#include "scanservice/carver/Carver.h"
#include "tests/scanservice/helpers/PlantedFiles.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "tests/scanservice/helpers/Waiting.h"

namespace {

using zk::test::Planted;
using zk::test::RunLoopUntil;

class DeepScanParameters : public zk::test::ServiceFixture {
 protected:
  struct Run {
    int ended = 0;
    std::optional<std::string> error;
    std::vector<std::pair<int64_t, int64_t>> progress;
    std::vector<uint64_t> found;
  };
  // One deep scan of the image to its end; what the driver reported.
  std::shared_ptr<Run> Scan(const std::string& bsd, int64_t scanBlock, uint64_t end) {
    auto run = std::make_shared<Run>();
    auto mutex = std::make_shared<std::mutex>();
    auto driver = NSScanDataManager::init();
    driver->setHandlerScanComplete([run, mutex](const std::optional<std::string>& e) {
      std::lock_guard<std::mutex> g(*mutex);
      run->error = e;
      ++run->ended;
    });
    driver->setHandlerScanProgress([run, mutex](int64_t cur, int64_t total, float, float) {
      std::lock_guard<std::mutex> g(*mutex);
      run->progress.emplace_back(cur, total);
    });
    driver->setHandlerScanFileInfo([run, mutex](const std::shared_ptr<NSFileData>& f) {
      std::lock_guard<std::mutex> g(*mutex);
      run->found.push_back(f->DeepScanFile()->Base() + f->DeepScanFile()->Offset());
    });
    driver->DeepScan_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_EndPoint(bsd, "/", 512, scanBlock,
                                                                                           {"IMAGE"}, 0, end);
    EXPECT_TRUE(RunLoopUntil(
        [&] {
          std::lock_guard<std::mutex> g(*mutex);
          return run->ended > 0;
        },
        60));
    std::lock_guard<std::mutex> g(*mutex);
    return std::make_shared<Run>(*run);
  }
};

TEST_F(DeepScanParameters, AnEndPastTheDeviceScansToItsEndWithProgressInRange) {
  const uint64_t size = 4u << 20;
  const std::vector<Planted> planted = {Planted{"png", 3u << 20, zk::test::MakePng(3, 2000)}};
  ASSERT_TRUE(zk::test::WriteImage(Temp("raw.img"), size, planted));
  MapImage("disk20", Temp("raw.img"));
  const auto run = Scan("disk20", 512, uint64_t(1) << 63);
  EXPECT_FALSE(run->error.has_value());
  EXPECT_EQ(run->found, std::vector<uint64_t>{3u << 20});
  ASSERT_FALSE(run->progress.empty());
  for (const auto& [cur, total] : run->progress) {
    EXPECT_EQ(total, static_cast<int64_t>(size));
    EXPECT_GE(cur, 0);
    EXPECT_LE(cur, total);
  }
}

TEST_F(DeepScanParameters, AnImpossibleScanBlockEndsTheScanWithItsReason) {
  ASSERT_TRUE(zk::test::WriteImage(Temp("raw.img"), 1u << 20, {Planted{"png", 4096, zk::test::MakePng(4, 500)}}));
  MapImage("disk21", Temp("raw.img"));
  for (int64_t block : {int64_t(0), int64_t(-512)}) {
    SCOPED_TRACE(block);
    const auto run = Scan("disk21", block, 1u << 20);
    EXPECT_EQ(run->error, std::optional<std::string>(zk::carve::kBadScanBlockText));
    EXPECT_TRUE(run->found.empty());
  }
}

}  // namespace
