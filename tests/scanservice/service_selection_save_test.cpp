// A selection saved by the scan service over a pool of connections: every
// file byte for byte (deep-scan ranges and FAT32 files side by side), a file
// already there kept and failed alone, a stop failing the files not begun,
// a target file system filling up mid-copy failing exactly the files that did
// not fit, and a service killed in the middle failing only the saves it cut short
// while the rest are saved by the service started again.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <filesystem>
#include <map>
#include <thread>

#include "recovery/NSFileRecoveryManager.h"
#include "recovery/RecoveryTexts.h"
#include "tests/filesystems/helpers/FatFixtures.h"
#include "tests/scanservice/helpers/ServiceTesting.h"

namespace {

constexpr uint64_t kDevSize = 4u << 20;

class ServiceSelectionSave : public zk::test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    device_ = zk::test::PatternBytes("service selection", kDevSize);
    zk::test::WriteFile(images_ / "dev.img", device_);
    MapImage("disk41", images_ / "dev.img");
    out_ = Temp("out");
    std::filesystem::create_directories(out_);
  }

  std::shared_ptr<NSDeepScanFileModel> Range(uint64_t start, uint64_t size) const {
    auto r = std::make_shared<NSDeepScanFileModel>();
    r->setVolumeName("disk41");
    r->setBase(start);
    r->setFileSize(size);
    r->setReadBlockSize(64 * 1024);
    r->setScanBlockSize(512);
    r->setExtname("bin");
    return r;
  }
  std::vector<uint8_t> Slice(uint64_t start, uint64_t size) const {
    return {device_.begin() + int64_t(start), device_.begin() + int64_t(start + size)};
  }
  using Results = std::map<std::size_t, std::optional<std::string>>;
  Results Save(const std::vector<NSFileRecoveryManager::SelectionItem>& items, const RecoveryDiskInfo& disk = {},
               bool stop = false, const std::function<void(std::size_t reported)>& onReport = nullptr) {
    const std::atomic<bool> stopped{stop};
    Results results;
    NSFileRecoveryManager::SaveSelectionThroughService(
        items, disk, 1,
        [&](std::size_t i, const std::optional<std::string>& text) {
          EXPECT_FALSE(results.count(i)) << "file " << i << " reported twice";
          results[i] = text;
          if (onReport) onReport(results.size());
        },
        3, &stopped);
    EXPECT_EQ(results.size(), items.size());
    return results;
  }

  zk::test::TempDir images_;
  std::vector<uint8_t> device_;
  std::string out_;
};

TEST_F(ServiceSelectionSave, EveryFileByteForByteAndAFileAlreadyThereFailsAlone) {
  const std::string fat = "disk42s1";
  MapImage(fat, zk::test::Fixture(images_, "fat32"));
  CFAT32Volume volume(fat, L"/");
  std::vector<NSFileRecoveryManager::SelectionItem> items;
  std::vector<std::vector<uint8_t>> expected;
  for (const auto& e : zk::test::WalkFat32(volume)) {
    if (e.deleted || e.directory || e.size == 0) continue;
    const std::string source = (e.folder == "/" ? "" : e.folder.substr(1)) + e.name;
    items.push_back({nullptr, e.Record(), out_ + "/fat" + std::to_string(items.size())});
    expected.push_back(zk::test::PatternBytes(source, e.size));
  }
  ASSERT_GE(items.size(), 3u);
  for (const auto& [start, size] : std::vector<std::pair<uint64_t, uint64_t>>{
           {0, 1}, {4096 + 7, 65537}, {1u << 20, 2u << 20}, {kDevSize - 1000, 1000}}) {
    items.push_back({Range(start, size), nullptr, out_ + "/deep" + std::to_string(items.size())});
    expected.push_back(Slice(start, size));
  }
  const std::size_t taken = items.size();
  zk::test::WriteFile(out_ + "/taken", {7, 7});
  items.push_back({Range(0, 4096), nullptr, out_ + "/taken"});

  const Results results = Save(items, {fat, "/", "msdos", "MS-DOS (FAT32)"});
  for (std::size_t i = 0; i < taken; ++i) {
    SCOPED_TRACE(items[i].savePath);
    EXPECT_FALSE(results.at(i).has_value()) << *results.at(i);
    EXPECT_TRUE(zk::test::ReadFile(items[i].savePath) == expected[i]);
  }
  EXPECT_EQ(results.at(taken), std::optional<std::string>(zk::recovery::kOpenFailed));
  EXPECT_TRUE(zk::test::ReadFile(out_ + "/taken") == (std::vector<uint8_t>{7, 7}));

  const Results stopped = Save({{Range(0, 10), nullptr, out_ + "/s0"}, {Range(0, 10), nullptr, out_ + "/s1"}}, {},
                               true);
  for (const auto& [i, text] : stopped) EXPECT_EQ(text, std::optional<std::string>(zk::recovery::kStopped));
  EXPECT_FALSE(std::filesystem::exists(out_ + "/s0"));
}

