// The RAM disk: sizes, the exact scripts and commands (recorded, never
// run), the marker file, the re-creation list, the watch timer and the
// clean-up at exit.
#include <gtest/gtest.h>

#include "disk/NSVirtualDiskManage.h"
#include "disk/TmpDiskManager.h"
#include "platform/diskarbitration/Workspace.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/disk/disk_testing.h"
#include "tests/platform/diskarbitration_testing.h"
#include "tests/platform/foundation_testing.h"

namespace {

// The exact line launched when 600 MB are free. It attaches a RAM device, erases it, makes an HFS+
// volume named .zemvok on its first slice, then attaches that slice without browsing. The steps
// are joined by &&, so a failing step stops the rest.
const char* kHiddenScript600 =
    "d=$(hdiutil attach -nomount ram://600000) && diskutil eraseDisk HFS+ %noformat% $d && newfs_hfs -v \".zemvok\" "
    "\"$(echo $d | tr -d ' ')s1\" && hdiutil attach -nomount $d && hdiutil attach -nobrowse \"$(echo $d | tr -d ' ')s1\"";

// Commands are recorded through the runner, the manager is reset and both home folders exist.
// TearDown puts the clock back to real time when a test switched it to virtual.
class RamDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zk::SetDiskCommandRunner(runner_);
    NSVirtualDiskManage::resetSharedInstance();
    std::filesystem::create_directories(zk::paths::HomePath());
    std::filesystem::create_directories(zk::paths::OwnHomePath());
  }
  void TearDown() override {
    NSVirtualDiskManage::resetSharedInstance();
    zk::SetDiskCommandRunner(nullptr);
    if (zk::Clock::IsVirtual()) zk::Clock::UseRealTime();
  }
  // The free-memory query is replaced with a fixed number of megabytes, so sizes do not depend on
  // the machine.
  std::shared_ptr<NSVirtualDiskManage> Manager(double freeMegabytes) {
    auto m = NSVirtualDiskManage::shareInstance();
    m->memoryQueryForTesting = [freeMegabytes]() -> std::optional<double> { return freeMegabytes; };
    return m;
  }
  zktest::HermeticRoot root_;
  zktest::DiskArbitrationReset reset_;
  std::shared_ptr<zktest::RecordingRunner> runner_ = std::make_shared<zktest::RecordingRunner>();
};

// A run as root for a desktop user keeps its preview disk in its own home:
// the user could have made the folder in their home a link to anywhere.
TEST_F(RamDiskTest, ThePreviewFolderIsInTheProgramsOwnHomeNotTheConsoleUsers) {
  // Setting SUDO_USER makes HomePath and OwnHomePath differ; the preview folder has to land in
  // OwnHomePath. Only EXPECTs follow, so unsetenv is reached even when a check fails.
  setenv("SUDO_USER", "alice", 1);
  auto m = Manager(5000);
  const std::string own = zk::paths::OwnHomePath();
  EXPECT_NE(zk::paths::HomePath(), own);
  EXPECT_EQ(m->PathDirForName(), own + "/.DiskZemvok");
  m->CreatePreviewPath();
  EXPECT_TRUE(zk::DirectoryExists(own + "/.DiskZemvok"));
  EXPECT_FALSE(zk::FileExists(zk::paths::HomePath() + "/.DiskZemvok"));
  m->DeletePreviewPath();
  EXPECT_FALSE(zk::FileExists(own + "/.DiskZemvok"));
  unsetenv("SUDO_USER");
}

