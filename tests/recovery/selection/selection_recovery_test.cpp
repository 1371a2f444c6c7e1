// A selection copied by the recovery capability's pool: every file byte for
// byte (deep-scan ranges and files of a real FAT32 volume side by side), an
// existing file never overwritten, a stop failing the files not begun, and
// a target file system that fills up mid-copy failing exactly the files that
// did not fit (a 2 MiB tmpfs in a mount namespace of the test's own; skipped
// where the test may not make one), with nothing partial left behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "platform/diskarbitration/RawDevice.h"
#include "recovery/FileRecovery.h"
#include "recovery/RecoveryNames.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryTexts.h"
#include "tests/filesystems/helpers/FatFixtures.h"
#include "tests/filesystems/helpers/TempDir.h"

namespace {

using zk::recovery::FileRecovery;
using zk::recovery::SavedFile;
using zk::recovery::SaveFailure;
using zk::test::TempDir;

// Size of the pattern-filled device image, 8 MiB. Tests place ranges against it: the mixed test's
// last range is the final 1000 bytes, and past-end.bin starts 10 bytes before the end.
constexpr uint64_t kDevSize = 8u << 20;

// The record names the volume that SetUp maps to dev.img, so the bytes it reads should equal
// Slice(start, size) of device_.
std::shared_ptr<NSDeepScanFileModel> Range(uint64_t start, uint64_t size) {
  auto r = std::make_shared<NSDeepScanFileModel>();
  r->setVolumeName("disk31");
  r->setBase(start);
  r->setFileSize(size);
  // Reads go in 64 KiB blocks, the window that the mixed test's 65536- and 65537-byte ranges sit
  // at and just above.
  r->setReadBlockSize(64 * 1024);
  r->setScanBlockSize(512);
  return r;
}

// Wraps a Range as a selection item. The size is repeated in item.size, and scanMode 1 matches the
// FAT items of the mixed test.
FileRecovery::Item Deep(uint64_t start, uint64_t size, const std::string& name) {
  FileRecovery::Item item;
  item.deep = Range(start, size);
  item.size = size;
  item.name = name;
  item.scanMode = 1;
  return item;
}

// Regular files and leftovers of unfinished files below a folder.
std::vector<std::string> Partials(const std::string& dir) {
  std::vector<std::string> out;
  // rfind from position 0 is a prefix test. Only names starting with kPartialPrefix are collected,
  // at any depth, so an empty result means no unfinished file was left anywhere under dir.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(zk::recovery::RecoveryTarget::kPartialPrefix, 0) == 0)
      out.push_back(e.path().string());
  return out;
}

// Each test gets a fresh scratch folder, and disk31 is mapped to a pattern image written into it.
class SelectionRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // device_ keeps the image in memory, so expected bytes come from it while the copy reads
    // through the mapped file.
    device_ = zk::test::PatternBytes("selection", kDevSize);
    zk::test::WriteFile(dir_ / "dev.img", device_);
    zk::RawDevice::Map("disk31", {dir_ / "dev.img", 0, 0, 0});
  }
  // Undoes SetUp's mapping so that it does not outlive the test.
  void TearDown() override { zk::RawDevice::ClearMap(); }

  // The int64_t casts are for iterator arithmetic. start + size must not pass kDevSize, which is
  // why the past-end item is never sliced.
  std::vector<uint8_t> Slice(uint64_t start, uint64_t size) const {
    return {device_.begin() + int64_t(start), device_.begin() + int64_t(start + size)};
  }
  // Copies the items into dest with the capability's pool; each file's end
  // by index, and the counts.
  std::map<std::size_t, SavedFile> Copy(const std::vector<FileRecovery::Item>& items, const std::string& dest,
                                        const RecoveryDiskInfo& disk = {}, unsigned threads = 0, bool stop = false,
                                        int64_t layout = zk::recovery::kLayoutFlat, std::size_t batchFiles = 0) {
    // The flag is const and fixed before Run starts, so true models a stop requested before any
    // file begins.
    const std::atomic<bool> stopped{stop};
    std::map<std::size_t, SavedFile> results;
    FileRecovery::Events events;
    // Results are keyed by item index. A second report for the same index fails the test, even
    // though the map entry would just be overwritten.
    events.done = [&](std::size_t i, const SavedFile& r) {
      EXPECT_FALSE(results.count(i)) << "file " << i << " reported twice";
      results[i] = r;
    };
    // counts_ is replaced on every call, so after a second Copy it holds only that run's counts.
    counts_ = FileRecovery::Run(items, dest, layout, disk, events, &stopped, {threads, true, batchFiles});
    // Every item must be reported once, whether it was saved, failed or stopped.
    EXPECT_EQ(results.size(), items.size());
    return results;
  }

  // Scratch folder holding dev.img and every test's destination folder.
  TempDir dir_;
  std::vector<uint8_t> device_;
  // Counts of the most recent Copy only.
  zk::recovery::RecoveryCounts counts_;
};

