// The disk sources and the session: real images made by the real tools,
// read back through "/dev/r" + BSD name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "platform/diskarbitration/BlockDiskSource.h"
#include "platform/diskarbitration/ImageDiskSource.h"
#include "platform/diskarbitration/JsonDiskSource.h"
#include "platform/diskarbitration/Workspace.h"
#include "platform/process/NSTask.h"
#include "tests/platform/diskarbitration_testing.h"
#include "tests/platform/foundation_testing.h"

namespace {

using zktest::PartitionedLayout;

// Searches the entries in order by BSD name and returns a pointer into the given vector. The
// pointer is valid only while that vector lives unchanged. It is nullptr when no entry has the
// name.
const zk::DiskEntry* Find(const std::vector<zk::DiskEntry>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.bsdName == name) return &e;
  return nullptr;
}

// Gives "" both when the key is absent and when its value is not a string. A wrong or missing
// field then fails as a text comparison instead of a null dereference.
std::string Text(const zk::PlistValue& d, const char* key) {
  const auto* v = d.get(key);
  return v ? v->stringValue().value_or("") : "";
}

// Each test gets its own temporary folder holding a freshly decompressed copy of the partitioned
// fixture image.
class DiskImageSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = zktest::PartitionedImage(folder_.path());
    // PartitionedImage returns "" when zstd fails, and an assertion in SetUp stops the test before
    // its body runs.
    ASSERT_FALSE(image_.empty()) << "could not decompress the partitioned fixture";
  }
  // Declared first, so the sources, raw-device map and disk numbering left by earlier tests are
  // cleared before this test. They are cleared again after folder_ is removed.
  zktest::DiskArbitrationReset reset_;
  zktest::TempFolder folder_;
  std::string image_;
};

TEST_F(DiskImageSourceTest, PartitionedImageGivesOneVolumePerPartition) {
  zk::ImageDiskSource source({image_});
  const auto entries = source.Scan();
  // The scan lists the whole disk first, then one entry per partition, including the unformatted
  // one.
  ASSERT_EQ(entries.size(), 5u);  // the whole disk and four partitions

  const auto& whole = entries[0];
  EXPECT_EQ(whole.bsdName, "disk0");
  EXPECT_EQ(whole.wholeBsdName, "disk0");
  // The whole disk holds a partition table rather than a file system, so it carries no volume
  // kind.
  EXPECT_EQ(whole.description.get("DAVolumeKind"), nullptr);
  EXPECT_EQ(whole.description.get("DAMediaSize")->unsignedInteger(), zktest::kPartitionedImageSize);
  EXPECT_TRUE(whole.description.get("DAMediaWhole")->boolean());
  EXPECT_EQ(Text(whole.description, "DAMediaContent"), "FDisk_partition_scheme");
  EXPECT_EQ(Text(whole.description, "DAMediaName"), "partitioned.img");

  // Each partition is checked against the fixture layout. For example, partition 1 is expected at
  // offset 2048 × 512 = 1048576 with length 69632 × 512 = 35651584.
  for (const auto& p : PartitionedLayout()) {
    SCOPED_TRACE(p.number);
    const auto* e = Find(entries, "disk0s" + std::to_string(p.number));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->wholeBsdName, "disk0");
    // A partition is not a separate file: its raw device is a window (path, offset, length) into
    // the image file.
    EXPECT_EQ(e->raw.path, image_);
    EXPECT_EQ(e->raw.offset, p.offset);
    EXPECT_EQ(e->raw.length, p.length);
    EXPECT_EQ(e->description.get("DAMediaSize")->unsignedInteger(), p.length);
    EXPECT_FALSE(e->description.get("DAMediaWhole")->boolean());
    EXPECT_EQ(Text(e->description, "DAMediaBSDName"), e->bsdName);
    // Only partition 4 has no kind; it is expected to report no volume keys at all.
    if (p.kind) {
      EXPECT_EQ(Text(e->description, "DAVolumeKind"), p.kind);
      EXPECT_EQ(Text(e->description, "DAVolumeType"), p.type);
      EXPECT_EQ(Text(e->description, "DAVolumeName"), p.label);
    } else {
      EXPECT_EQ(e->description.get("DAVolumeKind"), nullptr);
    }
  }
  EXPECT_EQ(Text(Find(entries, "disk0s1")->description, "DAMediaContent"), "DOS_FAT_32");
}

