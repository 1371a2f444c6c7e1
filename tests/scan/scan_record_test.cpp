/*
 * Tests the scan-record file round trip. ScanRecordFile::Write turns found files, scan parameters
 * and a disk's details into a property-list dictionary whose values are stored as strings.
 * ScanRecordFile::Read parses that file back, looks the disk up through a ScanRecordDiskServices
 * object and rebuilds the files and their type, time and path trees. FakeDisk answers with
 * whatever its fields hold, and FakeServices logs each call it receives, so tests can assert which
 * checks Read ran and in what order. Further tests cover version refusal, outcomes by disk state,
 * block sizes inferred for older records, stopping, cache file naming and the rule for offering to
 * resume a cached scan.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "app/NSLanguage.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "scan/NSFileData.h"
#include "scan/ScanRecordFile.h"
#include "tests/platform/foundation_testing.h"
#include "tests/scan/helpers/found_files.h"

namespace {

using zk::PlistValue;
using Outcome = ScanRecordFile::ReadOutcome;

// Each override returns its field unchanged, so a test edits a field to change both what Write
// stores and what Read's lookup hands back. The defaults sit at extremes: a name with markup
// characters and quotes, and a size of all one bits.
class FakeDisk : public ScanRecordDisk {
 public:
  std::optional<std::string> kind = "msdos";
  std::string name = "U盘 &<>\"'";
  std::optional<uint64_t> size = ~0ull;
  std::string bsd = "disk4s1";
  uint64_t blockSize = 512;
  std::string rootDir = "/Volumes/U盘";
  int32_t readState = 1;

  std::optional<std::string> DAVolumeKind() const override { return kind; }
  std::string Name() const override { return name; }
  std::optional<uint64_t> DAMediaSize() const override { return size; }
  std::string DAMediaBSDName() const override { return bsd; }
  uint64_t DAMediaBlockSize() const override { return blockSize; }
  std::string GetRootDir() const override { return rootDir; }
  int32_t ReadState() const override { return readState; }
};

// Every override appends its name to calls before answering. found chooses whether the search
// returns the shared disk or null, and kextScan and kextLoads drive the state-3 branch of Read.
class FakeServices : public ScanRecordDiskServices {
 public:
  std::shared_ptr<FakeDisk> disk = std::make_shared<FakeDisk>();
  bool found = true, kextScan = true, kextLoads = true;
  std::vector<std::string> calls;

  std::shared_ptr<ScanRecordDisk> SearchDisk_VolumeKind_DAMediaSize(const std::string& name, const std::string& kind,
                                                                    uint64_t size) override {
    // The logged text joins name, kind and size with '|', so a test can compare the exact values
    // Read recovered from the stored DiskInfo.
    calls.push_back("search " + name + "|" + kind + "|" + std::to_string(size));
    return found ? disk : nullptr;
  }
  bool isKextScan() override {
    calls.push_back("isKextScan");
    return kextScan;
  }
  bool LoadKext() override {
    calls.push_back("LoadKext");
    return kextLoads;
  }
};

// Each test gets its own hermetic folder tree, and Path joins a file name onto its root.
class ScanRecord : public ::testing::Test {
 protected:
  zktest::HermeticRoot root;
  FakeServices services;
  std::string Path(const std::string& name) { return root.path() + "/" + name; }

  // A deleted-file hit with every field at an extreme.
  static std::shared_ptr<NSFileData> ExtremeDeleted() {
    // Unsigned fields at ~0ull or 1<<63 and a signed field at INT64_MIN show how 64-bit values
    // cross the signed text form. The control characters and markup in the name must survive the
    // XML form.
    auto r = std::make_shared<NSDeletedFileModel>();
    r->setFileName(std::string("照片 &<>\"'\x01\x1f\t.JPG"));
    r->setPath("/Users/张三/Desktop");
    r->setWriteTime("2021-03-05 10:00:00");
    r->setFileSize(~0ull);
    r->setStartCluster(~0ull);
    r->setPerRecoverSuccess(INT64_MIN);
    r->setFileRecord(1ull << 63);
    r->setDeleteMark(true);
    return NSFileData::CreateDelete(r);
  }
  static std::shared_ptr<NSFileData> PlainDeleted() {
    auto r = std::make_shared<NSDeletedFileModel>();
    r->setFileName("a.txt");
    r->setPath("");
    r->setPerRecoverSuccess(NSDeletedFileModel::kNoEstimate);
    return NSFileData::CreateDelete(r);
  }
  static std::shared_ptr<NSFileData> DeepHit() {
    auto r = std::make_shared<NSDeepScanFileModel>();
    r->setBase(~0ull);
    r->setOffset(1ull << 63);
    r->setFileSize(1000);
    r->setReadBlockSize(512);
    r->setScanBlockSize(4096);
    r->setExtname("jpg");
    r->setVolumeName("disk9");
    auto f = NSFileData::CreateDeep(r, "/所有路径/jpg");
    f->setFileName("F000000001.jpg");
    return f;
  }
};

TEST_F(ScanRecord, WritesEveryValueAsTextAndReadsItBack) {
  const auto deleted = ExtremeDeleted(), plain = PlainDeleted(), deep = DeepHit();
  ScanRecordFile::Parameters p;
  p.mode = zk::scan::kDeepScan;
  p.categories = {"IMAGE", "OTHER"};
  p.current = INT64_MAX;
  p.start = INT64_MIN;
  p.end = -1;
  const std::string path = Path("record.dat");
  // The second item is a bare NSFileData with neither a deleted nor a deep record. It writes no
  // entry, so four files give three stored items.
  ASSERT_EQ(ScanRecordFile::Write(path, {deleted, std::make_shared<NSFileData>(), plain, deep}, *services.disk, p),
            ScanRecordFile::WriteResult::Written);

  // The stored layout: strings everywhere, "Version" "300".
  auto stored = zk::ReadPlistDictionary(path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->get("Version")->string(), "300");
  const PlistValue& info = *stored->get("DiskInfo");
  // Expected texts: the unsigned all-ones size becomes "-1", the INT64 limits are written in
  // decimal, and kDeepScan is written as "E_Scan_Depth".
  const std::pair<const char*, const char*> infoKeys[] = {
      {"VolumeKind", "msdos"},          {"MediaName", "U盘 &<>\"'"},
      {"getGBSizeFormatString", "-1"},  {"RecoveryType", "E_Scan_Depth"},
      {"ScanCurrentPost", "9223372036854775807"}, {"StartScanPoint", "-9223372036854775808"},
      {"EndScanPoint", "-1"},
  };
  for (const auto& [key, value] : infoKeys) {
    ASSERT_TRUE(info.get(key)) << key;
    EXPECT_EQ(info.get(key)->type(), PlistValue::Type::String) << key;
    EXPECT_EQ(info.get(key)->string(), value) << key;
  }
  EXPECT_EQ(info.get("ScanFileType")->array().size(), 2u);
  const auto& items = stored->get("ScanData")->array();
  ASSERT_EQ(items.size(), 3u);  // the item without a record writes nothing
  for (const auto& item : items)
    for (const auto& [key, value] : item.dictionary()) EXPECT_EQ(value.type(), PlistValue::Type::String) << key;
  const std::pair<const char*, const char*> deepKeys[] = {
      {"Type", "DeepScanFile"}, {"FileName", "F000000001.jpg"}, {"ScanBlock", "4096"}, {"Base", "-1"},
      {"Offset", "-9223372036854775808"}, {"FileSize", "1000"}, {"ReadBlockSize", "512"}, {"Extname", "jpg"},
  };
  for (const auto& [key, value] : deepKeys) EXPECT_EQ(items[2].get(key)->string(), value) << key;
  const std::pair<const char*, const char*> deletedKeys[] = {
      {"Type", "DeletedFile"}, {"Path", "/Users/张三/Desktop"}, {"WriteTime", "2021-03-05 10:00:00"},
      {"FileSize", "-1"}, {"StartCluster", "-1"}, {"PerRecoverSuccess", "-9223372036854775808"},
      {"FileRecord", "-9223372036854775808"}, {"DeleteMark", "1"},
  };
  for (const auto& [key, value] : deletedKeys) EXPECT_EQ(items[0].get(key)->string(), value) << key;

  // Read back: the same records, the disk looked up by what was stored.
  ScanRecordFile::Imported in;
  // count starts at -1, so a passing check proves the count callback ran. Both callbacks receive
  // the number of stored items, here 3.
  int64_t count = -1, done = 0;
  ASSERT_EQ(ScanRecordFile::Read(path, services, &in, {}, [&](int64_t n) { count = n; },
                                 [&](int64_t n) { done = n; }),
            Outcome::Imported);
  // The disk search is the first service call Read makes. It is given the stored name and kind,
  // and the size parsed from "-1" as 18446744073709551615.
  EXPECT_EQ(services.calls.front(), "search U盘 &<>\"'|msdos|18446744073709551615");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(in.mode, zk::scan::kDeepScan);
  EXPECT_EQ(in.categories, p.categories);
  EXPECT_EQ(in.current, INT64_MAX);
  EXPECT_EQ(in.start, INT64_MIN);
  EXPECT_EQ(in.end, -1);
  // The imported disk is the very pointer the search returned, not a copy rebuilt from the record.
  EXPECT_EQ(in.disk, services.disk);
  ASSERT_EQ(in.files.size(), 3u);

  auto d = in.files[0]->DeletedFile();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->FileName(), deleted->DeletedFile()->FileName());
  EXPECT_EQ(d->Path(), "/Users/张三/Desktop");
  EXPECT_EQ(d->WriteTime(), "2021-03-05 10:00:00");
  EXPECT_EQ(d->FileSize(), std::optional<uint64_t>(~0ull));
  EXPECT_EQ(d->StartCluster(), ~0ull);
  EXPECT_EQ(d->PerRecoverSuccess(), INT64_MIN);
  EXPECT_EQ(d->FileRecord(), 1ull << 63);
  EXPECT_TRUE(d->DeleteMark());
  EXPECT_EQ(in.files[0]->FileTime(), deleted->FileTime());
  auto d2 = in.files[1]->DeletedFile();
  EXPECT_FALSE(d2->DeleteMark());
  EXPECT_EQ(d2->PerRecoverSuccess(), NSDeletedFileModel::kNoEstimate);
  EXPECT_EQ(in.files[1]->FilePath(), "/Volumes/U盘");  // empty path: the disk's root folder

  auto e = in.files[2]->DeepScanFile();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Base(), ~0ull);
  EXPECT_EQ(e->Offset(), 1ull << 63);
  EXPECT_EQ(e->FileSize(), 1000u);
  EXPECT_EQ(e->ReadBlockSize(), 512u);
  EXPECT_EQ(e->ScanBlockSize(), 4096);
  EXPECT_EQ(e->Extname(), "jpg");
  EXPECT_EQ(e->VolumeName(), "disk4s1");  // the disk found now, not the one stored
  EXPECT_EQ(in.files[2]->FileName(), "F000000001.jpg");
  EXPECT_EQ(in.files[2]->FilePath(), "/所有路径/jpg");

  // Filed into three new trees.
  ASSERT_EQ(in.trees->TypeList().size(), 1u);
  EXPECT_EQ(in.trees->TypeList()[0]->ScanFileListNum(), 3u);
  EXPECT_EQ(in.trees->TimeList()[0]->ScanFileListNum(), 3u);
  std::vector<std::string> tops;
  for (const auto& n : in.trees->PathList()) tops.push_back(n->Path());
  EXPECT_EQ(tops, (std::vector<std::string>{"Users", "Volumes", "所有路径"}));
}

TEST_F(ScanRecord, WritesModesAndOptionalDiskValues) {
  // Mode 7 is out of range. It is written as "E_Scan_Form" and read back as 2, the same as mode 2.
  struct Case { int64_t mode; const char* text; int64_t readBack; };
  const Case cases[] = {{0, "E_Scan_File", 0}, {1, "E_Scan_Depth", 1}, {2, "E_Scan_Form", 2}, {7, "E_Scan_Form", 2}};
  services.disk->kind.reset();
  services.disk->size.reset();
  for (const auto& c : cases) {
    ScanRecordFile::Parameters p;
    p.mode = static_cast<zk::scan::ScanMode>(c.mode);
    const std::string path = Path("mode.dat");
    ASSERT_EQ(ScanRecordFile::Write(path, {PlainDeleted()}, *services.disk, p), ScanRecordFile::WriteResult::Written);
    auto stored = zk::ReadPlistDictionary(path);
    const PlistValue& info = *stored->get("DiskInfo");
    EXPECT_EQ(info.get("RecoveryType")->string(), c.text);
    EXPECT_EQ(info.get("VolumeKind"), nullptr);
    EXPECT_EQ(info.get("getGBSizeFormatString")->string(), "");
    ScanRecordFile::Imported in;
    ASSERT_EQ(ScanRecordFile::Read(path, services, &in), Outcome::Imported);
    EXPECT_EQ(in.mode, c.readBack);
    // A formatted scan's files carry its mode to every reader of their bytes.
    ASSERT_EQ(in.files.size(), 1u);
    // For the deleted-file item, only a formatted record (mode 2) makes it report kFormattedScan.
    // Modes 0 and 1 give kDeletedScan.
    EXPECT_EQ(in.files[0]->ScanMode(), c.readBack == 2 ? zk::scan::kFormattedScan : zk::scan::kDeletedScan);
  }
  // Any recovery-type text that is not recognised maps to mode 2.
  EXPECT_EQ(ScanRecordFile::ModeOfRecoveryType("anything"), 2);
}

// Builds a record dictionary by hand. A nullopt version leaves out the top-level Version key, as
// older files do. MediaName is always "USB".
PlistValue Record(std::optional<std::string> version, PlistValue diskInfo, PlistValue::ArrayType items) {
  PlistValue root = PlistValue::Dictionary();
  if (version) root.set("Version", PlistValue::String(*version));
  diskInfo.set("MediaName", PlistValue::String("USB"));
  root.set("DiskInfo", std::move(diskInfo));
  root.set("ScanData", PlistValue::Array(std::move(items)));
  return root;
}

// A minimal deep entry with ScanBlock 2048 and ReadBlockSize 65536. apfs adds isAPFS as a Boolean,
// the only non-string value, which the oldest-format case reads.
PlistValue DeepItem(const std::string& size, std::optional<bool> apfs = std::nullopt) {
  PlistValue item = PlistValue::Dictionary();
  item.set("Type", PlistValue::String("DeepScanFile"));
  item.set("FileSize", PlistValue::String(size));
  item.set("Extname", PlistValue::String("jpg"));
  item.set("ScanBlock", PlistValue::String("2048"));
  item.set("ReadBlockSize", PlistValue::String("65536"));
  if (apfs) item.set("isAPFS", PlistValue::Boolean(*apfs));
  return item;
}

TEST_F(ScanRecord, NewerVersionsAreRefusedBeforeTheDiskIsLookedUp) {
  const std::string path = Path("v.dat");
  // "1000" is refused even though it sorts below "300" as text, so the version is compared as a
  // number.
  for (const char* v : {"301", "1000"}) {
    services.calls.clear();
    ASSERT_TRUE(zk::WritePlistFile(path, Record(std::string(v), PlistValue::Dictionary(), {})));
    EXPECT_EQ(ScanRecordFile::Read(path, services, nullptr), Outcome::Refused) << v;
    EXPECT_TRUE(services.calls.empty()) << v;
  }
  ASSERT_TRUE(zk::WritePlistFile(path, Record(std::string("300"), PlistValue::Dictionary(), {})));
  EXPECT_EQ(ScanRecordFile::Read(path, services, nullptr), Outcome::Imported);
}

// readState decides the outcome. 1 imports, 2 gives ReadError, and 0 or 4 give Unreadable. State 3
// asks isKextScan, then LoadKext. If either answers false the outcome is SipBlocked, and LoadKext
// is never called once isKextScan is false. A disk that is not found gives MissingDisk.
TEST_F(ScanRecord, OutcomesFollowTheDisk) {
  const std::string path = Path("o.dat");
  ASSERT_TRUE(zk::WritePlistFile(path, Record(std::string("300"), PlistValue::Dictionary(), {DeepItem("10")})));
  struct Case { bool found; int32_t state; bool kextScan, kextLoads; Outcome outcome; std::vector<std::string> calls; };
  const Case cases[] = {
      {true, 1, true, true, Outcome::Imported, {"search"}},
      {false, 1, true, true, Outcome::MissingDisk, {"search"}},
      {true, 2, true, true, Outcome::ReadError, {"search"}},
      {true, 3, true, true, Outcome::Imported, {"search", "isKextScan", "LoadKext"}},
      {true, 3, false, true, Outcome::SipBlocked, {"search", "isKextScan"}},
      {true, 3, true, false, Outcome::SipBlocked, {"search", "isKextScan", "LoadKext"}},
      {true, 0, true, true, Outcome::Unreadable, {"search"}},
      {true, 4, true, true, Outcome::Unreadable, {"search"}},
  };
  for (const auto& c : cases) {
    services.calls.clear();
    services.found = c.found;
    services.disk->readState = c.state;
    services.kextScan = c.kextScan;
    services.kextLoads = c.kextLoads;
    ScanRecordFile::Imported in;
    EXPECT_EQ(ScanRecordFile::Read(path, services, &in), c.outcome) << c.state;
    std::vector<std::string> calls;
    // Only the first word of each logged call is kept, so the check covers which services were
    // called and their order.
    for (const auto& call : services.calls) calls.push_back(call.substr(0, call.find(' ')));
    EXPECT_EQ(calls, c.calls) << c.state;
    // Only an Imported outcome fills files. Every other outcome leaves the list empty.
    EXPECT_EQ(in.files.size(), c.outcome == Outcome::Imported ? 1u : 0u);
  }
  // A file that is no record at all is a missing disk; nothing is looked up.
  services.calls.clear();
  root.Write("junk.dat", "not a property list");
  // An unparsable file and an absent file both report MissingDisk without any lookup.
  EXPECT_EQ(ScanRecordFile::Read(Path("junk.dat"), services, nullptr), Outcome::MissingDisk);
  EXPECT_EQ(ScanRecordFile::Read(Path("absent.dat"), services, nullptr), Outcome::MissingDisk);
  EXPECT_TRUE(services.calls.empty());
}

// A record with Version "300", or with DiskInfo Version "2.0", keeps its stored sizes. DiskInfo
// "1.0" gives 0 and 0. With no version at all, the scan block is 512, or 4096 when isAPFS is set,
// and the read block comes from OldestReadBlockSize on 512-byte blocks.
TEST_F(ScanRecord, BlockSizesByTheAgeOfTheFile) {
  const std::string path = Path("old.dat");
  auto diskVersion = [](const char* v) {
    PlistValue info = PlistValue::Dictionary();
    info.set("Version", PlistValue::String(v));
    return info;
  };
  struct Case { const char* what; PlistValue record; int32_t scanBlock; uint64_t readBlock; };
  const Case cases[] = {
      {"current", Record(std::string("300"), PlistValue::Dictionary(), {DeepItem("1000")}), 2048, 65536},
      {"disk info 2.0", Record(std::nullopt, diskVersion("2.0"), {DeepItem("1000")}), 2048, 65536},
      {"disk info 1.0", Record(std::nullopt, diskVersion("1.0"), {DeepItem("1000")}), 0, 0},
      {"oldest 1,000", Record(std::nullopt, PlistValue::Dictionary(), {DeepItem("1000")}), 512, 1024},
      {"oldest 100", Record(std::nullopt, PlistValue::Dictionary(), {DeepItem("100")}), 512, 512},
      {"oldest 1,024", Record(std::nullopt, PlistValue::Dictionary(), {DeepItem("1024")}), 512, 1024},
      {"oldest 20,000,000", Record(std::nullopt, PlistValue::Dictionary(), {DeepItem("20000000")}), 512, 8388608},
      {"oldest APFS", Record(std::nullopt, PlistValue::Dictionary(), {DeepItem("1000", true)}), 4096, 1024},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(zk::WritePlistFile(path, c.record));
    ScanRecordFile::Imported in;
    ASSERT_EQ(ScanRecordFile::Read(path, services, &in), Outcome::Imported) << c.what;
    ASSERT_EQ(in.files.size(), 1u);
    EXPECT_EQ(in.files[0]->DeepScanFile()->ScanBlockSize(), c.scanBlock) << c.what;
    EXPECT_EQ(in.files[0]->DeepScanFile()->ReadBlockSize(), c.readBlock) << c.what;
  }
  // A disk that reports no block size counts as 512-byte blocks.
  EXPECT_EQ(ScanRecordFile::OldestReadBlockSize(1000, 0), 1024u);
  EXPECT_EQ(ScanRecordFile::OldestReadBlockSize(~0ull, 4096), 8388608u);
  EXPECT_EQ(ScanRecordFile::OldestReadBlockSize(5000, 4096), 8192u);
}

TEST_F(ScanRecord, DeepHitsGoUnderTheEditionsAllFilesFolder) {
  const std::string path = Path("e.dat");
  ASSERT_TRUE(zk::WritePlistFile(path, Record(std::string("300"), PlistValue::Dictionary(), {DeepItem("1")})));
  struct Case { int32_t international; const char* folder; };
  for (const auto& c : {Case{0, "所有路径"}, Case{1, "All Files"}}) {
    // The shared language setting chooses the name of the all-files folder. 0 gives the first
    // folder name and 1 gives "All Files".
    NSLanguage::shareInstance()->setInternational(c.international);
    ScanRecordFile::Imported in;
    ASSERT_EQ(ScanRecordFile::Read(path, services, &in), Outcome::Imported);
    EXPECT_EQ(in.files[0]->FilePath(), std::string("/") + c.folder + "/jpg");
    ASSERT_EQ(in.trees->PathList().size(), 1u);
    EXPECT_EQ(in.trees->PathList()[0]->Path(), c.folder);
    EXPECT_EQ(in.trees->PathList()[0]->NextNodeList()[0]->Label(), "jpg");
  }
  // Resets the shared language object so later tests see its default setting.
  NSLanguage::resetSharedInstance();
}

TEST_F(ScanRecord, UnknownItemsAreSkippedButCounted) {
  const std::string path = Path("u.dat");
  PlistValue other = PlistValue::Dictionary();
  other.set("Type", PlistValue::String("Folder"));
  ASSERT_TRUE(zk::WritePlistFile(
      path, Record(std::string("300"), PlistValue::Dictionary(),
                   {other, PlistValue::String("x"), DeepItem("1"), PlistValue::Dictionary()})));
  ScanRecordFile::Imported in;
  int64_t count = 0, done = 0;
  ASSERT_EQ(ScanRecordFile::Read(path, services, &in, {}, [&](int64_t n) { count = n; }, [&](int64_t n) { done = n; }),
            Outcome::Imported);
  // The progress callbacks count every stored item, including the three skipped ones, so both
  // report 4 while only one file imports.
  EXPECT_EQ(count, 4);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(in.files.size(), 1u);
}

TEST_F(ScanRecord, AStopKeepsThePreviousFileWhole) {
  const std::string path = Path("keep.dat");
  ScanRecordFile::Parameters p;
  const ScanRecordFile::FileList files = {PlainDeleted(), DeepHit(), ExtremeDeleted(), PlainDeleted()};
  // The first Write stores a one-item record, whose bytes are then kept as the baseline.
  ASSERT_EQ(ScanRecordFile::Write(path, {DeepHit()}, *services.disk, p), ScanRecordFile::WriteResult::Written);
  const auto before = zk::ReadWholeFile(path);

  int64_t done = 0;
  // The stop predicate turns true once progress reports two items. Write then returns Stopped with
  // done at 2, and the earlier bytes are unchanged.
  auto stopAfterTwo = [&] { return done >= 2; };
  EXPECT_EQ(ScanRecordFile::Write(path, files, *services.disk, p, stopAfterTwo, [&](int64_t n) { done = n; }),
            ScanRecordFile::WriteResult::Stopped);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(zk::ReadWholeFile(path), before);
  // Nothing else was left in the folder either.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(root.path())) left.push_back(e.path().filename());
  EXPECT_EQ(std::count(left.begin(), left.end(), "keep.dat"), 1);
  std::sort(left.begin(), left.end());
  // Besides keep.dat, only the hermetic root's own entries remain. No partial or temporary file is
  // left behind.
  EXPECT_EQ(left, (std::vector<std::string>{"Applications", "home", "keep.dat", "tmp"}));  // the root's own

  // A folder that cannot take the file fails without touching anything.
  EXPECT_EQ(ScanRecordFile::Write(Path("missing/x.dat"), files, *services.disk, p),
            ScanRecordFile::WriteResult::Failed);

  // An import stopped at an item delivers nothing.
  ScanRecordFile::Imported in;
  // 99 is a marker. A stopped import must leave the Imported fields as they were.
  in.mode = static_cast<zk::scan::ScanMode>(99);
  EXPECT_EQ(ScanRecordFile::Read(path, services, &in, [] { return true; }), Outcome::Stopped);
  EXPECT_EQ(in.mode, 99);
}

TEST_F(ScanRecord, CachedRecordsStayInsideTheCacheFolder) {
  struct Case { const char* name; const char* file; };
  // '/' becomes %2F and '%' becomes %25. The names "." and ".." are escaped whole, and an empty
  // name becomes "%", so no name can resolve to the folder itself or its parent.
  const Case cases[] = {
      {"USB", "USB"}, {"U盘 1", "U盘 1"}, {"a/b", "a%2Fb"}, {"../../etc/x", "..%2F..%2Fetc%2Fx"},
      {"..", "%2E%2E"}, {".", "%2E"}, {"", "%"}, {"50%", "50%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScanRecordFile::CacheFileName(c.name), c.file) << c.name;
  const std::string longName(400, 'x');
  // A 400-character name is cut to at most 240 characters, yet it still differs from the same name
  // with one more character.
  EXPECT_LE(ScanRecordFile::CacheFileName(longName).size(), 240u);
  EXPECT_NE(ScanRecordFile::CacheFileName(longName), ScanRecordFile::CacheFileName(longName + "y"));

  const std::string folder = zk::paths::AppCacheFolder();
  // For every hostile disk name, the cached record lands strictly inside AppCacheFolder.
  // RecordMatches then holds only when the mode, kind and name all agree.
  for (const std::string& hostile : std::vector<std::string>{"../../escape", "..", "/", "", std::string(300, 'n')}) {
    services.disk->name = hostile;
    ScanRecordFile::Parameters p;
    p.mode = zk::scan::kDeepScan;
    ASSERT_EQ(ScanRecordFile::WriteCache({DeepHit()}, *services.disk, p), ScanRecordFile::WriteResult::Written)
        << hostile;
    const std::string path = ScanRecordFile::CachePath(hostile);
    EXPECT_TRUE(zk::paths::IsStrictlyInside(path, folder)) << hostile;
    EXPECT_TRUE(zk::FileExists(path)) << hostile;
    EXPECT_TRUE(ScanRecordFile::RecordMatches(path, zk::scan::kDeepScan, services.disk->kind, hostile));
    EXPECT_FALSE(ScanRecordFile::RecordMatches(path, zk::scan::kDeletedScan, services.disk->kind, hostile));
    EXPECT_FALSE(ScanRecordFile::RecordMatches(path, zk::scan::kDeepScan, std::string("exfat"), hostile));
    EXPECT_FALSE(ScanRecordFile::RecordMatches(path, zk::scan::kDeepScan, services.disk->kind, "other"));
  }
  // "../../escape" produced no file above the hermetic root.
  EXPECT_FALSE(zk::FileExists(root.path() + "/escape"));
}

// The offer to resume a cached record: one rule, one case a row. The record
// is written as a scan leaves it, then the key under test is changed.
TEST_F(ScanRecord, TheResumeRuleOffersOnlyAnUnfinishedScanOfTheSameModeKindAndName) {
  using R = ScanRecordFile::Resumption;
  struct Case {
    const char* what;
    zk::scan::ScanMode recorded, asked;
    // Both kinds use nullopt for a whole disk. Such a record matches only a disk that also reports
    // no kind.
    std::optional<std::string> recordedKind;  // nullopt: the key is absent
    std::optional<std::string> diskKind;
    const char* recordedName;
    int64_t current, end;
    R want;
  };
  const std::string name = "U盘";
  // Rows: a deep scan with current at or past a nonzero end is Finished, and an end of 0 still
  // offers. Deleted and formatted scans offer whatever their offsets. A mode mismatch gives None
  // even for another disk, while the same mode with another kind or name gives Foreign.
  const Case cases[] = {
      {"same deep scan, halfway", zk::scan::kDeepScan, zk::scan::kDeepScan, "msdos", "msdos", "U盘", 500, 1000, R::Offer},
      {"same deep scan, no end recorded", zk::scan::kDeepScan, zk::scan::kDeepScan, "msdos", "msdos", "U盘", 500, 0, R::Offer},
      {"deep scan at its end", zk::scan::kDeepScan, zk::scan::kDeepScan, "msdos", "msdos", "U盘", 1000, 1000, R::Finished},
      {"deep scan past its end", zk::scan::kDeepScan, zk::scan::kDeepScan, "msdos", "msdos", "U盘", 1001, 1000, R::Finished},
      {"deleted-file scan, offsets at their end", zk::scan::kDeletedScan, zk::scan::kDeletedScan, "msdos", "msdos", "U盘", 1000, 1000, R::Offer},
      {"formatted scan", zk::scan::kFormattedScan, zk::scan::kFormattedScan, "msdos", "msdos", "U盘", 0, 0, R::Offer},
      {"another mode", zk::scan::kDeepScan, zk::scan::kDeletedScan, "msdos", "msdos", "U盘", 500, 1000, R::None},
      {"another mode and another disk", zk::scan::kFormattedScan, zk::scan::kDeepScan, "ntfs", "msdos", "X", 0, 0, R::None},
      {"another kind", zk::scan::kDeepScan, zk::scan::kDeepScan, "exfat", "msdos", "U盘", 500, 1000, R::Foreign},
      {"another name", zk::scan::kDeepScan, zk::scan::kDeepScan, "msdos", "msdos", "U盘 2", 500, 1000, R::Foreign},
      {"a whole disk's record for a whole disk", zk::scan::kDeepScan, zk::scan::kDeepScan, std::nullopt, std::nullopt, "U盘", 500, 1000, R::Offer},
      {"a whole disk's record for a volume", zk::scan::kDeepScan, zk::scan::kDeepScan, std::nullopt, "msdos", "U盘", 500, 1000, R::Foreign},
      {"a finished scan of another disk", zk::scan::kDeepScan, zk::scan::kDeepScan, "msdos", "msdos", "X", 1000, 1000, R::Foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    services.disk->kind = c.recordedKind;
    services.disk->name = c.recordedName;
    ScanRecordFile::Parameters p;
    p.mode = c.recorded;
    p.current = c.current;
    p.end = c.end;
    const std::string path = Path("cache");
    ASSERT_EQ(ScanRecordFile::Write(path, {DeepHit()}, *services.disk, p), ScanRecordFile::WriteResult::Written);
    EXPECT_EQ(ScanRecordFile::ResumptionOf(path, c.asked, c.diskKind, name), c.want);
    // RecordMatches holds exactly when the resumption is Offer or Finished.
    EXPECT_EQ(ScanRecordFile::RecordMatches(path, c.asked, c.diskKind, name), c.want == R::Offer || c.want == R::Finished);
  }
  // Nothing there, or nothing that reads as a record: nothing to offer.
  EXPECT_EQ(ScanRecordFile::ResumptionOf(Path("absent"), zk::scan::kDeepScan, "msdos", name), R::None);
  ASSERT_TRUE(zk::WriteFileAtomically(Path("junk"), "not a record"));
  EXPECT_EQ(ScanRecordFile::ResumptionOf(Path("junk"), zk::scan::kDeepScan, "msdos", name), R::None);
  PlistValue noInfo = PlistValue::Dictionary();
  noInfo.set("DiskInfo", PlistValue::String("x"));
  // ResumptionOf also takes a parsed dictionary. A DiskInfo that is not a dictionary gives None.
  EXPECT_EQ(ScanRecordFile::ResumptionOf(noInfo, zk::scan::kDeepScan, "msdos", name), R::None);
}

}  // namespace
