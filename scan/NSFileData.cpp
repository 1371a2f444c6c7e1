/*
 * Implements the found-file item and the write-time parser it uses. The factories copy name and
 * path from the deleted-file record and turn its write time into milliseconds. A deep-scan item
 * gets the path it is given and the present time. Every accessor takes the item's lock; FileSize
 * also takes the wrapped record's lock while holding the item's own. The tree-node links are weak
 * and read back as null once their node is gone.
 */
#include "scan/NSFileData.h"

#include <chrono>
#include <ctime>

namespace zk::scan {
namespace {

// Reads 1..maxDigits decimal digits at text[i].
bool ReadNumber(const std::string& text, std::size_t& i, int maxDigits, int& out) {
  int n = 0, v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < maxDigits) {
    v = v * 10 + (text[i] - '0');
    ++i;
    ++n;
  }
  out = v;
  // A five-digit year fails one step later: four digits are read, and Expect then finds the fifth
  // digit where the '-' should be.
  return n > 0;
}

bool Expect(const std::string& text, std::size_t& i, char c) {
  if (i >= text.size() || text[i] != c) return false;
  ++i;
  return true;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<int64_t> ParseWriteTime(const std::string& text) {
  std::size_t i = 0;
  int year, month, day, hour, minute, second;
  // Each step advances i, and the final check i == text.size() rejects any trailing text after the
  // seconds.
  if (!ReadNumber(text, i, 4, year) || !Expect(text, i, '-') ||
      !ReadNumber(text, i, 2, month) || !Expect(text, i, '-') ||
      !ReadNumber(text, i, 2, day) || !Expect(text, i, ' ') ||
      !ReadNumber(text, i, 2, hour) || !Expect(text, i, ':') ||
      !ReadNumber(text, i, 2, minute) || !Expect(text, i, ':') ||
      !ReadNumber(text, i, 2, second) || i != text.size())
    return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  // February gets 29 days in a leap year; for example, day 31 in month 4 is rejected by the next
  // check.
  const int monthDays = kDays[month - 1] + ((month == 2 && IsLeap(year)) ? 1 : 0);
  if (day > monthDays || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies to that local time.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime returns -1 both on failure and for the second just before 1970 UTC, which in zones near
  // UTC falls on 1969-12-31, so -1 is kept only when the text names that day.
  if (t == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31))
    return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace zk::scan

// Counts microseconds and divides by 1000: 1500 microseconds give 1.5 milliseconds.
double NSFileData::TimeIntervalStamp() {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<double>(us) / 1000.0;
}

// A null record still yields an item: it has no name or path, its time is the present time, and
// its mode is set.
std::shared_ptr<NSFileData> NSFileData::FromDeleted(std::shared_ptr<NSDeletedFileModel> record,
                                                    zk::scan::ScanMode mode) {
  auto item = std::make_shared<NSFileData>();
  if (record) {
    item->FileName_ = record->FileName();
    item->FilePath_ = record->Path();
    const auto secs = zk::scan::ParseWriteTime(record->WriteTime());
    // A write time that does not parse falls back to the present time; a parsed one is scaled from
    // seconds to milliseconds.
    item->FileTime_ = secs ? static_cast<double>(*secs) * 1000.0 : TimeIntervalStamp();
  } else {
    item->FileTime_ = TimeIntervalStamp();
  }
  // The record is moved in only after its fields have been read above.
  item->DeletedFile_ = std::move(record);
  item->ScanMode_ = mode;
  return item;
}

std::shared_ptr<NSFileData> NSFileData::CreateDelete(std::shared_ptr<NSDeletedFileModel> record) {
  return FromDeleted(std::move(record), zk::scan::kDeletedScan);
}

std::shared_ptr<NSFileData> NSFileData::CreateForm(std::shared_ptr<NSDeletedFileModel> record) {
  return FromDeleted(std::move(record), zk::scan::kFormattedScan);
}

// The deep-scan item has no file name, and its time is always the moment of creation.
std::shared_ptr<NSFileData> NSFileData::CreateDeep(std::shared_ptr<NSDeepScanFileModel> record,
                                                   const std::string& filePath) {
  auto item = std::make_shared<NSFileData>();
  item->DeepScanFile_ = std::move(record);
  item->FilePath_ = filePath;
  item->FileTime_ = TimeIntervalStamp();
  item->ScanMode_ = zk::scan::kDeepScan;
  return item;
}

uint64_t NSFileData::FileSize() const {
  std::lock_guard<std::mutex> g(lock_);
  // The deleted-file record wins when both are set; an unset size there gives 0 rather than the
  // deep-scan size.
  if (DeletedFile_) return DeletedFile_->FileSize().value_or(0);
  if (DeepScanFile_) return DeepScanFile_->FileSize();
  return 0;
}

// Expands to a locked getter returning a copy and a locked setter that moves its value in.
#define ZK_GUARDED_FIELD(Type, Getter, Setter, Field)        \
  Type NSFileData::Getter() const {                          \
    std::lock_guard<std::mutex> g(lock_);                    \
    return Field;                                            \
  }                                                          \
  void NSFileData::Setter(Type v) {                          \
    std::lock_guard<std::mutex> g(lock_);                    \
    Field = std::move(v);                                    \
  }

ZK_GUARDED_FIELD(bool, isDamaged, setIsDamaged, isDamaged_)
ZK_GUARDED_FIELD(bool, isSelect, setIsSelect, isSelect_)
ZK_GUARDED_FIELD(zk::scan::ScanMode, ScanMode, setScanMode, ScanMode_)
ZK_GUARDED_FIELD(std::shared_ptr<NSDeletedFileModel>, DeletedFile, setDeletedFile, DeletedFile_)
ZK_GUARDED_FIELD(std::shared_ptr<NSDeepScanFileModel>, DeepScanFile, setDeepScanFile, DeepScanFile_)
ZK_GUARDED_FIELD(double, FileTime, setFileTime, FileTime_)
#undef ZK_GUARDED_FIELD

std::string NSFileData::FileName() const {
  std::lock_guard<std::mutex> g(lock_);
  return FileName_;
}
void NSFileData::setFileName(const std::string& v) {
  std::lock_guard<std::mutex> g(lock_);
  FileName_ = v;
}
std::string NSFileData::FilePath() const {
  std::lock_guard<std::mutex> g(lock_);
  return FilePath_;
}
void NSFileData::setFilePath(const std::string& v) {
  std::lock_guard<std::mutex> g(lock_);
  FilePath_ = v;
}
std::string NSFileData::PreviewText() const {
  std::lock_guard<std::mutex> g(lock_);
  return PreviewText_;
}
void NSFileData::setPreviewText(const std::string& v) {
  std::lock_guard<std::mutex> g(lock_);
  PreviewText_ = v;
}

// lock() gives null once the node has been destroyed, because the item holds only a weak
// reference.
std::shared_ptr<NSTreeListNode> NSFileData::TypeNode() const {
  std::lock_guard<std::mutex> g(lock_);
  return TypeNode_.lock();
}
void NSFileData::setTypeNode(const std::shared_ptr<NSTreeListNode>& v) {
  std::lock_guard<std::mutex> g(lock_);
  TypeNode_ = v;
}
std::shared_ptr<NSTreeListNode> NSFileData::PathNode() const {
  std::lock_guard<std::mutex> g(lock_);
  return PathNode_.lock();
}
void NSFileData::setPathNode(const std::shared_ptr<NSTreeListNode>& v) {
  std::lock_guard<std::mutex> g(lock_);
  PathNode_ = v;
}
std::shared_ptr<NSTreeListNode> NSFileData::TimeNode() const {
  std::lock_guard<std::mutex> g(lock_);
  return TimeNode_.lock();
}
void NSFileData::setTimeNode(const std::shared_ptr<NSTreeListNode>& v) {
  std::lock_guard<std::mutex> g(lock_);
  TimeNode_ = v;
}