TEST_F(DiskImageSourceTest, RawDeviceOfEachPartitionReadsExactlyItsBytes) {
  // Setting the sources and rescanning fills the raw-device map, so "/dev/rdisk0sN" resolves
  // without any session.
  DASetDiskSources({std::make_shared<zk::ImageDiskSource>(std::vector<std::string>{image_})});
  DARescanNow();
  for (const auto& p : PartitionedLayout()) {
    SCOPED_TRACE(p.number);
    const int fd = zk::RawDevice::Open("/dev/rdisk0s" + std::to_string(p.number));
    ASSERT_GE(fd, 0);
    // The size reported is the window's length, not the image file's size.
    EXPECT_EQ(zk::RawDevice::Size(fd), int64_t(p.length));
    // First and last 4 KiB of the window, and nothing past it.
    std::vector<uint8_t> buf(4096);
    ASSERT_EQ(zk::RawDevice::Pread(fd, buf.data(), buf.size(), 0), 4096);
    EXPECT_EQ(buf, zktest::ReadFileRange(image_, p.offset, 4096));
    // This reads the last 4 KiB inside the window. For partition 4 that starts at window offset
    // 1048576 − 4096 = 1044480, which is file offset 53477376 + 1044480.
    ASSERT_EQ(zk::RawDevice::Pread(fd, buf.data(), buf.size(), p.length - 4096), 4096);
    EXPECT_EQ(buf, zktest::ReadFileRange(image_, p.offset + p.length - 4096, 4096));
    // A read starting exactly at the window's end returns 0 bytes, so reads never spill into the
    // next partition.
    EXPECT_EQ(zk::RawDevice::Pread(fd, buf.data(), buf.size(), p.length), 0);
    zk::RawDevice::Close(fd);
  }
  // The unformatted partition starts with the fixture's marker.
  const int fd = zk::RawDevice::Open("/dev/rdisk0s4");
  char marker[20] = {};
  // Offset 0 of partition 4 maps to file offset 104448 × 512 = 53477376, where the fixture wrote
  // its marker.
  ASSERT_EQ(zk::RawDevice::Pread(fd, marker, sizeof marker, 0), 20);
  EXPECT_EQ(std::string(marker, 20), "ZK-PARTITION-4-START");
  zk::RawDevice::Close(fd);
}

TEST_F(DiskImageSourceTest, FileSystemAtOffsetZeroIsOneVolume) {
  // The exFAT partition copied out on its own: an image of a bare volume.
  const std::string bare = folder_.path() + "/exfat.img";
  // Index 2 is partition number 3, the exFAT one.
  const auto& p = PartitionedLayout()[2];
  auto bytes = zktest::ReadFileRange(image_, p.offset, size_t(p.length));
  zktest::WriteText(bare, std::string(bytes.begin(), bytes.end()));
  // The second path does not exist; the single expected entry shows that a missing image is
  // skipped without an entry.
  zk::ImageDiskSource source({bare, folder_.path() + "/missing.img"});
  const auto entries = source.Scan();
  ASSERT_EQ(entries.size(), 1u);
  // The reset in the fixture cleared the numbering, so the first image scanned becomes disk0
  // again.
  EXPECT_EQ(entries[0].bsdName, "disk0");
  EXPECT_EQ(Text(entries[0].description, "DAVolumeKind"), "exfat");
  EXPECT_TRUE(entries[0].description.get("DAMediaWhole")->boolean());
  // A file system found at the start of the file makes the whole image one volume, with no
  // partition window.
  EXPECT_EQ(entries[0].raw.offset, 0u);
}

TEST_F(DiskImageSourceTest, ConfiguredImagesComeFromDefaultsAndCommandLine) {
  zktest::HermeticRoot root;
  // The value under "DiskImages" comes first in ConfiguredImages; the "--image" argument is
  // appended after it, and "--verbose" is ignored.
  NSUserDefaults::standardUserDefaults()->setObject_forKey(
      zk::PlistValue::Array({zk::PlistValue::String(image_)}), "DiskImages");
  const char* argv[] = {"zemvok", "--image", "/tmp/other.img", "--verbose"};
  DAReadImageArguments(4, argv);
  EXPECT_EQ(zk::ImageDiskSource::ConfiguredImages(), (std::vector<std::string>{image_, "/tmp/other.img"}));
  // The command-line image list is process-wide, so it is set empty again to keep "/tmp/other.img"
  // out of later tests.
  DASetCommandLineImages({});
}

