/*
 * Tests the deep-scan file copier against a patterned image mapped as device "disk7". Each case
 * builds a scan record with Record, runs it through Copy or the background entry point, and checks
 * three things: the written file against the same slice of the image, the (total, done) progress
 * pairs, and the completion text. FakeKext, installed with SetKextDiskReader, covers a device that
 * is reachable only through the kernel extension. TearDown clears both the device map and the
 * installed reader, so neither carries over into the next test.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "tests/filesystems/helpers/TempDir.h"
#include "platform/diskarbitration/RawDevice.h"
#include "disk/KextDiskReader.h"
#include "recovery/NSDeepFileRecovery.h"
#include "recovery/RecoveryTexts.h"

namespace {

using zk::test::TempDir;

// Size of the patterned image. Starts near or past it drive the copies that run off the end of the
// device.
constexpr int64_t kDevSize = 256 * 1024;

// Collects what the callbacks report: the completion text (nullopt on success), whether completion
// ran, and every progress pair in order.
struct Outcome {
  std::optional<std::string> text;
  bool called = false;
  std::vector<std::pair<uint64_t, uint64_t>> progress;
};

// Splits start into base and offset whose sum is start, for example 8292 into 4146 and 4146, or
// 1535 into 767 and 768. The byte comparisons against Slice(start, size) therefore hold only if
// the recoverer reads from base plus offset.
std::shared_ptr<NSDeepScanFileModel> Record(const std::string& vol, uint64_t start, uint64_t size,
                                            uint64_t window, int32_t scanBlock) {
  auto r = std::make_shared<NSDeepScanFileModel>();
  r->setVolumeName(vol);
  r->setBase(start / 2);
  r->setOffset(start - start / 2);
  r->setFileSize(size);
  r->setReadBlockSize(window);
  r->setScanBlockSize(scanBlock);
  return r;
}

// The lambdas capture the local Outcome by reference and it is returned right after the call. This
// relies on SaveDeepFileNow having run every callback before it returns.
Outcome Copy(const std::shared_ptr<NSDeepScanFileModel>& rec, const std::string& target,
             bool stop = false) {
  Outcome o;
  auto rcv = std::make_shared<NSDeepFileRecovery>();
  rcv->setIsStopSave(stop);
  rcv->SaveDeepFileNow(
      rec, target, [&](uint64_t t, uint64_t d) { o.progress.push_back({t, d}); },
      [&](const std::optional<std::string>& text) {
        // Completion must arrive exactly once per copy, including on the failure and stop paths.
        EXPECT_FALSE(o.called) << "completion called twice";
        o.called = true;
        o.text = text;
      });
  return o;
}

class DeepRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = zk::test::PatternBytes("device", kDevSize);
    zk::test::WriteFile(dir_ / "dev.img", device_);
    zk::RawDevice::Map("disk7", {dir_ / "dev.img", 0, 0, 0});
  }
  // Resetting the reader keeps a FakeKext installed by one test from serving devices in the next.
  void TearDown() override {
    zk::RawDevice::ClearMap();
    SetKextDiskReader(nullptr);
  }
  // Expected bytes for a copy. start + size must not exceed kDevSize.
  std::vector<uint8_t> Slice(uint64_t start, uint64_t size) {
    return {device_.begin() + int64_t(start), device_.begin() + int64_t(start + size)};
  }
  TempDir dir_;
  std::vector<uint8_t> device_;
};

// Runs 5 units by 5 sizes, giving 25 copies, each to its own out<n> target because an existing
// target fails with kOpenFailed. Example: the unit {3000, 15007} starts 7 bytes past the fifth
// scan block.
TEST_F(DeepRecovery, CopiesByteForByteAtAlignedAndUnalignedStarts) {
  const uint64_t w = 4096;
  struct Unit { int32_t sector; uint64_t start; };
  // Unaligned starts lie past a multiple of the scan block; 3000 is no power of two.
  const Unit units[] = {{512, 8192}, {512, 8192 + 100}, {512, 3 * 512 + 511}, {3000, 3000 * 5 + 7},
                        {4096, 4096 * 3 + 4095}};
  // Sizes of zero, one short of a window, exactly a window, one over, and three windows plus a
  // 17-byte tail.
  const uint64_t sizes[] = {0, w - 1, w, w + 1, 3 * w + 17};
  int n = 0;
  for (const auto& u : units) {
    for (uint64_t size : sizes) {
      const std::string target = dir_ / ("out" + std::to_string(n++));
      auto o = Copy(Record("disk7", u.start, size, w, u.sector), target);
      ASSERT_TRUE(o.called);
      EXPECT_EQ(o.text, std::nullopt) << u.sector << " " << u.start << " " << size;
      EXPECT_EQ(zk::test::ReadFile(target), Slice(u.start, size))
          << "sector " << u.sector << " start " << u.start << " size " << size;
      ASSERT_FALSE(o.progress.empty());
      // A report of (total, 0) comes before any data; the last one reports the whole size, even
      // for size 0.
      EXPECT_EQ(o.progress.front(), std::make_pair(size, uint64_t(0)));
      EXPECT_EQ(o.progress.back(), std::make_pair(size, size));
    }
  }
}

// For 3 * 4096 + 17 = 12305 bytes the expected done values are 0, 4096, 8192, 12288 and 12305.
// That is one report before reading, one per full window and one for the 17-byte tail.
TEST_F(DeepRecovery, ProgressPerWindow) {
  const uint64_t w = 4096;
  auto o = Copy(Record("disk7", 512, 3 * w + 17, w, 512), dir_ / "a");
  const std::vector<std::pair<uint64_t, uint64_t>> want = {
      {3 * w + 17, 0}, {3 * w + 17, w}, {3 * w + 17, 2 * w}, {3 * w + 17, 3 * w}, {3 * w + 17, 3 * w + 17}};
  EXPECT_EQ(o.progress, want);
  auto zero = Copy(Record("disk7", 512, 0, w, 512), dir_ / "z");
  // An empty copy still reports twice, both (0, 0), and still creates its target file.
  EXPECT_EQ(zero.progress, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}, {0, 0}}));
  EXPECT_TRUE(zk::test::Exists(dir_ / "z"));
}

TEST_F(DeepRecovery, FailuresReportTheirTexts) {
  using namespace zk::recovery;
  // No such device and no kernel extension: nothing is created.
  auto none = Copy(Record("disk99", 0, 10, 4096, 512), dir_ / "none");
  // disk99 is not mapped and no reader is installed, so opening the source fails before any target
  // exists.
  EXPECT_EQ(none.text, std::optional<std::string>(kReadFailed));
  EXPECT_FALSE(zk::test::Exists(dir_ / "none"));

  // An existing target stays untouched.
  zk::test::WriteFile(dir_ / "exists", {1, 2, 3});
  // The existing target makes the copy fail with kOpenFailed and leaves its three bytes as they
  // were.
  auto ex = Copy(Record("disk7", 0, 10, 4096, 512), dir_ / "exists");
  EXPECT_EQ(ex.text, std::optional<std::string>(kOpenFailed));
  EXPECT_EQ(zk::test::ReadFile(dir_ / "exists"), (std::vector<uint8_t>{1, 2, 3}));

  // Unusable block sizes.
  for (auto [window, sector] : {std::pair<uint64_t, int32_t>{4096, 0}, {4096, -512}, {4096, 8192},
                                {uint64_t(1) << 40, 512}, {~uint64_t(0), 512}}) {
    // Every pair fails with kReadFailed and creates nothing: a zero or negative scan block, a scan
    // block larger than the window, a 1 TiB window and the largest uint64_t. Reusing the name
    // "bad" works only because no iteration creates it.
    auto bad = Copy(Record("disk7", 0, 10, window, sector), dir_ / "bad");
    EXPECT_EQ(bad.text, std::optional<std::string>(kReadFailed)) << window << " " << sector;
    EXPECT_FALSE(zk::test::Exists(dir_ / "bad"));
  }

  // A range that runs past the end of the device, inside and across windows.
  for (uint64_t size : {uint64_t(100), uint64_t(3 * 4096 + 17)}) {
    const std::string t = dir_ / ("past" + std::to_string(size));
    // Starting 50 bytes before the end, size 100 overruns inside the first window; 3 * 4096 + 17
    // overruns across windows.
    auto past = Copy(Record("disk7", kDevSize - 50, size, 4096, 512), t);
    EXPECT_EQ(past.text, std::optional<std::string>(kReadFailed));
  }
  // Here the whole range lies past the end of the device.
  auto beyond = Copy(Record("disk7", kDevSize + 4096, 10, 4096, 512), dir_ / "beyond");
  EXPECT_EQ(beyond.text, std::optional<std::string>(kReadFailed));

  // The stop flag ends the copy after the first window.
  auto stopped = Copy(Record("disk7", 0, 3 * 4096 + 1, 4096, 512), dir_ / "stop", true);
  EXPECT_EQ(stopped.text, std::optional<std::string>(kStopped));
  EXPECT_FALSE(zk::test::Exists(dir_ / "stop")) << "a stopped copy leaves no part of its file";
}

TEST_F(DeepRecovery, DefaultWindowAndBackgroundCopy) {
  auto rcv = std::make_shared<NSDeepFileRecovery>();
  std::promise<std::optional<std::string>> done;
  const std::string target = dir_ / "bg";
  // A window of 0 still copies. "/dev/rdisk7" reaches the same mapped disk7, and a null progress
  // handler is accepted.
  rcv->SaveDeepFile_SavePath_handlerProgress_handler(
      Record("/dev/rdisk7", 1000, 100000, 0, 512), target, nullptr,
      [&](const std::optional<std::string>& t) { done.set_value(t); });
  auto fut = done.get_future();
  // The completion is awaited through a promise; the 300 s limit only turns a hang into a failure.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(300)), std::future_status::ready) << "the copy never ended";
  EXPECT_EQ(fut.get(), std::nullopt);
  EXPECT_EQ(zk::test::ReadFile(target), Slice(1000, 100000));
  // The copy holds the recoverer until its thread is done with it.
  std::weak_ptr<NSDeepFileRecovery> held = rcv;
  rcv.reset();
  for (int i = 0; i < 300000 && !held.expired(); ++i)  // hung-only cap
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(held.expired());
}

// The kernel-extension path: a device the system does not open is read in
// whole 4096-byte blocks through the installed reader.
class FakeKext : public KextDiskReader {
 public:
  // Serves reads from its own copy of the device bytes.
  explicit FakeKext(std::vector<uint8_t> disk) : disk_(std::move(disk)) {}
  bool IsKextLoaded() override { return loaded; }
  // Only "disk42" opens, returning its size; any other name returns 0.
  int64_t OpenKextDisk(const std::string& name) override {
    return name == "disk42" ? int64_t(disk_.size()) : 0;
  }
  // reads counts every call. Once reads exceeds failFrom (when failFrom is not negative) each call
  // fails. So 1 lets the first read through and fails the second, 0 fails the first, and -1 never
  // fails.
  bool ReadKextDisk(uint64_t offset, uint64_t size, uint8_t* buffer) override {
    ++reads;
    if (failFrom >= 0 && reads > failFrom) return false;
    // Fills whole kBlockSize blocks: a size of 100 fills one block, and 5000 fills size /
    // kBlockSize = 1 block. Bytes past the end of the disk read as zero.
    const uint64_t blocks = size > kBlockSize ? size / kBlockSize : 1;
    for (uint64_t i = 0; i < blocks * kBlockSize; ++i)
      buffer[i] = offset + i < disk_.size() ? disk_[offset + i] : 0;
    return true;
  }
  // Public so the test can switch loading and failures between copies.
  bool loaded = true;
  int failFrom = -1;
  int reads = 0;

 private:
  std::vector<uint8_t> disk_;
};

TEST_F(DeepRecovery, ReadsThroughTheKernelExtension) {
  auto kext = std::make_shared<FakeKext>(device_);
  SetKextDiskReader(kext);
  // Cases cover a window that is not a multiple of 4096, a start of 777 with a 1000-byte scan
  // block, and a range that ends exactly at the device end.
  for (auto [start, size, window, sector] :
       {std::tuple<uint64_t, uint64_t, uint64_t, int32_t>{4096, 3 * 5000 + 17, 5000, 512},
        {777, 20000, 6000, 1000}, {kDevSize - 4000, 4000, 4096, 512}}) {
    const std::string t = dir_ / ("k" + std::to_string(start));
    auto o = Copy(Record("disk42", start, size, window, sector), t);
    EXPECT_EQ(o.text, std::nullopt);
    EXPECT_EQ(zk::test::ReadFile(t), Slice(start, size)) << start;
  }

  // A later window that cannot be read ends the copy with the failure text.
  kext->reads = 0;
  kext->failFrom = 1;
  auto later = Copy(Record("disk42", 0, 3 * 4096 + 1, 4096, 512), dir_ / "later");
  EXPECT_EQ(later.text, std::optional<std::string>(zk::recovery::kReadFailed));
  EXPECT_FALSE(zk::test::Exists(dir_ / "later")) << "a failed copy leaves no part of its file";

  kext->reads = 0;
  kext->failFrom = 0;
  auto first = Copy(Record("disk42", 0, 10, 4096, 512), dir_ / "first");
  EXPECT_EQ(first.text, std::optional<std::string>(zk::recovery::kReadFailed));
  EXPECT_FALSE(zk::test::Exists(dir_ / "first"));

  kext->failFrom = -1;
  // With the extension reported as unloaded, disk42 is refused even though OpenKextDisk would
  // accept it.
  kext->loaded = false;
  auto unloaded = Copy(Record("disk42", 0, 10, 4096, 512), dir_ / "unloaded");
  EXPECT_EQ(unloaded.text, std::optional<std::string>(zk::recovery::kReadFailed));
}

}  // namespace
