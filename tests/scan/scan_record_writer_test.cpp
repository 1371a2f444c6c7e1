// The deep scan's cached record kept on disk as it grows: entries read back
// exactly whatever their texts hold, a continued record keeps its disk
// information and its entries come first, writes leave no other file in
// the folder, and the record on disk only changes by a whole write.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"
#include "scan/NSFileData.h"
#include "scan/ScanRecordFile.h"
#include "tests/filesystems/helpers/TempDir.h"
#include "scan/ScanRecordWriter.h"

namespace {

namespace fs = std::filesystem;
using zk::PlistValue;

PlistValue Entry(const std::string& name, const std::string& offset) {
  PlistValue e = PlistValue::Dictionary();
  e.set("Type", PlistValue::String("DeepScanFile"));
  e.set("FileName", PlistValue::String(name));
  e.set("Offset", PlistValue::String(offset));
  return e;
}

PlistValue Info(const std::string& name) {
  PlistValue i = PlistValue::Dictionary();
  i.set("MediaName", PlistValue::String(name));
  i.set("RecoveryType", PlistValue::String("E_Scan_Depth"));
  return i;
}

TEST(ScanRecordCache, EntriesReadBackExactlyAndAContinuedRecordKeepsItsDiskInfo) {
  zk::test::TempDir dir;
  const std::string path = dir.path() + "/cache/CARD";
  // Texts the XML form must carry whole: markup characters, a control
  // character, non-Latin names, an empty text, a non-text value.
  PlistValue odd = Entry("odd", "7");
  odd.set("Base", PlistValue::Integer(5));
  const std::vector<PlistValue> first = {Entry("a & b <c> \"d\".jpg", "1024"), Entry("ctl\x01name.png", "2048"),
                                         Entry("照片 фото.jpg", "4096"), Entry("", "0"), odd};
  {
    ScanRecordWriter record;
    ASSERT_TRUE(record.Open(path, Info("CARD")));
    for (const auto& e : first) record.Append(e);
    record.DiskInfo().set("ScanCurrentPost", PlistValue::String("8192"));
    ASSERT_TRUE(record.Write());
    EXPECT_EQ(record.count(), first.size());
  }
  auto read = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->get("ScanData")->array(), first);
  EXPECT_EQ(read->get("DiskInfo")->get("ScanCurrentPost")->string(), "8192");
  EXPECT_EQ(read->get("Version")->string(), "300");

  // The same disk again: the stored disk information stays, not the new
  // one; new entries come after the stored ones.
  {
    ScanRecordWriter record;
    ASSERT_TRUE(record.Open(path, Info("OTHER")));
    EXPECT_EQ(record.count(), first.size());
    record.Append(Entry("later.png", "16384"));
    // Until the next write the file on disk is the last whole record.
    auto before = zk::ReadPlistDictionary(path);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->get("ScanData")->array().size(), first.size());
    ASSERT_TRUE(record.Write());
  }
  read = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(read);
  auto expected = first;
  expected.push_back(Entry("later.png", "16384"));
  EXPECT_EQ(read->get("ScanData")->array(), expected);
  EXPECT_EQ(read->get("DiskInfo")->get("MediaName")->string(), "CARD");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path() + "/cache")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"CARD"}) << "no spool or temporary file is left behind";
}

TEST(ScanRecordCache, AFileThatIsNoRecordIsReplacedByANewOneAndAnUnwritableFolderFails) {
  zk::test::TempDir dir;
  const std::string path = dir.path() + "/CARD";
  ASSERT_TRUE(zk::WriteFileAtomically(path, "not a record"));
  ScanRecordWriter record;
  ASSERT_TRUE(record.Open(path, Info("CARD")));
  EXPECT_EQ(record.count(), 0u);
  record.Append(Entry("x.jpg", "1"));
  ASSERT_TRUE(record.Write());
  auto read = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->get("ScanData")->array().size(), 1u);
  EXPECT_EQ(read->get("DiskInfo")->get("MediaName")->string(), "CARD");

  // A record whose folder cannot be written opens closed and writes nothing.
  ScanRecordWriter blocked;
  EXPECT_FALSE(blocked.Open(path + "/inside/CARD", Info("CARD")));
  EXPECT_FALSE(blocked.isOpen());
  blocked.Append(Entry("y.jpg", "2"));
  EXPECT_FALSE(blocked.Write());
}

// A found file's entry, written straight from the file, reads back as the
// record's own entry of that file would.
TEST(ScanRecordCache, AFoundFilesEntryIsTheRecordsEntryOfThatFile) {
  struct Case {
    const char* name;
    const char* ext;
  };
  for (const Case& c : {Case{"photo_0001.jpg", "jpg"}, Case{"a&b <c>.png", "png"}, Case{"ctl\x02.jpg", "jp\x03"},
                        Case{"照片.heic", "heic"}}) {
    auto deep = std::make_shared<NSDeepScanFileModel>();
    deep->setScanBlockSize(512);
    deep->setBase(1u << 20);
    deep->setOffset(0xFFFFFFFFFFull);
    deep->setFileSize(123456);
    deep->setReadBlockSize(4096);
    deep->setExtname(c.ext);
    auto file = std::make_shared<NSFileData>();
    file->setDeepScanFile(deep);
    file->setFileName(c.name);
    const std::string xml = "<plist version=\"1.0\"><array>" + ScanRecordWriter::EntryXml(*file) + "</array></plist>";
    auto read = zk::ParsePlist(xml);
    ASSERT_TRUE(read) << c.name;
    ASSERT_EQ(read->array().size(), 1u);
    EXPECT_EQ(read->array()[0], *ScanRecordFile::Item(*file)) << c.name;
  }
  // A file with no record has no entry.
  EXPECT_EQ(ScanRecordWriter::EntryXml(NSFileData()), "");
}

}  // namespace