// Numbers are kept per image path across separate sources. image_ gets disk0 and the copy disk1.
// Scanning {copy, image_} still names the copy disk1 rather than renumbering by position.
TEST_F(DiskImageSourceTest, WholeDiskNumbersStayForTheRun) {
  const std::string copy = folder_.path() + "/second.img";
  std::filesystem::copy_file(image_, copy);
  EXPECT_EQ(zk::ImageDiskSource({image_}).Scan()[0].bsdName, "disk0");
  EXPECT_EQ(zk::ImageDiskSource({copy}).Scan()[0].bsdName, "disk1");
  EXPECT_EQ(zk::ImageDiskSource({copy, image_}).Scan()[0].bsdName, "disk1");
}

// --- session, JSON source and workspace ------------------------------------

struct Recorder {
  // "+name" for each appearance and "-name" for each disappearance, in the order the callbacks
  // ran.
  std::vector<std::string> events;
  // Maps each disk that appeared to the BSD name of its whole disk.
  std::map<std::string, std::string> wholeOf;
};

class DiskSessionTest : public ::testing::Test {
 protected:
  // The contents of this JSON file decide which disks the source reports; tests rewrite it and
  // rescan.
  void SetUp() override { json_ = folder_.path() + "/disks.json"; }
  // The Recorder is passed as the callback context, so it must outlive every report made to the
  // session.
  DASessionRef Start(Recorder& r) {
    auto session = DASessionCreate();
    DARegisterDiskAppearedCallback(
        session, nullptr,
        [](DADiskRef d, void* ctx) {
          auto* rec = static_cast<Recorder*>(ctx);
          rec->events.push_back(std::string("+") + DADiskGetBSDName(d));
          auto whole = DADiskCopyWholeDisk(d);
          // For a whole disk the whole disk is itself, so wholeOf["disk2"] ends up "disk2".
          rec->wholeOf[DADiskGetBSDName(d)] = DADiskGetBSDName(whole);
        },
        &r);
    DARegisterDiskDisappearedCallback(
        session, nullptr,
        [](DADiskRef d, void* ctx) { static_cast<Recorder*>(ctx)->events.push_back(std::string("-") + DADiskGetBSDName(d)); },
        &r);
    // Disk sources are process-wide, not per session; the fixture's reset_ clears them afterwards.
    DASetDiskSources({std::make_shared<zk::JsonDiskSource>(json_)});
    // Scheduling only queues the first reports on the main run loop; nothing is delivered until it
    // turns.
    DASessionScheduleWithRunLoop(session, NSRunLoop::mainRunLoop(), "kCFRunLoopDefaultMode");
    return session;
  }
  zktest::DiskArbitrationReset reset_;
  zktest::TempFolder folder_;
  std::string json_;
};

TEST_F(DiskSessionTest, ReportsPresentDisksOnTheNextTurnThenChanges) {
  zktest::WriteText(json_, R"([
    {"BSDName": "disk2", "Description": {"DAMediaName": "USB"}},
    {"BSDName": "disk2s1", "Description": {"DAVolumeKind": "msdos"}}])");
  Recorder r;
  auto session = Start(r);
  // No callback runs during Start itself.
  EXPECT_TRUE(r.events.empty()) << "reports wait for the run loop";
  zktest::TurnMainLoop();
  EXPECT_EQ(r.events, (std::vector<std::string>{"+disk2", "+disk2s1"}));
  EXPECT_EQ(r.wholeOf["disk2s1"], "disk2");
  EXPECT_EQ(r.wholeOf["disk2"], "disk2");

  // The new list drops disk2s1, adds disk3 and keeps disk2 unchanged.
  zktest::WriteText(json_, R"([{"BSDName": "disk3", "Description": {}},
                               {"BSDName": "disk2", "Description": {}}])");
  DARescanNow();
  // The changes are already reported without turning the loop. The disappearance comes before the
  // appearance, and the unchanged disk2 is not reported again.
  EXPECT_EQ(r.events, (std::vector<std::string>{"+disk2", "+disk2s1", "-disk2s1", "+disk3"}));
  // Both the "/dev/" form and the bare name are accepted, and a departed disk gives nullptr.
  auto disk = DADiskCreateFromBSDName(session, "/dev/disk3");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(DADiskCreateFromBSDName(session, "disk2s1"), nullptr);
}

