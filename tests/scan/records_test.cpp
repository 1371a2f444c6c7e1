/*
 * Tests the code that turns scan replies into records. ReadDeletedFileBatch and
 * ReadDeepScanFileBatch take the reply's "FileList" array and yield model objects, and their
 * output must match WholeParse, which parses the whole reply at once. The model tests check how
 * numbers and flags stored as strings are read back, and that JsonData writes members in a fixed
 * order that JsonToObj reads back. The NSFileData tests check how each factory maps a record to a
 * scan mode, name, path, time and size. The last test writes a record on one thread while another
 * thread reads it.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/entries/RecordsEntry.h"
#include "scan/FoundFileBatch.h"
#include "scan/NSFileData.h"

namespace {

// A failed parse is reported through EXPECT_TRUE, so the test goes on and the caller gets whatever
// v holds at that point.
Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string err;
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << text << err;
  return v;
}

TEST(FoundFileBatch, ReadsElementsInOrderAndIgnoresWhatIsNotARecord) {
  auto two = zk::scan::ReadDeletedFileBatch(
      R"({"FileList":[{"FileName":"a.jpg","FileSize":"10"},{"FileName":"b.doc"}]})");
  // Only the two objects become records, in list order. A FileSize given as the string "10" reads
  // as 10, and a missing FileSize stays unset.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]->FileName(), "a.jpg");
  EXPECT_EQ(two[0]->FileSize(), std::optional<uint64_t>(10));
  EXPECT_EQ(two[1]->FileName(), "b.doc");
  EXPECT_EQ(two[1]->FileSize(), std::nullopt);

  // None of these has a FileList array: empty text, text that is not JSON, a top-level array or
  // string, an object without the key, and a FileList that is an object.
  for (const char* none : {"", "not json", "[1,2]", "\"text\"", R"({"Other":[]})",
                           R"({"FileList":{"a":1}})"})
    EXPECT_TRUE(zk::scan::ReadDeletedFileBatch(none).empty()) << none;

  // The number 1 and the string "x" in the list are skipped, so the second record is the object at
  // index 3.
  auto mixed = zk::scan::ReadDeepScanFileBatch(
      R"({"FileList":[1,{"Extname":"png","Base":7},"x",{"VolumeName":"disk2"}]})");
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0]->Extname(), "png");
  EXPECT_EQ(mixed[0]->Base(), 7u);  // a number member reads as its text
  EXPECT_EQ(mixed[1]->VolumeName(), "disk2");
}

// What parsing the whole reply at once yields is the reference the batch
// readers, which parse one record at a time, must match exactly.
using zk::fuzz::records::WholeParse;

// Turns each record from a batch reader back into its JsonData text. The result is then a list of
// strings that can be compared directly with WholeParse's output.
template <typename Model, typename Read>
std::vector<std::string> Texts(Read read, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& m : read(text)) out.push_back(m->JsonData());
  return out;
}

TEST(FoundFileBatch, ReadsTheSameRecordsAsAWholeParse) {
  const std::string a = R"({"FileName":"a.jpg","FileSize":"10","Path":"/x/[y]"})";
  // The FileName holds an escaped quote followed by bracket and comma characters. A reader that
  // looks for a record's end by scanning characters must skip these as string content.
  const std::string b = R"({"FileName":"b\"}],.png","Extname":"png","Base":7})";
  const std::string deep = std::string(1200, '[') + std::string(1200, ']');
  // Records as the service writes them (flat, plain strings) are read on a
  // quick path; these sit on its edges, each in one batch.
  const std::string flat =
      "{\"FileList\":[{\"Extname\":\"png\", \"Extname\":\"\", \"FileName\":\"a\"},"  // the last one counts
      "{\"Extname\":\"\",\"Extname\":\"gif\"},{},{ },"
      "{ \"FileName\" : \"a b.jpg\" ,\n\"Path\":\"/x/\xC3\xA9/\xFF\x7F\" },"  // blanks, UTF-8, stray bytes
      "{\"FileName\":\"tab\there\"},{\"FileName\":\"a\\u00e9\\\"b\"},"  // a raw control character, escapes
      "{\"FileSize\":\"12\",\"FileSize\":12},{\"FileName\":\"x\",},{\"FileName\":\"x\"/*c*/},"
      "{\"a\":{\"FileName\":\"n\"},\"FileName\":\"y\"},{\"FileName\":[\"z\"]},{\"FileName\":null},"
      "{\"Base\":\"18446744073709551615\",\"Offset\":\" 7x\",\"DeleteMark\":\"1\",\"FileRecord\":\"-1\"}]}";
  // Each text, valid or not, must give the same records from both batch readers as from
  // WholeParse, including giving none at all.
  const std::vector<std::string> texts = {
      flat,
      "{\"FileList\":[" + a + ",{\"FileName\":\"x\" \"Path\":\"y\"}]}",  // no comma between members
      "{\"FileList\":[" + a + ",{\"FileName\":\"x\":\"y\"}]}",
      "{\"FileList\":[" + a + ",{\"FileName\"}]}",
      "{\"FileList\":[" + a + ",{\"FileName\":\"x\"]]}",
      "", " ", "\xEF\xBB\xBF", "{", "}", "{}", "[]", "null", "not json",
      "{\"FileList\":[" + a + "," + b + "]}",
      "\xEF\xBB\xBF {\"FileList\" : [ " + a + " , " + b + " ] } trailing junk",
      "/* lead */ {// line\n\"FileList\":/*v*/[/*e*/" + a + "/*x*/,\n" + b + "]}",
      "{\"FileList\"/*k*/:[" + a + "]}",
      "{\"FileList\":[" + a + ",]}",         // trailing comma in the list
      "{\"FileList\":[" + a + "],}",         // trailing comma in the object
      "{\"FileList\":[" + a + ", /*c*/]}",  // comment before a trailing bracket
      "{\"FileList\":[/*c*/]}",
      "{\"FileList\":[,]}",
      "{\"FileList\":[" + a + "," + b,       // cut short
      "{\"FileList\":[" + a + "," + b + "]",
      "{\"FileList\":[" + a + " " + b + "]}",
      "{\"FileList\":[" + a + "," + b + "}}",
      "{\"FileList\":[" + a + "],\"More\":[1,2}",   // error after the list
      "{\"More\":{\"x\":[1}, \"FileList\":[" + a + "]}",
      "{\"FileList\":[" + a + "],\"FileList\":[" + b + "]}",  // the last one wins
      "{\"FileList\":[" + a + "],\"FileList\":7}",
      "{\"FileList\":[{\"x\":1],\"FileList\":[" + b + "]}",   // replaced list still checked
      "{\"File\\u004cist\":[" + a + "]}",    // escaped key
      "{\"FileList\":[1,\"s\",true,null,-2.5e3,[" + a + "]," + b + "]}",
      "{\"FileList\":[1abc]}", "{\"FileList\":[tru]}", "{\"FileList\":[\"\\q\"]}",
      "{\"FileList\":[\"unterminated]}", "{\"FileList\":[" + a + "/]}",
      "{\"FileList\":[" + a + "]} /* open", "{\"FileList\":[" + a + "] /* open",
      "{FileList:[" + a + "]}", "{'FileList':[" + a + "]}",
      "{\"FileList\":[" + deep + "," + a + "]}",  // nested beyond the reader's limit
      "{\"FileList\":[" + std::string(900, '[') + std::string(900, ']') + "," + b + "]}",
  };
  std::size_t withRecords = 0;
  for (const std::string& text : texts) {
    // The bool becomes 0 or 1, so this counts the texts that yield at least one record.
    withRecords += !WholeParse<NSDeletedFileModel>(text).empty();
    EXPECT_EQ(Texts<NSDeletedFileModel>(zk::scan::ReadDeletedFileBatch, text), WholeParse<NSDeletedFileModel>(text))
        << text.substr(0, 200);
    EXPECT_EQ(Texts<NSDeepScanFileModel>(zk::scan::ReadDeepScanFileBatch, text), WholeParse<NSDeepScanFileModel>(text))
        << text.substr(0, 200);
  }

  EXPECT_EQ(withRecords, 11u);  // the table is not all texts that yield nothing
  // A large reply, cut at every few bytes: each cut yields nothing, as a
  // whole parse does, and the full text yields every record in order.
  std::string big = "{\"FileList\": [";
  // The first record gets no leading separator. For example, i = 1 adds ",
  // {\"FileName\":\"f1.jpg\"}".
  for (int i = 0; i < 300; ++i) big += (i ? ", " : "") + std::string("{\"FileName\":\"f") + std::to_string(i) + ".jpg\"}";
  big += "]}";
  const auto all = zk::scan::ReadDeletedFileBatch(big);
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(all[299]->FileName(), "f299.jpg");
  // Cuts run 0, 7, 14 and so on, always below big.size(), so each text is truncated and each must
  // match a whole parse of the same prefix.
  for (std::size_t cut = 0; cut < big.size(); cut += 7)
    EXPECT_EQ(Texts<NSDeletedFileModel>(zk::scan::ReadDeletedFileBatch, big.substr(0, cut)),
              WholeParse<NSDeletedFileModel>(big.substr(0, cut))) << cut;
}

