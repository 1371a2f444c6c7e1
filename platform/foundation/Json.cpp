/*
 * Wraps jsoncpp: a strict parse with bounded nesting that reports any failure as nullopt, and two
 * writers, one indented and one on a single line.
 */
#include "platform/foundation/Json.h"

#include <exception>
#include <memory>

namespace zk {

std::optional<Json::Value> ParseJson(std::string_view text) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Bounds the nesting depth so that deeply nested input fails instead of using up the stack.
  builder.settings_["stackLimit"] = 256;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return std::nullopt;
  } catch (const std::exception&) {  // jsoncpp throws when the nesting limit is reached
    return std::nullopt;
  }
  return root;
}

std::string StyledJson(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace zk
