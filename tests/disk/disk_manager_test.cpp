// The disk manager against a recording delegate, fed by a fixed JSON list
// through the disk arbitration session on the main run loop.
#include <gtest/gtest.h>

#include "app/Configuration.h"
#include "disk/NSDiskManager.h"
#include "platform/diskarbitration/JsonDiskSource.h"
#include "platform/diskarbitration/Workspace.h"
#include "tests/platform/diskarbitration_testing.h"
#include "tests/platform/foundation_testing.h"

namespace {

// Records each delegate callback as a verb plus the record's BSD name, in call order, so tests can
// compare whole sequences; a record without a BSD name shows as "?".
class RecordingDelegate : public NSDiskManagerDelegate {
 public:
  void AddLogicalDisk(std::shared_ptr<NSDiskModel> d) override { calls.push_back("logical " + Name(d)); }
  void AddPhysicalDisk(std::shared_ptr<NSDiskModel> d) override { calls.push_back("physical " + Name(d)); }
  void RemoveDisk(std::shared_ptr<NSDiskModel> d) override { calls.push_back("remove " + Name(d)); }
  static std::string Name(const std::shared_ptr<NSDiskModel>& d) { return d->DAMediaBSDName().value_or("?"); }
  std::vector<std::string> calls;
};

// Builds a record from a description holding only the keys given; a null string or a zero size
// leaves its key out.
std::shared_ptr<NSDiskModel> Model(const std::string& bsd, const char* kind, const char* mount = nullptr,
                                   const char* name = nullptr, uint64_t size = 0) {
  zk::PlistValue d = zk::PlistValue::Dictionary();
  d.set("DAMediaBSDName", zk::PlistValue::String(bsd));
  if (kind) d.set("DAVolumeKind", zk::PlistValue::String(kind));
  if (mount) d.set("DAVolumePath", zk::PlistValue::String(mount));
  if (name) d.set("DAVolumeName", zk::PlistValue::String(name));
  if (size) d.set("DAMediaSize", zk::PlistValue::Unsigned(size));
  return NSDiskModel::Create(d);
}

std::vector<std::string> Names(const NSDiskManager::DiskList& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m->DAMediaBSDName().value_or("?"));
  return out;
}

