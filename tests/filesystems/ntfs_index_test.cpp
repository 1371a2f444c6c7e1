// NTFS directory index: every name of a 163-entry folder found through its
// index blocks on every image, case folding, long names, and a damaged index
// whose sub-node points back at its own block.
#include <gtest/gtest.h>

#include <cstring>

#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "filesystems/ntfs/CNtfsIndex.h"
#include "tests/filesystems/fixtures/ntfs/NtfsFixture.h"

namespace {

using ntfsfx::ImageInfo;

std::wstring ManyName(int i) {
  wchar_t buf[64];
  swprintf(buf, 64, L"entry_with_a_longer_name_%03d.txt", i);
  return buf;
}

class NtfsIndex : public ::testing::TestWithParam<ImageInfo> {
 protected:
  void SetUp() override {
    const std::string path = ntfsfx::Unpack(GetParam().name);
    ASSERT_FALSE(path.empty());
    bsd_ = ntfsfx::MapImage(path, std::string("ntfsidx_") + GetParam().name);
    volume_ = std::make_unique<CNTFSVolume>(bsd_.c_str(), L"/mnt");
    ASSERT_TRUE(volume_->IsOpen());
  }
  void TearDown() override {
    volume_.reset();
    zk::RawDevice::Unmap(bsd_);
  }
  std::string bsd_;
  std::unique_ptr<CNTFSVolume> volume_;
};

TEST_P(NtfsIndex, EveryNameOfALargeFolder) {
  const int64_t many = volume_->FindDirectory(L"/mnt/many");
  ASSERT_GT(many, 5);
  CMftRecord dir(volume_.get());
  dir.SetAttrMask(CMftRecord::kMaskIndex);
  ASSERT_TRUE(dir.ReadRecord(uint64_t(many)));
  ASSERT_TRUE(dir.ParseAttrs());
  auto* alloc = dynamic_cast<CIndexAllocAttr*>(dir.GetAttrList(0xA0).GetHead());
  ASSERT_NE(alloc, nullptr);
  EXPECT_GE(alloc->GetBlockCount(), 3u);  // the names live in index blocks below the root

  CMftRecord file(volume_.get());
  file.SetAttrMask(CMftRecord::kMaskDataName);
  for (int i = 0; i < 160; ++i) {
    const std::wstring name = ManyName(i);
    SCOPED_TRACE(i);
    CNtfsIndexEntry e;
    ASSERT_TRUE(dir.FindSubEntry(name.c_str(), &e));
    EXPECT_FALSE(e.IsDirectoryName());
    ASSERT_TRUE(file.ReadRecord(e.GetFileRef()));
    ASSERT_TRUE(file.ParseAttrs());
    wchar_t got[257];
    ASSERT_GT(file.GetFileName(got, 256), 0);
    EXPECT_EQ(name, got);
    EXPECT_EQ(file.GetParentRef(), many);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ntfsfx::ReadAll(file.FindData(nullptr), bytes));
    EXPECT_EQ(bytes, ntfsfx::Content(std::string(name.begin(), name.end()), uint64_t(40 + i)));
  }
  // Case folding, names that are not there, and names too long to be names.
  CNtfsIndexEntry e;
  EXPECT_TRUE(dir.FindSubEntry(L"Entry_With_A_Longer_Name_123.TXT", &e));
  wchar_t name[257];
  EXPECT_EQ(e.GetName(name, 257), 32);
  EXPECT_STREQ(name, L"entry_with_a_longer_name_123.txt");
  EXPECT_FALSE(dir.FindSubEntry(L"entry_with_a_longer_name_160.txt", &e));
  EXPECT_FALSE(dir.FindSubEntry(L"", &e));
  EXPECT_FALSE(dir.FindSubEntry(L"~~~", &e));
  EXPECT_FALSE(dir.FindSubEntry(std::wstring(256, L'a').c_str(), &e));
  EXPECT_FALSE(dir.FindSubEntry((ManyName(7) + std::wstring(240, L'x')).c_str(), &e));
  // Sub-node pointers that name no block.
  EXPECT_FALSE(dir.FindInBlock(1ull << 50, ManyName(3).c_str(), &e));
  EXPECT_FALSE(dir.FindInBlock(uint64_t(alloc->GetBlockCount()) * 4096 * 8, ManyName(3).c_str(), &e));
}

TEST_P(NtfsIndex, RootOnlyFolder) {
  const int64_t l1 = volume_->FindDirectory(L"/mnt/deep/l1");
  ASSERT_GT(l1, 5);
  CMftRecord dir(volume_.get());
  dir.SetAttrMask(CMftRecord::kMaskIndex);
  ASSERT_TRUE(dir.ReadRecord(uint64_t(l1)));
  ASSERT_TRUE(dir.ParseAttrs());
  EXPECT_EQ(dir.GetAttrList(0xA0).GetHead(), nullptr);
  auto* root = dynamic_cast<CIndexRootAttr*>(dir.GetAttrList(0x90).GetHead());
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->IsFileNameIndex());
  EXPECT_EQ(root->GetCount(), 2);  // "l2" and the end entry
  CNtfsIndexEntry e;
  ASSERT_TRUE(dir.FindSubEntry(L"L2", &e));
  EXPECT_TRUE(e.IsDirectoryName());
  EXPECT_FALSE(dir.FindSubEntry(L"l3", &e));
  // Entries are copied only into stand-alone entries.
  CNtfsIndexEntry* inRoot = root->GetHead();
  ASSERT_NE(inRoot, nullptr);
  EXPECT_FALSE(inRoot->CopyFrom(e));
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsIndex, ::testing::ValuesIn(ntfsfx::Images()),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes a byte of a protected block as it lies on disk: the last two bytes
// of every 512-byte stride are kept in the update-sequence array.
void PutProtected(std::vector<uint8_t>& raw, size_t pos, uint8_t value) {
  const size_t inStride = pos % 512;
  if (inStride < 510) {
    raw[pos] = value;
    return;
  }
  const size_t usa = raw[4] | (raw[5] << 8);
  raw[usa + 2 * (1 + pos / 512) + (inStride - 510)] = value;
}

