// NTFS file records and attributes: resident, non-resident, sparse,
// fragmented and named data read back byte for byte on every image; data-run
// decoding; damaged records refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "filesystems/ntfs/CNtfsIndex.h"
#include "tests/filesystems/fixtures/ntfs/NtfsFixture.h"

namespace {

using ntfsfx::ImageInfo;

// Each parameter's image is unpacked, mapped under "ntfsrec_" plus its name, and opened with
// "/mnt" as root. TearDown releases the volume before unmapping the device it reads from.
class NtfsFiles : public ::testing::TestWithParam<ImageInfo> {
 protected:
  void SetUp() override {
    const std::string path = ntfsfx::Unpack(GetParam().name);
    ASSERT_FALSE(path.empty());
    bsd_ = ntfsfx::MapImage(path, std::string("ntfsrec_") + GetParam().name);
    volume_ = std::make_unique<CNTFSVolume>(bsd_.c_str(), L"/mnt");
    ASSERT_TRUE(volume_->IsOpen());
  }
  void TearDown() override {
    volume_.reset();
    zk::RawDevice::Unmap(bsd_);
  }
  // Record number of a name in the folder whose record is dir, via its index.
  int64_t Lookup(const wchar_t* name, uint64_t dir = 5) {
    CMftRecord d(volume_.get());
    d.SetAttrMask(CMftRecord::kMaskIndex);
    if (!d.ReadRecord(dir) || !d.ParseAttrs()) return -1;
    CNtfsIndexEntry e;
    if (!d.FindSubEntry(name, &e)) return -1;
    return int64_t(e.GetFileRef());
  }
  // Loads a live file's record with the data mask plus names.
  void Load(CMftRecord& r, const wchar_t* name) {
    const int64_t n = Lookup(name);
    ASSERT_GT(n, 15);
    r.SetAttrMask(CMftRecord::kMaskDataName);
    ASSERT_TRUE(r.ReadRecord(uint64_t(n)));
    ASSERT_TRUE(r.ParseAttrs());
    EXPECT_EQ(r.GetRecordNumber(), uint64_t(n));
  }
  std::string bsd_;
  std::unique_ptr<CNTFSVolume> volume_;
};

TEST_P(NtfsFiles, ResidentFile) {
  CMftRecord r(volume_.get());
  Load(r, L"small.txt");
  CNtfsAttr* data = r.FindData(nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->IsNonResident());
  uint64_t alloc = 0;
  // For this resident value, size and allocated size are both 300.
  EXPECT_EQ(data->QueryDataSize(&alloc), 300u);
  EXPECT_EQ(alloc, 300u);
  // On 4 KiB records the value crosses the first 512-byte stride end, whose
  // two bytes only come back through the fix-up.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ntfsfx::ReadAll(data, bytes));
  EXPECT_EQ(bytes, ntfsfx::Content("small.txt", 300));
  uint8_t b[8];
  uint32_t got = 0;
  // A read that starts inside the data is clipped: 8 bytes asked at 299 deliver 1. Starting at 300
  // with a nonzero count fails, while a zero count there succeeds with got 0.
  EXPECT_TRUE(data->ReadDataAt(299, b, 8, &got));
  EXPECT_EQ(got, 1u);
  EXPECT_FALSE(data->ReadDataAt(300, b, 1, &got));
  EXPECT_TRUE(data->ReadDataAt(300, b, 0, &got));
  EXPECT_EQ(got, 0u);

  EXPECT_EQ(r.GetModifiedTime(), ntfsfx::kSmallMtime);
  EXPECT_EQ(r.GetParentRef(), 5);
  EXPECT_FALSE(r.IsDeleted());
  EXPECT_FALSE(r.IsDirectory());
  wchar_t name[257];
  // The name length is returned. A buffer too small for the name gives the needed length negated,
  // -9.
  EXPECT_EQ(r.GetFileName(name, 256), 9);
  EXPECT_STREQ(name, L"small.txt");
  EXPECT_EQ(r.GetFileName(name, 5), -9);
}

TEST_P(NtfsFiles, NonResidentReadsAtAnyOffset) {
  // Cluster size from the image's parameters, used to aim the cases at cluster boundaries.
  const uint32_t cs = GetParam().cluster;
  CMftRecord r(volume_.get());
  Load(r, L"big.bin");
  CNtfsAttr* data = r.FindData(nullptr);
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(data->IsNonResident());
  ASSERT_TRUE(data->IsRunListComplete());
  const std::vector<uint8_t> want = ntfsfx::Content("big.bin", 70000);
  struct Case {
    uint64_t offset;
    uint32_t count;
    bool ok;
    uint32_t got;
  };
  // Example with 4096-byte clusters: offset 1 for 8195 bytes ends at byte 8195. It takes 4095
  // bytes of cluster 0, all of cluster 1 and 4 bytes of cluster 2.
  const Case cases[] = {
      {0, 70000, true, 70000},
      {0, 1, true, 1},
      {1, 2 * cs + 3, true, 2 * cs + 3},      // partial first cluster, whole ones, partial last
      {cs - 1, 2, true, 2},                   // across one cluster boundary
      {cs, cs, true, cs},                     // exactly one cluster
      {69999, 100, true, 1},                  // clipped at the data size
      {70000, 10, true, 0},                   // at the end: nothing, but no failure
      {70001, 1, false, 0},                   // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.count);
    // 16 spare bytes of 0xEE after the request catch writes past got. got starts at 12345, so a
    // call that never sets it fails the check.
    std::vector<uint8_t> buf(c.count + 16, 0xEE);
    uint32_t got = 12345;
    EXPECT_EQ(data->ReadDataAt(c.offset, buf.data(), c.count, &got), c.ok);
    // A refused read has no content to compare.
    if (!c.ok) continue;
    ASSERT_EQ(got, c.got);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got, want.begin() + std::ptrdiff_t(c.offset)));
    EXPECT_EQ(buf[got], 0xEE);  // nothing written beyond what was delivered
  }
}