TEST_F(SelectionRecovery, EveryFileOfAMixedSelectionByteForByte) {
  TempDir images;
  // The returned string both opens the FAT32 volume and is the first field of the disk info handed
  // to Copy.
  const std::string fat = zk::test::MapFixture(images, "fat32", "disk32s1");
  CFAT32Volume volume(fat, L"/");
  std::vector<FileRecovery::Item> items;
  std::vector<std::vector<uint8_t>> expected;
  const std::string out = dir_ / "out";
  std::filesystem::create_directories(out);
  for (const auto& e : zk::test::WalkFat32(volume)) {
    // Only live, non-empty regular files are copied and compared.
    if (e.deleted || e.directory || e.size == 0) continue;
    // The relative path seeds the expected pattern. For example, folder "/" and name "a.txt" give
    // "a.txt", and folder "/D/" gives "D/a.txt".
    const std::string source = (e.folder == "/" ? "" : e.folder.substr(1)) + e.name;
    FileRecovery::Item item;
    item.deleted = e.Record();
    // Positional names fat0, fat1, … keep every output distinct under the flat layout.
    item.name = "fat" + std::to_string(items.size());
    item.scanMode = 1;
    items.push_back(item);
    expected.push_back(zk::test::PatternBytes(source, e.size));
  }
  // At least three FAT files are required so that the selection really mixes both kinds of item.
  ASSERT_GE(items.size(), 3u);
  // Deep-scan ranges between them, of sizes below, at and above the window.
  const std::vector<std::pair<uint64_t, uint64_t>> ranges = {
      {0, 1}, {512, 65536}, {4096 + 7, 65537}, {1u << 20, 3u << 20}, {kDevSize - 1000, 1000}};
  // The ranges are: 1 byte at 0; exactly one 64 KiB window at 512; one byte over a window at the
  // unaligned offset 4103; 3 MiB from 1 MiB; and the last 1000 bytes of the device.
  for (const auto& [start, size] : ranges) {
    // Numbering continues after the FAT items, so three FAT files give deep3 to deep7.
    items.push_back(Deep(start, size, "deep" + std::to_string(items.size())));
    expected.push_back(Slice(start, size));
  }
  // Only the FAT items belong to this disk info's volume; the deep ranges still read disk31.
  const auto results = Copy(items, out, {fat, "/", "msdos", "MS-DOS (FAT32)"});
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].name);
    EXPECT_TRUE(results.at(i).ok()) << results.at(i).text;
    // The flat layout puts each file directly under out with its item name.
    EXPECT_EQ(results.at(i).path, out + "/" + items[i].name);
    EXPECT_TRUE(zk::test::ReadFile(out + "/" + items[i].name) == expected[i]);
  }
  EXPECT_EQ(counts_.saved, int64_t(items.size()));
  EXPECT_TRUE(Partials(out).empty());
}

TEST_F(SelectionRecovery, OneNameForManyFilesAcrossBatchesGivesEachItsOwnFreeName) {
  // Two copiers, each flushing several batches, every file of the same
  // name; the file already there keeps its bytes.
  const std::size_t batch = 64;
  // n = 2·2·64 + 77 = 333, so two copiers each flush at least two full batches and a partial one.
  const std::size_t n = 2 * 2 * batch + 77;
  const std::string out = dir_ / "m";
  std::filesystem::create_directories(out);
  // The existing one-byte m.BIN holds the bare name, so every copy must take a numbered one.
  zk::test::WriteFile(out + "/m.BIN", std::vector<uint8_t>{9});
  std::vector<FileRecovery::Item> items;
  // Each range has a distinct size, 100 + i, so a file written to another item's name fails the
  // byte compare. The last range, at 332000, is 432 bytes.
  for (std::size_t i = 0; i < n; ++i) items.push_back(Deep(i * 1000, 100 + i, "m.BIN"));
  const auto results = Copy(items, out, {}, 2, false, zk::recovery::kLayoutFlat, batch);
  std::set<std::string> paths;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(results.at(i).ok()) << i << " " << results.at(i).text;
    ASSERT_TRUE(paths.insert(results.at(i).path).second) << "two files got " << results.at(i).path;
    ASSERT_TRUE(zk::test::ReadFile(results.at(i).path) == Slice(i * 1000, 100 + i)) << i;
  }
  // Free names use a lowercase extension and run from m(1).bin up to m(333).bin.
  EXPECT_TRUE(paths.count(out + "/m(1).bin"));
  EXPECT_TRUE(paths.count(out + "/m(" + std::to_string(n) + ").bin"));
  EXPECT_TRUE(zk::test::ReadFile(out + "/m.BIN") == std::vector<uint8_t>{9});
}

