// A selection copied by the recovery manager's pool: every file byte for
// byte (deep-scan ranges and files of a real FAT32 volume side by side), an
// existing file never overwritten, a stop failing the files not begun, and
// a target file system that fills up mid-copy failing exactly the files that
// did not fit (a 2 MiB tmpfs in a mount namespace of the test's own; skipped
// where the test may not make one).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/diskarbitration/RawDevice.h"
#include "recovery/NSFileRecoveryManager.h"
#include "recovery/RecoveryTexts.h"
#include "tests/filesystems/helpers/FatFixtures.h"
#include "tests/filesystems/helpers/TempDir.h"

namespace {

using zk::test::TempDir;

constexpr uint64_t kDevSize = 8u << 20;

std::shared_ptr<NSDeepScanFileModel> Range(uint64_t start, uint64_t size) {
  auto r = std::make_shared<NSDeepScanFileModel>();
  r->setVolumeName("disk31");
  r->setBase(start);
  r->setFileSize(size);
  r->setReadBlockSize(64 * 1024);
  r->setScanBlockSize(512);
  return r;
}

class SelectionRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = zk::test::PatternBytes("selection", kDevSize);
    zk::test::WriteFile(dir_ / "dev.img", device_);
    zk::RawDevice::Map("disk31", {dir_ / "dev.img", 0, 0, 0});
  }
  void TearDown() override { zk::RawDevice::ClearMap(); }

  std::vector<uint8_t> Slice(uint64_t start, uint64_t size) const {
    return {device_.begin() + int64_t(start), device_.begin() + int64_t(start + size)};
  }
  // Copies the items with the manager's pool; each file's result by index.
  std::map<std::size_t, std::optional<std::string>> Copy(const std::vector<NSFileRecoveryManager::SelectionItem>& items,
                                                         const RecoveryDiskInfo& disk = {}, unsigned threads = 0,
                                                         bool stop = false) {
    const std::atomic<bool> stopped{stop};
    std::map<std::size_t, std::optional<std::string>> results;
    NSFileRecoveryManager::SaveSelection(
        items, disk, 1,
        [&](std::size_t i, const std::optional<std::string>& text) {
          EXPECT_FALSE(results.count(i)) << "file " << i << " reported twice";
          results[i] = text;
        },
        threads, &stopped);
    EXPECT_EQ(results.size(), items.size());
    return results;
  }

  TempDir dir_;
  std::vector<uint8_t> device_;
};

TEST_F(SelectionRecovery, EveryFileOfAMixedSelectionByteForByte) {
  TempDir images;
  const std::string fat = zk::test::MapFixture(images, "fat32", "disk32s1");
  CFAT32Volume volume(fat, L"/");
  std::vector<NSFileRecoveryManager::SelectionItem> items;
  std::vector<std::vector<uint8_t>> expected;
  std::filesystem::create_directories(dir_ / "out");
  for (const auto& e : zk::test::WalkFat32(volume)) {
    if (e.deleted || e.directory || e.size == 0) continue;
    const std::string source = (e.folder == "/" ? "" : e.folder.substr(1)) + e.name;
    items.push_back({nullptr, e.Record(), dir_ / ("out/fat" + std::to_string(items.size()))});
    expected.push_back(zk::test::PatternBytes(source, e.size));
  }
  ASSERT_GE(items.size(), 3u);
  // Deep-scan ranges between them, of sizes below, at and above the window.
  const std::vector<std::pair<uint64_t, uint64_t>> ranges = {
      {0, 1}, {512, 65536}, {4096 + 7, 65537}, {1u << 20, 3u << 20}, {kDevSize - 1000, 1000}};
  for (const auto& [start, size] : ranges) {
    items.push_back({Range(start, size), nullptr, dir_ / ("out/deep" + std::to_string(items.size()))});
    expected.push_back(Slice(start, size));
  }
  const auto results = Copy(items, {fat, "/", "msdos", "MS-DOS (FAT32)"});
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].savePath);
    EXPECT_FALSE(results.at(i).has_value()) << *results.at(i);
    EXPECT_TRUE(zk::test::ReadFile(items[i].savePath) == expected[i]);
  }
}

