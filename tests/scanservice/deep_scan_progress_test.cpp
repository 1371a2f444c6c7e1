// The progress of a deep scan whose one walk runs long, through the real
// service: the progress reply tells how far the scan has read while the
// offset a restart goes on from stays before the walked file, the client's
// bar follows how far it has read while the offset it keeps does not move,
// and a stop given meanwhile is answered; an older service still reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "scan/NSScanDataManager.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "tests/scanservice/carver/DeflateBombs.h"
#include "tests/scanservice/helpers/PlantedFiles.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "tests/scanservice/helpers/Waiting.h"

namespace {

using zk::test::Box;
using zk::test::Bytes;
using zk::test::RunLoopUntil;

// Only a hung service waits this long: the walk runs for many seconds, so
// every wait below ends on its event well before.
constexpr double kHung = 120;

class DeepScanProgress : public zk::test::ServiceFixture {
 protected:
  // Where the walk begins: after a gigabyte of zeros (a sparse file), whose
  // bytes pay the scan's work budget for the walk's gigabytes.
  static constexpr uint64_t kAt = uint64_t(1) << 30;

  // Zeros, then a gzip member of 4 GiB whose walk takes many seconds.
  void SetUp() override {
    ServiceFixture::SetUp();
    const Bytes bomb = zk::test::LongGzip(4096);
    size_ = kAt + bomb.size();
    ASSERT_TRUE(zk::test::WriteImage(Temp("bomb.img"), size_, {{"gz", kAt, bomb}}));
    MapImage(kBsd, Temp("bomb.img"));
  }

  static constexpr const char* kBsd = "disk31";
  uint64_t size_ = 0;
};

struct Progress {
  int64_t current = 0, total = 0, read = 0;
};

Progress AskProgress(const std::shared_ptr<ZemvokDiskScanProtocol>& proxy) {
  Box<Progress> told;
  proxy->ScanProgress([&](int64_t current, int64_t total, int64_t read) { told.Set({current, total, read}); });
  EXPECT_TRUE(told.Wait(kHung));
  return told.Get();
}

TEST_F(DeepScanProgress, TheReplyTellsHowFarTheScanReadWhileTheRestartOffsetWaitsAndAStopIsAnswered) {
  auto connection = NSXPCConnection::initWithServiceName(kZemvokDiskScanServiceName);
  connection->resume();
  auto proxy = RemoteObjectProxy(connection);
  proxy->DeepScan_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_OffsetPoint_EndPoint(
      std::string(kBsd), 1 << 20, 512, std::string(""), 0, 0, size_);
  // Polled until the reply shows the walk past its start; the offset to go
  // on from never passes it meanwhile.
  Progress p;
  std::vector<int64_t> read;
  for (int polls = 0; polls < kHung * 10; ++polls) {
    p = AskProgress(proxy);
    read.push_back(p.read);
    ASSERT_LE(p.current, int64_t(kAt));
    ASSERT_GE(p.read, p.current);
    ASSERT_EQ(p.total, int64_t(size_));
    if (p.read > int64_t(kAt)) break;
    NSRunLoop::mainRunLoop()->runForTimeInterval(0.1);
  }
  ASSERT_GT(p.read, int64_t(kAt));
  EXPECT_LE(p.read, int64_t(size_));
  EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
  // Still reading on: the next reply has read further.
  Progress later;
  for (int polls = 0; polls < kHung * 10; ++polls) {
    NSRunLoop::mainRunLoop()->runForTimeInterval(0.1);
    later = AskProgress(proxy);
    if (later.read > p.read) break;
  }
  EXPECT_GT(later.read, p.read);
  EXPECT_LE(later.current, int64_t(kAt));

  proxy->ScanStop();
  bool finished = false;
  for (int polls = 0; !finished && polls < kHung * 10; ++polls) {
    Box<bool> state;
    proxy->handlerScanState([&](bool done, const ZemvokDiskScanProtocol::Text&) { state.Set(done); });
    ASSERT_TRUE(state.Wait(kHung));
    finished = state.Get();
    if (!finished) NSRunLoop::mainRunLoop()->runForTimeInterval(0.1);
  }
  EXPECT_TRUE(finished);
  Box<std::string> files;
  proxy->handlerScanDeepFile([&](const ZemvokDiskScanProtocol::Text& t) { files.Set(t.value_or("")); });
  ASSERT_TRUE(files.Wait(kHung));
  EXPECT_EQ(files.Get(), "");
  EXPECT_LE(AskProgress(proxy).current, int64_t(kAt));
}

// The client: its bar's percentage is how far the scan has read, while the
// position it hands on (what the scan record keeps) and the offset it would
// restart from stay before the walk.
TEST_F(DeepScanProgress, TheBarFollowsTheReadingWhileTheKeptOffsetStaysBeforeTheWalk) {
  auto driver = NSScanDataManager::init();
  std::mutex lock;
  std::vector<std::pair<int64_t, float>> told;  // current, percent
  driver->setHandlerScanProgress([&](int64_t current, int64_t total, float percent, float) {
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(total, int64_t(size_));
    told.emplace_back(current, percent);
  });
  driver->DeepScan_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_EndPoint(kBsd, "/", 512, 512, {"PACKAGE"}, 0,
                                                                                        size_);
  const float walked = static_cast<float>(double(kAt) / double(size_) * 100.0);
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        std::lock_guard<std::mutex> g(lock);
        return !told.empty() && told.back().second > walked;
      },
      kHung));
  {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& [current, percent] : told) EXPECT_LE(current, int64_t(kAt)) << percent;
  }
  EXPECT_LE(driver->OffsetPoint(), int64_t(kAt));
  driver->setIsStop(true);
}

// A service from before the reply told how far the scan has read answers
// two values: read is taken as the position.
TEST(DeepScanProgressOfAnOlderService, ReadsAsThePosition) {
  constexpr const char* kOlder = "com.zemvok.test.OlderScanService";
  zk::xpc::XPCServiceLauncher::Shared().Register(kOlder,
                                                 std::string(ZK_BINARY_DIR) + "/tests/scanservice/zk_xpc_echo_service");
  auto connection = NSXPCConnection::initWithServiceName(kOlder);
  connection->resume();
  Box<Progress> told;
  RemoteObjectProxy(connection)->ScanProgress(
      [&](int64_t current, int64_t total, int64_t read) { told.Set({current, total, read}); });
  EXPECT_TRUE(told.Wait(kHung));
  EXPECT_EQ(told.Get().current, 7);
  EXPECT_EQ(told.Get().total, 10);
  EXPECT_EQ(told.Get().read, 7);
  connection->invalidate();
  zk::xpc::XPCServiceLauncher::Shared().Terminate(kOlder);
}

}  // namespace
