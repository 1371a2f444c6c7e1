// The recovery manager: which recoverer a volume kind reaches, forwarding of
// progress and completion to the blocks set at the time they report.
#include <gtest/gtest.h>

#include <atomic>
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

// The blocks are replaced again and again while a deep copy really runs on
// its own thread: nothing but the manager orders a replacement against the
// copy's reports and its end (the test's own flags are relaxed atomics,
// which order nothing), so a manager that read its blocks unguarded would
// be a data race here. The end reaches exactly one block, one set after
// the copy started, and the reports reach blocks of several generations.
TEST_F(RecoveryManager, BlocksReplacedWhileADeepCopyRunsReceiveItsReportsAndItsEnd) {
  TempDir dir;
  constexpr std::size_t kImage = 8u << 20, kSize = 6u << 20;
  std::vector<uint8_t> image(kImage);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  WriteFile(dir / "raw.img", image);
  zk::RawDevice::Map("mgr-raw", {dir / "raw.img", 0, 0, 0});
  auto record = std::make_shared<NSDeepScanFileModel>();
  record->setVolumeName("mgr-raw");
  record->setBase(4096);
  record->setOffset(512);
  record->setFileSize(kSize);
  record->setReadBlockSize(65536);
  record->setScanBlockSize(512);

  auto manager = NSFileRecoveryManager::init();
  std::atomic<int> generation{0};     // the newest generation of blocks set
  std::atomic<int> endedBy{-1};       // the generation whose block got the end
  std::atomic<int> ends{0};
  std::atomic<bool> failed{false};
  std::atomic<int> lastReporter{-1};  // the generation whose block got the last report
  std::atomic<int> reporters{0};      // changes of that generation
  auto blocksOf = [&](int g) {
    manager->setHandlerProgress([&, g](uint64_t, uint64_t done) {
      // The copy's first report waits (without ordering anything) until
      // the blocks were replaced at least twice: the copy runs while they are.
      if (done == 0)
        while (generation.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
      if (lastReporter.exchange(g, std::memory_order_relaxed) != g) reporters.fetch_add(1, std::memory_order_relaxed);
      // Until reports have reached two generations, a report waits (again
      // ordering nothing) until its block has been replaced: on a loaded
      // machine the copy could otherwise end before the replacing thread
      // runs again.
      if (reporters.load(std::memory_order_relaxed) < 2)
        while (generation.load(std::memory_order_relaxed) <= g) std::this_thread::yield();
    });
    manager->setHandler([&, g](const std::optional<std::string>& text) {
      if (text) failed.store(true, std::memory_order_relaxed);
      endedBy.store(g, std::memory_order_relaxed);
      ends.fetch_add(1, std::memory_order_relaxed);
    });
    generation.store(g, std::memory_order_relaxed);
  };
  blocksOf(0);
  manager->SaveDeepFile_SavePath(record, dir / "out.bin");
  // Replaced until the end has come (the test's cap stands for a copy that
  // never ends).
  for (int g = 1; ends.load(std::memory_order_relaxed) == 0; ++g) {
    blocksOf(g);
    std::this_thread::yield();
  }
  EXPECT_EQ(ends.load(), 1);
  EXPECT_FALSE(failed.load());
  EXPECT_GE(endedBy.load(), 2) << "the end reached a block set while the copy ran";
  EXPECT_GE(reporters.load(), 2) << "reports reached blocks of several generations";
  const auto got = ReadFile(dir / "out.bin");
  EXPECT_TRUE(got == std::vector<uint8_t>(image.begin() + 4608, image.begin() + 4608 + kSize));
  zk::RawDevice::Unmap("mgr-raw");
}

}  // namespace