TEST_F(DiskSessionTest, MountChangesPostWorkspaceNotificationsAndStatfsNamesTheDisk) {
  zktest::TempFolder mount;
  zktest::WriteText(json_, R"([{"BSDName": "disk4s1", "Description": {"DAVolumeKind": "exfat", "DAVolumeName": "CAM"}}])");
  Recorder r;
  auto session = Start(r);
  zktest::TurnMainLoop();

  std::vector<std::pair<std::string, std::string>> seen;
  auto center = zk::WorkspaceNotificationCenter();
  // std::nullopt as the name observes every notification on the workspace center.
  auto observer = center->addObserverForName_object_queue_usingBlock(std::nullopt, nullptr, nullptr,
                                                                     [&](const NSNotification& n) {
    // The expected pairs at the end show NSDevicePath carries the mount path here.
    seen.emplace_back(n.name, std::any_cast<std::string>(n.userInfo.at("NSDevicePath")));
    EXPECT_EQ(std::any_cast<std::string>(n.userInfo.at("NSWorkspaceVolumeURLKey")), mount.path());
  });

  // Adding a MountPoint to the same disk is what makes the next rescan count as a mount.
  zktest::WriteText(json_, R"([{"BSDName": "disk4s1", "Description": {"DAVolumeKind": "exfat"}, "MountPoint": ")" +
                               mount.path() + R"("}])");
  DARescanNow();
  zk::DAStatfs st;
  ASSERT_EQ(zk::DAStatfsPath(mount.path(), &st), 0);
  // The statfs answer names the disk's device node as the source of the mount.
  EXPECT_EQ(st.f_mntfromname, "/dev/disk4s1");
  EXPECT_EQ(st.f_mntonname, mount.path());
  EXPECT_GT(st.f_bsize, 0u);
  // A path inside the mount belongs to it; a sibling with the same prefix does not.
  std::filesystem::create_directories(mount.path() + "/DCIM");
  ASSERT_EQ(zk::DAStatfsPath(mount.path() + "/DCIM", &st), 0);
  EXPECT_EQ(st.f_mntfromname, "/dev/disk4s1");
  std::filesystem::create_directories(mount.path() + "x");
  // mount.path() + "x" shares the mount's prefix but is a sibling. It must not match, so paths are
  // matched by whole components.
  ASSERT_EQ(zk::DAStatfsPath(mount.path() + "x", &st), 0);
  EXPECT_NE(st.f_mntfromname, "/dev/disk4s1");
  std::filesystem::remove(mount.path() + "x");

  // Dropping the MountPoint again is reported as an unmount.
  zktest::WriteText(json_, R"([{"BSDName": "disk4s1", "Description": {"DAVolumeKind": "exfat"}}])");
  DARescanNow();
  // The observer is removed before the checks, so later notifications cannot add to seen.
  center->removeObserver(observer);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {NSWorkspaceDidMountNotification, mount.path()},
                      {NSWorkspaceDidUnmountNotification, mount.path()}}));
  ASSERT_EQ(zk::DAStatfsPath(mount.path(), &st), 0);
  EXPECT_NE(st.f_mntfromname, "/dev/disk4s1");
  // A path that does not exist gives -1.
  EXPECT_EQ(zk::DAStatfsPath(folder_.path() + "/missing", &st), -1);
}

TEST_F(DiskSessionTest, RawRefusedDeviceOpensOnlyBelowTheRefusal) {
  zktest::WriteText(folder_.path() + "/d.img", std::string(8192, 'z'));
  // The image name is relative; the file was written beside disks.json.
  zktest::WriteText(json_, R"([{"BSDName": "disk5", "Image": "d.img", "RawRefused": true}])");
  Recorder r;
  auto session = Start(r);
  zktest::TurnMainLoop();
  // errno is cleared so the EACCES checked next can only come from this Open.
  errno = 0;
  EXPECT_EQ(zk::RawDevice::Open("/dev/rdisk5"), -1);
  EXPECT_EQ(errno, EACCES);
  // Extra open flags do not get past the refusal.
  EXPECT_EQ(zk::RawDevice::OpenWithFlags("/dev/rdisk5", O_NONBLOCK), -1);
  // OpenBelowRefusal still opens the image; the 8192 bytes written above give the size checked
  // next.
  const int fd = zk::RawDevice::OpenBelowRefusal("/dev/rdisk5");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(zk::RawDevice::Size(fd), 8192);
  zk::RawDevice::Close(fd);
  // The departed disk is no longer mapped.
  zktest::WriteText(json_, "[]");
  DARescanNow();
  // Once the disk leaves the list, the rescan removes its raw-device mapping.
  EXPECT_FALSE(zk::RawDevice::Lookup("disk5").has_value());
}

// --- Linux block devices -----------------------------------------------------