TEST_P(NtfsFiles, NamedStreamAndUnnamedData) {
  CMftRecord r(volume_.get());
  Load(r, L"stream.txt");
  CNtfsAttr* unnamed = r.FindData(nullptr);
  CNtfsAttr* meta = r.FindData(L"meta");
  ASSERT_NE(unnamed, nullptr);
  ASSERT_NE(meta, nullptr);
  EXPECT_NE(unnamed, meta);
  EXPECT_EQ(r.FindData(L"META"), nullptr);  // stream names compare exactly
  EXPECT_EQ(r.FindData(L"other"), nullptr);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ntfsfx::ReadAll(unnamed, bytes));
  EXPECT_EQ(bytes, ntfsfx::Content("stream.txt", 20));
  ASSERT_TRUE(ntfsfx::ReadAll(meta, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ntfsfx::kMeta);
  wchar_t name[8];
  // The name length is returned. A 4-character buffer cannot hold "meta" and its terminator, so -4
  // comes back; the unnamed stream gives 0.
  EXPECT_EQ(meta->GetAttrName(name, 8), 4);
  EXPECT_STREQ(name, L"meta");
  EXPECT_EQ(meta->GetAttrName(name, 4), -4);
  EXPECT_EQ(unnamed->GetAttrName(name, 8), 0);
}

TEST_P(NtfsFiles, SparseRunsReadAsZeros) {
  CMftRecord r(volume_.get());
  Load(r, L"sparse.bin");
  auto* data = dynamic_cast<CNonResidentAttr*>(r.FindData(nullptr));
  ASSERT_NE(data, nullptr);
  bool sawSparse = false;
  // A run whose startLcn is -1 is sparse.
  data->GetDataRuns().ForEach([&](DataRunEntry* run) { sawSparse |= run->startLcn == -1; });
  EXPECT_TRUE(sawSparse);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ntfsfx::ReadAll(data, bytes, 7777));
  EXPECT_EQ(bytes, ntfsfx::SparseContent("sparse.bin"));
}

TEST_P(NtfsFiles, FragmentedFile) {
  CMftRecord r(volume_.get());
  Load(r, L"frag.bin");
  auto* data = dynamic_cast<CNonResidentAttr*>(r.FindData(nullptr));
  ASSERT_NE(data, nullptr);
  EXPECT_GE(data->GetDataRuns().GetCount(), 2);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ntfsfx::ReadAll(data, bytes));
  // Size is 12 clusters plus 100 bytes, e.g. 6244 bytes with 512-byte clusters.
  EXPECT_EQ(bytes, ntfsfx::Content("frag.bin", 12 * GetParam().cluster + 100));
}

