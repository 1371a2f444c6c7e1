// The small pieces shared by the two found-file record text forms: the
// writer of one {"K":"v", "K":"v"} object and the readers of member values.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zk::scan {

// Writes {"K":"v", "K":"v"}: every value a JSON string, quotation mark,
// reverse solidus and control characters escaped, members separated by a
// comma and one blank.
std::string WriteRecordText(const std::vector<std::pair<std::string, std::string>>& members);

// JSON string escaping of one text (without the surrounding quotes).
std::string EscapeJsonString(std::string_view text);

// The text of a member when it is present: strings as they are, numbers and
// booleans as their plain text; nullopt when the member is missing or is an
// array, an object or null.
std::optional<std::string> MemberText(const Json::Value& dict, const char* key);

// The members of one record, however it was read: a record object is built
// from these, so a record read from a JSON tree and one read by the batch
// reader's quick path come out the same.
class RecordMembers {
 public:
  virtual ~RecordMembers() = default;
  // As MemberText.
  virtual std::optional<std::string> Text(const char* key) const = 0;
  // As NonEmptyMemberText.
  std::optional<std::string> NonEmptyText(const char* key) const {
    auto t = Text(key);
    if (!t || t->empty()) return std::nullopt;
    return t;
  }
};

// The members of a parsed JSON value.
class JsonRecordMembers final : public RecordMembers {
 public:
  explicit JsonRecordMembers(const Json::Value& dict) : dict_(dict) {}
  std::optional<std::string> Text(const char* key) const override { return MemberText(dict_, key); }

 private:
  const Json::Value& dict_;
};

}  // namespace zk::scan