TEST(NSDeletedFileModel, ReadsNumbersAndFlagsByStringRules) {
  struct Case { const char* json; uint64_t size; int64_t percent; uint64_t record; bool mark; };
  // Text past the signed 64-bit range clamps to 9223372036854775807. "-1" reads as all bits set,
  // and " +42xyz" reads the leading digits, giving 42. In these cases DeleteMark is true for "1",
  // "t", "  -007" and "Yes", and false for "", "no" and a missing key. A 64-bit FileRecord text
  // also clamps, and "abc" reads as 0.
  const Case cases[] = {
      {R"({"FileSize":"99999999999999999999","DeleteMark":""})", 9223372036854775807ull, 0, 0, false},
      {R"({"FileSize":"-1","DeleteMark":"1"})", ~0ull, 0, 0, true},
      {R"({"FileSize":" +42xyz","DeleteMark":"t"})", 42, 0, 0, true},
      {R"({"PerRecoverSuccess":"4294967295","DeleteMark":"  -007"})", 0, 4294967295, 0, true},
      {R"({"FileRecord":"18446744073709551615","DeleteMark":"no"})", 0, 0, 9223372036854775807ull, false},
      {R"({"FileRecord":"abc","DeleteMark":"Yes"})", 0, 0, 0, true},
      {R"({})", 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto m = NSDeletedFileModel::JsonToObj(Parse(c.json));
    EXPECT_EQ(m->FileSize().value_or(0), c.size) << c.json;
    // PerRecoverSuccess takes 4294967295 whole, with no clamping.
    EXPECT_EQ(m->PerRecoverSuccess(), c.percent) << c.json;
    EXPECT_EQ(m->FileRecord(), c.record) << c.json;
    EXPECT_EQ(m->DeleteMark(), c.mark) << c.json;
  }
}

TEST(NSDeletedFileModel, TextFormRoundTripsAndEscapes) {
  NSDeletedFileModel m;
  m.setFileName("say \"hi\"\\ \x01照片.jpg");
  m.setPath("/Volumes/USB/DCIM");
  m.setWriteTime("2025-01-01 17:33:00");
  m.setFileSize(123456);
  m.setStartCluster(~0ull);
  m.setPerRecoverSuccess(NSDeletedFileModel::kNoEstimate);
  m.setFileRecord(77);
  m.setDeleteMark(true);
  const std::string text = m.JsonData();
  EXPECT_EQ(text,
            "{\"FileName\":\"say \\\"hi\\\"\\\\ \\u0001照片.jpg\", \"Path\":\"/Volumes/USB/DCIM\", "
            "\"WriteTime\":\"2025-01-01 17:33:00\", \"FileSize\":\"123456\", \"StartCluster\":\"-1\", "
            "\"PerRecoverSuccess\":\"4294967295\", \"FileRecord\":\"77\", \"DeleteMark\":\"1\"}");
  auto back = NSDeletedFileModel::JsonToObj(Parse(text));
  EXPECT_EQ(back->FileName(), m.FileName());
  EXPECT_EQ(back->Path(), m.Path());
  EXPECT_EQ(back->WriteTime(), m.WriteTime());
  EXPECT_EQ(back->FileSize(), m.FileSize());
  // The "-1" text reads back as all bits set, so the round trip keeps the full 64-bit value.
  EXPECT_EQ(back->StartCluster(), ~0ull);
  EXPECT_EQ(back->PerRecoverSuccess(), NSDeletedFileModel::kNoEstimate);
  EXPECT_EQ(back->FileRecord(), 77u);
  EXPECT_TRUE(back->DeleteMark());

  // Unset texts and size are written empty and read back unset.
  auto empty = NSDeletedFileModel::JsonToObj(Parse(NSDeletedFileModel().JsonData()));
  EXPECT_EQ(empty->FileSize(), std::nullopt);
  EXPECT_EQ(empty->FileName(), "");
  EXPECT_FALSE(empty->DeleteMark());
}

TEST(NSDeepScanFileModel, TextFormKeepsOrderAndBits) {
  NSDeepScanFileModel m;
  m.setBase(0);
  m.setOffset(4096);
  m.setFileSize(1000);
  m.setReadBlockSize(512);
  m.setScanBlockSize(512);
  m.setExtname("jpg");
  m.setVolumeName("disk2");
  // Every value is written as a string in the fixed order Base, Offset, FileSize, ReadBlockSize,
  // ScanBlockSize, Extname, VolumeName.
  EXPECT_EQ(m.JsonData(),
            "{\"Base\":\"0\", \"Offset\":\"4096\", \"FileSize\":\"1000\", \"ReadBlockSize\":\"512\", "
            "\"ScanBlockSize\":\"512\", \"Extname\":\"jpg\", \"VolumeName\":\"disk2\"}");
  auto back = NSDeepScanFileModel::JsonToObj(Parse(m.JsonData()));
  EXPECT_EQ(back->Offset(), 4096u);
  EXPECT_EQ(back->FileSize(), 1000u);
  EXPECT_EQ(back->ReadBlockSize(), 512u);
  EXPECT_EQ(back->ScanBlockSize(), 512);
  EXPECT_EQ(back->Extname(), "jpg");
  EXPECT_EQ(back->VolumeName(), "disk2");

  // As with StartCluster, a Base with every bit set is written as "-1" and reads back as ~0.
  m.setBase(~0ull);
  EXPECT_NE(m.JsonData().find("\"Base\":\"-1\""), std::string::npos);
  EXPECT_EQ(NSDeepScanFileModel::JsonToObj(Parse(m.JsonData()))->Base(), ~0ull);
  auto big = NSDeepScanFileModel::JsonToObj(Parse(R"({"ScanBlockSize":"99999999999"})"));
  // A ScanBlockSize too large for a 32-bit signed value clamps to 2147483647.
  EXPECT_EQ(big->ScanBlockSize(), 2147483647);
}

TEST(NSFileData, WrapsRecords) {
  // With UTC as the zone, the write time parses to one fixed instant, so FileTime can be checked
  // exactly.
  setenv("TZ", "UTC", 1);
  tzset();
  auto rec = std::make_shared<NSDeletedFileModel>();
  rec->setFileName("a.txt");
  rec->setPath("/Volumes/X/dir");
  rec->setWriteTime("2025-01-01 17:33:00");
  rec->setFileSize(5);
  auto item = NSFileData::CreateDelete(rec);
  EXPECT_EQ(item->ScanMode(), zk::scan::kDeletedScan);
  EXPECT_EQ(item->FileName(), "a.txt");
  EXPECT_EQ(item->FilePath(), "/Volumes/X/dir");
  // The expected value is milliseconds since the epoch.
  EXPECT_DOUBLE_EQ(item->FileTime(), 1735752780000.0);
  EXPECT_EQ(item->FileSize(), 5u);
  EXPECT_EQ(NSFileData::CreateForm(rec)->ScanMode(), zk::scan::kFormattedScan);

  // Each text is malformed: wrong field order, month 13, a day past the month's end, a "T"
  // separator, trailing space, or empty. In each case FileTime must fall between two
  // TimeIntervalStamp readings taken around the call, which is the current time.
  for (const char* bad : {"", "01-01-2025 17:33:00", "2025-13-01 00:00:00", "2025-02-30 00:00:00",
                          "2025-01-01T17:33:00", "2025-01-01 17:33:00 "}) {
    rec->setWriteTime(bad);
    const double before = NSFileData::TimeIntervalStamp();
    const double t = NSFileData::CreateDelete(rec)->FileTime();
    EXPECT_GE(t, before) << bad;
    EXPECT_LE(t, NSFileData::TimeIntervalStamp()) << bad;
  }

  auto deep = std::make_shared<NSDeepScanFileModel>();
  deep->setFileSize(77);
  // The second argument becomes FilePath and FileName stays empty.
  auto d = NSFileData::CreateDeep(deep, "jpg");
  EXPECT_EQ(d->ScanMode(), zk::scan::kDeepScan);
  EXPECT_EQ(d->FilePath(), "jpg");
  EXPECT_EQ(d->FileName(), "");
  EXPECT_EQ(d->FileSize(), 77u);
  // A default NSFileData reports size 0.
  EXPECT_EQ(NSFileData().FileSize(), 0u);
}

}  // namespace

#include <thread>

namespace {

// Records are filled on the reply queue and read elsewhere at the same time.
TEST(NSDeletedFileModel, AccessorsAreSafeAcrossThreads) {
  auto rec = std::make_shared<NSDeletedFileModel>();
  // Runs 2000 sets while the main thread reads JsonData and FileName at the same time.
  std::thread writer([rec] {
    for (int i = 0; i < 2000; ++i) {
      rec->setFileName("name" + std::to_string(i));
      rec->setFileSize(uint64_t(i));
      // i % 2 converts to bool, so the mark alternates.
      rec->setDeleteMark(i % 2);
    }
  });
  std::size_t seen = 0;
  // Summing the lengths gives each read a result that the check below uses.
  for (int i = 0; i < 2000; ++i) seen += rec->JsonData().size() + rec->FileName().size();
  writer.join();
  EXPECT_GT(seen, 0u);
  // After join, the last write must be the one seen, so no earlier value may overwrite it.
  EXPECT_EQ(rec->FileName(), "name1999");
}

}  // namespace