TEST_P(NtfsFiles, FoldersParentsAndDeletedRecords) {
  // leaf.txt is found by walking the index of each folder down to l5. Its parent reference must be
  // l5's record.
  const int64_t l5 = volume_->FindDirectory(L"/mnt/deep/l1/l2/l3/l4/l5");
  ASSERT_GT(l5, 5);
  const int64_t leaf = Lookup(L"leaf.txt", uint64_t(l5));
  ASSERT_GT(leaf, 5);
  CMftRecord r(volume_.get());
  r.SetAttrMask(CMftRecord::kMaskDataName);
  ASSERT_TRUE(r.ReadRecord(uint64_t(leaf)));
  ASSERT_TRUE(r.ParseAttrs());
  EXPECT_EQ(r.GetParentRef(), l5);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ntfsfx::ReadAll(r.FindData(nullptr), bytes));
  EXPECT_EQ(bytes, ntfsfx::Content("leaf.txt", 777));

  const int64_t gone = ntfsfx::FindRecord(*volume_, L"gone_dir", true);
  ASSERT_GT(gone, 15);
  // IsDeleted and IsDirectory are checked right after ReadRecord, without ParseAttrs.
  ASSERT_TRUE(r.ReadRecord(uint64_t(gone)));
  EXPECT_TRUE(r.IsDeleted());
  EXPECT_TRUE(r.IsDirectory());
  const int64_t inner = ntfsfx::FindRecord(*volume_, L"inner.txt", true);
  ASSERT_GT(inner, 15);
  ASSERT_TRUE(r.ReadRecord(uint64_t(inner)));
  ASSERT_TRUE(r.ParseAttrs());
  // A file inside a deleted folder still points at the deleted folder's record.
  EXPECT_EQ(r.GetParentRef(), gone);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsFiles, ::testing::ValuesIn(ntfsfx::Images()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Damaged records ---------------------------------------------------------

// Raw bytes of small.txt's record and the offsets of its attributes.
struct RawRecord {
  std::vector<uint8_t> bytes;
  uint64_t number = 0;
  // Offsets found by walking the record, used to aim the damage cases at known attributes.
  std::vector<size_t> attrs;  // offsets of the attributes, in order
};

// ReadRecordRaw returns a new[] buffer, so it is freed with delete[] after copying. On any failure
// bytes stays empty, which the caller's size assert catches.
RawRecord RawSmallRecord(CNTFSVolume& v) {
  RawRecord raw;
  const int64_t n = ntfsfx::FindRecord(v, L"small.txt", false);
  if (n < 0) return raw;
  raw.number = uint64_t(n);
  uint8_t* p = v.ReadRecordRaw(raw.number);
  if (!p) return raw;
  raw.bytes.assign(p, p + v.GetFileRecordSize());
  delete[] p;
  ntfs::ByteView b(raw.bytes.data(), raw.bytes.size());
  // The walk stops at the end marker, at a zero length (which would never advance) or when 8 bytes
  // no longer fit.
  for (size_t off = b.U16(0x14); b.Has(off, 8) && b.U32(off) != 0xFFFFFFFF && b.U32(off + 4) > 0; off += b.U32(off + 4)) {
    raw.attrs.push_back(off);
  }
  return raw;
}

// Writes v little-endian at off, the byte order of NTFS fields.
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
}

class NtfsDamagedRecords : public ::testing::TestWithParam<const char*> {};