// A sysfs tree of our own: a disk "sda" with two kernel partitions whose
// device nodes are files cut from the fixture, a memory disk and an empty
// loop device.
TEST_F(DiskImageSourceTest, BlockSourceReadsSysfsPartitionsAndTheirNodes) {
  // The sysfs block folder and the device folder are plain folders inside the test's temporary
  // folder.
  const std::string sys = folder_.path() + "/sys", dev = folder_.path() + "/dev";
  auto put = [](const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    zktest::WriteText(path, text + "\n");
  };
  // Sizes are in 512-byte sectors: 110592 × 512 = 56623104, which is 54 MiB, the fixture's size.
  put(sys + "/sda/size", "110592");
  // "8:0" is major 8, minor 0; the major comes back as DAMediaBSDMajor.
  put(sys + "/sda/dev", "8:0");
  put(sys + "/sda/removable", "1");
  // The device model becomes the DAMediaName.
  put(sys + "/sda/device/model", "Card Reader");
  for (int n : {1, 2}) {
    const auto& p = PartitionedLayout()[n - 1];
    const std::string part = sys + "/sda/sda" + std::to_string(n);
    put(part + "/partition", std::to_string(n));
    // For partition 1 this writes 69632, its length in sectors.
    put(part + "/size", std::to_string(p.length / 512));
    put(part + "/dev", "8:" + std::to_string(n));
    // A top-level sdaN folder also exists. The three expected entries show it is not counted as a
    // separate disk.
    put(sys + "/sda" + std::to_string(n) + "/partition", std::to_string(n));  // the class entry of the partition
    auto bytes = zktest::ReadFileRange(image_, p.offset, size_t(p.length));
    std::filesystem::create_directories(dev);
    // Each partition's node holds only its own bytes, so its raw offset is expected to be 0.
    zktest::WriteText(dev + "/sda" + std::to_string(n), std::string(bytes.begin(), bytes.end()));
  }
  std::filesystem::copy_file(image_, dev + "/sda");
  // zram0 and the zero-size loop0 must be left out of the scan.
  put(sys + "/zram0/size", "4096");
  put(sys + "/loop0/size", "0");

  zk::BlockDiskSource::Options options;
  options.sysfsBlock = sys;
  options.devFolder = dev;
  const auto entries = zk::BlockDiskSource(options).Scan();
  ASSERT_EQ(entries.size(), 3u);  // sda and its two partitions; no zram0, no empty loop0
  EXPECT_EQ(entries[0].bsdName, "disk0");
  EXPECT_EQ(entries[0].raw.path, dev + "/sda");
  EXPECT_EQ(entries[0].description.get("DAMediaSize")->unsignedInteger(), zktest::kPartitionedImageSize);
  EXPECT_EQ(Text(entries[0].description, "DAMediaName"), "Card Reader");
  // The partition scheme is read from the bytes of the sda node itself.
  EXPECT_EQ(Text(entries[0].description, "DAMediaContent"), "FDisk_partition_scheme");
  EXPECT_TRUE(entries[0].description.get("DAMediaRemovable")->boolean());
  EXPECT_EQ(entries[0].description.get("DAMediaBSDMajor")->integer(), 8);
  for (int n : {1, 2}) {
    const auto& p = PartitionedLayout()[n - 1];
    const auto& e = entries[n];
    SCOPED_TRACE(e.bsdName);
    EXPECT_EQ(e.bsdName, "disk0s" + std::to_string(n));
    EXPECT_EQ(e.raw.path, dev + "/sda" + std::to_string(n));
    EXPECT_EQ(e.raw.offset, 0u);
    EXPECT_EQ(e.description.get("DAMediaSize")->unsignedInteger(), p.length);
    EXPECT_EQ(Text(e.description, "DAVolumeKind"), p.kind);
    EXPECT_EQ(Text(e.description, "DAVolumeName"), p.label);
    // The minor number comes from the partition's "8:n" dev file.
    EXPECT_EQ(e.description.get("DAMediaBSDMinor")->integer(), n);
  }
  EXPECT_EQ(Text(entries[1].description, "DAMediaContent"), "DOS_FAT_32");
  EXPECT_EQ(Text(entries[2].description, "DAMediaContent"), "Windows_NTFS");
}


