// NTFS volume: boot sector, geometry, version, MFT and path lookup, on the
// images made by mkntfs and filled through ntfs-3g.
#include <gtest/gtest.h>

#include <cstring>

#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "tests/filesystems/fixtures/ntfs/NtfsFixture.h"

namespace {

using ntfsfx::ImageInfo;

// Each instance unpacks and maps one image from ntfsfx::Images(); bsd_ holds the mapped device
// name that every test hands to CNTFSVolume.
class NtfsImage : public ::testing::TestWithParam<ImageInfo> {
 protected:
  void SetUp() override {
    const std::string path = ntfsfx::Unpack(GetParam().name);
    // A fatal failure here ends SetUp, so the test body does not run with an unset bsd_.
    ASSERT_FALSE(path.empty()) << "cannot unpack " << GetParam().name;
    // The map name includes the image name, so each parameter gets its own device name.
    bsd_ = ntfsfx::MapImage(path, std::string("ntfsvol_") + GetParam().name);
  }
  void TearDown() override { zk::RawDevice::Unmap(bsd_); }
  std::string bsd_;
};

// Names each instantiated test after its image instead of a numeric index.
std::string ImageName(const ::testing::TestParamInfo<ImageInfo>& info) { return info.param.name; }

TEST_P(NtfsImage, GeometryVersionAndMft) {
  const ImageInfo& img = GetParam();
  CNTFSVolume v(bsd_.c_str(), L"/mnt/vol");
  ASSERT_TRUE(v.IsOpen());
  // The volume reports its device as the raw node: "/dev/r" followed by the mapped name.
  EXPECT_EQ(v.GetDevicePath(), "/dev/r" + bsd_);
  EXPECT_EQ(v.GetBytesPerSector(), img.sector);
  EXPECT_EQ(v.GetClusterSize(), img.cluster);
  EXPECT_EQ(v.GetFileRecordSize(), img.record);
  EXPECT_EQ(v.GetIndexBlockSize(), 4096u);
  // The MFT begins on a cluster boundary of the image's own cluster size.
  EXPECT_EQ(v.GetMftOffset() % img.cluster, 0u);
  // 0x301 holds major version 3 in the high byte and minor 1 in the low byte, as 0x102 holds 1.2
  // in the old-version test below.
  EXPECT_EQ(v.GetVersion(), 0x301);
  EXPECT_TRUE(v.IsVersion3());
  ASSERT_NE(v.GetMftData(), nullptr);
  EXPECT_TRUE(v.GetMftData()->IsNonResident());
  // The generator's last files sit beyond record 240.
  EXPECT_GE(v.GetRecordCount(), 240u);
  // The record count is the MFT's data size divided by the record size; for example, 262144 bytes
  // of 1024-byte records give 256.
  EXPECT_EQ(v.GetRecordCount(), v.GetMftData()->QueryDataSize() / img.record);
  EXPECT_EQ(v.GetBaseOffset(), 0u);

  // Raw record 0 is "$MFT" itself, before any fix-up.
  uint8_t* raw = v.ReadRecordRaw(0);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::memcmp(raw, "FILE", 4), 0);
  // ReadRecordRaw returns a new[] buffer that the caller owns.
  delete[] raw;
  // A record number far past the record count yields null rather than a read.
  EXPECT_EQ(v.ReadRecordRaw(uint64_t(1) << 40), nullptr);

  uint8_t boot[16];
  uint32_t got = 0;
  // ReadAt reads from the start of the device; the boot sector's eight-byte OEM name at offset 3
  // is "NTFS" padded with spaces.
  ASSERT_TRUE(v.ReadAt(0, boot, sizeof boot, &got));
  EXPECT_EQ(got, sizeof boot);
  EXPECT_EQ(std::memcmp(boot + 3, "NTFS    ", 8), 0);
  // A second Open on an open volume is refused.
  EXPECT_FALSE(v.Open(bsd_.c_str()));
}

