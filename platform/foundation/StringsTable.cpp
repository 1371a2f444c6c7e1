/*
 * Reads .strings tables into sorted maps from key to value. Input that starts like a property list
 * goes to ParsePlist, keeping only its string values. Other input is turned into UTF-16 by
 * byte-order mark and read by Parser, which walks a single cursor through key/value pairs and
 * converts each pair back to UTF-8. LoadStringsTable keeps one cached table per path, keyed by a
 * stat stamp and guarded by a static mutex, and shares immutable tables through shared_ptr.
 */
#include "platform/foundation/StringsTable.h"

#include <sys/stat.h>

#include <mutex>
#include <tuple>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"

namespace zk {
namespace {

// Turns the file's bytes into UTF-16 code units, following the byte-order mark.
std::u16string ToUtf16(std::string_view b) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    const bool little = byte(0) == 0xFF;
    std::u16string out;
    out.reserve(b.size() / 2);
    for (std::size_t i = 2; i + 1 < b.size(); i += 2)
      out.push_back(little ? char16_t(byte(i) | (byte(i + 1) << 8)) : char16_t((byte(i) << 8) | byte(i + 1)));
    return out;
  }
  if (b.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) b.remove_prefix(3);
  // Without a UTF-16 mark the bytes are read as UTF-8, with malformed bytes replaced by U+FFFD.
  return Utf8ToUtf16(b);
}

class Parser {
 public:
  explicit Parser(std::u16string text) : s_(std::move(text)) {}

  // Any syntax error discards the whole table. Reaching the end after blanks finishes it, so empty
  // input gives an empty table.
  std::optional<StringsTable> Run() {
    StringsTable table;
    for (;;) {
      if (!SkipSpace()) return std::nullopt;
      if (i_ >= s_.size()) return table;
      auto key = Token();
      if (!key || !SkipSpace()) return std::nullopt;
      if (i_ < s_.size() && s_[i_] == u';') {  // "key"; means the value is the key
        ++i_;
        // Repeated keys keep the last value, here and below.
        table.insert_or_assign(Utf16ToUtf8(*key), Utf16ToUtf8(*key));
        continue;
      }
      if (i_ >= s_.size() || s_[i_] != u'=') return std::nullopt;
      ++i_;
      if (!SkipSpace()) return std::nullopt;
      auto value = Token();
      if (!value || !SkipSpace()) return std::nullopt;
      if (i_ >= s_.size() || s_[i_] != u';') return std::nullopt;
      ++i_;
      table.insert_or_assign(Utf16ToUtf8(*key), Utf16ToUtf8(*value));
    }
  }

 private:
  // Skips blanks and comments; false on an unterminated comment.
  bool SkipSpace() {
    while (i_ < s_.size()) {
      const char16_t c = s_[i_];
      // U+FEFF counts as a blank, so a byte-order mark left in the text is skipped.
      if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' || c == 0xFEFF) {
        ++i_;
      } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'*') {
        const auto end = s_.find(u"*/", i_ + 2);
        if (end == std::u16string::npos) return false;
        i_ = end + 2;
      } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'/') {
        const auto end = s_.find(u'\n', i_ + 2);
        // A line comment may run to the end of the input.
        i_ = end == std::u16string::npos ? s_.size() : end + 1;
      } else {
        break;
      }
    }
    return true;
  }

  // Returns the digit's value, or -1 for a character that is not a hex digit.
  static int Hex(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  std::optional<std::u16string> Token() {
    if (i_ >= s_.size()) return std::nullopt;
    std::u16string out;
    if (s_[i_] != u'"') {
      auto bare = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
               c == u'.' || c == u'-' || c == u':' || c == u'/' || c == u'$';
      };
      while (i_ < s_.size() && bare(s_[i_])) out.push_back(s_[i_++]);
      // An empty bare token, for example '=' where a key is expected, is an error.
      if (out.empty()) return std::nullopt;
      return out;
    }
    ++i_;
    while (i_ < s_.size() && s_[i_] != u'"') {
      char16_t c = s_[i_++];
      if (c != u'\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      c = s_[i_++];
      switch (c) {
        case u'n': out.push_back(u'\n'); break;
        case u't': out.push_back(u'\t'); break;
        case u'r': out.push_back(u'\r'); break;
        case u'0': out.push_back(u'\0'); break;
        case u'U':
        case u'u': {
          int v = 0, n = 0;
          while (n < 4 && i_ < s_.size() && Hex(s_[i_]) >= 0) v = v * 16 + Hex(s_[i_++]), ++n;
          if (n == 0) return std::nullopt;
          out.push_back(static_cast<char16_t>(v));
          break;
        }
        default: out.push_back(c); break;  // \" \\ and any other escaped character
      }
    }
    if (i_ >= s_.size()) return std::nullopt;  // unterminated text
    ++i_;
    return out;
  }

  // s_ is the whole text; i_ is the cursor shared by every step and only moves forward.
  std::u16string s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<StringsTable> ParseStringsTable(std::string_view bytes) {
  if (bytes.starts_with("bplist") || bytes.starts_with("<?xml")) {
    auto plist = ParsePlist(bytes);
    if (!plist || plist->type() != PlistValue::Type::Dictionary) return std::nullopt;
    StringsTable table;
    for (const auto& [k, v] : plist->dictionary()) {
      // Values that are not strings are dropped without failing the table.
      if (v.type() == PlistValue::Type::String) table.emplace(k, v.string());
    }
    return table;
  }
  return Parser(ToUtf16(bytes)).Run();
}

std::shared_ptr<const StringsTable> LoadStringsTable(const std::string& path) {
  struct Entry {
    // Modification time in seconds and nanoseconds, size and inode; a file replaced by rename
    // changes the inode even when its time and size match.
    std::tuple<long, long, long, long> stamp;
    std::shared_ptr<const StringsTable> table;
  };
  static std::mutex mutex;
  static std::map<std::string, Entry> cache;

  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return nullptr;
  const auto stamp = std::make_tuple(static_cast<long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                                     static_cast<long>(st.st_size), static_cast<long>(st.st_ino));
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(path);
    // The lock covers only lookup and store; reading and parsing happen outside it, so two threads
    // may parse the same file and the later store wins.
    if (it != cache.end() && it->second.stamp == stamp) return it->second.table;
  }
  // 64u << 20 is 64 MiB, handed to ReadWholeFile as its second argument.
  auto bytes = ReadWholeFile(path, 64u << 20);
  if (!bytes) return nullptr;
  auto parsed = ParseStringsTable(*bytes);
  // Failures are not cached; an older entry stays and the next call tries again.
  if (!parsed) return nullptr;
  auto table = std::make_shared<const StringsTable>(std::move(*parsed));
  std::lock_guard<std::mutex> lock(mutex);
  cache[path] = Entry{stamp, table};
  return table;
}

}  // namespace zk
