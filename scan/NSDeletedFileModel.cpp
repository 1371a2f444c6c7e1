/*
 * Implements the deleted-file record in the same pattern as the deep-scan record: locked
 * accessors, building from record members and writing back to record text. FileSize is optional,
 * so a record can say that no size was given. DeleteMark is read by a rule different from that of
 * the other members.
 */
#include "scan/NSDeletedFileModel.h"

#include "platform/foundation/Text.h"
#include "scan/RecordText.h"

// The setter moves its argument in, which also suits the optional FileSize.
#define ZK_ACCESSORS(Type, Name)                                  \
  Type NSDeletedFileModel::Name() const {                         \
    std::lock_guard<std::mutex> g(lock_);                         \
    return Name##_;                                               \
  }                                                               \
  void NSDeletedFileModel::set##Name(Type v) {                    \
    std::lock_guard<std::mutex> g(lock_);                         \
    Name##_ = std::move(v);                                       \
  }

ZK_ACCESSORS(bool, DeleteMark)
ZK_ACCESSORS(std::optional<uint64_t>, FileSize)
ZK_ACCESSORS(uint64_t, StartCluster)
ZK_ACCESSORS(int64_t, PerRecoverSuccess)
ZK_ACCESSORS(uint64_t, FileRecord)
#undef ZK_ACCESSORS

std::string NSDeletedFileModel::FileName() const {
  std::lock_guard<std::mutex> g(lock_);
  return FileName_;
}
void NSDeletedFileModel::setFileName(const std::string& v) {
  std::lock_guard<std::mutex> g(lock_);
  FileName_ = v;
}
std::string NSDeletedFileModel::Path() const {
  std::lock_guard<std::mutex> g(lock_);
  return Path_;
}
void NSDeletedFileModel::setPath(const std::string& v) {
  std::lock_guard<std::mutex> g(lock_);
  Path_ = v;
}
std::string NSDeletedFileModel::WriteTime() const {
  std::lock_guard<std::mutex> g(lock_);
  return WriteTime_;
}
void NSDeletedFileModel::setWriteTime(const std::string& v) {
  std::lock_guard<std::mutex> g(lock_);
  WriteTime_ = v;
}

std::shared_ptr<NSDeletedFileModel> NSDeletedFileModel::JsonToObj(const Json::Value& dict) {
  return FromMembers(zk::scan::JsonRecordMembers(dict));
}

std::shared_ptr<NSDeletedFileModel> NSDeletedFileModel::FromMembers(const zk::scan::RecordMembers& r) {
  // The record is not shared yet: its fields are set without its lock.
  auto m = std::make_shared<NSDeletedFileModel>();
  // Missing or empty text members leave the field empty, so a partial reply still yields a record.
  if (auto t = r.NonEmptyText("FileName")) m->FileName_ = std::move(*t);
  if (auto t = r.NonEmptyText("Path")) m->Path_ = std::move(*t);
  if (auto t = r.NonEmptyText("WriteTime")) m->WriteTime_ = std::move(*t);
  // Any non-empty FileSize text sets the size, so "0" gives a set size of 0, which differs from an
  // unset one.
  if (auto t = r.NonEmptyText("FileSize")) m->FileSize_ = static_cast<uint64_t>(zk::LongLongValue(*t));
  if (auto t = r.NonEmptyText("StartCluster")) m->StartCluster_ = static_cast<uint64_t>(zk::LongLongValue(*t));
  // PerRecoverSuccess stays signed, so kNoEstimate and negative values are kept as read.
  if (auto t = r.NonEmptyText("PerRecoverSuccess")) m->PerRecoverSuccess_ = zk::LongLongValue(*t);
  if (auto t = r.NonEmptyText("FileRecord")) m->FileRecord_ = static_cast<uint64_t>(zk::LongLongValue(*t));
  // Unlike the other members, DeleteMark is taken whenever it is present, even when its text is
  // empty, and is passed to BoolValue as it stands.
  if (auto t = r.Text("DeleteMark")) m->DeleteMark_ = zk::BoolValue(*t);
  return m;
}

// The lock is held for the whole write, so all fields come from one consistent state of the
// record.
std::string NSDeletedFileModel::JsonData() const {
  std::lock_guard<std::mutex> g(lock_);
  return zk::scan::WriteRecordText({
      {"FileName", FileName_},
      {"Path", Path_},
      {"WriteTime", WriteTime_},
      // An unset size is written empty, which reads back as unset.
      {"FileSize", FileSize_ ? std::to_string(*FileSize_) : std::string()},
      {"StartCluster", std::to_string(static_cast<int64_t>(StartCluster_))},
      {"PerRecoverSuccess", std::to_string(PerRecoverSuccess_)},
      {"FileRecord", std::to_string(FileRecord_)},
      {"DeleteMark", DeleteMark_ ? "1" : "0"},
  });
}
