// The disk record: raw-read probe, derived texts and capabilities.
#include <gtest/gtest.h>

#include "app/Configuration.h"
#include "app/NSTools.h"
#include "disk/NSDiskModel.h"
#include "platform/diskarbitration/RawDevice.h"
#include "tests/platform/diskarbitration_testing.h"
#include "tests/platform/foundation_testing.h"

namespace {

zk::PlistValue Description(std::initializer_list<std::pair<const char*, zk::PlistValue>> values) {
  zk::PlistValue d = zk::PlistValue::Dictionary();
  for (const auto& [k, v] : values) d.set(k, v);
  return d;
}
zk::PlistValue S(const char* s) { return zk::PlistValue::String(s); }
zk::PlistValue I(int64_t v) { return zk::PlistValue::Integer(v); }

class DiskModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Configuration::resetSharedInstance();
    // A 4096-byte image file that every raw device mapped in the ReadState cases opens.
    zktest::WriteText(folder_.path() + "/dev.img", std::string(4096, 'x'));
  }
  void TearDown() override {
    NSTools::resetSharedInstance();
    Configuration::resetSharedInstance();
  }
  // SIP state as the probe stores it: 2 enabled, 1 disabled.
  void SetSIP(bool on) { NSTools::shareInstance()->setNSipState(on ? 2 : 1); }
  zktest::HermeticRoot root_;
  zktest::DiskArbitrationReset reset_;
  zktest::TempFolder folder_;
};

TEST_F(DiskModelTest, ReadStateFollowsOpenKindAndSIP) {
  // A successful open gives 1 for any kind. A refused or unmapped open gives 3 with SIP on or 0
  // with it off for hfs, apfs and whole disks, with the kind matched regardless of case. Other
  // kinds give 4 whatever the SIP state.
  enum Open { Opens, Refused, Unknown };
  struct Case {
    Open open;
    const char* kind;  // nullptr: a whole disk without a volume
    bool sip;
    int32_t state;
  } cases[] = {
      {Opens, "ntfs", true, 1},     {Opens, "hfs", true, 1},       {Opens, nullptr, true, 1},
      {Refused, "hfs", true, 3},    {Refused, "hfs", false, 0},    {Refused, "apfs", true, 3},
      {Refused, "APFS", false, 0},  {Refused, "Hfs+", true, 3},    {Refused, "hfsx", true, 3},
      {Refused, nullptr, true, 3},  {Refused, nullptr, false, 0},  {Refused, "ntfs", true, 4},
      {Refused, "ntfs", false, 4},  {Refused, "msdos", true, 4},   {Unknown, "exfat", false, 4},
      {Unknown, nullptr, true, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case takes its own BSD name, disk10 upward, so a raw mapping from an earlier case
    // cannot answer for a later one; Unknown cases map no device at all.
    const std::string bsd = "disk" + std::to_string(10 + n++);
    SCOPED_TRACE(bsd + " " + (c.kind ? c.kind : "(whole)") + (c.sip ? " SIP on" : " SIP off"));
    if (c.open != Unknown) {
      zk::RawSource src{folder_.path() + "/dev.img"};
      src.rawRefused = c.open == Refused;
      zk::RawDevice::Map(bsd, src);
    }
    // SIP is set in every case because NSTools is reset only in TearDown.
    SetSIP(c.sip);
    auto d = Description({{"DAMediaBSDName", S(bsd.c_str())}});
    if (c.kind) d.set("DAVolumeKind", S(c.kind));
    EXPECT_EQ(NSDiskModel::Create(d)->ReadState(), c.state);
  }
}

TEST_F(DiskModelTest, ApfsVolumesCarryTheirWholeDiskName) {
  struct Case {
    const char* name;
    const char* kind;
    const char* stored;
  } cases[] = {
      {"disk4s2", "apfs", "disk4"},    {"disk15s1", "APFS", "disk15"}, {"disk12s5", "apfs", "disk12"},
      {"disk7", "apfs", "disk7"},      {"disk4s2", "Apfs", "disk4s2"}, {"disk4s2", "hfs", "disk4s2"},
      {"vda1", "apfs", "vda1"},
  };
  // For kind "apfs" or "APFS", a name like disk4s2 is cut back to disk4. A whole-disk name, a name
  // like vda1, any other kind, or the spelling "Apfs" keeps the name as given.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.kind);
    auto m = NSDiskModel::Create(Description({{"DAMediaBSDName", S(c.name)}, {"DAVolumeKind", S(c.kind)}}));
    EXPECT_EQ(m->DAMediaBSDName(), std::optional<std::string>(c.stored));
  }
  auto apfs = NSDiskModel::Create(Description({{"DAMediaBSDName", S("disk4s2")}, {"DAVolumeKind", S("apfs")}}));
  // An APFS record opens by its bare whole-disk name; other records open /dev/r followed by their
  // BSD name.
  EXPECT_EQ(apfs->GetOpenPath(), "disk4");
  auto fat = NSDiskModel::Create(Description({{"DAMediaBSDName", S("disk4s2")}, {"DAVolumeKind", S("msdos")}}));
  EXPECT_EQ(fat->GetOpenPath(), "/dev/rdisk4s2");
  auto whole = NSDiskModel::Create(Description({{"DAMediaBSDName", S("disk4")}}));
  EXPECT_EQ(whole->GetOpenPath(), "/dev/rdisk4");
}

