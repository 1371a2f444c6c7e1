// Deep-scan parameters through the real scan service, as the scan driver
// sends them: an end far past the device scans the device with a progress
// that never turns negative; an impossible scan block ends the scan with its
// reason instead of a silent finish with nothing found; a device that
// shrinks under the scan ends it with what could not be read, and where.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "scan/NSScanDataManager.h"
#include "scanservice/DeviceCarving.h"
#include "scanservice/carver/Carver.h"
#include "tests/scanservice/helpers/PlantedFiles.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "tests/scanservice/helpers/Waiting.h"

namespace {

using zk::test::Planted;
using zk::test::RunLoopUntil;
using zk::test::Settle;

class DeepScanParameters : public zk::test::ServiceFixture {
 protected:
  struct Run {
    int ended = 0;
    std::optional<std::string> error;
    std::vector<std::pair<int64_t, int64_t>> progress;
    std::vector<uint64_t> found;
  };
  // One deep scan of the image to its end; what the driver reported.
  // meanwhile: called on the test's thread while the scan runs, with the
  // progress so far.
  std::shared_ptr<Run> Scan(const std::string& bsd, int64_t scanBlock, uint64_t end,
                            const std::function<void(const Run&)>& meanwhile = nullptr) {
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
          if (meanwhile) meanwhile(*run);
          return run->ended > 0;
        },
        120));
    Settle(driver);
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

// The image shrinks while the scan reads it (slowly, under a read limit):
// the scan still comes to its end, with the file before the cut found and
// its end state naming the stretch past the cut, how much and where, in the
// form the scan page turns into the user's language.
class ShrinkingDevice : public DeepScanParameters {
 protected:
  ShrinkingDevice() { serviceArguments_ = {"--deep-read-limit", "4"}; }
};

TEST_F(ShrinkingDevice, AScanOfADeviceThatShrinksEndsWithTheUnreadableStretch) {
  const uint64_t size = 64u << 20, cut = 48u << 20;
  const std::vector<Planted> planted = {Planted{"png", 40u << 20, zk::test::MakePng(5, 2000)},
                                        Planted{"png", 56u << 20, zk::test::MakePng(6, 2000)}};
  ASSERT_TRUE(zk::test::WriteImage(Temp("raw.img"), size, planted));
  MapImage("disk22", Temp("raw.img"));
  bool shrunk = false;
  const auto run = Scan("disk22", 512, size, [&](const Run& r) {
    // Cut once the scan has begun and while it is still well before the cut.
    if (shrunk || r.progress.empty()) return;
    ASSERT_LT(r.progress.back().first, static_cast<int64_t>(cut));
    ASSERT_EQ(::truncate(Temp("raw.img").c_str(), static_cast<off_t>(cut)), 0);
    shrunk = true;
  });
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(run->found, std::vector<uint64_t>{40u << 20});
  ASSERT_TRUE(run->error.has_value());
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = run->error->find(zk::kServiceTextSeparator, from)) != std::string::npos; from = at + 1)
    parts.push_back(run->error->substr(from, at - from));
  parts.push_back(run->error->substr(from));
  EXPECT_EQ(parts, (std::vector<std::string>{zk::kUnreadableKey, "16.78 MB", "1", "50.33 MB – 67.11 MB"}));
  ASSERT_FALSE(run->progress.empty());
  EXPECT_EQ(run->progress.back().first, static_cast<int64_t>(size));
}

}  // namespace