TEST_P(NtfsImage, FindDirectoryThroughDeepAndLargeFolders) {
  CNTFSVolume v(bsd_.c_str(), L"/mnt/vol");
  ASSERT_TRUE(v.IsOpen());
  // Record 5 is the NTFS root folder, and the mount root resolves to it with or without a trailing
  // slash.
  EXPECT_EQ(v.FindDirectory(L"/mnt/vol"), 5);
  EXPECT_EQ(v.FindDirectory(L"/mnt/vol/"), 5);
  EXPECT_EQ(v.FindDirectory(nullptr), -1);
  // The root's characters are stripped by count, so a path shorter than the mount root finds
  // nothing.
  EXPECT_EQ(v.FindDirectory(L"/mnt"), -1);

  struct Case {
    const wchar_t* path;
    const wchar_t* name;  // expected name of the record found; null: not found
  };
  // The cases cover depth, a trailing slash, letter case, the first, a middle and the last entry
  // of a large folder, and paths that end at a file, a missing name or a deleted folder.
  const Case cases[] = {
      {L"/mnt/vol/deep", L"deep"},
      {L"/mnt/vol/deep/l1/l2/l3/l4/l5", L"l5"},
      {L"/mnt/vol/deep/l1/l2/l3/l4/l5/", L"l5"},
      {L"/mnt/vol/DEEP/L1/l2", L"l2"},
      {L"/mnt/vol/many/aaa_first", L"aaa_first"},
      {L"/mnt/vol/many/entry_with_a_longer_name_080_dir", L"entry_with_a_longer_name_080_dir"},
      {L"/mnt/vol/many/ENTRY_WITH_A_LONGER_NAME_080_DIR", L"entry_with_a_longer_name_080_dir"},
      {L"/mnt/vol/many/zzz_last", L"zzz_last"},
      // The root path's characters are stripped without being compared.
      {L"/xyz/abc/deep/l1", L"l1"},
      {L"/mnt/vol/small.txt", nullptr},  // a file, not a folder
      {L"/mnt/vol/many/entry_with_a_longer_name_079.txt", nullptr},
      {L"/mnt/vol/nothere", nullptr},
      {L"/mnt/vol/gone_dir", nullptr},  // deleted: no longer in the index
      {L"/mnt/vol/deep/l1/missing/l3", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.path, c.path + wcslen(c.path)));
    const int64_t n = v.FindDirectory(c.path);
    if (!c.name) {
      EXPECT_EQ(n, -1);
      continue;
    }
    // Any folder that is found lies past the root's record 5.
    ASSERT_GT(n, 5);
    CMftRecord r(&v);
    r.SetAttrMask(CMftRecord::kMaskDataName);
    ASSERT_TRUE(r.ReadRecord(uint64_t(n)));
    ASSERT_TRUE(r.ParseAttrs());
    wchar_t name[257];
    // At most 256 characters plus a terminator fit the 257-element buffer.
    ASSERT_GT(r.GetFileName(name, 256), 0);
    EXPECT_STREQ(name, c.name);
    EXPECT_TRUE(r.IsDirectory());
    EXPECT_FALSE(r.IsDeleted());
  }
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsImage, ::testing::ValuesIn(ntfsfx::Images()), ImageName);

// --- Boot sectors that must be refused --------------------------------------

TEST(NtfsVolumeOpen, RefusesUnusableBootSectors) {
  const std::string good = ntfsfx::Unpack("ntfs_s512_c512");
  ASSERT_FALSE(good.empty());
  // Only the good image's first 512 bytes, its boot sector, are kept; each case patches its own
  // copy of them.
  std::vector<uint8_t> boot(512);
  {
    std::ifstream in(good, std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(boot.data()), 512));
  }
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Offsets follow the NTFS boot sector: 0x0B is bytes per sector, 0x0D sectors per cluster, 0x30
  // the MFT's first cluster, and 0x40 and 0x44 the signed record and index block sizes, where a
  // negative n means 2^-n bytes. Read little-endian, {0x00, 0x03} is 768; 0xF8 is -8, giving 256;
  // 0xFA is -6, giving 64.
  const Case cases[] = {
      {"OEM name", 3, {'N', 'T', 'F', 'X'}},
      {"zero bytes per sector", 0x0B, {0, 0}},
      {"bytes per sector not a power of two", 0x0B, {0x00, 0x03}},
      {"zero sectors per cluster", 0x0D, {0}},
      {"record of 1 byte (0)", 0x40, {0}},
      {"record of 256 bytes (-8)", 0x40, {0xF8}},
      {"record of 2^-(-128)", 0x40, {0x80}},
      {"index block of 1 byte", 0x44, {0}},
      {"index block of 64 bytes", 0x44, {0xFA}},
      {"MFT cluster overflowing", 0x30, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  ntfsfx::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = boot;
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + c.offset);
    const std::string path = dir.path() + "/bad.img";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
      // 8192 zero bytes follow the boot sector, so the patched field alone makes the device
      // unusable.
      out.write(std::string(8192, '\0').data(), 8192);
    }
    ntfsfx::MapImage(path, "ntfsbad");
    CNTFSVolume v("ntfsbad", L"/");
    EXPECT_FALSE(v.IsOpen());
    // A refused volume reports version 0, finds no folder (not even the root), and fails every
    // record read.
    EXPECT_EQ(v.GetVersion(), 0);
    EXPECT_EQ(v.FindDirectory(L"/"), -1);
    EXPECT_EQ(v.FindDirectory(L"/deep"), -1);
    CMftRecord r(&v);
    EXPECT_FALSE(r.ReadRecord(0));
    EXPECT_FALSE(r.ReadRecord(40));
    zk::RawDevice::Unmap("ntfsbad");
  }
  // A device shorter than one boot sector, and an unknown name.
  const std::string shortPath = dir.path() + "/short.img";
  // 100 bytes is shorter than the 512-byte boot sector.
  std::ofstream(shortPath, std::ios::binary).write(reinterpret_cast<const char*>(boot.data()), 100);
  ntfsfx::MapImage(shortPath, "ntfsshort");
  EXPECT_FALSE(CNTFSVolume("ntfsshort", L"/").IsOpen());
  zk::RawDevice::Unmap("ntfsshort");
  EXPECT_FALSE(CNTFSVolume("ntfs_no_such_disk", L"/").IsOpen());
}

