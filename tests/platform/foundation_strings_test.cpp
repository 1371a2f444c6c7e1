/*
 * Checks the .strings table parser and the bundle lookups built on it. One table text must parse
 * the same from UTF-8, UTF-8 with a byte order mark, and UTF-16 in either byte order. That text
 * has block and line comments, escapes, a bare key and a character beyond the basic plane. A
 * bundle made under a HermeticRoot then serves its identifier, version, a language folder and
 * translated texts, with fallbacks for missing keys and tables.
 */
#include "platform/foundation/StringsTable.h"

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"
#include "tests/platform/foundation_testing.h"

namespace {

// Puts the byte order mark for the chosen order first. Each 16-bit unit is then written low byte
// first when little is set, and high byte first otherwise; surrogate pairs come out as two units.
std::string Utf16Bytes(std::u16string_view text, bool little) {
  std::string out = little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
  for (char16_t c : text) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out.push_back(little ? lo : hi);
    out.push_back(little ? hi : lo);
  }
  return out;
}

const char16_t kTable16[] =
    u"/* header */\n\"OutApp\" = \"退出\";\n// line comment\n\"使用帮助\" = \"Help \\\"me\\\"\";\n"
    u"\"Esc\" = \"a\\nb\\t\\U4E2D\\\\\";\nBare = value_1;\n\"Emoji\" = \"\U0001F600\";\n";

TEST(FoundationStrings, ParsesUtf8AndUtf16Tables) {
  const std::string utf8 = zk::Utf16ToUtf8(kTable16);
  for (const std::string& bytes :
       {utf8, "\xEF\xBB\xBF" + utf8, Utf16Bytes(kTable16, true), Utf16Bytes(kTable16, false)}) {
    const auto table = zk::ParseStringsTable(bytes);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 5u);
    EXPECT_EQ(table->at("OutApp"), "退出");
    EXPECT_EQ(table->at("使用帮助"), "Help \"me\"");
    // The escapes resolve to a newline, a tab, the \U4E2D character and one backslash.
    EXPECT_EQ(table->at("Esc"), "a\nb\t中\\");
    EXPECT_EQ(table->at("Bare"), "value_1");
    EXPECT_EQ(table->at("Emoji"), "\xF0\x9F\x98\x80");
  }
}

TEST(FoundationStrings, RefusesMalformedTables) {
  // Refused, in order: no final semicolon, no equals sign, an unclosed quote, an unclosed comment,
  // and no key.
  for (const char* bad : {"\"a\" = \"b\"", "\"a\" \"b\";", "\"a\" = \"b;", "/* open", "= \"b\";"}) {
    EXPECT_FALSE(zk::ParseStringsTable(bad).has_value()) << bad;
  }
  // Empty input is a valid table with no entries.
  EXPECT_TRUE(zk::ParseStringsTable("").has_value());
}

TEST(FoundationStrings, BundleLookupAndMissingKeys) {
  zktest::HermeticRoot root;
  root.Write("Applications/Zemvok.app/Contents/Info.plist",
             "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
             "<string>com.example.test</string><key>CFBundleShortVersionString</key><string>7.1.3</string>"
             "</dict></plist>");
  root.Write("Applications/Zemvok.app/Contents/Resources/ja.lproj/Language.strings",
             Utf16Bytes(u"\"OutApp\" = \"終了\";", true));
  auto main = NSBundle::mainBundle();
  EXPECT_EQ(main->bundleIdentifier(), "com.example.test");
  EXPECT_EQ(main->shortVersionString(), "7.1.3");
  const auto folder = main->pathForResource_ofType("ja", "lproj");
  ASSERT_TRUE(folder);
  EXPECT_FALSE(main->pathForResource_ofType("de", "lproj").has_value());
  auto ja = NSBundle::bundleWithPath(*folder);
  ASSERT_TRUE(ja);
  EXPECT_EQ(ja->localizedStringForKey_value_table("OutApp", "", "Language"), "終了");
  // A missing key with an empty value falls back to the key itself, while a given value takes
  // precedence.
  EXPECT_EQ(ja->localizedStringForKey_value_table("Missing", "", "Language"), "Missing");
  EXPECT_EQ(ja->localizedStringForKey_value_table("Missing", "fallback", "Language"), "fallback");
  // An unknown table name also yields the key.
  EXPECT_EQ(ja->localizedStringForKey_value_table("OutApp", "", "Other"), "OutApp");

  // An edited table is read again.
  root.Write("Applications/Zemvok.app/Contents/Resources/ja.lproj/Language.strings",
             "\"OutApp\" = \"アプリを終了\";");
  // The replacement is plain UTF-8 where the first table was UTF-16, and it still reads.
  EXPECT_EQ(ja->localizedStringForKey_value_table("OutApp", "", "Language"), "アプリを終了");
  EXPECT_EQ(NSBundle::bundleWithPath(root.path() + "/nothing"), nullptr);
}

}  // namespace