TEST_P(NtfsDamagedRecords, AreRefusedWithoutReadingOutside) {
  const std::string path = ntfsfx::Unpack(GetParam());
  ASSERT_FALSE(path.empty());
  const std::string bsd = ntfsfx::MapImage(path, std::string("ntfsdmg_") + GetParam());
  CNTFSVolume v(bsd.c_str(), L"/");
  ASSERT_TRUE(v.IsOpen());
  // A single pristine copy of small.txt's record. Every case damages its own copy of it.
  const RawRecord good = RawSmallRecord(v);
  ASSERT_EQ(good.bytes.size(), v.GetFileRecordSize());
  ASSERT_GE(good.attrs.size(), 3u);  // standard information, file name, ..., data
  const size_t stdinfo = good.attrs[0];
  const size_t filename = good.attrs[1];
  // Start of the standard-information value: the attribute offset plus the value offset stored at
  // +0x14 of a resident attribute.
  const size_t stdValue = stdinfo + ntfs::ByteView(good.bytes.data(), good.bytes.size()).U16(stdinfo + 0x14);

  // The stage where a case must fail. kName parses, but no name is returned; kNone passes every
  // stage.
  enum Stage { kLoad, kParse, kName, kNone };
  struct Case {
    const char* what;
    Stage failsAt;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // File-name cases assume the value starts at 0x18 in the attribute: +0x40 is the name length and
  // +0x41 the name space. The flag cases set bits of the file attributes at value offset 0x20
  // through its second byte.
  const std::vector<Case> cases = {
      {"magic", kLoad, [](auto& b) { std::memcpy(b.data(), "BAAD", 4); }},
      // The end of the second 512-byte stride: a 4 KiB record has eight.
      {"fix-up of stride 2", kLoad, [](auto& b) { b[1022] ^= 0x5A; }},
      {"fix-up of the last stride", kLoad, [](auto& b) { b[b.size() - 2] ^= 0x5A; }},
      {"update-sequence array outside", kLoad, [](auto& b) { b[4] = 0xF0; b[5] = 0xFF; }},
      {"record number", kLoad, [&](auto& b) { Put32(b, 0x2C, uint32_t(good.number + 1)); }},
      {"first attribute outside", kParse, [](auto& b) { b[0x14] = 0xF0; b[0x15] = 0xFF; }},
      {"attribute length 0", kParse, [&](auto& b) { Put32(b, stdinfo + 4, 0); }},
      {"attribute length past the record", kParse, [&](auto& b) { Put32(b, stdinfo + 4, 0x7FFFFFF0); }},
      {"value past the attribute", kParse, [&](auto& b) { Put32(b, stdinfo + 0x10, 0x10000); }},
      {"standard information too short", kParse, [&](auto& b) { Put32(b, stdinfo + 0x10, 8); }},
      {"file-name length past the value", kParse, [&](auto& b) { b[filename + 0x18 + 0x40] = 0xFF; }},
      // Flags of the file, not damage: such records parse, and an encrypted
      // one says so.
      {"compressed file", kNone, [&](auto& b) { b[stdValue + 0x21] |= 0x08; }},
      {"encrypted file", kNone, [&](auto& b) { b[stdValue + 0x21] |= 0x40; }},
      {"DOS-only name", kName, [&](auto& b) { b[filename + 0x18 + 0x41] = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good.bytes;
    c.damage(bytes);
    CMftRecord r(&v);
    r.SetAttrMask(CMftRecord::kMaskDataName);
    // The damaged copy is loaded as if it were record good.number, so the "record number" case is
    // refused for claiming another number.
    const bool loaded = r.LoadFromBuffer(good.number, bytes.data());
    EXPECT_EQ(loaded, c.failsAt != kLoad);
    // A refused load leaves no buffer, and parsing afterwards must fail too.
    if (!loaded) {
      EXPECT_EQ(r.GetBuffer(), nullptr);
      EXPECT_FALSE(r.ParseAttrs());
      continue;
    }
    const bool parsed = r.ParseAttrs();
    EXPECT_EQ(parsed, c.failsAt != kParse);
    // Only the encrypted case may report IsEncrypted.
    if (c.failsAt == kNone) EXPECT_EQ(r.IsEncrypted(), std::string(c.what) == "encrypted file");
    if (c.failsAt == kName) {
      wchar_t name[257];
      EXPECT_EQ(r.GetFileName(name, 256), 0);
      EXPECT_EQ(r.GetParentRef(), 5);  // the first name, whatever its name space
    }
  }
  // The undamaged record passes, and a null source is refused.
  CMftRecord r(&v);
  r.SetAttrMask(CMftRecord::kMaskDataName);
  EXPECT_TRUE(r.LoadFromBuffer(good.number, good.bytes.data()));
  EXPECT_TRUE(r.ParseAttrs());
  // A null source is refused even after a successful load, and it resets the record number to
  // UINT64_MAX.
  EXPECT_FALSE(r.LoadFromBuffer(good.number, nullptr));
  EXPECT_EQ(r.GetRecordNumber(), UINT64_MAX);
  zk::RawDevice::Unmap(bsd);
}

// Run on one image with 512-byte sectors and one with 4096-byte sectors.
INSTANTIATE_TEST_SUITE_P(Sectors, NtfsDamagedRecords, ::testing::Values("ntfs_s512_c512", "ntfs_s4096_c4096"));

// --- Fix-up ------------------------------------------------------------------

TEST(NtfsFixup, EveryFiveHundredTwelveByteStride) {
  // A synthetic record: update-sequence array at 0x30 with sequence 0x0007, which is also placed
  // at each stride end. Stride i's saved bytes are 0xA0+i and i. Example for 1024 bytes: bytes
  // 510/511 become A0 00 and 1022/1023 become A1 01.
  for (uint32_t size : {1024u, 4096u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> b(size, 0);
    const uint32_t strides = size / 512;
    b[4] = 0x30;  // update-sequence array at 0x30
    b[0x30] = 0x07;
    b[0x31] = 0x00;
    for (uint32_t i = 0; i < strides; ++i) {
      b[i * 512 + 510] = 0x07;
      b[0x32 + 2 * i] = uint8_t(0xA0 + i);
      b[0x33 + 2 * i] = uint8_t(i);
    }
    std::vector<uint8_t> fixed = b;
    ASSERT_TRUE(ApplyNtfsFixup(fixed.data(), size));
    for (uint32_t i = 0; i < strides; ++i) {
      EXPECT_EQ(fixed[i * 512 + 510], 0xA0 + i);
      EXPECT_EQ(fixed[i * 512 + 511], i);
    }
    std::vector<uint8_t> bad = b;
    // The last stride's end now reads 0x0107, not the sequence 0x0007, so the whole fix-up is
    // refused.
    bad[(strides - 1) * 512 + 511] = 1;
    EXPECT_FALSE(ApplyNtfsFixup(bad.data(), size));
  }
}

// --- Data runs -----------------------------------------------------------------

struct RunCase {
  const char* what;
  std::vector<uint8_t> bytes;
  uint64_t lastVcn;  // header last VCN - start VCN
  bool complete;
  std::vector<DataRunEntry> runs;
};

TEST(NtfsDataRuns, DecodeTable) {
  // UINT64_MAX leaves the runs unbounded by a last VCN.
  const uint64_t open = UINT64_MAX;
  // Each run's LCN is relative to the previous run's: 64 then 48 in "negative offset". A run that
  // would land below LCN 0 ends the list as incomplete, keeping the runs before it. With lastVcn
  // 6, 4 + 3 clusters reach VCN 6 exactly, while 4 + 4 would pass it. A sparse run gets startLcn
  // -1 and still advances the VCNs.
  const std::vector<RunCase> cases = {
      {"one run", {0x21, 0x08, 0x00, 0x01, 0x00}, open, true, {{0x100, 8, 0, 7}}},
      {"empty list", {0x00}, open, true, {}},
      {"sparse run between two", {0x11, 0x04, 0x10, 0x01, 0x04, 0x11, 0x02, 0x05, 0x00}, open, true,
       {{16, 4, 0, 3}, {-1, 4, 4, 7}, {21, 2, 8, 9}}},
      {"negative offset", {0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0x00}, open, true, {{64, 4, 0, 3}, {48, 2, 4, 5}}},
      {"two-byte negative offset", {0x21, 0x01, 0x00, 0x10, 0x21, 0x01, 0x00, 0xF8, 0x00}, open, true,
       {{0x1000, 1, 0, 0}, {0x800, 1, 1, 1}}},
      {"offset below LCN 0", {0x11, 0x04, 0x04, 0x11, 0x02, 0xF0, 0x00}, open, false, {{4, 4, 0, 3}}},
      {"more than 8 length bytes", {0x11, 0x04, 0x10, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1}, open, true,
       {{16, 4, 0, 3}}},
      {"more than 8 offset bytes", {0x91, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9}, open, true, {}},
      {"8-byte length with the top bit", {0x08, 0, 0, 0, 0, 0, 0, 0, 0x80}, open, true, {}},
      {"past the last VCN", {0x11, 0x04, 0x10, 0x11, 0x04, 0x10, 0x00}, 6, false, {}},
      {"exactly to the last VCN", {0x11, 0x04, 0x10, 0x11, 0x03, 0x10, 0x00}, 6, true,
       {{16, 4, 0, 3}, {32, 3, 4, 6}}},
      {"length 0", {0x11, 0x00, 0x10, 0x00}, open, false, {}},
      {"no end byte", {0x11, 0x04, 0x10}, open, false, {{16, 4, 0, 3}}},
      {"run bytes cut off", {0x31, 0x04, 0x10}, open, false, {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The runs are decoded into a fresh list for each case, so no case sees another's entries.
    CChainList<DataRunEntry> runs;
    EXPECT_EQ(CNonResidentAttr::ParseDataRuns(ntfs::ByteView(c.bytes.data(), c.bytes.size()), c.lastVcn, runs),
              c.complete);
    std::vector<DataRunEntry> got;
    runs.ForEach([&](DataRunEntry* e) { got.push_back(*e); });
    // Counts must match before fields are compared by index, or the loop would read past the
    // expected vector.
    ASSERT_EQ(got.size(), c.runs.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].startLcn, c.runs[i].startLcn) << i;
      EXPECT_EQ(got[i].clusterCount, c.runs[i].clusterCount) << i;
      EXPECT_EQ(got[i].startVcn, c.runs[i].startVcn) << i;
      EXPECT_EQ(got[i].lastVcn, c.runs[i].lastVcn) << i;
    }
  }
}

}  // namespace
