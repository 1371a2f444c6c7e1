// NTFS recoverer on the mkntfs images: every deleted file comes back byte for
// byte, also from a reformatted volume; damaged or unreadable records report
// a failure instead of an empty success.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "recovery/RecoveryTexts.h"
#include "recovery/ntfs/NSRecoverFileNTFS.h"
#include "tests/filesystems/fixtures/ntfs/NtfsFixture.h"

namespace {

using ntfsfx::ImageInfo;
using Text = std::optional<std::string>;

struct Outcome {
  int calls = 0;
  Text text;
  std::vector<std::pair<uint64_t, uint64_t>> progress;
};

Outcome Recover(const std::string& bsd, uint64_t fileRecord, const std::string& target,
                const std::string& root = "/Volumes/NTFS") {
  auto record = std::make_shared<NSDeletedFileModel>();
  record->setFileRecord(fileRecord);
  Outcome o;
  NSRecoverFileNTFS().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
      record, bsd, root, 1, target, [&](uint64_t total, uint64_t done) { o.progress.emplace_back(total, done); },
      [&](const Text& t) {
        ++o.calls;
        o.text = t;
      });
  return o;
}

class NtfsRecover : public ::testing::TestWithParam<ImageInfo> {
 protected:
  void SetUp() override {
    const std::string path = ntfsfx::Unpack(GetParam().name);
    ASSERT_FALSE(path.empty());
    bsd_ = ntfsfx::MapImage(path, std::string("ntfsrcv_") + GetParam().name);
  }
  void TearDown() override { zk::RawDevice::Unmap(bsd_); }
  int64_t Deleted(const wchar_t* name) {
    CNTFSVolume v(bsd_.c_str(), L"/");
    return ntfsfx::FindRecord(v, name, true);
  }
  std::string bsd_;
  ntfsfx::TempDir out_;
};

TEST_P(NtfsRecover, EveryDeletedFileByteForByte) {
  struct Case {
    const wchar_t* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {L"gone_small.txt", ntfsfx::Content("gone_small.txt", 400)},  // resident
      {L"gone_big.bin", ntfsfx::Content("gone_big.bin", 90000)},
      {L"gone_65537.bin", ntfsfx::Content("gone_65537.bin", 65537)},
      {L"gone_sparse.bin", ntfsfx::SparseContent("gone_sparse.bin")},
      {L"inner.txt", ntfsfx::Content("inner.txt", 1234)},  // inside a deleted folder
  };
  for (const Case& c : cases) {
    const std::string name(c.name, c.name + wcslen(c.name));
    SCOPED_TRACE(name);
    const int64_t n = Deleted(c.name);
    ASSERT_GT(n, 15);
    const std::string target = out_.path() + "/" + name;
    const Outcome o = Recover(bsd_, uint64_t(n), target);
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.text, std::nullopt);
    EXPECT_EQ(ntfsfx::ReadFile(target), c.bytes);
    ASSERT_FALSE(o.progress.empty());
    EXPECT_EQ(o.progress.back(), std::make_pair(uint64_t(c.bytes.size()), uint64_t(c.bytes.size())));
  }
}

TEST_P(NtfsRecover, ChunksAndProgress) {
  const int64_t n = Deleted(L"gone_65537.bin");
  ASSERT_GT(n, 15);
  Outcome o = Recover(bsd_, uint64_t(n), out_.path() + "/a");
  const std::vector<std::pair<uint64_t, uint64_t>> two = {{65537, 65536}, {65537, 65537}};
  EXPECT_EQ(o.progress, two);

  const int64_t small = Deleted(L"gone_small.txt");
  ASSERT_GT(small, 15);
  o = Recover(bsd_, uint64_t(small), out_.path() + "/b");
  const std::vector<std::pair<uint64_t, uint64_t>> one = {{400, 400}};
  EXPECT_EQ(o.progress, one);
}

