/*
 * Checks the printf-style formatter together with its %@ object conversion. When a format's
 * conversions do not match the given arguments, the formatter returns the format unchanged instead
 * of reading an argument as the wrong type. FormatStrict reports the same mismatch as an empty
 * optional.
 */
#include "platform/foundation/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace {

using zk::Format;
using zk::FormatStrict;

TEST(FoundationFormat, PrintfConversionsAndObjects) {
  const std::optional<std::string> nil;
  struct Case {
    std::string got;
    std::string want;
  };
  // Worked values: 1.005f is stored a little below 1.005, so %.02f gives 1.00. %hhu keeps 300 mod
  // 256, which is 44. %.9lu pads 12 to nine digits. A nil optional and a null char pointer both
  // print (null).
  const Case cases[] = {
      {Format("%d|%5d|%-5d|%05d|%+d", 42, 42, 42, 42, 42), "42|   42|42   |00042|+42"},
      {Format("%u %x %X %o %#x", 255u, 255, 255, 8, 255), "255 ff FF 10 0xff"},
      {Format("%.02f|%.00f|%8.3f|%e|%g", 1.005f, 1.6, 3.14159, 1234.5, 0.0001), "1.00|2|   3.142|1.234500e+03|0.0001"},
      {Format("%@ and %@", "名字", std::string("x")), "名字 and x"},
      {Format("%@ %@ %@", 7, int64_t(-3), 2.5), "7 -3 2.5"},
      {Format("%@|%s", nil, static_cast<const char*>(nullptr)), "(null)|(null)"},
      {Format("[%5@][%-5@]", "中文", "ab"), "[   中文][ab   ]"},
      {Format("%lld %llu %qd %ld %zu", LLONG_MIN, ULLONG_MAX, int64_t(5), -1L, size_t(9)),
       "-9223372036854775808 18446744073709551615 5 -1 9"},
      {Format("F%.9lu%@", int64_t(12), ".jpg"), "F000000012.jpg"},
      {Format("%hhu:%hhu", 300, 255), "44:255"},
      {Format("%d", int64_t(0x100000002)), "2"},  // %d keeps the low 32 bits
      {Format("%*d|%-*d|%.*f", 4, 7, 3, 1, 2, 3.14159), "   7|1  |3.14"},
      {Format("%2$@ %1$@", "a", "b"), "b a"},
      {Format("100%% %c%C", 'A', 0x4E2D), "100% A中"},
      {Format("%p", reinterpret_cast<const void*>(0x1f)), "0x1f"},
      {Format("no conversions"), "no conversions"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FoundationFormat, MismatchedOrMissingArgumentsStayLiteral) {
  // A table text with the wrong conversions must never read past the
  // arguments or interpret a text as a number.
  EXPECT_EQ(Format("%s%s%s%s", "a"), "a%s%s%s");
  // A text argument given for %d leaves the whole format literal.
  EXPECT_EQ(Format("%d items", "seven"), "%d items");
  EXPECT_EQ(Format("%@ at %n", "x"), "x at %n");
  EXPECT_EQ(Format("%5$@", "a"), "%5$@");
  EXPECT_EQ(Format("trailing %"), "trailing %");
  // A precision of 5000 is refused, so the format comes back as written.
  EXPECT_EQ(Format("%.5000f", 1.0), "%.5000f");
  EXPECT_FALSE(FormatStrict("%d", "x").has_value());
  EXPECT_FALSE(FormatStrict("%@ %@", 1).has_value());
  EXPECT_EQ(FormatStrict("%@ %d", "a", 1).value_or(""), "a 1");
}

}  // namespace
