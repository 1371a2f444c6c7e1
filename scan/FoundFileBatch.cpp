#include "scan/FoundFileBatch.h"

#include <json/reader.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/RecordText.h"

namespace zk::scan {
namespace {

// A reply can hold hundreds of thousands of records. Parsing it whole builds
// a JSON tree several times the text's size, so the text is walked instead:
// the top-level object's members are found by their brackets and strings, and
// each value is parsed on its own, one record at a time. The result is the
// same as parsing the whole text: any syntax error anywhere yields no records.
using Extent = std::pair<std::size_t, std::size_t>;  // [begin, end) in the text

class Walker {
 public:
  explicit Walker(const std::string& text) : s_(text), n_(text.size()) {}

  std::size_t pos() const { return i_; }
  bool AtEnd() const { return i_ >= n_; }
  char Peek() const { return i_ < n_ ? s_[i_] : '\0'; }
  void Advance() { ++i_; }

  void SkipBom() {
    if (n_ >= 3 && s_.compare(0, 3, "\xEF\xBB\xBF") == 0) i_ = 3;
  }

  // Blanks only.
  void SkipBlanks() {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }

  // Blanks and comments; false on a comment that is not closed or a lone '/'.
  bool SkipSpace() {
    while (i_ < n_) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
      } else if (c == '/') {
        if (!SkipComment()) return false;
      } else {
        break;
      }
    }
    return true;
  }

  // The extent of the value starting here (blanks already skipped). Brackets
  // are only counted, not matched by kind: the value's own parse finds that.
  bool SkipValue(Extent* out) {
    const std::size_t begin = i_;
    if (i_ >= n_) return false;
    const char c = s_[i_];
    if (c == '"') {
      if (!SkipString()) return false;
    } else if (c == '{' || c == '[') {
      std::size_t depth = 0;
      while (i_ < n_) {
        const char d = s_[i_];
        if (d == '"') {
          if (!SkipString()) return false;
          continue;
        }
        if (d == '/') {
          if (!SkipComment()) return false;
          continue;
        }
        ++i_;
        if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) break;
        }
      }
      if (depth != 0) return false;
    } else {
      while (i_ < n_ && !IsDelimiter(s_[i_])) ++i_;
      if (i_ == begin) return false;
    }
    *out = {begin, i_};
    return true;
  }

 private:
  static bool IsDelimiter(char c) {
    switch (c) {
      case ' ': case '\t': case '\r': case '\n': case ',': case ':': case '[': case ']':
      case '{': case '}': case '"': case '/':
        return true;
      default:
        return false;
    }
  }

  bool SkipString() {
    ++i_;  // opening quote
    while (i_ < n_) {
      const char c = s_[i_++];
      if (c == '\\') {
        if (i_ >= n_) return false;
        ++i_;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }

  bool SkipComment() {
    if (i_ + 1 >= n_) return false;
    if (s_[i_ + 1] == '*') {
      const std::size_t close = s_.find("*/", i_ + 2);
      if (close == std::string::npos) return false;
      i_ = close + 2;
      return true;
    }
    if (s_[i_ + 1] == '/') {
      const std::size_t line = s_.find_first_of("\r\n", i_ + 2);
      i_ = line == std::string::npos ? n_ : line + 1;
      return true;
    }
    return false;
  }

  const std::string& s_;
  const std::size_t n_;
  std::size_t i_ = 0;
};

class ValueReader {
 public:
  ValueReader() {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;  // an extent holds exactly one value
    // The value sits two levels down in the reply (object, list).
    builder["stackLimit"] = 998;
    reader_.reset(builder.newCharReader());
  }

  bool Read(const std::string& text, Extent extent, Json::Value* out) {
    std::string errors;
    try {
      return reader_->parse(text.data() + extent.first, text.data() + extent.second, out, &errors);
    } catch (const std::exception&) {
      return false;  // nested beyond the reader's limit
    }
  }

 private:
  std::unique_ptr<Json::CharReader> reader_;
};

// The records the scan service writes are flat objects of plain strings:
// {"K":"v", "K":"v"}. Those are read here straight into their members, with
// no JSON tree; a record in any other form (an escape, a control character, a
// number, a nested value, a comment, a trailing comma) is not taken here and
// goes to the JSON reader, so the result is always what the JSON reader gives.
class FlatRecord final : public RecordMembers {
 public:
  // False when the record is not in the flat form; `text` is one element's
  // extent, so it ends with the object's closing bracket.
  bool Read(std::string_view text) {
    members_.clear();
    s_ = text;
    i_ = 0;
    if (!Take('{')) return false;
    SkipBlanks();
    if (Take('}')) return i_ == s_.size();
    for (;;) {
      std::string_view key, value;
      if (!String(&key)) return false;
      SkipBlanks();
      if (!Take(':')) return false;
      SkipBlanks();
      if (!String(&value)) return false;
      members_.emplace_back(key, value);
      SkipBlanks();
      if (Take('}')) return i_ == s_.size();
      if (!Take(',')) return false;
      SkipBlanks();
    }
  }

  // A repeated name: the last one counts, as in a parsed object.
  std::optional<std::string> Text(const char* key) const override {
    const std::string_view name(key);
    for (auto it = members_.rbegin(); it != members_.rend(); ++it)
      if (it->first == name) return std::string(it->second);
    return std::nullopt;
  }

 private:
  bool Take(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }

  void SkipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }

  // A string with neither escapes nor control characters.
  bool String(std::string_view* out) {
    if (!Take('"')) return false;
    const std::size_t begin = i_;
    for (; i_ < s_.size(); ++i_) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        *out = s_.substr(begin, i_ - begin);
        ++i_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
    }
    return false;
  }

  std::vector<std::pair<std::string_view, std::string_view>> members_;
  std::string_view s_;
  std::size_t i_ = 0;
};

