#include "scan/NSDeletedFileModel.h"

#include "platform/foundation/Text.h"
#include "scan/RecordText.h"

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
  using zk::scan::MemberText;
  using zk::scan::NonEmptyMemberText;
  auto m = std::make_shared<NSDeletedFileModel>();
  if (auto t = NonEmptyMemberText(dict, "FileName")) m->setFileName(*t);
  if (auto t = NonEmptyMemberText(dict, "Path")) m->setPath(*t);
  if (auto t = NonEmptyMemberText(dict, "WriteTime")) m->setWriteTime(*t);
  if (auto t = NonEmptyMemberText(dict, "FileSize"))
    m->setFileSize(static_cast<uint64_t>(zk::LongLongValue(*t)));
  if (auto t = NonEmptyMemberText(dict, "StartCluster"))
    m->setStartCluster(static_cast<uint64_t>(zk::LongLongValue(*t)));
  if (auto t = NonEmptyMemberText(dict, "PerRecoverSuccess"))
    m->setPerRecoverSuccess(zk::LongLongValue(*t));
  if (auto t = NonEmptyMemberText(dict, "FileRecord"))
    m->setFileRecord(static_cast<uint64_t>(zk::LongLongValue(*t)));
  if (auto t = MemberText(dict, "DeleteMark")) m->setDeleteMark(zk::BoolValue(*t));
  return m;
}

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