// The size is 80% of free megabytes, cut to a whole number and kept within 200..1000. For example,
// 600 gives 480, 1249 gives 999.2 and so 999, 1250 gives 1000, and 251 gives 200.8 and so 200. 0
// and 2^63 both give 200.
TEST_F(RamDiskTest, SizeIsEightyPercentOfFreeMemoryBetween200And1000) {
  struct Case {
    double free;
    int32_t size;
  } cases[] = {{150, 200}, {250, 200}, {251, 200}, {600, 480}, {1249, 999}, {1250, 1000},
               {5000, 1000}, {0, 200}, {9223372036854775808.0, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    EXPECT_EQ(NSVirtualDiskManage::VirtualDiskSizeFor(c.free), c.size);
  }
}

TEST_F(RamDiskTest, CreationRunsTheHiddenScriptAndWritesTheMarkerWhenItEnds) {
  auto m = Manager(600);
  m->CreateVirtualDisk();
  EXPECT_EQ(m->nVirtualDiskSize(), 480);
  // Bytes use decimal megabytes: 480 × 1,000,000.
  EXPECT_EQ(m->VirtualDiskSizeByte(), 480000000u);
  ASSERT_EQ(runner_->launches.size(), 1u);
  EXPECT_EQ(runner_->launches[0].path, "/bin/sh");
  EXPECT_EQ(runner_->launches[0].arguments, (std::vector<std::string>{"-c", kHiddenScript600}));
  EXPECT_EQ(m->VirtualDiskName(), std::optional<std::string>(zk::paths::UnderRoot("/Volumes/.zemvok")));
  EXPECT_NE(m->CheckVirtualLoadTimer(), nullptr);
  EXPECT_FALSE(m->isAutomaticCheckDeleteDisk());

  // The script ends (here: failed); the marker is written all the same.
  const std::string volume = zk::paths::UnderRoot("/Volumes/.zemvok");
  std::filesystem::create_directories(volume);
  // The volume folder is made first so the marker has a place to go. Calling the recorded callback
  // plays the script's end with status 1, and backup = false is written anyway.
  runner_->launches[0].ended(1);
  auto marker = zk::ReadPlistDictionary(volume + "/.zemvokDisk");
  ASSERT_TRUE(marker.has_value());
  ASSERT_NE(marker->get("backup"), nullptr);
  EXPECT_EQ(marker->get("backup")->type(), zk::PlistValue::Type::Boolean);
  EXPECT_FALSE(marker->get("backup")->boolean());
  // Its mount path exists now: a second creation starts nothing.
  m->RetCreateVirtualDisk();
  EXPECT_EQ(runner_->launches.size(), 1u);
}

TEST_F(RamDiskTest, VisibleIndexedVolumeWithFoldersAndTheReCreationList) {
  int succeeded = 0;
  // The folders are made under the mount path right away, before the script ends. Ending with
  // status 0 runs the success block, launches the indexing command and writes the marker.
  ASSERT_TRUE(TmpDiskManager::createTmpDiskWithName_size_autoCreate_indexed_hidden_folders_onSuccess(
      "Scratch", 204800, true, true, false, {"a", "b/c"}, [&] { ++succeeded; }));
  ASSERT_EQ(runner_->launches.size(), 1u);
  EXPECT_EQ(runner_->launches[0].arguments,
            (std::vector<std::string>{"-c", "diskutil erasevolume HFS+ \"Scratch\" `hdiutil attach -nomount ram://204800`"}));
  const std::string mount = TmpDiskManager::pathForName("Scratch");
  EXPECT_TRUE(zk::DirectoryExists(mount + "/a"));
  EXPECT_TRUE(zk::DirectoryExists(mount + "/b/c"));
  runner_->launches[0].ended(0);
  EXPECT_EQ(succeeded, 1);
  ASSERT_EQ(runner_->launches.size(), 2u);
  EXPECT_EQ(runner_->launches[1].arguments, (std::vector<std::string>{"-c", "mdutil -i on " + mount}));
  EXPECT_TRUE(zk::FileExists(mount + "/.zemvokDisk"));

  // The same name in other letters is not listed twice.
  ASSERT_TRUE(TmpDiskManager::createTmpDiskWithName_size_autoCreate_indexed_hidden_folders_onSuccess(
      "SCRATCH", 100, true, false, true, {}, nullptr));
  // An empty filter returns every known volume; a filter naming an unlisted volume returns none.
  auto known = TmpDiskManager::knownVolumesWithNames({});
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0]->name, "Scratch");
  EXPECT_EQ(known[0]->size, 204800u);
  EXPECT_TRUE(known[0]->indexed);
  EXPECT_FALSE(known[0]->hidden);
  EXPECT_EQ(known[0]->folders, (std::vector<std::string>{"a", "b/c"}));
  EXPECT_TRUE(known[0]->exists());
  EXPECT_TRUE(TmpDiskManager::knownVolumesWithNames({"Other"}).empty());

  // Existing volumes are not made again; a missing one is.
  runner_->launches.clear();
  // An empty list covers every known volume, and only one whose mount path is missing is launched
  // again.
  TmpDiskManager::autoCreateVolumesWithNames({});
  EXPECT_TRUE(runner_->launches.empty());
  std::filesystem::remove_all(mount);
  TmpDiskManager::autoCreateVolumesWithNames({"Scratch"});
  EXPECT_EQ(runner_->launches.size(), 1u);
  // An empty name starts nothing.
  EXPECT_FALSE(TmpDiskManager::createTmpDiskWithName_size_autoCreate_indexed_hidden_folders_onSuccess(
      "", 100, false, false, false, {}, nullptr));
}

TEST_F(RamDiskTest, AdjustRunsBothAdministratorCommandsInOrder) {
  EXPECT_TRUE(TmpDiskManager::adjust_Path("/dev/disk5s1", "/Users/me/.DiskZemvok"));
  EXPECT_EQ(runner_->scripts,
            (std::vector<std::string>{
                "do shell script \"asr adjust -target /dev/disk5s1 -settype 'Apple_Boot'\" with administrator privileges",
                "do shell script \"mount -t hfs /dev/disk5s1 /Users/me/.DiskZemvok\" with administrator privileges"}));
  runner_->scripts.clear();
  // The first script fails, so adjust_Path stops there and the mount script is never sent.
  runner_->failScriptsFrom = 0;
  EXPECT_FALSE(TmpDiskManager::adjust_Path("/dev/disk5s1", "/x"));
  EXPECT_EQ(runner_->scripts.size(), 1u);
}

