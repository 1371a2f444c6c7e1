// A scan run without a window and without a service: which driver's reports
// reach the subscribers, the countdown on the virtual clock, and the cached
// record of a deep scan with its one-minute write.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/xpc/XPCServiceLauncher.h"
#include "scan/ScanRecordFile.h"
#include "scan/ScanRun.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "tests/platform/foundation_testing.h"

namespace {

using Kind = ScanRun::Change::Kind;

class Card : public ScanRecordDisk {
 public:
  std::optional<std::string> DAVolumeKind() const override { return "msdos"; }
  std::string Name() const override { return "CARD"; }
  std::optional<uint64_t> DAMediaSize() const override { return uint64_t(1) << 20; }
  std::string DAMediaBSDName() const override { return "disk4s1"; }
  uint64_t DAMediaBlockSize() const override { return 512; }
  std::string GetRootDir() const override { return "/Volumes/CARD"; }
  int32_t ReadState() const override { return 1; }
};

std::shared_ptr<NSDeepScanFileModel> Hit(const std::string& ext, uint64_t base) {
  auto r = std::make_shared<NSDeepScanFileModel>();
  r->setExtname(ext);
  r->setBase(base);
  r->setFileSize(1000);
  r->setReadBlockSize(512);
  r->setScanBlockSize(512);
  return r;
}

class ScanRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No service runs here: nothing these tests do connects.
    zk::xpc::XPCServiceLauncher::Shared().Register(kZemvokDiskScanServiceName, "/nonexistent/ZemvokDiskScan");
    token_ = run_->Subscribe([this](const ScanRun::Change& c) {
      kinds_.push_back(c.kind);
      if (c.kind == Kind::kComplete) ends_.push_back(c.fileNum);
    });
  }

  zktest::HermeticRoot root_;
  zk::VirtualTimeScope clock_;
  ScanRun::Settings settings_{true, true, "Tous les fichiers"};
  std::shared_ptr<ScanRun> run_ = ScanRun::Create([this] { return settings_; });
  std::shared_ptr<void> token_;
  std::vector<Kind> kinds_;
  std::vector<int64_t> ends_;
};

TEST_F(ScanRunTest, OnlyTheCurrentDriversReportsReachTheSubscribersOnTheMainThread) {
  auto first = run_->Driver();
  EXPECT_EQ(run_->Driver(), first) << "one driver until it is let go of";
  first->ScanDeepFileData(Hit("jpg", 0));
  EXPECT_EQ(first->AllScanFileList()[0]->FilePath(), "/Tous les fichiers/jpg") << "the folder name comes from the run";
  first->setIsStop(true);
  EXPECT_TRUE(ends_.empty()) << "the end goes through the main queue";
  zk::Clock::Drain();
  EXPECT_EQ(ends_, std::vector<int64_t>{1});

  // Let go of: its late end reaches nobody.
  run_->setDriver(nullptr);
  EXPECT_FALSE(run_->CurrentDriver());
  first->setIsStop(true);
  zk::Clock::Drain();
  EXPECT_EQ(ends_.size(), 1u);

  // The next one is new and empty; an end already on its way from the one
  // before is dropped as well.
  auto second = run_->Driver();
  EXPECT_NE(second, first);
  first->setIsStop(true);
  second->setIsStop(true);
  zk::Clock::Drain();
  EXPECT_EQ(ends_, (std::vector<int64_t>{1, 0}));

  // A subscriber that let go of its token hears nothing more.
  token_.reset();
  second->setIsStop(true);
  zk::Clock::Drain();
  EXPECT_EQ(ends_.size(), 2u);
}

TEST_F(ScanRunTest, TheCountdownCountsRunningSecondsOnly) {
  run_->Begin();
  auto timer = run_->CountdownTimer();
  ASSERT_TRUE(timer);
  zk::Clock::Advance(3.0);
  EXPECT_EQ(run_->ScanTimeSeconds(), 3);
  EXPECT_EQ(std::count(kinds_.begin(), kinds_.end(), Kind::kCountdown), 3);
  EXPECT_EQ(run_->TimeLeft(), (std::array<std::string, 3>{"00", "00", "00"})) << "no progress yet";

  run_->Driver()->setIsPause(true);
  zk::Clock::Advance(2.0);
  EXPECT_EQ(run_->ScanTimeSeconds(), 3) << "paused";
  run_->Driver()->setIsPause(false);
  zk::Clock::Advance(1.0);
  EXPECT_EQ(run_->ScanTimeSeconds(), 4);

  // A new start counts from zero on the same timer.
  run_->Begin();
  EXPECT_EQ(run_->ScanTimeSeconds(), 0);
  EXPECT_EQ(run_->CountdownTimer(), timer);
  run_->StopCountdown();
  EXPECT_FALSE(run_->CountdownTimer());
  EXPECT_FALSE(timer->isValid());
  zk::Clock::Advance(2.0);
  EXPECT_EQ(run_->ScanTimeSeconds(), 0);
}

