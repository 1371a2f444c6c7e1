/*
 * Checks zk's string comparison and UTF-16 helpers. Numeric comparison compares runs of digits by
 * value, with no 64-bit limit. Ordering otherwise follows UTF-16 code units. Case-insensitive
 * comparison uses full case folding. Lowercasing uses root-locale rules. Substring and find count
 * positions in UTF-16 units.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Text.h"

namespace {

TEST(FoundationCompare, NumericCompareTakesDigitRunsByValue) {
  struct Case { const char* a; const char* b; int want; };
  const Case cases[] = {
      {"file9", "file10", -1},
      {"file10", "file9", 1},
      {"file010", "file10", 0},      // leading zeros do not count
      {"a2b10", "a2b9", 1},
      {"abc", "abd", -1},
      {"abc", "ab", 1},
      {"", "", 0},
      {"10", "9a", 1},
      {"99999999999999999999999", "100000000000000000000000", -1},  // beyond 64 bits
      {"Z", "a", -1},                 // code-unit order, not case-insensitive
      {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1", -1},  // U+1F600 (surrogates D83D..) < U+FF21 in UTF-16
  };
  // Each case is also checked reversed, so every result must flip sign when the arguments swap.
  for (const auto& c : cases) {
    EXPECT_EQ(zk::CompareNumeric(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(zk::CompareNumeric(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(zk::CompareUtf16("\xF0\x9F\x98\x80", "\xEF\xBC\xA1"), -1);
}

TEST(FoundationCompare, CaseAndUtf16Indexes) {
  EXPECT_EQ(zk::CaseInsensitiveCompare("Apple", "apple"), 0);
  EXPECT_EQ(zk::CaseInsensitiveCompare("apple", "Banana"), -1);
  EXPECT_EQ(zk::CaseInsensitiveCompare("STRASSE", "straße"), 0);  // full case folding
  EXPECT_EQ(zk::Lowercase("PHOTO.JPG Ä"), "photo.jpg ä");
  EXPECT_EQ(zk::Lowercase("I"), "i");  // root locale, never Turkish rules
  EXPECT_EQ(zk::Utf16Substring("a\xF0\x9F\x98\x80" "b", 1, 2), "\xF0\x9F\x98\x80");
  EXPECT_EQ(zk::Utf16Substring("abc", 5, 1), "");
  // Positions are in UTF-16 units: x takes one and the four-byte sequence takes two, as the
  // substring check above shows, which puts 中 at 3.
  EXPECT_EQ(zk::Utf16Find("x\xF0\x9F\x98\x80中文", "中"), std::optional<std::size_t>(3));
  EXPECT_FALSE(zk::Utf16Find("abc", "d").has_value());
}

}  // namespace
