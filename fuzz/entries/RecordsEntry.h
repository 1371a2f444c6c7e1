// Fuzz entry for the found-file text forms and the batch readers: the input
// is the text a scan helper sends. Both batch readers read it, and each
// record read is written back and read again.
#pragma once

#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "scan/FoundFileBatch.h"
#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"

namespace zk::fuzz::records {

inline bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string errors;
  return r->parse(text.data(), text.data() + text.size(), out, &errors);
}

template <typename Model>
void RoundTrip(const std::shared_ptr<Model>& m) {
  if (!m) return;
  Json::Value again;
  if (ParseJson(m->JsonData(), &again)) (void)Model::JsonToObj(again);
}

inline void FuzzRecords(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& m : zk::scan::ReadDeletedFileBatch(text)) RoundTrip(m);
  for (const auto& m : zk::scan::ReadDeepScanFileBatch(text)) RoundTrip(m);
  Json::Value one;
  if (ParseJson(text, &one)) {
    RoundTrip(NSDeletedFileModel::JsonToObj(one));
    RoundTrip(NSDeepScanFileModel::JsonToObj(one));
  }
}

}  // namespace zk::fuzz::records
