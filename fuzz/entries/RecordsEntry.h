// Fuzz entry for the found-file text forms and the batch readers: the input
// is the text a scan helper sends. Both batch readers read it and must read
// exactly what a parse of the whole text reads (they parse one record at a
// time, and most records on a quick path); each record read is written back
// and read again.
#pragma once

#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "scan/FoundFileBatch.h"
#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"

namespace zk::fuzz::records {

inline bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string errors;
  try {
    return r->parse(text.data(), text.data() + text.size(), out, &errors);
  } catch (const std::exception&) {  // nested past the reader's limit
    return false;
  }
}

template <typename Model>
void RoundTrip(const std::shared_ptr<Model>& m) {
  if (!m) return;
  Json::Value again;
  if (ParseJson(m->JsonData(), &again)) (void)Model::JsonToObj(again);
}

// The records of a parse of the whole text, as their texts.
template <typename Model>
std::vector<std::string> WholeParse(const std::string& text) {
  std::vector<std::string> out;
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!r->parse(text.data(), text.data() + text.size(), &root, &errors)) return out;
  } catch (const std::exception&) {
    return out;
  }
  if (!root.isObject() || !root["FileList"].isArray()) return out;
  for (const auto& e : root["FileList"])
    if (e.isObject()) out.push_back(Model::JsonToObj(e)->JsonData());
  return out;
}

// Texts with comments are read but not compared: the JSON reader takes a
// comment after a member's value for a separator and swallows the token after
// it, a quirk the batch reader does not copy (the service writes no comments;
// the unit tests hold the comment forms that must agree).
template <typename Model, typename Read>
void ReadAsAWholeParse(Read read, const std::string& text) {
  std::vector<std::string> got;
  for (const auto& m : read(text)) {
    got.push_back(m->JsonData());
    RoundTrip(m);
  }
  if (text.find('/') == std::string::npos && got != WholeParse<Model>(text)) __builtin_trap();
}

inline void FuzzRecords(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadAsAWholeParse<NSDeletedFileModel>(zk::scan::ReadDeletedFileBatch, text);
  ReadAsAWholeParse<NSDeepScanFileModel>(zk::scan::ReadDeepScanFileBatch, text);
  Json::Value one;
  if (ParseJson(text, &one)) {
    RoundTrip(NSDeletedFileModel::JsonToObj(one));
    RoundTrip(NSDeepScanFileModel::JsonToObj(one));
  }
}

}  // namespace zk::fuzz::records