TEST_P(NtfsRecover, GetDataInMemory) {
  const int64_t n = Deleted(L"gone_big.bin");
  ASSERT_GT(n, 15);
  auto record = std::make_shared<NSDeletedFileModel>();
  record->setFileRecord(uint64_t(n));
  NSRecoverFileNTFS r;
  const auto all = ntfsfx::Content("gone_big.bin", 90000);
  auto whole = r.GetData_BSDName_RootDir_FileSize(record, bsd_, "/", 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, all);
  auto head = r.GetData_BSDName_RootDir_FileSize(record, bsd_, "/", 1000);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, std::vector<uint8_t>(all.begin(), all.begin() + 1000));
  auto more = r.GetData_BSDName_RootDir_FileSize(record, bsd_, "/", 1 << 20);
  ASSERT_TRUE(more);
  EXPECT_EQ(*more, all);
  EXPECT_FALSE(r.GetData_BSDName_RootDir_FileSize(nullptr, bsd_, "/", 0));
  EXPECT_FALSE(r.GetData_BSDName_RootDir_FileSize(record, "", "/", 0));
  EXPECT_FALSE(r.GetData_BSDName_RootDir_FileSize(record, bsd_, "", 0));
  record->setFileRecord(5);  // the root folder has no unnamed $DATA
  EXPECT_FALSE(r.GetData_BSDName_RootDir_FileSize(record, bsd_, "/", 0));
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsRecover, ::testing::ValuesIn(ntfsfx::Images()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NtfsRecoverFailures, TextsForMissingInfoTargetsAndDevices) {
  const std::string path = ntfsfx::Unpack("ntfs_s512_c4096");
  ASSERT_FALSE(path.empty());
  const std::string bsd = ntfsfx::MapImage(path, "ntfsrcvfail");
  ntfsfx::TempDir out;
  int64_t n = 0;
  {
    CNTFSVolume v(bsd.c_str(), L"/");
    n = ntfsfx::FindRecord(v, L"gone_big.bin", true);
  }
  ASSERT_GT(n, 15);

  // Missing record, BSD name or root path: nothing is created.
  Outcome o;
  NSRecoverFileNTFS().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
      nullptr, bsd, "/", 1, out.path() + "/x", nullptr, [&](const Text& t) { ++o.calls, o.text = t; });
  EXPECT_EQ(o.text, Text(zk::recovery::kNoRecoveryInfo));
  EXPECT_EQ(Recover("", uint64_t(n), out.path() + "/x").text, Text(zk::recovery::kNoRecoveryInfo));
  EXPECT_EQ(Recover(bsd, uint64_t(n), out.path() + "/x", "").text, Text(zk::recovery::kNoRecoveryInfo));
  struct stat st;
  EXPECT_NE(stat((out.path() + "/x").c_str(), &st), 0);

  // An existing target is left untouched.
  const std::string existing = out.path() + "/existing";
  std::ofstream(existing) << "keep me";
  o = Recover(bsd, uint64_t(n), existing);
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.text, Text(zk::recovery::kOpenFailed));
  EXPECT_EQ(ntfsfx::ReadFile(existing), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));

  // A device that does not open, and a record number beyond the device.
  EXPECT_EQ(Recover("ntfs_unknown_disk", uint64_t(n), out.path() + "/y").text, Text(zk::recovery::kReadFailed));
  EXPECT_EQ(Recover(bsd, uint64_t(1) << 40, out.path() + "/z").text, Text(zk::recovery::kReadFailed));
  // A folder has no unnamed $DATA: an empty file and success.
  o = Recover(bsd, 5, out.path() + "/root");
  EXPECT_EQ(o.text, std::nullopt);
  EXPECT_TRUE(ntfsfx::ReadFile(out.path() + "/root").empty());
  zk::RawDevice::Unmap(bsd);
}

// --- Reformatted volume ---------------------------------------------------------

TEST(NtfsRecoverFormatted, OldRecordsAreReadAtTheirPlace) {
  const std::string path = ntfsfx::Unpack("ntfs_formatted");
  ASSERT_FALSE(path.empty());
  const std::string bsd = ntfsfx::MapImage(path, "ntfsformatted");
  ntfsfx::TempDir out;
  struct Case {
    const wchar_t* name;
    bool deleted;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {L"big.bin", false, ntfsfx::Content("big.bin", 70000)},
      {L"frag.bin", false, ntfsfx::Content("frag.bin", 12 * 512 + 100)},
      {L"gone_big.bin", true, ntfsfx::Content("gone_big.bin", 90000)},
      {L"gone_small.txt", true, ntfsfx::Content("gone_small.txt", 400)},
  };
  CNTFSVolume v(bsd.c_str(), L"/");
  ASSERT_TRUE(v.IsOpen());
  for (const Case& c : cases) {
    const std::string name(c.name, c.name + wcslen(c.name));
    SCOPED_TRACE(name);
    const int64_t n = ntfsfx::FindRecord(v, c.name, c.deleted);
    ASSERT_GT(n, 15);
    // The new MFT does not reach the old record: only the fallback finds it.
    EXPECT_LT(v.GetRecordCount(), uint64_t(n));
    CMftRecord r(&v);
    EXPECT_FALSE(r.ReadRecord(uint64_t(n)));
    const Outcome o = Recover(bsd, uint64_t(n), out.path() + "/" + name);
    EXPECT_EQ(o.text, std::nullopt);
    EXPECT_EQ(ntfsfx::ReadFile(out.path() + "/" + name), c.bytes);
  }
  zk::RawDevice::Unmap(bsd);
}

