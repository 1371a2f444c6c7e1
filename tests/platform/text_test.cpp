/*
 * Tests the text helpers: integer readings that skip leading blanks, take one optional sign, stop
 * at the first non-digit and clamp to the target type's range; a yes/no reading of a string; and
 * conversions between UTF-8, UTF-16, UTF-32 and wide strings, where the strict forms return
 * nothing for malformed input and the lenient ones put U+FFFD in its place.
 */
#include "platform/foundation/Text.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Each text is read both as a 32-bit and as a 64-bit number, so one digit string can clamp in one
// type and fit in the other: "99999999999" gives INT_MAX but its own value as a long long.
TEST(Text, NumberReadingsFollowStringRules) {
  struct Case { const char* text; int32_t i; int64_t ll; };
  const Case cases[] = {
      {"42", 42, 42},
      {"  \t-17abc", -17, -17},
      {"+8", 8, 8},
      {"", 0, 0},
      {"abc", 0, 0},
      {"- 5", 0, 0},
      {"99999999999", INT_MAX, 99999999999LL},
      {"-99999999999", INT_MIN, -99999999999LL},
      {"123456789012345678901234", INT_MAX, LLONG_MAX},
      {"-9223372036854775808", INT_MIN, LLONG_MIN},
      {"-9223372036854775809", INT_MIN, LLONG_MIN},
      {"007", 7, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zk::IntValue(c.text), c.i) << c.text;
    EXPECT_EQ(zk::LongLongValue(c.text), c.ll) << c.text;
  }
}

// Going by these cases, a text is yes when it starts with Y, y, T or t, or when its leading
// number, after blanks and a sign, is nonzero; "000" and "+0x" stay no.
TEST(Text, BoolValueReadsDayTextsAsYes) {
  struct Case { const char* text; bool value; };
  const Case cases[] = {
      {"YES", true}, {"yes", true}, {"true", true}, {"T", true}, {"1", true},
      {"2026-12-12", true}, {"  -0009", true}, {"NO", false}, {"false", false},
      {"0", false}, {"000", false}, {"", false}, {"  +0x", false}, {"n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zk::BoolValue(c.text), c.value) << c.text;
}

TEST(Text, Utf16LengthsCountSurrogatePairs) {
  EXPECT_EQ(zk::Utf16Length("abc"), 3u);
  EXPECT_EQ(zk::Utf16Length("中文"), 2u);
  EXPECT_EQ(zk::Utf16Length("a\xF0\x9F\x98\x80"), 3u);  // a + U+1F600
  EXPECT_EQ(zk::Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
  EXPECT_EQ(zk::Utf16ToUtf8(u"\xD83D\xDE00x"), "\xF0\x9F\x98\x80x");
  EXPECT_EQ(zk::Utf16ToUtf8(u"\xD83Dx"), "\xEF\xBF\xBDx");  // lone surrogate
}

// Every byte sequence here must be refused whole by the strict decoder, while the lenient one must
// yield nothing but U+FFFD for it.
TEST(Text, MalformedUtf8) {
  const char* bad[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\xFF"};
  for (const char* b : bad) {
    EXPECT_FALSE(zk::DecodeUtf8Strict(b).has_value()) << b;
    for (char32_t c : zk::DecodeUtf8(b)) EXPECT_EQ(c, 0xFFFDu);
  }
  EXPECT_EQ(zk::DecodeUtf8("a\xE4\xB8" "b"), std::u32string(U"a\uFFFDb"));
  EXPECT_EQ(zk::Utf8ToWide("名字.txt"), std::wstring(L"名字.txt"));
  EXPECT_FALSE(zk::WideToUtf8Strict(std::wstring(1, wchar_t(0xD800))).has_value());
  EXPECT_FALSE(zk::WideToUtf8Strict(std::wstring(1, wchar_t(0x110000))).has_value());
}

}  // namespace