class DiskManagerTest : public ::testing::Test {
 protected:
  // Both shared instances are reset so that no records or settings carry over from another test.
  // The disk source is then pointed at this test's JSON file, which the tests rewrite before each
  // rescan.
  void SetUp() override {
    Configuration::resetSharedInstance();
    NSDiskManager::resetSharedInstance();
    json_ = folder_.path() + "/disks.json";
    DASetDiskSources({std::make_shared<zk::JsonDiskSource>(json_)});
  }
  void TearDown() override {
    NSDiskManager::resetSharedInstance();
    Configuration::resetSharedInstance();
  }
  // Starts the shared manager as the disk page does, with the recorder as delegate.
  std::shared_ptr<NSDiskManager> Start() {
    // TurnMainLoop lets the arrival callbacks queued on the main run loop reach the manager before
    // the caller inspects it.
    auto manager = NSDiskManager::shareInstance();
    manager->setDelegate(delegate_);
    manager->LoadManager();
    zktest::TurnMainLoop();
    return manager;
  }
  // Fields are constructed in declaration order, so the hermetic root and the disk-arbitration
  // reset exist before the temp folder and are destroyed after it.
  zktest::HermeticRoot root_;
  zktest::DiskArbitrationReset reset_;
  zktest::TempFolder folder_;
  std::string json_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(DiskManagerTest, SplitsHidesAndReportsInArrivalOrder) {
  // disk0s1 and disk0s3 carry hidden media names, so they raise no callback yet still appear in
  // AllDiskList. "Recovery HD " with its trailing space does not match, so disk2 is reported. Here
  // every reported record with DAVolumeKind comes in as logical and every one without it as
  // physical, which is why disk2s2 counts as physical. disk0s2, mounted at "/", is the system
  // record.
  zktest::WriteText(json_, R"([
    {"BSDName": "disk0", "Description": {"DAMediaName": "APPLE SSD"}},
    {"BSDName": "disk0s1", "Description": {"DAMediaName": "EFI System Partition", "DAVolumeKind": "msdos"}},
    {"BSDName": "disk0s2", "Description": {"DAVolumeKind": "hfs", "DAVolumeName": "Macintosh HD", "DAVolumePath": "/"}},
    {"BSDName": "disk0s3", "Description": {"DAMediaName": "Recovery HD", "DAVolumeKind": "hfs"}},
    {"BSDName": "disk2", "Description": {"DAMediaName": "Recovery HD "}},
    {"BSDName": "disk2s1", "Description": {"DAVolumeKind": "msdos", "DAVolumeName": "USB"}},
    {"BSDName": "disk2s2", "Description": {"DAMediaName": "Untitled 2"}}])");
  auto manager = Start();
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"physical disk0", "logical disk0s2", "physical disk2",
                                                        "logical disk2s1", "physical disk2s2"}));
  EXPECT_EQ(Names(manager->AllDiskList()),
            (std::vector<std::string>{"disk0", "disk0s1", "disk0s2", "disk0s3", "disk2", "disk2s1", "disk2s2"}));
  EXPECT_EQ(Names(manager->PhysicalDiskList()), (std::vector<std::string>{"disk0", "disk2", "disk2s2"}));
  EXPECT_EQ(Names(manager->LogicalDiskList()), (std::vector<std::string>{"disk0s2", "disk2s1"}));
  ASSERT_NE(manager->SysDiskModel(), nullptr);
  EXPECT_EQ(manager->SysDiskModel()->Name(), "Macintosh HD");
  // WholeBSDName strips the slice suffix from disk2s1 and gives nothing for disk2, which is
  // already a whole disk.
  EXPECT_EQ(manager->AllDiskList()[5]->WholeBSDName(), std::optional<std::string>("disk2"));
  EXPECT_EQ(manager->AllDiskList()[4]->WholeBSDName(), std::nullopt);

  // Hidden records leave too, but quietly; the system record stays.
  delegate_->calls.clear();
  zktest::WriteText(json_, R"([
    {"BSDName": "disk0", "Description": {"DAMediaName": "APPLE SSD"}},
    {"BSDName": "disk0s2", "Description": {"DAVolumeKind": "hfs", "DAVolumeName": "Macintosh HD", "DAVolumePath": "/"}}])");
  DARescanNow();
  // Removals come in the order the records arrived: disk2 first, then its slices.
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"remove disk2", "remove disk2s1", "remove disk2s2"}));
  EXPECT_EQ(Names(manager->AllDiskList()), (std::vector<std::string>{"disk0", "disk0s2"}));
  EXPECT_EQ(manager->SysDiskModel()->Name(), "Macintosh HD");
}

TEST_F(DiskManagerTest, NoDelegateStillFilesTheRecords) {
  zktest::WriteText(json_, R"([{"BSDName": "disk2s1", "Description": {"DAVolumeKind": "ntfs"}}])");
  auto manager = NSDiskManager::shareInstance();
  manager->LoadManager();
  zktest::TurnMainLoop();
  EXPECT_EQ(Names(manager->LogicalDiskList()), (std::vector<std::string>{"disk2s1"}));
  EXPECT_EQ(NSDiskManager::HiddenMediaNames().size(), 12u);
}