TEST(NtfsIndexDamage, SubNodePointingAtItsOwnBlock) {
  const std::string path = ntfsfx::WritableCopy("ntfs_s512_c4096", "loop");
  ASSERT_FALSE(path.empty());
  const std::string bsd = ntfsfx::MapImage(path, "ntfsloop");
  std::wstring lastBlockName;
  {
    CNTFSVolume v(bsd.c_str(), L"/mnt");
    const int64_t many = v.FindDirectory(L"/mnt/many");
    ASSERT_GT(many, 5);
    CMftRecord dir(&v);
    dir.SetAttrMask(CMftRecord::kMaskIndex);
    ASSERT_TRUE(dir.ReadRecord(uint64_t(many)));
    ASSERT_TRUE(dir.ParseAttrs());
    auto* root = dynamic_cast<CIndexRootAttr*>(dir.GetAttrList(0x90).GetHead());
    auto* alloc = dynamic_cast<CIndexAllocAttr*>(dir.GetAttrList(0xA0).GetHead());
    ASSERT_TRUE(root && alloc);
    CNtfsIndexEntry* end = nullptr;
    root->ForEach([&](CNtfsIndexEntry* e) { end = e; });
    ASSERT_TRUE(end && end->IsLastEntry() && end->HasSubNode());
    const uint64_t vcn = end->GetSubNodeVcn();
    const uint64_t block = alloc->BlockOfVcn(vcn);
    ASSERT_LT(block, alloc->GetBlockCount());
    // The block's place on the device (cluster 4096 = block 4096).
    uint64_t lcn = 0;
    alloc->GetDataRuns().ForEach([&](DataRunEntry* r) {
      if (block >= r->startVcn && block <= r->lastVcn) lcn = uint64_t(r->startLcn) + (block - r->startVcn);
    });
    ASSERT_GT(lcn, 0u);
    const uint64_t pos = lcn * v.GetClusterSize();
    std::vector<uint8_t> raw(4096);
    uint32_t got = 0;
    ASSERT_TRUE(v.ReadAt(pos, raw.data(), 4096, &got));
    // Names in that block, the last one for the check below.
    CNtfsIndexBlock parsed;
    ASSERT_TRUE(alloc->ReadIndexBlock(block, parsed));
    parsed.ForEach([&](CNtfsIndexEntry* e) {
      wchar_t n[257];
      if (e->GetName(n, 257) > 0) lastBlockName = n;
    });
    ASSERT_FALSE(lastBlockName.empty());
    // Make the block's end entry point back to this very block: replace its
    // sub-node pointer, or give the (16-byte) entry one.
    const ntfs::ByteView blk(parsed.GetBuffer(), 4096);
    const uint32_t inUse = blk.U32(0x18 + 4);
    const uint32_t allocated = blk.U32(0x18 + 8);
    size_t entry = 0x18 + blk.U32(0x18);
    while (!(blk.U8(entry + 0x0C) & 0x02) && blk.U16(entry + 8) > 0) entry += blk.U16(entry + 8);
    ASSERT_EQ(entry + blk.U16(entry + 8), 0x18 + inUse);
    if (blk.U16(entry + 8) == 0x10) {
      ASSERT_LE(inUse + 8, allocated);
      PutProtected(raw, entry + 0x08, 0x18);
      PutProtected(raw, entry + 0x0C, 0x03);
      for (int i = 0; i < 4; ++i) PutProtected(raw, 0x18 + 4 + size_t(i), uint8_t((inUse + 8) >> (8 * i)));
    } else {
      ASSERT_EQ(blk.U16(entry + 8), 0x18);
      ASSERT_EQ(blk.U8(entry + 0x0C), 0x03);
    }
    for (int i = 0; i < 8; ++i) PutProtected(raw, entry + 0x10 + size_t(i), uint8_t(vcn >> (8 * i)));
    ASSERT_TRUE(ntfsfx::PatchFile(path, pos, raw.data(), raw.size()));
  }
  CNTFSVolume v(bsd.c_str(), L"/mnt");
  const int64_t many = v.FindDirectory(L"/mnt/many");
  CMftRecord dir(&v);
  dir.SetAttrMask(CMftRecord::kMaskIndex);
  ASSERT_TRUE(dir.ReadRecord(uint64_t(many)));
  ASSERT_TRUE(dir.ParseAttrs());
  CNtfsIndexEntry e;
  // A name after everything walks into the loop and comes back empty-handed.
  EXPECT_FALSE(dir.FindSubEntry(L"~~~not_there", &e));
  EXPECT_FALSE(dir.FindSubEntry((lastBlockName + L"~").c_str(), &e));
  EXPECT_TRUE(dir.FindSubEntry(lastBlockName.c_str(), &e));
  // Names under other sub-nodes are still found.
  EXPECT_GT(v.FindDirectory(L"/mnt/many/aaa_first"), 5);
  EXPECT_TRUE(dir.FindSubEntry(ManyName(0).c_str(), &e));
  zk::RawDevice::Unmap(bsd);
}

}  // namespace
