#include "scan/NSDeepScanFileModel.h"

#include "platform/foundation/Text.h"
#include "scan/RecordText.h"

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

std::shared_ptr<NSDeepScanFileModel> NSDeepScanFileModel::JsonToObj(const Json::Value& dict) {
  using zk::scan::NonEmptyMemberText;
  auto m = std::make_shared<NSDeepScanFileModel>();
  auto u64 = [](const std::string& t) { return static_cast<uint64_t>(zk::LongLongValue(t)); };
  if (auto t = NonEmptyMemberText(dict, "Base")) m->setBase(u64(*t));
  if (auto t = NonEmptyMemberText(dict, "Offset")) m->setOffset(u64(*t));
  if (auto t = NonEmptyMemberText(dict, "FileSize")) m->setFileSize(u64(*t));
  if (auto t = NonEmptyMemberText(dict, "ReadBlockSize")) m->setReadBlockSize(u64(*t));
  if (auto t = NonEmptyMemberText(dict, "ScanBlockSize")) m->setScanBlockSize(zk::IntValue(*t));
  if (auto t = NonEmptyMemberText(dict, "Extname")) m->setExtname(*t);
  if (auto t = NonEmptyMemberText(dict, "VolumeName")) m->setVolumeName(*t);
  return m;
}

std::string NSDeepScanFileModel::JsonData() const {
  std::lock_guard<std::mutex> g(lock_);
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
