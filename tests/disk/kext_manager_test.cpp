// The kernel-extension client: load states, the user client's two calls,
// serialised reads, and the raw reader's road through the extension to a
// device the system refuses to open.
#include <gtest/gtest.h>

#include <thread>

#include "app/NSTools.h"
#include "disk/NSDiskModel.h"
#include "disk/NSKextManager.h"
#include "platform/diskarbitration/JsonDiskSource.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/iokit/IOKit.h"
#include "platform/iokit/KextManager.h"
#include "platform/iokit/RawDiskUserClient.h"
#include "recovery/CDiskMappingPointer.h"
#include "tests/disk/disk_testing.h"
#include "tests/platform/diskarbitration_testing.h"
#include "tests/platform/foundation_testing.h"

namespace {

// Each test starts from reset kext-manager, IOKit and read-log state and uses the recording
// runner. It also gets a partitioned image whose second partition is mapped as disk7s2 and whose
// whole file is mapped as disk7.
class KextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zk::KextManagerResetForTesting();
    zk::IOResetForTesting();
    zk::RawDiskServiceClearReadLog();
    NSKextManager::resetSharedInstance();
    zk::SetDiskCommandRunner(runner_);
    // An ASSERT in SetUp keeps the test body from running when the image could not be made.
    image_ = zktest::PartitionedImage(folder_.path());
    ASSERT_FALSE(image_.empty());
    // The NTFS partition: the system refuses to open it raw.
    const auto& p = zktest::PartitionedLayout()[1];
    // Offset and length bound this device to the partition's bytes inside the image. The disk7
    // source below is given only the image path.
    zk::RawSource ntfs{image_, p.offset, p.length};
    // Only disk7s2 is refused raw, so its reads have to go through the extension.
    ntfs.rawRefused = true;
    zk::RawDevice::Map("disk7s2", ntfs);
    zk::RawDevice::Map("disk7", zk::RawSource{image_});
  }
  void TearDown() override {
    // Also clears the kext disk reader installed by the raw-reader test, so no later test sees
    // that manager.
    SetKextDiskReader(nullptr);
    NSKextManager::resetSharedInstance();
    zk::SetDiskCommandRunner(nullptr);
    zk::KextManagerResetForTesting();
    zk::IOResetForTesting();
  }
  // EXPECT rather than ASSERT: a failed load is reported, but the caller still gets the manager
  // back.
  std::shared_ptr<NSKextManager> Loaded() {
    zktest::InstallKextBundle();
    auto k = NSKextManager::shareInstance();
    EXPECT_TRUE(k->LoadKext());
    return k;
  }
  zktest::HermeticRoot root_;
  zktest::DiskArbitrationReset reset_;
  zktest::TempFolder folder_;
  std::string image_;
  std::shared_ptr<zktest::RecordingRunner> runner_ = std::make_shared<zktest::RecordingRunner>();
};

TEST_F(KextTest, LoadCopiesTheBundleTakesOwnershipAndOpensTheUserClient) {
  zktest::InstallKextBundle();
  auto k = NSKextManager::shareInstance();
  // The KextScan setting starts on and is stored in user defaults; the state is 0 before any load.
  EXPECT_TRUE(k->isKextScan());
  EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->boolForKey("KextScan"));
  EXPECT_EQ(k->EKextLoadState(), 0);
  EXPECT_FALSE(k->isAuthorizationKext());
  ASSERT_TRUE(k->LoadKext());
  EXPECT_EQ(k->EKextLoadState(), 1);
  EXPECT_TRUE(k->isLoadKext());
  EXPECT_NE(k->IO_Connect(), 0u);
  // The bundle is copied into a hidden folder under the home path before loading. The two recorded
  // commands then make that copy private (mode 700) and owned by root, in that order.
  const std::string copy = NSKextManager::HomePath() + "/.zemvok/ZemvokKext.kext";
  EXPECT_TRUE(zk::FileExists(copy + "/Contents/Info.plist"));
  EXPECT_EQ(runner_->runs, (std::vector<std::string>{"/bin/chmod [-R] [700] [" + copy + "]",
                                                     "/bin/chown [-R] [root:wheel] [" + copy + "]"}));
  EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->boolForKey("AuthorizationKext"));
  EXPECT_TRUE(zk::KextManagerIsLoaded(NSKextManager::kBundleIdentifier));
  EXPECT_EQ(zk::KextManagerLoadRequests(), 2);  // loaded, then asked once more after the registry settled
  // Loaded: nothing runs again.
  EXPECT_TRUE(k->LoadKext());
  // A second LoadKext in state 1 adds no commands, so the count stays at the two from the first
  // load.
  EXPECT_EQ(runner_->runs.size(), 2u);

  // Unloading from state 1 goes back to state 0, closes the user client connection and unloads the
  // extension.
  k->UnLoadKext();
  EXPECT_EQ(k->EKextLoadState(), 0);
  EXPECT_EQ(k->IO_Connect(), 0u);
  EXPECT_FALSE(zk::KextManagerIsLoaded(NSKextManager::kBundleIdentifier));
}