TEST_F(RamDiskTest, MountedRamVolumeIsTakenOffAndMountedOnThePreviewFolder) {
  auto m = Manager(5000);
  m->CreateVirtualDisk();
  const std::string volume = *m->VirtualDiskName();
  std::filesystem::create_directories(volume);
  zk::RegisterDiskMount(volume, "disk9s1");
  zk::PostWorkspaceVolumeNotification(NSWorkspaceDidMountNotification, volume, ".zemvok");
  // The mount notification takes the device from the registered mount and stores it with a /dev
  // prefix.
  EXPECT_EQ(m->VirtualDiskDev(), std::optional<std::string>("/dev/disk9s1"));

  // Unmounting the RAM volume sends both administrator scripts: they retype the slice and mount it
  // on the preview folder.
  zk::PostWorkspaceVolumeNotification(NSWorkspaceDidUnmountNotification, volume, ".zemvok");
  EXPECT_TRUE(zk::DirectoryExists(m->PathDirForName()));
  EXPECT_EQ(runner_->scripts,
            (std::vector<std::string>{
                "do shell script \"asr adjust -target /dev/disk9s1 -settype 'Apple_Boot'\" with administrator privileges",
                "do shell script \"mount -t hfs /dev/disk9s1 " + m->PathDirForName() +
                    "\" with administrator privileges"}));
  // The preview folder going away (as the system names it) makes a new disk.
  runner_->launches.clear();
  std::filesystem::remove_all(volume);
  // The system reports the preview folder under "/private". isZemvokDiks matches that form and the
  // RAM volume path, but not the plain preview path.
  zk::PostWorkspaceVolumeNotification(NSWorkspaceDidUnmountNotification, "/private" + m->PathDirForName(), "");
  EXPECT_EQ(runner_->launches.size(), 1u);
  EXPECT_TRUE(m->isZemvokDiks("/private" + m->PathDirForName()));
  EXPECT_TRUE(m->isZemvokDiks(volume));
  EXPECT_FALSE(m->isZemvokDiks(m->PathDirForName()));
  zk::UnregisterDiskMount(volume);
}

TEST_F(RamDiskTest, WatchTimerMakesTheDiskAgainWhenThePreviewFolderIsGone) {
  zk::Clock::UseVirtualTime();
  auto m = Manager(600);
  m->CreateVirtualDisk();
  ASSERT_EQ(runner_->launches.size(), 1u);
  std::filesystem::create_directories(m->PathDirForName());
  // With virtual time, nothing new is launched after 20.5 s while the preview folder exists. Once
  // it is gone, 20 more seconds bring one more launch of the same 600 MB script.
  zk::Clock::Advance(20.5);
  EXPECT_EQ(runner_->launches.size(), 1u) << "the preview folder is there";
  std::filesystem::remove_all(m->PathDirForName());
  zk::Clock::Advance(20);
  EXPECT_EQ(runner_->launches.size(), 2u);
  EXPECT_EQ(runner_->launches[1].arguments[1], kHiddenScript600);
}

TEST_F(RamDiskTest, StartWaitsThreeSecondsBeforeCreating) {
  zk::Clock::UseVirtualTime();
  auto m = Manager(600);
  // Sets the auto-check flag. No launch at 2.9 s, one by 3.1 s, and the flag is cleared after the
  // launch.
  m->StartAutoChekDisk();
  EXPECT_TRUE(m->isAutomaticCheckDeleteDisk());
  zk::Clock::Advance(2.9);
  EXPECT_TRUE(runner_->launches.empty());
  zk::Clock::Advance(0.2);
  EXPECT_EQ(runner_->launches.size(), 1u);
  EXPECT_FALSE(m->isAutomaticCheckDeleteDisk());
}

TEST_F(RamDiskTest, CleanUpAtExitRemovesOnlyThePreviewFolder) {
  auto m = NSVirtualDiskManage::shareInstance();
  // Nothing there: nothing happens.
  m->DeleteVirtualDisk();
  m->DeletePreviewPath();
  EXPECT_TRUE(runner_->launches.empty());
  EXPECT_TRUE(runner_->scripts.empty());
  EXPECT_FALSE(m->isDisk());

  m->CreatePreviewPath();
  EXPECT_TRUE(m->isDiskPreViewPath());
  // The size reads 1000 here, though no disk was created and no memory query was replaced.
  EXPECT_EQ(m->nVirtualDiskSize(), 1000);
  EXPECT_TRUE(m->isDisk());
  zktest::WriteText(m->PathDirForName() + "/preview.jpg", "x");
  const std::string sibling = zk::paths::HomePath() + "/keep.txt";
  zktest::WriteText(sibling, "keep");
  // DeleteVirtualDisk removes the preview folder with its files, but leaves other files in the
  // home folder and launches nothing.
  m->DeleteVirtualDisk();
  EXPECT_FALSE(zk::FileExists(m->PathDirForName()));
  EXPECT_TRUE(zk::FileExists(sibling));
  m->DeletePreviewPath();
  EXPECT_FALSE(m->isDiskPreViewPath());
  EXPECT_TRUE(runner_->launches.empty());
}

}  // namespace