// A mount notification updates each record whose stored name equals the volume's BSD name and
// calls its handlerUpdateInfo. An unmount clears the path and the free size again.
TEST_F(DiskManagerTest, MountAndUnmountUpdateRecordsAndTellTheTile) {
  zktest::TempFolder mount;
  zktest::WriteText(json_, R"([
    {"BSDName": "disk2s1", "Description": {"DAVolumeKind": "exfat", "DAVolumeName": "CAM"}},
    {"BSDName": "disk3s2", "Description": {"DAVolumeKind": "apfs", "DAVolumeName": "Data"}}])");
  auto manager = Start();
  auto cam = manager->AllDiskList()[0];
  auto apfs = manager->AllDiskList()[1];
  // The APFS volume disk3s2 is stored under its whole disk's name, disk3.
  EXPECT_EQ(apfs->DAMediaBSDName(), std::optional<std::string>("disk3"));
  int camUpdates = 0, apfsUpdates = 0;
  cam->handlerUpdateInfo = [&] { ++camUpdates; };
  apfs->handlerUpdateInfo = [&] { ++apfsUpdates; };
  // A second record under the same name is updated by the same notification.
  auto twin = Model("disk2s1", "exfat");
  manager->AddDiskModel(twin);

  zktest::WriteText(json_, R"([
    {"BSDName": "disk2s1", "Description": {"DAVolumeKind": "exfat", "DAVolumeName": "CAM"}, "MountPoint": ")" +
                               mount.path() + R"("},
    {"BSDName": "disk3s2", "Description": {"DAVolumeKind": "apfs"}, "MountPoint": ")" + mount.path() + R"(/data"}])");
  // The directory must exist so that only its name, and not an unreadable path, turns the APFS
  // mount away.
  std::filesystem::create_directories(mount.path() + "/data");
  DARescanNow();
  EXPECT_EQ(camUpdates, 1);
  EXPECT_EQ(cam->DAVolumePath(), std::optional<std::string>(mount.path()));
  ASSERT_TRUE(cam->MediaFreeSize().has_value());
  // The free size is read from the mounted path, here a real temp folder, so it is above zero.
  EXPECT_GT(*cam->MediaFreeSize(), 0u);
  EXPECT_EQ(twin->DAVolumePath(), std::optional<std::string>(mount.path()));
  // The APFS record carries the whole disk's name: the volume's mount passes it by.
  EXPECT_EQ(apfsUpdates, 0);
  EXPECT_FALSE(apfs->DAVolumePath().has_value());
  // The file need not exist, because the lookup goes by the mount path alone.
  EXPECT_EQ(manager->PathGetDiskModel(mount.path() + "/DCIM/1.jpg"), cam);

  zktest::WriteText(json_, R"([
    {"BSDName": "disk2s1", "Description": {"DAVolumeKind": "exfat", "DAVolumeName": "CAM"}},
    {"BSDName": "disk3s2", "Description": {"DAVolumeKind": "apfs"}}])");
  DARescanNow();
  EXPECT_EQ(camUpdates, 2);
  EXPECT_FALSE(cam->DAVolumePath().has_value());
  EXPECT_FALSE(cam->MediaFreeSize().has_value());
  EXPECT_FALSE(twin->DAVolumePath().has_value());
  // With no free size known, its text form is empty.
  EXPECT_EQ(cam->GetFreeSize(), "");

  // Notifications of another name, or without a readable path, change nothing.
  NSNotification other{"NSWorkspaceWillUnmountNotification", nullptr, {{"NSDevicePath", mount.path()}}};
  manager->VolumeMountNotification(other);
  NSNotification missing{NSWorkspaceDidMountNotification, nullptr, {{"NSDevicePath", mount.path() + "/nope"}}};
  // This path differs from the mounted folder only by a part that does not exist, so only the
  // readable-path rule can stop it. camUpdates staying at 2 shows that neither notification
  // reached the record.
  manager->VolumeMountNotification(missing);
  EXPECT_EQ(camUpdates, 2);
}

// The APFS volume disk3s1 is stored as disk3, so two records share that name, and departures go by
// the stored name.
TEST_F(DiskManagerTest, DepartureRemovesTheFirstRecordOfThatName) {
  zktest::WriteText(json_, R"([
    {"BSDName": "disk3", "Description": {}},
    {"BSDName": "disk3s1", "Description": {"DAVolumeKind": "apfs", "DAVolumeName": "Data"}}])");
  auto manager = Start();
  ASSERT_EQ(Names(manager->AllDiskList()), (std::vector<std::string>{"disk3", "disk3"}));
  delegate_->calls.clear();
  // The APFS volume leaves: no record bears its own name.
  zktest::WriteText(json_, R"([{"BSDName": "disk3", "Description": {}}])");
  DARescanNow();
  // The departure of disk3s1 matches no stored name, so both records stay and no callback is made.
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_EQ(manager->AllDiskList().size(), 2u);
  // The whole disk leaves: the first record named disk3 goes, once.
  zktest::WriteText(json_, "[]");
  DARescanNow();
  // Only the first disk3, the whole disk, goes; the APFS record named Data remains.
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"remove disk3"}));
  ASSERT_EQ(manager->AllDiskList().size(), 1u);
  EXPECT_EQ(manager->AllDiskList()[0]->Name(), "Data");
  // Removing a name that no record holds changes nothing.
  manager->RemoveDiskModel("disk9");
  EXPECT_EQ(manager->AllDiskList().size(), 1u);
}

