// The twelve string tables against the code and against each other: every
// key the program looks up is in every table, and no table but English
// shows an English text where the user reads words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/NSLanguage.h"
#include "platform/foundation/StringsTable.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

zk::StringsTable Table(const std::string& folder) {
  const auto table = zk::ParseStringsTable(ReadFile(fs::path(ZK_SOURCE_DIR) / "resources" / (folder + ".lproj") /
                                                    "Language.strings"));
  EXPECT_TRUE(table) << folder << ": the table does not parse";
  return table.value_or(zk::StringsTable{});
}

std::vector<std::string> Folders() {
  std::vector<std::string> folders;
  for (int64_t i = 0; i < 12; ++i) folders.push_back(NSLanguage::FolderForIndex(i));
  return folders;
}

// The program's own sources (tests, fuzzing seeds and benches are not the program).
std::vector<fs::path> Sources() {
  std::vector<fs::path> files;
  const fs::path root(ZK_SOURCE_DIR);
  for (const char* top : {"account", "app", "crashreporter", "disk", "filesystems", "httpserver", "online", "platform",
                          "preview", "recovery", "scan", "scanservice", "shell", "toolkit", "ui"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      const auto ext = e.path().extension();
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(e.path());
    }
  }
  return files;
}

// The keys the code names: the text handed to a lookup directly, and any
// literal that is a key of some table (keys kept in arrays and tables of
// titles reach the lookup through a variable).
TEST(StringTables, EveryKeyTheCodeUsesIsInEveryTable) {
  const auto folders = Folders();
  std::vector<zk::StringsTable> tables;
  std::set<std::string> anyKey;
  for (const auto& f : folders) {
    tables.push_back(Table(f));
    for (const auto& [k, v] : tables.back()) anyKey.insert(k);
  }
  const std::regex lookup(R"re(Localized(?:Text|Format)\(\s*"((?:[^"\\\n]|\\.)*)")re");
  const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
  std::set<std::string> used;
  const auto sources = Sources();
  ASSERT_GT(sources.size(), 100u);
  for (const auto& path : sources) {
    const std::string text = ReadFile(path);
    for (std::sregex_iterator m(text.begin(), text.end(), lookup), end; m != end; ++m) used.insert((*m)[1]);
    for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m)
      if (anyKey.count((*m)[1])) used.insert((*m)[1]);
  }
  ASSERT_GT(used.size(), 150u);
  // A key any table has is a key every table needs.
  used.insert(anyKey.begin(), anyKey.end());
  for (size_t i = 0; i < folders.size(); ++i)
    for (const auto& key : used) EXPECT_TRUE(tables[i].count(key)) << folders[i] << " lacks \"" << key << "\"";
}

bool IsNameOrAddress(const std::string& value) {
  // Web addresses, file names and the product's names read the same in
  // every language; so do texts made only of a format, digits and signs.
  static const std::regex exempt(
      R"re(^(https?://\S+|[^"]+\.(app|dmg|pdf)|Zemvok( Backup)?|WeChat|[^A-Za-z]*|[^A-Za-z]*(MB|KB|GB)[^A-Za-z]*)$)re");
  return std::regex_match(value, exempt);
}

// Words a language shares with English letter for letter (loans and
// cognates its speakers use in recovery programs); everything else that is
// the English text unchanged was left untranslated.
struct Shared {
  const char* folder;
  std::set<std::string> keys;
};

TEST(StringTables, NoTableButEnglishShowsAnEnglishText) {
  const auto english = Table("en");
  ASSERT_GT(english.size(), 200u);
  const Shared shared[] = {
      {"de", {"确定", "音频", "AudioTypeText", "VideoTypeText", "过滤", "SelecAllNameBt", "ShowVersion", "客服", "意见反馈"}},
      {"fr", {"确定", "图片", "文档", "DocumentTypeText", "压缩包", "PackageTypeText", "音频", "AudioTypeText", "TypeBt"}},
      {"es", {"音频", "AudioTypeText"}},
      {"pt-PT", {"确定"}},
      {"ja", {"确定"}},
      {"id", {"确定", "音频", "视频", "AudioTypeText", "过滤条件", "过滤"}},
  };
  for (const auto& folder : Folders()) {
    if (folder == "en") continue;
    const auto table = Table(folder);
    std::set<std::string> same;
    for (const auto& s : shared)
      if (folder == s.folder) same = s.keys;
    int untranslated = 0;
    for (const auto& [key, value] : english) {
      auto it = table.find(key);
      if (it == table.end() || it->second != value || IsNameOrAddress(value) || same.count(key)) continue;
      ++untranslated;
      ADD_FAILURE() << folder << " shows the English text of \"" << key << "\": \"" << value << "\"";
    }
    EXPECT_EQ(untranslated, 0) << folder;
  }
}

// Each table's texts keep the format of the English text: the same
// conversions in the same order, so a translation never reads a wrong
// argument.
TEST(StringTables, TranslationsKeepTheirFormats) {
  const auto english = Table("en");
  const std::regex conversion(R"re(%(\d+\$)?[-+ #0]*\d*(\.\d+)?(ll|l|h)?[diouxXfeEgGsc@])re");
  auto conversions = [&](const std::string& s) {
    std::vector<std::string> out;
    for (std::sregex_iterator m(s.begin(), s.end(), conversion), end; m != end; ++m) {
      std::string c = m->str();
      out.push_back(c.substr(c.size() - 1) == "@" ? "@" : c.substr(c.size() - 1));
    }
    return out;
  };
  for (const auto& folder : Folders()) {
    const auto table = Table(folder);
    for (const auto& [key, value] : table) {
      auto it = english.find(key);
      if (it == english.end()) continue;
      EXPECT_EQ(conversions(value), conversions(it->second)) << folder << " \"" << key << "\": \"" << value << "\"";
    }
  }
}

}  // namespace