TEST_F(DiskImageSourceTest, LoopAttachedImageAppearsAndDisappearsAsBlockDevices) {
  if (geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  // "-f" takes a free loop device, "--show" prints its path, "-P" asks for partition devices and
  // "-r" attaches read-only.
  auto attach = zk::RunTask("/usr/sbin/losetup", {"-f", "--show", "-P", "-r", image_});
  if (!attach.exitedWith(0)) GTEST_SKIP() << "no free loop device: " << attach.standardError;
  std::string loop = attach.standardOutput;
  while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  // The kernel name is the part of the path after the last '/'.
  const std::string kernel = loop.substr(loop.find_last_of('/') + 1);
  struct Detach {
    std::string dev;
    // Detaching is retried up to 5 times, 200 ms apart. Success clears dev, so the destructor does
    // nothing after an earlier Now().
    void Now() {
      for (int i = 0; !dev.empty() && i < 5; ++i) {
        if (zk::RunTask("/usr/sbin/losetup", {"-d", dev}).exitedWith(0)) dev.clear();
        else usleep(200000);
      }
    }
    ~Detach() { Now(); }
  } detach{loop};

  // Only this loop device, never the machine's own disks.
  zk::BlockDiskSource::Options options;
  // Only the attached loop device is accepted, so the machine's own disks are never scanned.
  options.accept = [kernel](const std::string& name) { return name == kernel; };
  auto source = std::make_shared<zk::BlockDiskSource>(options);
  // Where the kernel made partition devices they are read directly;
  // otherwise (no partition scan in this container) each partition is a
  // window of the loop device, found from the partition table.
  std::vector<zk::DiskEntry> entries;
  // The loop polls every 100 ms, for at most 300 s in all, until the whole disk and four
  // partitions are seen.
  for (int i = 0; i < 3000; ++i) {  // the cap only stops a hung test
    entries = source->Scan();
    if (entries.size() == 5) break;
    usleep(100000);
  }
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].raw.path, loop);
  EXPECT_EQ(entries[0].description.get("DAMediaSize")->unsignedInteger(), zktest::kPartitionedImageSize);
  for (const auto& p : PartitionedLayout()) {
    const auto* e = Find(entries, entries[0].bsdName + "s" + std::to_string(p.number));
    ASSERT_NE(e, nullptr);
    if (e->raw.path == loop) {
      EXPECT_EQ(e->raw.offset, p.offset);
      EXPECT_EQ(e->raw.length, p.length);
    } else {
      // Kernel partition devices are the loop path plus "p" and the number.
      EXPECT_EQ(e->raw.path, loop + "p" + std::to_string(p.number));
    }
    EXPECT_EQ(e->description.get("DAMediaSize")->unsignedInteger(), p.length);
    if (p.kind) {
      EXPECT_EQ(Text(e->description, "DAVolumeKind"), p.kind);
    }
  }

  // Through a session: it appears, reads the partition's bytes, and goes.
  Recorder r;
  auto session = DASessionCreate();
  DARegisterDiskAppearedCallback(session, nullptr, [](DADiskRef d, void* c) {
    static_cast<Recorder*>(c)->events.push_back(std::string("+") + DADiskGetBSDName(d));
  }, &r);
  DARegisterDiskDisappearedCallback(session, nullptr, [](DADiskRef d, void* c) {
    static_cast<Recorder*>(c)->events.push_back(std::string("-") + DADiskGetBSDName(d));
  }, &r);
  DASetDiskSources({source});
  DASessionScheduleWithRunLoop(session, NSRunLoop::mainRunLoop(), "kCFRunLoopDefaultMode");
  zktest::TurnMainLoop();
  // One appearance each for the whole disk and its four partitions.
  ASSERT_EQ(r.events.size(), 5u);
  // Partition 2 is the NTFS one in the fixture layout.
  const std::string ntfs = entries[0].bsdName + "s2";
  const int fd = zk::RawDevice::Open("/dev/r" + ntfs);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> buf(512);
  ASSERT_EQ(zk::RawDevice::Pread(fd, buf.data(), 512, 0), 512);
  // The first sector read through the session's raw device must equal the image at partition 2's
  // offset.
  EXPECT_EQ(buf, zktest::ReadFileRange(image_, PartitionedLayout()[1].offset, 512));
  zk::RawDevice::Close(fd);

  detach.Now();
  // The loop rescans until the five disappearances follow the five appearances.
  for (int i = 0; i < 3000 && r.events.size() < 10; ++i) {
    DARescanNow();
    if (r.events.size() < 10) usleep(100000);
  }
  ASSERT_EQ(r.events.size(), 10u);
  // The first disappearance reported is the whole disk's.
  EXPECT_EQ(r.events[5], "-" + entries[0].bsdName);
}

}  // namespace