TEST_F(DiskModelTest, BlockSizeOfADeepScan) {
  struct Case {
    const char* kind;
    std::optional<int64_t> block;
    int64_t expected;
  } cases[] = {
      {"hfs", 512, 8388608},  {"hfs+", 4096, 8388608}, {"hfs", 3000, 8388000},    {"hfsx", 8388607, 8388607},
      {"hfs", 8388608, 8388608}, {"hfs", 5000000, 5000000}, {"exfat", 512, 512}, {"ntfs", 4096, 4096},
      {nullptr, std::nullopt, 8388608}, {"msdos", std::nullopt, 512}, {"hfs", 0, 8388608},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind ? c.kind : "(whole)") + " " + std::to_string(c.block.value_or(-1)));
    auto d = Description({{"DAMediaBSDName", S("disk9")}});
    if (c.kind) d.set("DAVolumeKind", S(c.kind));
    if (c.block) d.set("DAMediaBlockSize", I(*c.block));
    EXPECT_EQ(NSDiskModel::Create(d)->BlockSize(), c.expected);
  }
}

// Kinds are compared regardless of case (HFS+, ExFAT). For msdos, only a DAVolumeType of "MS-DOS
// (FAT32)" gets its own value. Delete and formatted scans always go together: the ntfs, exFAT and
// FAT-style kinds get both, while whole disks, apfs, the HFS variants and ext4 get neither. Every
// kind allows a deep scan.
TEST_F(DiskModelTest, VolumeTypeAndScanModesByKind) {
  struct Case {
    const char* kind;
    const char* type;
    int volumeType;
    bool deleteScan;
  } cases[] = {
      {nullptr, nullptr, 8, false},         {"apfs", nullptr, 8, false},
      {"HFS+", nullptr, 6, false},          {"hfsx", nullptr, 7, false},
      {"hfs", nullptr, 5, false},           {"ntfs", nullptr, 4, true},
      {"ExFAT", nullptr, 3, true},          {"msdos", "MS-DOS (FAT32)", 1, true},
      {"msdos", "MS-DOS (FAT16)", 0, true}, {"msdos", "MS-DOS (FAT12)", 0, true},
      {"FAT32", nullptr, 0, true},          {"ext4", "ext4", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind ? c.kind : "(whole)");
    auto d = Description({{"DAMediaBSDName", S("disk9s1")}});
    if (c.kind) d.set("DAVolumeKind", S(c.kind));
    if (c.type) d.set("DAVolumeType", S(c.type));
    auto m = NSDiskModel::Create(d);
    EXPECT_EQ(m->GetVolumeType(), c.volumeType);
    EXPECT_EQ(m->isDeleteScan(), c.deleteScan);
    EXPECT_EQ(m->isFormattedScan(), c.deleteScan);
    EXPECT_TRUE(m->isDeepScan());
  }
}

