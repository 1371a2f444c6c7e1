#include "scan/FoundFileBatch.h"

#include <json/reader.h>

namespace zk::scan {
namespace {

template <typename Model>
std::vector<std::shared_ptr<Model>> ReadBatch(const std::string& text) {
  std::vector<std::shared_ptr<Model>> out;
  if (text.empty()) return out;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["strictRoot"] = false;  // top-level fragments are allowed
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return out;
  if (!root.isObject() || !root.isMember("FileList")) return out;
  const Json::Value& list = root["FileList"];
  if (!list.isArray()) return out;
  for (const Json::Value& element : list) {
    if (!element.isObject()) continue;
    out.push_back(Model::JsonToObj(element));
  }
  return out;
}

}  // namespace

std::vector<std::shared_ptr<NSDeletedFileModel>> ReadDeletedFileBatch(const std::string& text) {
  return ReadBatch<NSDeletedFileModel>(text);
}

std::vector<std::shared_ptr<NSDeepScanFileModel>> ReadDeepScanFileBatch(const std::string& text) {
  return ReadBatch<NSDeepScanFileModel>(text);
}

}  // namespace zk::scan