TEST_F(SelectionRecovery, MoreFilesThanOneFlushBatchHolds) {
  // Two copiers, each flushing several batches; a file already there in the
  // middle fails alone.
  const std::size_t n = 2 * NSFileRecoveryManager::kBatchFiles + 77;
  std::vector<NSFileRecoveryManager::SelectionItem> items;
  for (std::size_t i = 0; i < n; ++i)
    items.push_back({Range(i * 1000, 100 + i), nullptr, dir_ / ("m" + std::to_string(i))});
  zk::test::WriteFile(dir_ / "m300", std::vector<uint8_t>{9});
  const auto results = Copy(items, {}, 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 300) continue;
    ASSERT_FALSE(results.at(i).has_value()) << i << " " << *results.at(i);
    ASSERT_TRUE(zk::test::ReadFile(items[i].savePath) == Slice(i * 1000, 100 + i)) << i;
  }
  EXPECT_EQ(results.at(300), std::optional<std::string>(zk::recovery::kOpenFailed));
  EXPECT_TRUE(zk::test::ReadFile(dir_ / "m300") == std::vector<uint8_t>{9});
}

TEST_F(SelectionRecovery, ExistingFilesAreKeptAndAStopFailsTheFilesNotBegun) {
  const std::string taken = dir_ / "taken.bin";
  zk::test::WriteFile(taken, std::vector<uint8_t>{1, 2, 3});
  const auto results = Copy({{Range(0, 4096), nullptr, taken},
                             {Range(8192, 4096), nullptr, dir_ / "new.bin"},
                             {nullptr, nullptr, dir_ / "nothing.bin"}});
  EXPECT_EQ(results.at(0), std::optional<std::string>(zk::recovery::kOpenFailed));
  EXPECT_TRUE(zk::test::ReadFile(taken) == (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(results.at(1).has_value());
  EXPECT_TRUE(zk::test::ReadFile(dir_ / "new.bin") == Slice(8192, 4096));
  EXPECT_EQ(results.at(2), std::optional<std::string>(zk::recovery::kNoRecoveryInfo));

  const auto stopped = Copy({{Range(0, 4096), nullptr, dir_ / "s0"}, {Range(0, 4096), nullptr, dir_ / "s1"}}, {}, 2,
                            true);
  for (const auto& [i, text] : stopped) EXPECT_EQ(text, std::optional<std::string>(zk::recovery::kStopped));
  EXPECT_FALSE(zk::test::Exists(dir_ / "s0"));
}

TEST_F(SelectionRecovery, AFullDiskFailsTheFilesThatDidNotFit) {
  // A tmpfs of 2 MiB seen by this process only.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own here";
  const std::string small = dir_ / "small";
  std::filesystem::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "no tmpfs mount here";
  std::vector<NSFileRecoveryManager::SelectionItem> items;
  for (uint64_t i = 0; i < 8; ++i)
    items.push_back({Range(i * (768u << 10), 768u << 10), nullptr, small + "/f" + std::to_string(i)});
  const auto results = Copy(items);
  int written = 0, failed = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].savePath);
    const auto bytes = zk::test::ReadFile(items[i].savePath);
    if (!results.at(i)) {
      ++written;
      EXPECT_TRUE(bytes == Slice(i * (768u << 10), 768u << 10));  // reported written: whole
    } else {
      ++failed;
      EXPECT_EQ(results.at(i), std::optional<std::string>(zk::recovery::kReadFailed));
      EXPECT_FALSE(bytes == Slice(i * (768u << 10), 768u << 10));  // reported failed: not whole
    }
  }
  EXPECT_LE(written, 2);
  EXPECT_GE(failed, 6);
  ::umount(small.c_str());
}

}  // namespace