TEST_F(ScanRunTest, TheRecordTakesTheCurrentDriversFilesAndIsWrittenAMinuteAfterProgress) {
  run_->Begin();
  auto driver = run_->Driver();
  run_->OpenRecord(Card(), zk::scan::kDeepScan, {"IMAGE"});
  const std::string path = ScanRecordFile::CachePath("CARD");
  driver->ScanDeepFileData(Hit("jpg", 4096));
  driver->ScanDeepFileData(Hit("png", 8192));
  run_->RecordProgress(65536, 512, 1 << 20);
  zk::Clock::Drain();
  EXPECT_TRUE(run_->RecordTimer()) << "progress arms the write";
  run_->FlushRecord();
  EXPECT_EQ(run_->RecordPath(), path);
  EXPECT_FALSE(zk::FileExists(path)) << "nothing written before the minute is up";

  // Later progress does not put the write off.
  zk::Clock::Advance(30.0);
  run_->RecordProgress(131072, 512, 1 << 20);
  zk::Clock::Advance(29.0);
  run_->FlushRecord();
  EXPECT_FALSE(zk::FileExists(path));
  zk::Clock::Advance(1.5);
  run_->FlushRecord();
  EXPECT_FALSE(run_->RecordTimer());
  auto record = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(record);
  const auto* info = record->get("DiskInfo");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get("RecoveryType")->string(), "E_Scan_Depth");
  EXPECT_EQ(info->get("ScanCurrentPost")->string(), "131072");
  EXPECT_EQ(info->get("StartScanPoint")->string(), "512");
  EXPECT_EQ(info->get("EndScanPoint")->string(), "1048576");
  ASSERT_EQ(record->get("ScanData")->array().size(), 2u);
  EXPECT_EQ(record->get("ScanData")->array()[1].get("FileName")->string(), "F000000002.png");

  // A driver let go of adds nothing; the write at the end is at once.
  run_->setDriver(nullptr);
  driver->ScanDeepFileData(Hit("gif", 12288));
  run_->RecordFile(nullptr);
  run_->WriteRecord();
  run_->FlushRecord();
  record = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->get("ScanData")->array().size(), 2u);

  // The next scan opens no record of its own until asked: the stored one
  // takes none of its files.
  run_->Begin();
  run_->Driver()->ScanDeepFileData(Hit("bmp", 16384));
  run_->RecordProgress(1, 2, 3);
  run_->WriteRecord();
  zk::Clock::Drain();
  run_->FlushRecord();
  EXPECT_FALSE(run_->RecordTimer());
  record = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->get("ScanData")->array().size(), 2u);
  EXPECT_EQ(record->get("DiskInfo")->get("ScanCurrentPost")->string(), "131072");

  // With the setting off, the found files of an open record are not kept;
  // with it on, they go on after the stored entries.
  settings_.saveRecord = false;
  run_->Begin();
  run_->OpenRecord(Card(), zk::scan::kDeepScan, {"IMAGE"});
  run_->Driver()->ScanDeepFileData(Hit("ico", 20480));
  run_->WriteRecord();
  run_->FlushRecord();
  record = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->get("ScanData")->array().size(), 2u);
  settings_.saveRecord = true;
  run_->Begin();
  run_->OpenRecord(Card(), zk::scan::kDeepScan, {"IMAGE"});
  run_->Driver()->ScanDeepFileData(Hit("tif", 24576));
  run_->WriteRecord();
  run_->FlushRecord();
  record = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->get("ScanData")->array().size(), 3u);
  EXPECT_EQ(record->get("ScanData")->array()[2].get("Extname")->string(), "tif");
}

}  // namespace