TEST_F(SelectionRecovery, AnUnreadableSourceAndAStopAreToldApart) {
  const std::string out = dir_ / "o";
  std::filesystem::create_directories(out);
  // An item with neither a deleted nor a deep record has nothing to read.
  FileRecovery::Item nothing;
  nothing.name = "nothing.bin";
  // past-end.bin starts 10 bytes before the device end but asks for 4096, so its read runs off the
  // device.
  const auto results = Copy({Deep(8192, 4096, "new.bin"), nothing, Deep(kDevSize - 10, 4096, "past-end.bin")}, out);
  EXPECT_TRUE(results.at(0).ok());
  EXPECT_TRUE(zk::test::ReadFile(out + "/new.bin") == Slice(8192, 4096));
  EXPECT_EQ(results.at(1).failure, SaveFailure::Unreadable);
  EXPECT_EQ(results.at(1).text, zk::recovery::kNoRecoveryInfo);
  EXPECT_EQ(results.at(2).failure, SaveFailure::Unreadable);
  EXPECT_FALSE(zk::test::Exists(out + "/past-end.bin")) << "a failed file is not left under its name";
  EXPECT_EQ(counts_.saved, 1);
  EXPECT_EQ(counts_.unreadable, 2);
  EXPECT_TRUE(Partials(out).empty());

  // A stop set before the start: both items report Stopped. Failed() leaves stopped files out, as
  // checked below.
  const auto stopped = Copy({Deep(0, 4096, "s0"), Deep(0, 4096, "s1")}, out, {}, 2, true);
  for (const auto& [i, r] : stopped) EXPECT_EQ(r.failure, SaveFailure::Stopped);
  EXPECT_EQ(counts_.stopped, 2);
  EXPECT_EQ(counts_.Failed(), 0);
  EXPECT_FALSE(zk::test::Exists(out + "/s0"));
}

TEST_F(SelectionRecovery, ANameTheDestinationRefusesFailsThatFileOnly) {
  // A found folder path deeper than a path may be: its file cannot be made.
  std::string deep;
  // There are 20 components of 240 distinct letters each, 4820 characters in all, longer than a
  // path may be.
  for (int i = 0; i < 20; ++i) deep += "/" + std::string(240, char('a' + i));
  FileRecovery::Item lost = Deep(0, 100, "lost.bin");
  lost.foundPath = deep;
  FileRecovery::Item kept = Deep(100, 100, "kept.bin");
  kept.foundPath = "/DCIM";
  const std::string out = dir_ / "n";
  std::filesystem::create_directories(out);
  // The found-path layout rebuilds each item's foundPath below out, so kept.bin lands in out/DCIM.
  const auto results = Copy({lost, kept}, out, {}, 0, false, zk::recovery::kLayoutFoundPath);
  EXPECT_EQ(results.at(0).failure, SaveFailure::NameRefused);
  EXPECT_TRUE(results.at(1).ok());
  EXPECT_TRUE(zk::test::ReadFile(out + "/DCIM/kept.bin") == Slice(100, 100));
  EXPECT_EQ(counts_.nameRefused, 1);
}

TEST_F(SelectionRecovery, AFullDiskFailsTheFilesThatDidNotFit) {
  // A tmpfs of 2 MiB seen by this process only.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own here";
  // unshare plus a recursive private / keeps the tmpfs mount out of other processes. Either call
  // failing, for example without privilege, skips the test.
  const std::string small = dir_ / "small";
  std::filesystem::create_directories(small);
  // The 2 MiB cap is what makes the copy run out of space.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "no tmpfs mount here";
  std::vector<FileRecovery::Item> items;
  // Eight 768 KiB files make 6 MiB. Two take 1.5 MiB, but a third would need 2.25 MiB, so at most
  // two can be written.
  for (uint64_t i = 0; i < 8; ++i) items.push_back(Deep(i * (768u << 10), 768u << 10, "f" + std::to_string(i)));
  const auto results = Copy(items, small);
  int written = 0, failed = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].name);
    const std::string path = small + "/" + items[i].name;
    if (results.at(i).ok()) {
      ++written;
      EXPECT_TRUE(zk::test::ReadFile(path) == Slice(i * (768u << 10), 768u << 10));  // reported written: whole
    } else {
      ++failed;
      EXPECT_EQ(results.at(i).failure, SaveFailure::DiskFull);
      EXPECT_FALSE(zk::test::Exists(path)) << "a file that did not fit is not left under its name";
    }
  }
  // At most two files fit. The rest, at least six, must all be counted as disk full.
  EXPECT_LE(written, 2);
  EXPECT_GE(failed, 6);
  EXPECT_EQ(counts_.diskFull, failed);
  EXPECT_TRUE(Partials(small).empty()) << "a partial file was left behind";
  ::umount(small.c_str());
}

}  // namespace