// A version 1.2 volume: no MFT runs are kept and records are read at their
// place after the MFT's start.
TEST(NtfsVolumeOpen, OldVersionReadsRecordsByPosition) {
  // The patches go to a writable copy, leaving the shared unpacked image unchanged.
  const std::string path = ntfsfx::WritableCopy("ntfs_s512_c4096", "v12");
  ASSERT_FALSE(path.empty());
  uint64_t volInfoPos = 0;
  {
    // This first volume only locates the version bytes, and it is destroyed before the file is
    // patched.
    ntfsfx::MapImage(path, "ntfsv12");
    CNTFSVolume v("ntfsv12", L"/");
    ASSERT_EQ(v.GetVersion(), 0x301);
    CMftRecord r(&v);
    r.SetAttrMask(CMftRecord::kMaskVolume);
    // Record 3 is $Volume; 0x70 is its volume information attribute.
    ASSERT_TRUE(r.ReadRecord(3));
    ASSERT_TRUE(r.ParseAttrs());
    auto* info = dynamic_cast<CVolInfoAttr*>(r.GetAttrList(0x70).GetHead());
    ASSERT_NE(info, nullptr);
    // The file position is the MFT offset plus 3 records plus the value's offset inside the record
    // buffer, which assumes record 3 lies contiguously after the MFT's start.
    volInfoPos = v.GetMftOffset() + 3 * v.GetFileRecordSize() + uint64_t(info->GetValue().data() - r.GetBuffer());
  }
  const uint8_t v12[2] = {1, 2};
  // Bytes 8 and 9 of the volume information value are the major and minor version; writing 1 and 2
  // makes it 1.2.
  ASSERT_TRUE(ntfsfx::PatchFile(path, volInfoPos + 8, v12, 2));

  CNTFSVolume v("ntfsv12", L"/mnt");
  ASSERT_TRUE(v.IsOpen());
  EXPECT_EQ(v.GetVersion(), 0x102);
  EXPECT_FALSE(v.IsVersion3());
  // Below version 3 no MFT data attribute is kept and the record count is 0, yet records, file
  // data and folder lookup still work by position.
  EXPECT_EQ(v.GetMftData(), nullptr);
  EXPECT_EQ(v.GetRecordCount(), 0u);
  const int64_t n = ntfsfx::FindRecord(v, L"big.bin", false);
  ASSERT_GT(n, 16);
  CMftRecord r(&v);
  r.SetAttrMask(CMftRecord::kMaskData);
  ASSERT_TRUE(r.ReadRecord(uint64_t(n)));
  ASSERT_TRUE(r.ParseAttrs());
  std::vector<uint8_t> data;
  ASSERT_TRUE(ntfsfx::ReadAll(r.FindData(nullptr), data));
  EXPECT_EQ(data, ntfsfx::Content("big.bin", 70000));
  EXPECT_GT(v.FindDirectory(L"/mnt/deep/l1"), 5);
  zk::RawDevice::Unmap("ntfsv12");
}

}  // namespace