// Table of load outcomes and their states. State 1 means loaded, 2 means the load failed or there
// was no bundle, 3 means refused by system policy, and 4 means loaded but the user client would
// not open.
TEST_F(KextTest, LoadStates) {
  struct Case {
    const char* what;
    bool bundle;
    zk::KextLoadPolicy policy;
    IOReturn openResult;
    bool loaded;
    int64_t state;
  } cases[] = {
      {"refused by policy", true, zk::KextLoadPolicy::RefusedBySystemPolicy, kIOReturnSuccess, false, 3},
      {"load failed", true, zk::KextLoadPolicy::Failed, kIOReturnSuccess, false, 2},
      {"no bundle to copy", false, zk::KextLoadPolicy::Allowed, kIOReturnSuccess, false, 2},
      {"user client not opened", true, zk::KextLoadPolicy::Allowed, kIOReturnNotPrivileged, false, 4},
      {"loaded", true, zk::KextLoadPolicy::Allowed, kIOReturnSuccess, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case also removes the installed bundle and the home copy, so no case sees files left by
    // the one before.
    zk::KextManagerResetForTesting();
    zk::IOResetForTesting();
    std::filesystem::remove_all(zk::paths::ResourcesFolder() + "/ZemvokKext.kext");
    std::filesystem::remove_all(NSKextManager::HomePath() + "/.zemvok");
    NSKextManager::resetSharedInstance();
    if (c.bundle) zktest::InstallKextBundle();
    zk::KextManagerSetLoadPolicy(c.policy);
    zk::IOSetServiceOpenResult(c.openResult);
    auto k = NSKextManager::shareInstance();
    EXPECT_EQ(k->LoadKext(), c.loaded);
    EXPECT_EQ(k->EKextLoadState(), c.state);
    EXPECT_EQ(k->isLoadKext(), c.state == 1);
    EXPECT_EQ(IsKextLoaded(), c.state == 1);
    // A copy path exists exactly when a bundle was there to copy, whatever the load then did.
    EXPECT_EQ(k->KextCopyPath().has_value(), c.bundle);
  }
}

TEST_F(KextTest, RetriesAndUnloadsFollowTheState) {
  zktest::InstallKextBundle();
  auto k = NSKextManager::shareInstance();
  // Refused: a second try runs the commands and the load again.
  zk::KextManagerSetLoadPolicy(zk::KextLoadPolicy::RefusedBySystemPolicy);
  // Each refused try repeats both commands and the load request: two tries give 2 load requests
  // and 4 runs.
  EXPECT_FALSE(k->LoadKext());
  EXPECT_FALSE(k->LoadKext());
  EXPECT_EQ(k->EKextLoadState(), 3);
  EXPECT_EQ(zk::KextManagerLoadRequests(), 2);
  EXPECT_EQ(runner_->runs.size(), 4u);
  // Unloading in state 3 asks for no unload and keeps the state.
  k->UnLoadKext();
  EXPECT_EQ(k->EKextLoadState(), 3);
  EXPECT_EQ(zk::KextManagerUnloadRequests(), 0);

  // Loaded but the user client refuses: state 4; a retry only opens the service.
  zk::KextManagerSetLoadPolicy(zk::KextLoadPolicy::Allowed);
  zk::IOSetServiceOpenResult(kIOReturnNotPrivileged);
  EXPECT_FALSE(k->LoadKext());
  EXPECT_EQ(k->EKextLoadState(), 4);
  // In state 4 OpenDisk returns 0, because without the user client no device can be opened.
  EXPECT_EQ(k->OpenDisk("disk7"), 0u);
  const int loads = zk::KextManagerLoadRequests();
  zk::IOSetServiceOpenResult(kIOReturnSuccess);
  EXPECT_TRUE(k->LoadKext());
  EXPECT_EQ(k->EKextLoadState(), 1);
  // The retry from state 4 only reopens the service, so the load request count does not move.
  EXPECT_EQ(zk::KextManagerLoadRequests(), loads);

  // The setting off: nothing happens, whatever the state.
  k->setIsKextScan(false);
  EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->boolForKey("KextScan"));
  // With the setting off, LoadKext returns false even while loaded. UnLoadKext still unloads (one
  // unload request) and goes to state 0.
  EXPECT_FALSE(k->LoadKext());
  EXPECT_EQ(k->EKextLoadState(), 1);
  k->UnLoadKext();
  EXPECT_EQ(k->EKextLoadState(), 0);
  EXPECT_EQ(zk::KextManagerUnloadRequests(), 1);
  EXPECT_FALSE(k->LoadKext());
  EXPECT_EQ(k->EKextLoadState(), 0);
  // A new instance reads the stored setting.
  NSKextManager::resetSharedInstance();
  EXPECT_FALSE(NSKextManager::shareInstance()->isKextScan());
}