// Name takes a non-empty volume name, else the media name, else the BSD name, and ToolTipName
// appends the BSD name in parentheses. A mounted record's root is its mount path plus a slash, so
// "/" gives "//". Otherwise the root is the label turned into a single component: slashes become
// colons, a bare ".." gains a leading underscore and a newline becomes an underscore.
TEST_F(DiskModelTest, NamesAndRootDirectories) {
  struct Case {
    const char* volumeName;
    const char* mediaName;
    const char* mountPath;
    const char* name;
    const char* tip;
    const char* root;
  } cases[] = {
      {"USB", "SanDisk", "/Volumes/USB", "USB", "USB(disk3s1)", "/Volumes/USB/"},
      {"", "SanDisk", nullptr, "SanDisk", "SanDisk(disk3s1)", "SanDisk/"},
      {nullptr, nullptr, nullptr, "disk3s1", "disk3s1(disk3s1)", "disk3s1/"},
      {"Macintosh HD", nullptr, "/", "Macintosh HD", "Macintosh HD(disk3s1)", "//"},
      // Labels come from the medium: they never become more than one component.
      {"../../etc", nullptr, nullptr, "../../etc", "../../etc(disk3s1)", "..:..:etc/"},
      {"..", nullptr, nullptr, "..", "..(disk3s1)", "_../"},
      {"a\nb", nullptr, nullptr, "a\nb", "a\nb(disk3s1)", "a_b/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Description({{"DAMediaBSDName", S("disk3s1")}, {"DAVolumeKind", S("msdos")}});
    if (c.volumeName) d.set("DAVolumeName", S(c.volumeName));
    if (c.mediaName) d.set("DAMediaName", S(c.mediaName));
    if (c.mountPath) d.set("DAVolumePath", S(c.mountPath));
    auto m = NSDiskModel::Create(d);
    EXPECT_EQ(m->Name(), c.name);
    EXPECT_EQ(m->ToolTipName(), c.tip);
    EXPECT_EQ(m->GetRootDir(), c.root);
  }
}

TEST_F(DiskModelTest, SizesAndFreeSpaceOfAMountedVolume) {
  // The mount path is the temp folder, which exists, so a free size can be read from it.
  auto mounted = NSDiskModel::Create(Description({{"DAMediaBSDName", S("disk3s1")},
                                                  {"DAVolumeKind", S("msdos")},
                                                  {"DAMediaSize", zk::PlistValue::Unsigned(2000000000)},
                                                  {"DAVolumePath", S(folder_.path().c_str())}}));
  ASSERT_TRUE(mounted->MediaFreeSize().has_value());
  EXPECT_GT(*mounted->MediaFreeSize(), 0u);
  EXPECT_FALSE(mounted->GetFreeSize().empty());
  // 2000000000 bytes shows as 2.00GB, so sizes are given in decimal gigabytes.
  EXPECT_EQ(mounted->GetAllSize(), "2.00GB");
  EXPECT_EQ(mounted->DAMediaSize(), std::optional<uint64_t>(2000000000));

  auto unmounted = NSDiskModel::Create(Description({{"DAMediaBSDName", S("disk3s2")}, {"DAVolumeKind", S("ntfs")}}));
  EXPECT_FALSE(unmounted->MediaFreeSize().has_value());
  EXPECT_EQ(unmounted->GetFreeSize(), "");
  // A mount path that does not exist yields no free size.
  auto gone = NSDiskModel::Create(Description({{"DAMediaBSDName", S("disk3s3")},
                                               {"DAVolumePath", S((folder_.path() + "/missing").c_str())}}));
  EXPECT_FALSE(gone->MediaFreeSize().has_value());
  // Unknown description keys are not kept; known ones are.
  auto extra = NSDiskModel::Create(Description({{"DAMediaBSDName", S("disk3")}, {"Other", S("x")},
                                                {"DADeviceProtocol", S("USB")}}));
  EXPECT_FALSE(extra->DescriptionValue("Other").has_value());
  EXPECT_EQ(extra->DADeviceProtocol(), std::optional<std::string>("USB"));
}

}  // namespace