// Any thread of the application may be the first to connect and so start
// the service; the service lives on when that thread ends.
TEST_F(ServiceSelectionSave, TheServiceOutlivesTheThreadThatStartedIt) {
  std::thread([&] {
    const Results results = Save({{Range(0, 100), nullptr, out_ + "/first"}});
    EXPECT_FALSE(results.at(0).has_value());
  }).join();
  const pid_t started = ServicePid();
  ASSERT_GT(started, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Results later = Save({{Range(100, 100), nullptr, out_ + "/later"}});
  EXPECT_FALSE(later.at(0).has_value());
  EXPECT_EQ(ServicePid(), started);  // the same process, not one started again
  EXPECT_TRUE(zk::test::ReadFile(out_ + "/later") == Slice(100, 100));
}

TEST_F(ServiceSelectionSave, AFullDiskFailsTheFilesThatDidNotFit) {
  // A tmpfs of 2 MiB in a mount namespace of this test's own, which the
  // service (started after this, as a child) shares.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own here";
  const std::string small = Temp("small");
  std::filesystem::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "no tmpfs mount here";
  std::vector<NSFileRecoveryManager::SelectionItem> items;
  const uint64_t size = 768u << 10;
  for (uint64_t i = 0; i < 5; ++i) items.push_back({Range(i * size, size), nullptr, small + "/f" + std::to_string(i)});
  const Results results = Save(items);
  int written = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].savePath);
    const auto bytes = zk::test::ReadFile(items[i].savePath);
    if (!results.at(i)) {
      ++written;
      EXPECT_TRUE(bytes == Slice(i * size, size));  // reported written: whole
    } else {
      EXPECT_EQ(results.at(i), std::optional<std::string>(zk::recovery::kReadFailed));
      EXPECT_FALSE(bytes == Slice(i * size, size));  // reported failed: not whole
    }
  }
  EXPECT_LE(written, 2);
  EXPECT_GE(int(items.size()) - written, 3);
  zk::xpc::XPCServiceLauncher::Shared().Terminate(kZemvokDiskScanServiceName);
  ::umount2(small.c_str(), MNT_DETACH);
}

TEST_F(ServiceSelectionSave, AServiceKilledMidwayFailsOnlyTheSavesItCutShort) {
  std::vector<NSFileRecoveryManager::SelectionItem> items;
  for (uint64_t i = 0; i < 40; ++i)
    items.push_back({Range(i * 100000, 100000), nullptr, out_ + "/k" + std::to_string(i)});
  bool killed = false;
  const Results results = Save(items, {}, false, [&](std::size_t reported) {
    if (reported == 10 && !killed) killed = ::kill(ServicePid(), SIGKILL) == 0;
  });
  ASSERT_TRUE(killed);
  int failed = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].savePath);
    if (results.at(i)) {
      ++failed;
      EXPECT_EQ(results.at(i), std::optional<std::string>(zk::recovery::kReadFailed));
    } else {
      EXPECT_TRUE(zk::test::ReadFile(items[i].savePath) == Slice(i * 100000, 100000));  // reported written: whole
    }
  }
  // Per connection: the save in flight, and the next one when it was sent
  // before the connection learned of the death.
  EXPECT_LE(failed, 2 * 3);
}

}  // namespace
