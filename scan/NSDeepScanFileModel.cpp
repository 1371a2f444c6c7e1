/*
 * Implements the deep-scan record: locked accessors, building from record members and writing back
 * to record text. JsonToObj only converts the JSON object to members, so JSON and text input share
 * FromMembers. Each getter copies its field under the record's mutex and each setter assigns under
 * it.
 */
#include "scan/NSDeepScanFileModel.h"

#include "platform/foundation/Text.h"
#include "scan/RecordText.h"

// Expands to a getter that returns a copy under the lock and a setter that assigns under it, for
// the plain numeric fields.
#define ZK_ACCESSORS(Type, Name)                                  \
  Type NSDeepScanFileModel::Name() const {                        \
    std::lock_guard<std::mutex> g(lock_);                         \
    return Name##_;                                               \
  }                                                               \
  void NSDeepScanFileModel::set##Name(Type v) {                   \
    std::lock_guard<std::mutex> g(lock_);                         \
    Name##_ = v;                                                  \
  }

ZK_ACCESSORS(int32_t, ScanBlockSize)
ZK_ACCESSORS(uint64_t, Base)
ZK_ACCESSORS(uint64_t, Offset)
ZK_ACCESSORS(uint64_t, FileSize)
ZK_ACCESSORS(uint64_t, ReadBlockSize)
#undef ZK_ACCESSORS

std::string NSDeepScanFileModel::Extname() const {
  std::lock_guard<std::mutex> g(lock_);
  return Extname_;
}
void NSDeepScanFileModel::setExtname(const std::string& v) {
  std::lock_guard<std::mutex> g(lock_);
  Extname_ = v;
}
std::string NSDeepScanFileModel::VolumeName() const {
  std::lock_guard<std::mutex> g(lock_);
  return VolumeName_;
}
void NSDeepScanFileModel::setVolumeName(const std::string& v) {
  std::lock_guard<std::mutex> g(lock_);
  VolumeName_ = v;
}

// Delegates so that JSON input and record-text input follow the same rules in FromMembers.
std::shared_ptr<NSDeepScanFileModel> NSDeepScanFileModel::JsonToObj(const Json::Value& dict) {
  return FromMembers(zk::scan::JsonRecordMembers(dict));
}

std::shared_ptr<NSDeepScanFileModel> NSDeepScanFileModel::FromMembers(const zk::scan::RecordMembers& r) {
  // The record is not shared yet: its fields are set without its lock.
  auto m = std::make_shared<NSDeepScanFileModel>();
  // Sizes and offsets are read as signed long long and cast, so a negative text maps to the
  // matching high unsigned value.
  auto u64 = [](const std::string& t) { return static_cast<uint64_t>(zk::LongLongValue(t)); };
  // A missing or empty member leaves the field at 0 or empty, so a partial reply still yields a
  // record.
  if (auto t = r.NonEmptyText("Base")) m->Base_ = u64(*t);
  if (auto t = r.NonEmptyText("Offset")) m->Offset_ = u64(*t);
  if (auto t = r.NonEmptyText("FileSize")) m->FileSize_ = u64(*t);
  if (auto t = r.NonEmptyText("ReadBlockSize")) m->ReadBlockSize_ = u64(*t);
  // ScanBlockSize is the one 32-bit signed field and goes through IntValue rather than the 64-bit
  // reader.
  if (auto t = r.NonEmptyText("ScanBlockSize")) m->ScanBlockSize_ = zk::IntValue(*t);
  if (auto t = r.NonEmptyText("Extname")) m->Extname_ = std::move(*t);
  if (auto t = r.NonEmptyText("VolumeName")) m->VolumeName_ = std::move(*t);
  return m;
}

// The lock is held for the whole write, so all seven values come from one consistent state of the
// record.
std::string NSDeepScanFileModel::JsonData() const {
  std::lock_guard<std::mutex> g(lock_);
  // Each unsigned value is cast to signed before printing: Base 18446744073709551615 is written as
  // "-1".
  auto s64 = [](uint64_t v) { return std::to_string(static_cast<int64_t>(v)); };
  return zk::scan::WriteRecordText({
      {"Base", s64(Base_)},
      {"Offset", s64(Offset_)},
      {"FileSize", s64(FileSize_)},
      {"ReadBlockSize", s64(ReadBlockSize_)},
      {"ScanBlockSize", std::to_string(ScanBlockSize_)},
      {"Extname", Extname_},
      {"VolumeName", VolumeName_},
  });
}