// Walks an array whose '[' is at the cursor; each element's extent is handed
// to `each`. Trailing commas are accepted, as the whole-text reader does.
template <typename Each>
bool WalkArray(Walker& w, Each&& each) {
  // A closing bracket ends the list only when no comment stands between it
  // and the opening bracket or the last comma, as in the whole-text reader.
  w.Advance();  // '['
  w.SkipBlanks();
  if (w.Peek() == ']') {
    w.Advance();
    return true;
  }
  for (;;) {
    Extent element;
    if (!w.SkipSpace() || !w.SkipValue(&element)) return false;
    if (!each(element)) return false;
    if (!w.SkipSpace()) return false;
    if (w.Peek() == ']') {
      w.Advance();
      return true;
    }
    if (w.Peek() != ',') return false;
    w.Advance();
    w.SkipBlanks();
    if (w.Peek() == ']') {
      w.Advance();
      return true;
    }
  }
}

template <typename Model>
std::vector<std::shared_ptr<Model>> ReadBatch(const std::string& text) {
  std::vector<std::shared_ptr<Model>> out;
  Walker w(text);
  ValueReader reader;
  w.SkipBom();
  if (!w.SkipSpace() || w.AtEnd()) return out;
  if (w.Peek() != '{') {
    // Not an object: nothing to read, whether or not the text is valid.
    return out;
  }
  w.Advance();

  // The last "FileList" member wins, as in a parsed object; an earlier list
  // replaced by a later one is only validated.
  bool haveList = false;
  bool listIsArray = false;
  std::vector<Extent> listElements;
  Json::Value scratch;
  auto validate = [&](Extent e) { return reader.Read(text, e, &scratch); };

  if (!w.SkipSpace()) return out;
  bool closed = false;
  if (w.Peek() == '}') {
    w.Advance();
    closed = true;
  }
  while (!closed) {
    if (w.Peek() != '"') return out;
    Extent keyExtent;
    if (!w.SkipValue(&keyExtent)) return out;
    Json::Value key;
    if (!reader.Read(text, keyExtent, &key)) return out;
    w.SkipBlanks();  // no comment between a name and its colon
    if (w.Peek() != ':') return out;
    w.Advance();
    if (!w.SkipSpace()) return out;
    const bool isList = key.asString() == "FileList";
    if (w.Peek() == '[') {
      std::vector<Extent> elements;
      // Elements of a list are parsed once, below; others are checked here.
      auto keep = [&](Extent e) {
        if (isList) {
          elements.push_back(e);
          return true;
        }
        return validate(e);
      };
      if (!WalkArray(w, keep)) return out;
      if (isList) {
        for (const Extent& e : listElements)
          if (!validate(e)) return out;
        haveList = true;
        listIsArray = true;
        listElements = std::move(elements);
      }
    } else {
      Extent value;
      if (!w.SkipValue(&value) || !validate(value)) return out;
      if (isList) {
        for (const Extent& e : listElements)
          if (!validate(e)) return out;
        haveList = true;
        listIsArray = false;
        listElements.clear();
      }
    }
    if (!w.SkipSpace()) return out;
    if (w.Peek() == '}') {
      w.Advance();
      closed = true;
    } else if (w.Peek() == ',') {
      w.Advance();
      if (!w.SkipSpace()) return out;
      if (w.Peek() == '}') {
        w.Advance();
        closed = true;
      }
    } else {
      return out;
    }
  }
  // Whatever follows the top-level object is not read, as before.
  if (!haveList || !listIsArray) return out;

  out.reserve(listElements.size());
  FlatRecord flat;
  for (const Extent& e : listElements) {
    if (flat.Read(std::string_view(text).substr(e.first, e.second - e.first))) {
      out.push_back(Model::FromMembers(flat));
      continue;
    }
    Json::Value element;
    if (!reader.Read(text, e, &element)) return {};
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
