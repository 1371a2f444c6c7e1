/*
 * Checks the helpers the HTTP server builds on: range intersection and the ordering of boxed
 * ranges, text-to-integer parsing with its overflow and sign rules, and base64, hex, MD5 and SHA-1
 * over byte vectors. Each test walks a table of inputs and expected results and prints the input
 * on failure, so the broken row is named. B and S convert between std::string and ZKBytes, so
 * literals can serve as byte input and decoded bytes can be compared as text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "httpserver/ZKRange.h"
#include "httpserver/ZKData.h"
#include "httpserver/ZKNumber.h"

namespace {

// Touching ranges give an empty range at the shared edge ({0,5} and {5,5} give {5,0}), but a gap
// gives {0,0} in either argument order. Otherwise the result runs from the larger start to the
// smaller end.
TEST(ZKRange, Intersection) {
  struct Case {
    _ZKRange a, b, expected;
  } cases[] = {
      {{0, 5}, {5, 5}, {5, 0}},   // touching
      {{0, 6}, {5, 5}, {5, 1}},   // one byte shared
      {{0, 2}, {5, 1}, {0, 0}},   // apart
      {{5, 1}, {0, 2}, {0, 0}},   // apart, other order
      {{10, 100}, {20, 5}, {20, 5}},  // contained
      {{3, 4}, {0, 10}, {3, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(intersectZKRanges(c.a, c.b), c.expected)
        << c.a.location << "+" << c.a.length << " ^ " << c.b.location << "+" << c.b.length;
  }
}

TEST(ZKRange, BoxedValuesSortAscending) {
  std::vector<std::shared_ptr<ZKRangeValue>> list = {
      ZKRangeValue::valueWithZKRange({7, 1}), ZKRangeValue::valueWithZKRange({0, 9}),
      ZKRangeValue::valueWithZKRange({0, 3}), ZKRangeValue::valueWithZKRange({7, 1})};
  // Comparison is by location, then by length, so {0,3} comes before {0,9}. Both come before the
  // two equal {7,1} entries, which compare as 0.
  std::sort(list.begin(), list.end(),
            [](const auto& x, const auto& y) { return x->zkrangeCompare(*y) < 0; });
  EXPECT_EQ(list[0]->zkrangeValue(), (_ZKRange{0, 3}));
  EXPECT_EQ(list[1]->zkrangeValue(), (_ZKRange{0, 9}));
  EXPECT_EQ(list[2]->zkrangeCompare(*list[3]), 0);
  EXPECT_EQ(list[3]->zkrangeCompare(*list[0]), 1);
  EXPECT_STREQ(ZKRangeValue::objCType(), "{_ZKRange=QQ}");
}

// Leading blanks and a '+' are skipped and parsing stops at the first non-digit, so "12abc" gives
// 12 while "", "+" and "- 5" fail. Overflow fails and stores the maximum.
TEST(ZKNumber, UnsignedParsing) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    std::optional<std::string> text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"42", true, 42},
      {"", false, 0},
      {"abc", false, 0},
      {std::nullopt, false, 0},
      {"99999999999999999999", false, kMax},  // 20 nines: beyond 64 bits
      {"18446744073709551615", true, kMax},
      {"18446744073709551616", false, kMax},
      {"12abc", true, 12},
      {"   7", true, 7},
      {"\t+8", true, 8},
      {"-1", true, kMax},  // negation modulo 2^64
      {"+", false, 0},
      {"- 5", false, 0},
  };
  for (const auto& c : cases) {
    // v and w start at unusual values, so the check proves the result is stored on every path,
    // failures included.
    uint64_t v = 12345;
    EXPECT_EQ(ZKNumber::parseString_intoUInt64(c.text, &v), c.ok) << c.text.value_or("(none)");
    EXPECT_EQ(v, c.value) << c.text.value_or("(none)");
    uint64_t w = 1;
    EXPECT_EQ(ZKNumber::parseString_intoNSUInteger(c.text, &w), c.ok);
    EXPECT_EQ(w, c.value);
  }
}

// Out-of-range text fails but stores the nearest limit; text with no digits stores 0.
TEST(ZKNumber, SignedParsingSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"-42", true, -42},
      {"9223372036854775807", true, kMax},
      {"9223372036854775808", false, kMax},
      {"-9223372036854775808", true, kMin},
      {"-9223372036854775809", false, kMin},
      {"-99999999999999999999999", false, kMin},
      {"x", false, 0},
  };
  for (const auto& c : cases) {
    int64_t v = 77;
    EXPECT_EQ(ZKNumber::parseString_intoSInt64(std::string(c.text), &v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    int64_t w = 77;
    EXPECT_EQ(ZKNumber::parseString_intoNSInteger(std::string(c.text), &w), c.ok) << c.text;
    EXPECT_EQ(w, c.value) << c.text;
  }
}

ZKBytes B(const std::string& s) { return ZKBytes(s.begin(), s.end()); }
std::string S(const ZKBytes& b) { return std::string(b.begin(), b.end()); }

// Bytes outside the alphabet are skipped. '=' ends decoding, flushing two bytes after three
// pending sextets, one after two, and none when nothing is pending. Example: "a G*V-s!" keeps a,
// G, V and s, one full group, giving "hel".
TEST(ZKData, Base64DecodingRules) {
  struct Case {
    const char* input;
    const char* output;
  } cases[] = {
      {"aGVsbG8=", "hello"},              // 3 sextets then "=" give 2 bytes
      {"aGVs\r\nbG8=", "hello"},          // line breaks skipped
      {"a G*V-s!", "hel"},                // other bytes skipped
      {"aGVsbA==", "hell"},               // 2 sextets then "=" give 1 byte
      {"aGVsbG8", "hel"},                 // trailing incomplete group dropped
      {"=aGVsbG8=", ""},                  // "=" first ends at once
      {"aGVs=bG8=", "hel"},               // nothing pending at "="
      {"", ""},
      {"YWJj", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(S(ZKData::base64Decoded(B(c.input))), c.output) << c.input;
  }
}

TEST(ZKData, Base64EncodingRoundTrips) {
  EXPECT_EQ(ZKData::base64Encoded(B("")), "");
  EXPECT_EQ(ZKData::base64Encoded(B("f")), "Zg==");
  EXPECT_EQ(ZKData::base64Encoded(B("fo")), "Zm8=");
  EXPECT_EQ(ZKData::base64Encoded(B("foo")), "Zm9v");
  ZKBytes all(300);
  // i * 7 wraps when it is cast to a byte.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7);
  std::string text = ZKData::base64Encoded(all);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(ZKData::base64Decoded(text), all);
}

TEST(ZKData, DigestsAndHex) {
  EXPECT_EQ(ZKData::hexStringValue({0x00, 0xAB}), "00ab");
  EXPECT_EQ(ZKData::hexStringValue(ZKData::md5Digest(B(""))), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ZKData::hexStringValue(ZKData::md5Digest(B("abc"))),
            "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ZKData::hexStringValue(ZKData::sha1Digest(B("abc"))),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The WebSocket accept value of RFC 6455's example key.
  EXPECT_EQ(ZKData::base64Encoded(ZKData::sha1Digest(
                B("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11"))),
            "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