TEST_F(DiskManagerTest, PathLookupTakesTheLongestMountThatHoldsThePath) {
  NSDiskManager manager;
  // Records are added out of mount-length order so the result cannot rest on insertion order. A
  // mount holds a path only up to a component boundary, so /Volumes/USBX misses /Volumes/USB and
  // falls back to "/". usb2 never had a free size set and reports 0. off has no mount, so its name
  // "Volumes" never matches anything. The relative path "Volumes/x" still finds the root record
  // but reports 0 free.
  auto sys = Model("disk1s1", "hfs", "/", "Macintosh HD");
  auto usb = Model("disk2s1", "msdos", "/Volumes/USB", "USB");
  auto usb2 = Model("disk4s1", "exfat", "/Volumes/USB2", "USB2");
  auto inner = Model("disk5s1", "ntfs", "/Volumes/USB/inner", "Inner");
  auto off = Model("disk6s1", "ntfs", nullptr, "Volumes");
  usb->setMediaFreeSize(1000);
  inner->setMediaFreeSize(5000);
  sys->setMediaFreeSize(70000);
  for (auto& m : {usb, sys, usb2, inner, off}) manager.AddDiskModel(m);

  struct Case {
    const char* path;
    std::shared_ptr<NSDiskModel> disk;
    int64_t free;
  } cases[] = {
      {"/Volumes/USB/photos/a.jpg", usb, 1000}, {"/Volumes/USB", usb, 1000},
      {"/Volumes/USB2/x", usb2, 0},             {"/Volumes/USBX/x", sys, 70000},
      {"/Volumes", sys, 70000},                 {"/Volumes/USB/inner/f", inner, 5000},
      {"/Users/me/Desktop", sys, 70000},        {"Volumes/x", sys, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(manager.PathGetDiskModel(c.path), c.disk);
    EXPECT_EQ(manager.GetPathDiskSpaceSize(c.path), c.free);
  }
  // With no root mount, a path outside every mount finds nothing, and a matched record with no
  // free size set gives 0.
  NSDiskManager empty;
  empty.AddDiskModel(Model("disk2s1", "msdos", "/Volumes/USB"));
  EXPECT_EQ(empty.PathGetDiskModel("/Users/me"), nullptr);
  EXPECT_EQ(empty.GetPathDiskSpaceSize("/Volumes/USB/a"), 0);
}

// A match needs the name in exact case, the kind and the exact size: 4000000001 is one byte off
// and finds nothing.
TEST_F(DiskManagerTest, SearchDiskMatchesNameKindAndSize) {
  NSDiskManager manager;
  auto whole = Model("disk2", nullptr, nullptr, "Card", 4000000000ull);
  auto fat = Model("disk2s1", "msdos", nullptr, "Card", 4000000000ull);
  auto ntfs = Model("disk3s1", "ntfs", nullptr, "Card", 4000000000ull);
  for (auto& m : {whole, fat, ntfs}) manager.AddDiskModel(m);
  EXPECT_EQ(manager.SearchDisk_VolumeKind_DAMediaSize("Card", "", 4000000000ull), whole);
  EXPECT_EQ(manager.SearchDisk_VolumeKind_DAMediaSize("Card", "msdos", 4000000000ull), fat);
  EXPECT_EQ(manager.SearchDisk_VolumeKind_DAMediaSize("Card", "ntfs", 4000000000ull), ntfs);
  EXPECT_EQ(manager.SearchDisk_VolumeKind_DAMediaSize("Card", "exfat", 4000000000ull), nullptr);
  EXPECT_EQ(manager.SearchDisk_VolumeKind_DAMediaSize("Card", "msdos", 4000000001ull), nullptr);
  EXPECT_EQ(manager.SearchDisk_VolumeKind_DAMediaSize("card", "", 4000000000ull), nullptr);
}

}  // namespace