// A running recovery: one at a time; a stop ends the file being written in
// its middle (removed, never named) and lets the next run start, which
// writes nothing before the stopped one has ended.
TEST_F(SelectionRecovery, OneRunAtATimeAndAStopRemovesTheFileBeingWritten) {
  using zk::recovery::RecoveryRun;
  const std::string out = dir_ / "r";
  std::filesystem::create_directories(out);
  std::mutex m;
  std::condition_variable cv;
  auto request = [&](FileRecovery::Item item) {
    RecoveryRun::Request r;
    r.items = {std::move(item)};
    r.destination = out;
    return r;
  };
  // heldRun is the run parked in the hook; released lets it go on.
  const RecoveryRun* heldRun = nullptr;
  bool released = false;
  // The hook parks the first run that reports bytes done on a chunk. Once heldRun is set, every
  // later chunk of either run passes straight through, so exactly one point is held.
  RecoveryRun::SetChunkHookForTests([&](const RecoveryRun& run, std::size_t, uint64_t, uint64_t done) {
    std::unique_lock<std::mutex> l(m);
    if (done == 0 || heldRun) return;
    heldRun = &run;
    cv.notify_all();
    cv.wait(l, [&] { return released; });
  });
  // 3 MiB needs several chunks, so the hold falls mid-file with doneBytes strictly between 0 and
  // the total.
  auto first = RecoveryRun::Start(request(Deep(0, 3u << 20, "big.bin")));
  ASSERT_TRUE(first);
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(300), [&] { return heldRun != nullptr; }));
  }
  EXPECT_EQ(RecoveryRun::Running(), first);
  // Start returns no run while another is running.
  EXPECT_FALSE(RecoveryRun::Start(request(Deep(0, 10, "other.bin")))) << "a second run while one runs";
  const auto held = first->Progress();
  EXPECT_EQ(held.current, 0);
  EXPECT_EQ(held.currentName, "big.bin");
  EXPECT_GT(held.doneBytes, 0u);
  EXPECT_LT(held.doneBytes, held.totalBytes);

  // The copier is still blocked in the hook, yet Running() already reports nothing.
  first->Stop();
  EXPECT_FALSE(RecoveryRun::Running());
  auto second = RecoveryRun::Start(request(Deep(4096, 5000, "next.bin")));
  ASSERT_TRUE(second) << "a stopped run lets the next start";
  // Wait takes seconds. After 0.3 s the second run has still not finished, because it waits for
  // the parked one.
  EXPECT_FALSE(second->Wait(0.3)) << "the next run waits for the stopped one";
  EXPECT_FALSE(zk::test::Exists(out + "/next.bin"));
  {
    std::lock_guard<std::mutex> l(m);
    // Once released, the stopped run ends and removes big.bin; only then does next.bin get
    // written.
    released = true;
    cv.notify_all();
  }
  ASSERT_TRUE(first->Wait(300)) << "the stopped run never ended";
  ASSERT_TRUE(second->Wait(300)) << "the next run never ended";
  // The hook is cleared before checking results, so it cannot hold any later run.
  RecoveryRun::SetChunkHookForTests(nullptr);
  const auto a = first->Progress();
  EXPECT_TRUE(a.finished);
  EXPECT_TRUE(a.stopRequested);
  EXPECT_EQ(a.counts.stopped, 1);
  EXPECT_EQ(a.counts.saved, 0);
  EXPECT_FALSE(zk::test::Exists(out + "/big.bin"));
  const auto b = second->Progress();
  EXPECT_EQ(b.counts.saved, 1);
  // doneBytes counts only this run's single 5000-byte file.
  EXPECT_EQ(b.doneBytes, 5000u);
  EXPECT_EQ(b.lastSavedPath, out + "/next.bin");
  EXPECT_TRUE(zk::test::ReadFile(out + "/next.bin") == Slice(4096, 5000));
  EXPECT_TRUE(Partials(out).empty());
}