// Records changed in a copy of an image: each must fail with the read text
// rather than give a wrong or empty file.
TEST(NtfsRecoverDamaged, RecordsThatMustNotRecover) {
  const std::string path = ntfsfx::WritableCopy("ntfs_formatted", "damaged");
  ASSERT_FALSE(path.empty());
  const std::string bsd = ntfsfx::MapImage(path, "ntfsdamaged");
  ntfsfx::TempDir out;

  uint64_t mftOffset = 0, recordSize = 0;
  int64_t big = 0, small = 0;
  std::vector<uint8_t> bigRecord;
  {
    CNTFSVolume v(bsd.c_str(), L"/");
    ASSERT_TRUE(v.IsOpen());
    mftOffset = v.GetMftOffset();
    recordSize = v.GetFileRecordSize();
    big = ntfsfx::FindRecord(v, L"gone_big.bin", true);
    small = ntfsfx::FindRecord(v, L"gone_small.txt", true);
    ASSERT_GT(big, 15);
    ASSERT_GT(small, 15);
    uint8_t* raw = v.ReadRecordRaw(uint64_t(big));
    ASSERT_NE(raw, nullptr);
    bigRecord.assign(raw, raw + recordSize);
    delete[] raw;
  }
  ntfs::ByteView rec(bigRecord.data(), bigRecord.size());
  std::vector<size_t> attrs;
  for (size_t off = rec.U16(0x14); rec.U32(off) != 0xFFFFFFFF; off += rec.U32(off + 4)) attrs.push_back(off);
  auto attrOf = [&](uint32_t type) {
    for (size_t a : attrs) {
      if (rec.U32(a) == type) return a;
    }
    return size_t(0);
  };
  const size_t data = attrOf(0x80), security = attrOf(0x50), stdinfo = attrOf(0x10);
  ASSERT_NE(data, 0u);
  ASSERT_NE(security, 0u);
  ASSERT_NE(stdinfo, 0u);

  // 1. A stale copy of gone_big.bin's record at an empty slot: the record
  //    carries another number, so it is not taken for the slot's file.
  const uint64_t slot = 380;
  ASSERT_TRUE(ntfsfx::PatchFile(path, mftOffset + slot * recordSize, bigRecord.data(), bigRecord.size()));
  EXPECT_EQ(Recover(bsd, slot, out.path() + "/stale").text, Text(zk::recovery::kReadFailed));

  // 2. Data only in an extension record: the security descriptor becomes an
  //    attribute list and the $DATA a type that is not read.
  std::vector<uint8_t> ext = bigRecord;
  ext[security] = 0x20;
  ext[data] = 0xF0;
  ASSERT_TRUE(ntfsfx::PatchFile(path, mftOffset + uint64_t(big) * recordSize, ext.data(), ext.size()));
  Outcome o = Recover(bsd, uint64_t(big), out.path() + "/ext");
  EXPECT_EQ(o.text, Text(zk::recovery::kReadFailed));
  //    Without the attribute list the record simply has no data: empty file.
  ext[security] = 0x50;
  ASSERT_TRUE(ntfsfx::PatchFile(path, mftOffset + uint64_t(big) * recordSize, ext.data(), ext.size()));
  o = Recover(bsd, uint64_t(big), out.path() + "/nodata");
  EXPECT_EQ(o.text, std::nullopt);
  EXPECT_TRUE(ntfsfx::ReadFile(out.path() + "/nodata").empty());

  // 3. An encrypted file: its bytes are of no use without the key, and the
  //    failure says why.
  std::vector<uint8_t> enc = bigRecord;
  enc[stdinfo + rec.U16(stdinfo + 0x14) + 0x21] |= 0x40;
  ASSERT_TRUE(ntfsfx::PatchFile(path, mftOffset + uint64_t(big) * recordSize, enc.data(), enc.size()));
  EXPECT_EQ(Recover(bsd, uint64_t(big), out.path() + "/enc").text, Text(NSRecoverFileNTFS::kEncryptedText));

  // 4. A broken fix-up.
  std::vector<uint8_t> fix = bigRecord;
  fix[510] ^= 0xFF;
  ASSERT_TRUE(ntfsfx::PatchFile(path, mftOffset + uint64_t(big) * recordSize, fix.data(), fix.size()));
  EXPECT_EQ(Recover(bsd, uint64_t(big), out.path() + "/fix").text, Text(zk::recovery::kReadFailed));

  // 5. A data size beyond what the runs hold: the chunk read fails.
  std::vector<uint8_t> longer = bigRecord;
  longer[data + 0x30 + 3] = 0x10;  // data size 0x10000000 + the old low bytes
  ASSERT_TRUE(ntfsfx::PatchFile(path, mftOffset + uint64_t(big) * recordSize, longer.data(), longer.size()));
  EXPECT_EQ(Recover(bsd, uint64_t(big), out.path() + "/longer").text, Text(zk::recovery::kReadFailed));

  // The untouched neighbour still recovers.
  EXPECT_EQ(Recover(bsd, uint64_t(small), out.path() + "/small").text, std::nullopt);
  zk::RawDevice::Unmap(bsd);
}

}  // namespace
