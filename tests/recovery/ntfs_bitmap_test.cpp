// Free-cluster estimate from the volume's $Bitmap, cluster by cluster: a
// table of runs over a hand-made bitmap, and the estimate for live and
// deleted files of an image.
#include <gtest/gtest.h>

#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "recovery/ntfs/CBitmapDataManager.h"
#include "tests/filesystems/fixtures/ntfs/NtfsFixture.h"

namespace {

TEST(NtfsBitmap, RunFreePercentOnHandMadeBitmap) {
  const std::string path = ntfsfx::WritableCopy("ntfs_s512_c4096", "bitmap");
  ASSERT_FALSE(path.empty());
  const std::string bsd = ntfsfx::MapImage(path, "ntfsbitmap");
  uint64_t bitmapSize = 0;
  {
    // Where the bitmap's first bytes lie on the device.
    CNTFSVolume v(bsd.c_str(), L"/");
    ASSERT_TRUE(v.IsOpen());
    CMftRecord r(&v);
    r.SetAttrMask(CMftRecord::kMaskData);
    ASSERT_TRUE(r.ReadRecord(6));
    ASSERT_TRUE(r.ParseAttrs());
    auto* data = dynamic_cast<CNonResidentAttr*>(r.FindData(nullptr));
    ASSERT_NE(data, nullptr);
    bitmapSize = data->QueryDataSize();
    const DataRunEntry* first = data->GetDataRuns().GetHead();
    ASSERT_NE(first, nullptr);
    // Bits, low bit first: byte 1 uses clusters 8-13, byte 2 all but 16, ...
    const uint8_t pattern[8] = {0x00, 0x3F, 0xFE, 0x00, 0xFF, 0x01, 0x80, 0x00};
    ASSERT_TRUE(ntfsfx::PatchFile(path, uint64_t(first->startLcn) * v.GetClusterSize(), pattern, sizeof pattern));
  }
  ASSERT_GT(bitmapSize, 8u);

  struct Case {
    int64_t lcn;
    uint64_t count;
    uint32_t percent;
  };
  const Case cases[] = {
      {14, 3, 100},  // bits 6-7 of byte 1 and bit 0 of byte 2, all free
      {14, 4, 75},   // bit 1 of byte 2 is used: three of four free
      {0, 8, 100},   // one whole free byte
      {8, 6, 0},     // the used bits of byte 1
      {8, 0, 100},   // no clusters
      {24, 16, 50},  // bytes 3 (free) and 4 (used)
      {24, 40, 75},  // bytes 3 to 7: 8 + 0 + 7 + 7 + 8 of 40 free
      {47, 2, 100},  // last bit of byte 5 and first bit of byte 6
      {40, 1, 0},    // the one used cluster of byte 5
      {41, 7, 100},  // the rest of byte 5
      {-1, 10, 100},  // a sparse run stores nothing
      {int64_t(8 * (bitmapSize + 1)), 4, 100},  // beyond the bitmap
      {int64_t(8 * bitmapSize), 4, 0},          // at its very end: nothing to read
  };
  CNTFSVolume v(bsd.c_str(), L"/");
  CBitmapDataManager bm;
  for (const Case& c : cases) {
    EXPECT_EQ(bm.GetRunFreePercent(&v, c.lcn, c.count), c.percent) << c.lcn << "+" << c.count;
  }
  CNTFSVolume closed("ntfs_no_such_disk", L"/");
  EXPECT_EQ(bm.GetRunFreePercent(&closed, 0, 8), 0u);
  zk::RawDevice::Unmap(bsd);
}

TEST(NtfsBitmap, FreePercentOfLiveAndDeletedFiles) {
  for (const auto& img : ntfsfx::Images()) {
    SCOPED_TRACE(img.name);
    const std::string path = ntfsfx::Unpack(img.name);
    ASSERT_FALSE(path.empty());
    const std::string bsd = ntfsfx::MapImage(path, std::string("ntfsbmf_") + img.name);
    CNTFSVolume v(bsd.c_str(), L"/");
    ASSERT_TRUE(v.IsOpen());
    CBitmapDataManager bm;
    struct Case {
      const wchar_t* name;
      bool deleted;
      uint32_t percent;
    };
    const Case cases[] = {
        {L"small.txt", false, 100},  // resident: no clusters to lose
        {L"big.bin", false, 0},
        {L"frag.bin", false, 0},
        {L"gone_big.bin", true, 100},
        {L"gone_sparse.bin", true, 100},
    };
    for (const Case& c : cases) {
      const int64_t n = ntfsfx::FindRecord(v, c.name, c.deleted);
      ASSERT_GT(n, 15);
      CMftRecord r(&v);
      r.SetAttrMask(CMftRecord::kMaskData);
      ASSERT_TRUE(r.ReadRecord(uint64_t(n)));
      ASSERT_TRUE(r.ParseAttrs());
      EXPECT_EQ(bm.GetFreePercent(&v, r.FindData(nullptr)), c.percent)
          << std::string(c.name, c.name + wcslen(c.name));
    }
    zk::RawDevice::Unmap(bsd);
  }
}

}  // namespace