// OpenDisk returns the device size in bytes. It returns 0 for an empty name, an unknown device or
// a name over 23 characters.
TEST_F(KextTest, OpenDiskKeepsTheLastDevice) {
  auto k = Loaded();
  const auto& ntfs = zktest::PartitionedLayout()[1];
  EXPECT_EQ(k->OpenDisk(""), 0u);
  EXPECT_EQ(k->OpenDisk("disk7s2"), ntfs.length);
  EXPECT_EQ(k->OpenDisk("disk7s2"), ntfs.length);
  // Two opens of disk7s2 cost one selector-0 struct call: reopening the remembered device makes no
  // new call. Switching to disk7 makes one.
  EXPECT_EQ(zk::IOStructCallCount(0), 1u);
  EXPECT_EQ(k->OpenDisk("disk7"), zktest::kPartitionedImageSize);
  EXPECT_EQ(zk::IOStructCallCount(0), 2u);
  EXPECT_EQ(k->MediaBSD(), std::optional<std::string>("disk7"));
  // A failed open keeps the previous device.
  EXPECT_EQ(k->OpenDisk("disk99"), 0u);
  EXPECT_EQ(k->OpenDisk("a-name-longer-than-23-chars"), 0u);
  EXPECT_EQ(k->MediaBSD(), std::optional<std::string>("disk7"));
  EXPECT_EQ(k->lMediaSize(), zktest::kPartitionedImageSize);
  // After the two failed opens and this free-function open of disk7, the selector-0 total is 3.
  EXPECT_EQ(OpenKextDisk("disk7"), int64_t(zktest::kPartitionedImageSize));
  EXPECT_EQ(zk::IOStructCallCount(0), 3u);
}

