/*
 * Checks four foundation services against fixed expected results: date formatting and parsing in
 * the zone named by TZ, JSON parsing and writing, digests and Base64, locale names mapped to
 * language tags, and the one-line log format on standard error. Tests that change the environment
 * open a HermeticRoot first. The root saves the variables it touches and puts them back when the
 * test ends. The date test also unsets TZ itself before it finishes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>

#include "platform/foundation/Date.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "tests/platform/foundation_testing.h"

namespace {

TEST(FoundationDate, PatternsAndTimeZoneFromTz) {
  zktest::HermeticRoot root;
  setenv("TZ", "Asia/Shanghai", 1);
  // Time zero in Shanghai is eight hours ahead of UTC, so the clock reads 08:00 on the first day.
  EXPECT_EQ(zk::FormatDate(0, "yyyy-MM-dd HH:mm:ss"), "1970-01-01 08:00:00");
  // 2026-12-28 10:00 UTC: the week-based year already is 2027.
  const double lateDecember = 1798452000;
  EXPECT_EQ(zk::FormatDate(lateDecember, "yyyy-MM-dd"), "2026-12-28");
  // Upper-case YYYY asks for the week-based year while MM and dd stay calendar fields, so 2027 is
  // paired with the December day. HH shows the Shanghai hour: 10 UTC plus 8 is 18.
  EXPECT_EQ(zk::FormatDate(lateDecember, "YYYY-MM-dd HH:mm:ss"), "2027-12-28 18:00:00");
  // The third argument names a zone that overrides TZ for this call only.
  EXPECT_EQ(zk::FormatDate(lateDecember, "yyyyMMdd-HHmmss", "UTC"), "20261228-100000");
  setenv("TZ", "America/New_York", 1);
  // New York is behind UTC, so time zero falls on the previous evening at 19:00.
  EXPECT_EQ(zk::FormatDate(0, "yyyy/MM/dd HH:mm"), "1969/12/31 19:00");
  setenv("TZ", "UTC", 1);
  // A leap day parses. With TZ at UTC, the result is plain seconds since time zero, and
  // value_or(0) makes a failed parse unequal.
  EXPECT_EQ(zk::ParseDate("2020-02-29 12:30:15", "yyyy-MM-dd HH:mm:ss").value_or(0), 1582979415.0);
  EXPECT_FALSE(zk::ParseDate("not a date", "yyyy-MM-dd").has_value());
  unsetenv("TZ");
}

TEST(FoundationJson, ParsesAndWrites) {
  const auto v = zk::ParseJson(R"({"FileList":[{"FileName":"a.jpg","FileSize":"12"}],"result":1})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["FileList"][0]["FileName"].asString(), "a.jpg");
  EXPECT_EQ(zk::CompactJson(*v), R"({"FileList":[{"FileName":"a.jpg","FileSize":"12"}],"result":1})");
  EXPECT_NE(zk::StyledJson(*v).find("\"result\" : 1"), std::string::npos);
  EXPECT_FALSE(zk::ParseJson("{\"a\":").has_value());
  EXPECT_FALSE(zk::ParseJson(std::string(100000, '[')).has_value());  // nesting is bounded
}

TEST(FoundationDigest, Vectors) {
  // Known answers for an empty input and for "abc", printed as lower-case hex.
  EXPECT_EQ(zk::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(zk::Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Embedded zero and 0xFF bytes must survive the encoding. Four bytes fill one full group with
  // one byte left over, which gives two padding signs.
  EXPECT_EQ(zk::Base64Encode(std::string("\x00\x01\xFE\xFF", 4)), "AAH+/w==");
  EXPECT_EQ(zk::Base64Decode("AAH+/w==").value_or(""), std::string("\x00\x01\xFE\xFF", 4));
  // An input of three characters is refused rather than decoded.
  EXPECT_FALSE(zk::Base64Decode("abc").has_value());
}

TEST(FoundationLocale, PreferredLanguagesFromTheEnvironment) {
  zktest::HermeticRoot root;
  struct Case { const char* name; const char* tag; };
  const Case cases[] = {{"zh_CN.UTF-8", "zh-Hans-CN"}, {"zh_TW.UTF-8", "zh-Hant-TW"}, {"zh_HK", "zh-Hant-HK"},
                        {"ja_JP.UTF-8", "ja-JP"},      {"ja", "ja"},                 {"C.UTF-8", "en"},
                        {"de_DE@euro", "de-DE"},       {"zh-Hans-CN", "zh-Hans-CN"}};
  // Suffixes like .UTF-8 and modifiers like @euro are dropped, and Chinese regions gain a script
  // subtag. C maps to en, and a name that is already a tag passes through unchanged.
  for (const auto& c : cases) EXPECT_EQ(zk::LanguageTagFromLocaleName(c.name), c.tag) << c.name;
  // With every locale variable cleared by the root, the first preferred language is en.
  EXPECT_EQ(zk::PreferredLanguages().front(), "en");
  setenv("LANG", "ko_KR.UTF-8", 1);
  EXPECT_EQ(zk::PreferredLanguages().front(), "ko-KR");
  setenv("LANGUAGE", "ja:en", 1);
  // LANGUAGE gives colon-separated choices that come ahead of the one taken from LANG.
  EXPECT_EQ(zk::PreferredLanguages(), (std::vector<std::string>{"ja", "en", "ko-KR"}));
}

TEST(FoundationLog, WritesOneLineToStandardError) {
  zktest::HermeticRoot root;
  const std::string path = root.path() + "/stderr.txt";
  // Flushes stdio's buffer so that earlier output is not written into the capture file after the
  // redirect.
  fflush(stderr);
  const int saved = dup(2);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Descriptor 2 now points at the file, and the copy in saved restores it after logging.
  dup2(fd, 2);
  close(fd);
  NSLog("【日志】渠道号[%@]", "1024");
  NSLog("%d%s", "not a number");  // a bad format still logs, never crashes
  dup2(saved, 2);
  close(saved);
  const std::string text = zk::ReadWholeFile(path).value_or("");
  // Each line must hold a millisecond timestamp, a word, two numbers joined by a colon in
  // brackets, and then the message. The bad format appears as its own literal text.
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+:\d+\] 【日志】渠道号\[1024\]\n)"
                        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+:\d+\] %d%s\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

}  // namespace
