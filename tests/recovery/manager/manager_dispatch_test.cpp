// The recovery manager: which recoverer a volume kind reaches, forwarding of
// progress and completion to the blocks set at the time they report.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/xpc/XPCServiceLauncher.h"
#include "recovery/NSFileRecoveryManager.h"
#include "recovery/RecoveryTexts.h"
#include "scan/ZemvokDiskScanProtocol.h"
#include "tests/filesystems/helpers/FatFixtures.h"

namespace {

using namespace zk::test;

class RecoveryManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // The connection the manager keeps is not needed for copying.
    zk::xpc::XPCServiceLauncher::Shared().Register(kZemvokDiskScanServiceName, "/nonexistent/ZemvokDiskScan");
  }
};

struct DispatchCase {
  const char* kind;
  const char* type;
  bool written;  // else the text below (nullptr: any failure text)
  const char* text;
};

TEST_F(RecoveryManager, VolumeKindAndTypePickTheRecoverer) {
  TempDir dir;
  const std::string bsd = MapFixture(dir, "fat32", "mgr-fat32");
  std::shared_ptr<NSDeletedFileModel> live;
  {
    CFAT32Volume v(bsd, L"/");
    for (const auto& e : WalkFat32(v))
      if (!e.deleted && !e.directory && e.size > 4096 && !live) live = e.Record();
  }
  ASSERT_TRUE(live);
  const std::vector<DispatchCase> cases = {
      {"msdos", "MS-DOS (FAT32)", true, nullptr},
      {"msdos", "MS-DOS (FAT16)", false, nullptr},  // the FAT16 reader refuses a FAT32 volume
      {"msdos", "MS-DOS (FAT12)", false, nullptr},
      {"MSDOS", "MS-DOS (FAT32)", false, zk::recovery::kNoRecoveryInfo},
      {"ExFAT", "ExFAT", false, zk::recovery::kNoRecoveryInfo},
      {"NTFS", "Windows_NTFS", false, zk::recovery::kNoRecoveryInfo},
      {"hfs", "Mac OS Extended", false, zk::recovery::kNoRecoveryInfo},
  };
  auto manager = NSFileRecoveryManager::init();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " / " + c.type);
    int completions = 0;
    std::optional<std::string> text;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    manager->setHandler([&](const std::optional<std::string>& t) {
      ++completions;
      text = t;
    });
    manager->setHandlerProgress([&](uint64_t total, uint64_t done) { progress.push_back({total, done}); });
    const std::string target = dir / ("t" + std::to_string(n++));
    manager->SaveDeleteFile_DiskInfo_ScanMode_SavePath(live, RecoveryDiskInfo{bsd, "/", c.kind, c.type}, 0, target);
    EXPECT_EQ(completions, 1);
    if (c.written) {
      EXPECT_FALSE(text.has_value()) << *text;
      EXPECT_EQ(ReadFile(target).size(), live->FileSize().value_or(0));
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back().first, progress.back().second);
    } else {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(text->rfind("[恢复失败] ", 0), 0u) << *text;
      if (c.text) EXPECT_EQ(*text, c.text);
    }
  }
}

TEST_F(RecoveryManager, ACompletionBlockSetAfterADeepCopyStartedReceivesItsEnd) {
  TempDir dir;
  std::vector<uint8_t> image(1 << 20);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  WriteFile(dir / "raw.img", image);
  zk::RawDevice::Map("mgr-raw", {dir / "raw.img", 0, 0, 0});
  auto record = std::make_shared<NSDeepScanFileModel>();
  record->setVolumeName("mgr-raw");
  record->setBase(4096);
  record->setOffset(512);
  record->setFileSize(300000);
  record->setReadBlockSize(65536);
  record->setScanBlockSize(512);

  auto manager = NSFileRecoveryManager::init();
  std::promise<void> replaced;
  auto replacedFuture = replaced.get_future().share();
  std::atomic<int> first{0};
  std::promise<std::optional<std::string>> second;
  manager->setHandler([&](const std::optional<std::string>&) { ++first; });
  manager->setHandlerProgress([replacedFuture](uint64_t, uint64_t done) {
    if (done == 0) replacedFuture.wait();  // the copy waits until the block is replaced
  });
  manager->SaveDeepFile_SavePath(record, dir / "out.bin");
  manager->setHandler([&](const std::optional<std::string>& t) { second.set_value(t); });
  replaced.set_value();
  // The progress block is swapped again and again while the copy reports
  // (the test's own time limit stands for a copy that never ends).
  auto f = second.get_future();
  std::atomic<int> reports{0};
  while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    manager->setHandlerProgress([&reports](uint64_t, uint64_t) { ++reports; });
    std::this_thread::yield();
  }
  EXPECT_FALSE(f.get().has_value());
  EXPECT_EQ(first.load(), 0);
  const auto got = ReadFile(dir / "out.bin");
  EXPECT_TRUE(got == std::vector<uint8_t>(image.begin() + 4608, image.begin() + 4608 + 300000));
  zk::RawDevice::Unmap("mgr-raw");
}

}  // namespace