// Reads go to the device in 4096-byte blocks through selector 1, one call per block the range
// touches. For example, 512 + 6000 covers bytes 512..6511, which is blocks 0 and 1, and 12289
// bytes from 0 need 4 blocks.
TEST_F(KextTest, ReadsWholeBlocksButFillsOnlyTheAskedBytes) {
  auto k = Loaded();
  const auto& ntfs = zktest::PartitionedLayout()[1];
  ASSERT_EQ(k->OpenDisk("disk7s2"), ntfs.length);
  struct Case {
    uint64_t offset, size, blocks;
  } cases[] = {{0, 100, 1}, {4096, 4096, 1}, {512, 6000, 2}, {8192, 8192, 2}, {0, 12289, 4},
               {ntfs.length - 4096, 4096, 1}, {ntfs.length - 100, 100, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    const uint64_t before = zk::IOStructCallCount(1);
    // 64 guard bytes of 0xEE past the asked size show that the copy stops exactly at `size`.
    std::vector<uint8_t> buffer(c.size + 64, 0xEE);
    ASSERT_TRUE(k->ReadDisk_ReadSize_ReadData(c.offset, c.size, buffer.data()));
    EXPECT_EQ(zk::IOStructCallCount(1) - before, c.blocks);
    auto expected = zktest::ReadFileRange(image_, ntfs.offset + c.offset, size_t(c.size));
    expected.resize(size_t(c.size), 0);  // past the device's end the block is zeros
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    // Nothing beyond the asked size is touched.
    EXPECT_EQ(std::count(buffer.begin() + c.size, buffer.end(), 0xEE), 64);
  }
  std::vector<uint8_t> buffer(4096);
  // A null buffer is refused, and so is an offset one block past the device's end. No read is left
  // marked as in progress afterwards.
  EXPECT_FALSE(k->ReadDisk_ReadSize_ReadData(0, 4096, nullptr));
  EXPECT_FALSE(k->ReadDisk_ReadSize_ReadData(ntfs.length + 4096, 4096, buffer.data()));
  EXPECT_FALSE(k->isReading());
  EXPECT_EQ(k->ReadNum(), 0);
  k->UnLoadKext();
  // After unloading, the free reader fails as well.
  EXPECT_FALSE(ReadKextDisk(0, 4096, buffer.data()));
}

// Two threads each read 64 blocks at different offsets. The manager has to serialise them: at most
// one struct call runs at a time, and the log shows each read's block offsets back to back.
TEST_F(KextTest, ReadsFromTwoThreadsDoNotInterleave) {
  auto k = Loaded();
  ASSERT_GT(k->OpenDisk("disk7"), 0u);
  zk::RawDiskServiceClearReadLog();
  const uint64_t blocks = 64;
  std::vector<uint8_t> a(blocks * 4096), b(blocks * 4096);
  std::thread t1([&] { EXPECT_TRUE(ReadKextDisk(0, a.size(), a.data())); });
  std::thread t2([&] { EXPECT_TRUE(ReadKextDisk(16ull << 20, b.size(), b.data())); });
  t1.join();
  t2.join();
  EXPECT_EQ(zk::IOMaxConcurrentStructCalls(), 1);
  const auto log = zk::RawDiskServiceReadLog();
  ASSERT_EQ(log.size(), 2 * blocks);
  // Each read's blocks come one after another, never mixed with the other's.
  for (size_t i = 1; i < log.size(); ++i) {
    // Index 64 is where the second read's run begins, so that jump is skipped. This also lets
    // either thread go first.
    if (i == blocks) continue;
    EXPECT_EQ(log[i], log[i - 1] + 4096) << "at call " << i;
  }
  EXPECT_EQ(a, zktest::ReadFileRange(image_, 0, a.size()));
  EXPECT_EQ(b, zktest::ReadFileRange(image_, 16ull << 20, b.size()));
  EXPECT_FALSE(k->isReading());
}

TEST_F(KextTest, RefusedDeviceIsReadThroughTheExtensionByTheRawReader) {
  // A JSON source describes disk8s1 as an HFS partition inside the image that refuses raw opens.
  zktest::WriteText(folder_.path() + "/disks.json", R"([
    {"BSDName": "disk8s1", "Description": {"DAVolumeKind": "hfs"}, "Image": "partitioned.img",
     "Offset": 36700160, "Length": 8388608, "RawRefused": true}])");
  DASetDiskSources({std::make_shared<zk::JsonDiskSource>(folder_.path() + "/disks.json")});
  DARescanNow();
  // The SIP state is set before the model is made and reset right after, so it does not carry into
  // other tests; with it the model reports read state 3.
  NSTools::shareInstance()->setNSipState(2);
  zk::PlistValue d = zk::PlistValue::Dictionary();
  d.set("DAMediaBSDName", zk::PlistValue::String("disk8s1"));
  d.set("DAVolumeKind", zk::PlistValue::String("hfs"));
  auto model = NSDiskModel::Create(d);
  NSTools::resetSharedInstance();
  ASSERT_EQ(model->ReadState(), 3);

  // Without the extension the raw reader has no way in.
  {
    // No kext reader is set yet, so the refused device gives kNoSource.
    CDiskMappingPointer reader("disk8s1", 0, 0, 65536, 512);
    EXPECT_EQ(reader.m_Error, CDiskMappingPointer::kNoSource);
  }
  auto k = Loaded();
  // Hands the loaded manager to the raw reader; TearDown clears it again.
  SetKextDiskReader(k);
  // The second argument is the start position: the first Take(3000) must match the image bytes
  // from 36700160 + 1000. The disk size comes from the JSON length.
  CDiskMappingPointer reader("disk8s1", 1000, 0, 65536, 512);
  ASSERT_EQ(reader.m_Error, CDiskMappingPointer::kReady);
  EXPECT_TRUE(reader.m_IsKext);
  EXPECT_EQ(reader.m_DiskSize, 8388608);
  const uint8_t* bytes = reader.Take(3000);
  ASSERT_NE(bytes, nullptr);
  const auto expected = zktest::ReadFileRange(image_, 36700160 + 1000, 3000);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes));
  // Seeking to the last 512 bytes and taking them checks that reads end exactly at the partition's
  // end.
  ASSERT_TRUE(reader.SeekTo(8388608 - 512));
  bytes = reader.Take(512);
  ASSERT_NE(bytes, nullptr);
  const auto tail = zktest::ReadFileRange(image_, 36700160 + 8388608 - 512, 512);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes));
}

}  // namespace
